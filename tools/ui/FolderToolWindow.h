#pragma once

// What the fractionation and projection windows share on top of the tool
// frame: the folder row with its browser, a file list that follows the
// folder and filter after a short delay, the ROI drop-down (refilled when it
// opens) with its ROI manager button, the background images chosen on the
// image grid with their count, Preview, and the folder's channel and magnet
// rows, which the image views draw and store while the window is visible.
// Each tool names what differs (its timers, delays, messages and where the
// views find it) and lays out its own rows.
//
// Timers: 1000 saves the settings, 1001 refills the file list; each tool
// names its ROI and rows timers.

#include <functional>
#include <string>
#include <vector>

#include "imaging/ImageView.h"
#include "imaging/RenderList.h"
#include "tools/FolderCalibration.h"
#include "tools/ui/RefillingCombo.h"
#include "tools/ui/ToolWindow.h"

class QGridLayout;
class QHBoxLayout;

class FolderToolWindow : public ToolWindow {
    Q_OBJECT
public:
    enum : int { kSaveTimer = 1000, kFileListTimer = 1001 };

    struct Setup {
        const char* logSource;  // names the tool in the log
        const char* browseTitle;
        int fileListDelayMs;  // the list follows the folder and filter after this
        int roiTimer;         // makes the chosen ROI the active one
        int rowsTimer;        // reads the folder's channel and magnet rows
        // A background choice made during a run also sets Preview (Preview
        // then stays usable during a run).
        bool previewDuringRun;
        // Where the image views ask this tool for its rows and give it a
        // placed line.
        ToolLinesSource ToolLinesSources::*linesSource;
        ImageViewToolHooks::StoreCalibrationValue ImageViewToolHooks::*storeHook;
    };

    // A push button with its id that Enter does not press.
    static QPushButton* MakeButton(const char* text, int id, QWidget* parent);

    virtual bool SaveSettings() = 0;
    bool LoadCalibrationValues();
    bool StoreCalibrationValue(const std::string& key, int32_t row);
    ChannelMagnetRows Rows() const { return m_rows.Get(); }

    // Applies the grid's outcome of a background choice.
    void SetBackgroundImages(const std::vector<std::string>& names);
    void OnBnClickedSelectBackgroundImages();
    const std::vector<std::string>& BackgroundImages() const { return m_backgrounds; }

    RefillingCombo* RoiCombo() const { return m_roi; }
    QPushButton* RoiManagerButton() const { return m_roiManager; }
    QPushButton* PreviewButton() const { return m_preview; }
    QPushButton* BackgroundButton() const { return m_background; }
    QLineEdit* BackgroundCountEdit() const { return m_bgCount; }

protected:
    FolderToolWindow(const QString& caption, const Setup& setup, QWidget* parent);

    // "Image Directory", the folder edit and its browse button as row 0 of
    // `grid`.
    void AddFolderRow(QGridLayout* grid);
    // The ROI list (id 1362) fed by `names`, and its ROI manager button.
    void MakeRoiControls(std::function<std::vector<std::string>()> names, const char* managerText, int managerId);
    // "Select Background Images", its label and the count, in a row.
    QHBoxLayout* MakeBackgroundRow();
    // Preview, disabled until a background choice.
    QPushButton* MakePreviewButton();
    // Restarts the timers of a folder or filter change; call once the folder
    // and filter edits exist.
    void WatchFolderAndFilter();
    // A new ROI text: saves and makes it the active ROI, each after a second.
    void RoiChanged();

    // What a folder change restarts beside the frame's timers, between the
    // file list's and the rows' timers.
    virtual void OnFolderEdited() {}

    // Lends the rows to the image views and takes their placed lines; the
    // tool removes them first in its destructor.
    void InstallRowsHooks();
    void RemoveRowsHooks();

    void ReportError(const std::string& text) const;

    void OnToolTimer(int id) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    std::vector<std::string> m_backgrounds;

private:
    const Setup m_setup;
    FolderCalibrationRows m_rows;
    RefillingCombo* m_roi = nullptr;
    QPushButton* m_roiManager = nullptr;
    QPushButton* m_preview = nullptr;
    QPushButton* m_background = nullptr;
    QLineEdit* m_bgCount = nullptr;
};
