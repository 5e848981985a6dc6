#pragma once

// The fractionation analysis window: an image folder with its capture log
// and experiment settings, a projection set, a region of interest and
// background images chosen on the image grid; Run starts the fractionation
// run on the window's worker and opens its report. While visible it lends
// the folder's channel and magnet rows and its projection set to the image
// views. Settings in [FractionationAnalysisDlg] of the main settings file.
//
// Timers: 1000 saves the settings, 1001 refills the file list, 1002 reloads
// the capture log, 1003 makes the chosen ROI the active one, 1004 reads the
// folder's rows.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/FractionationTool.h"
#include "tools/LogFileData.h"
#include "tools/ui/ImageSelectionDlg.h"
#include "tools/ui/FolderToolWindow.h"
#include "tools/ui/RefillingCombo.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class FractionationAnalysisDlg : public FolderToolWindow {
    Q_OBJECT
public:
    explicit FractionationAnalysisDlg(QWidget* parent = nullptr);
    ~FractionationAnalysisDlg() override;

    void LoadSettings();
    bool SaveSettings() override;
    bool GetProjectionParams(ProjectionAnalysisParams& params, std::string& error) const;
    std::vector<std::string> GetSelectedImageFiles() const;
    // Reloads the capture log; false (reported) when it does not load. A
    // reload makes a new log, so a run keeps reading the one it started on.
    bool ReloadLog();
    // Checks the inputs and starts the run; false when refused. A capture
    // log reload still pending from a folder change is done first, so the
    // run reads the log of the folder it runs on.
    bool OnBnClickedRun();

    RefillingCombo* ParamsCombo() const { return m_params; }
    QCheckBox* BrightFieldBox() const { return m_brightField; }
    QPushButton* OpenLogButton() const { return m_openLog; }
    const LogFileData& Log() const { return *m_log; }
    const std::string& LastReport() const { return m_lastReport; }

protected:
    void OnToolTimer(int id) override;
    void OnFolderEdited() override;
    void SetInputsEnabled(bool enabled) override;
    void showEvent(QShowEvent* event) override;

private:
    void FillParamsCombo();
    void FillRoiCombo();
    void InstallViewHooks();
    void RemoveViewHooks();

    ToolSettings m_settings;
    const bool m_brightFieldImages = true;  // a run always subtracts the image from the baseline
    std::shared_ptr<LogFileData> m_log = std::make_shared<LogFileData>();
    std::string m_lastReport;
    // What the render thread reads of the controls.
    mutable std::mutex m_viewMutex;
    std::string m_viewFolder;
    std::string m_viewSet;
    RefillingCombo* m_params = nullptr;
    QCheckBox* m_brightField = nullptr;
    QPushButton* m_openLog = nullptr;
    QPushButton* m_cancel = nullptr;
};

extern FractionationAnalysisDlg* g_FractionationAnalysisDlg;
