#pragma once

// The customer script chooser: the engineer's small window for the scripts
// of the customer run screen. It lists the customer Scripts folder, opens a
// script in the text editor (a new "New.scr" when none is selected), runs
// the selected script on the run screen (interpreter 1), stops it, shows the
// line being run, and in administrator mode renames, deletes and duplicates
// scripts. It also keeps the default customer script and whether it runs at
// start-up, saved one second after the last change. Made on the first use
// of its main-window command, then shown and hidden.

#include <string>

#include "operator/ui/ScriptFolderDlg.h"

class CommandRouter;
class QCheckBox;
class QComboBox;
class QTimer;

class CUIScriptsDlg : public ScriptFolderDlg {
    Q_OBJECT
public:
    enum : int { IDD = 351, kSaveDelayMs = 1000 };

    explicit CUIScriptsDlg(QWidget* parent = nullptr);

    // Puts the saved settings into the combo and the check box.
    void OnInitDialog();
    void UpdateButtons() override;
    // The default-script combo's list: the customer scripts.
    void OnCbnDropdownDefaultScript();
    // A change of either setting: saves one second after the last change.
    void OnDefaultScriptChanged();
    void SaveSettingsNow();

    void OnRun() override;
    void OnStop() override;
    // The end of a run of interpreter 1, on the user-interface thread.
    void OnScriptEnded();
    void SetStatusText(const std::string& text);

    QComboBox* DefaultScript() const { return m_defaultScript; }
    QCheckBox* RunOnStartup() const { return m_runOnStartup; }
    bool SavePending() const;

private:
    QComboBox* m_defaultScript = nullptr;
    QCheckBox* m_runOnStartup = nullptr;
    QTimer* m_saveTimer = nullptr;
    bool m_bLoading = false;
};

// The one chooser of the program, null until its command is first used.
extern CUIScriptsDlg* g_CUIScriptsDlg;

// Installs the main window's command that makes and toggles the chooser, and
// what a run of interpreter 1 shows in it (the line being run, the end of
// the run).
void InstallCustomerScriptChooser(CommandRouter& commands, QWidget* parent);
