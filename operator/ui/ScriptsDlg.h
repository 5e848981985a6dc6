#pragma once

// The scripts console: lists the script files of the Scripts folder, opens
// one in the text editor (a new "New.scr" when none is selected), runs the
// selected script in interpreter 0, stops that interpreter, and shows the
// line being run. In administrator mode a right-click on a script renames,
// deletes or duplicates it. One window for the whole program, made hidden
// at start-up.

#include <string>

#include "operator/ui/ScriptFolderDlg.h"

class ScriptsDlg : public ScriptFolderDlg {
    Q_OBJECT
public:
    explicit ScriptsDlg(QWidget* parent = nullptr);

    // Sets the buttons from the selection and the administrator mode; while
    // interpreter 0 runs, only Stop is enabled.
    void UpdateButtons() override;
    // Shows the line being run; a run of interpreter 0 that the console did
    // not start (the control panel's) enables Stop with its first line.
    void ShowCurrentLine(const std::string& line);

    void OnRun() override;
    void OnStop() override;
    // The end of a run of interpreter 0 (on the user-interface thread).
    void OnScriptEnded();

private:
    // Stop is the only enabled control while a run goes on.
    void ShowRunning();
};

// The one console of the program; made hidden at start-up.
extern ScriptsDlg* g_ScriptsDlg;
