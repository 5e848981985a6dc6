/*
 * Drives the scripts console for interpreter 0. The constructor builds the shared folder controls.
 * Run starts the selected script and switches to the running state. The observer's calls,
 * ShowCurrentLine and OnScriptEnded, move the buttons between running and idle. UpdateButtons
 * works out the idle state from the selection and the administrator mode, but hands over to
 * ShowRunning while interpreter 0 runs.
 */
#include "operator/ui/ScriptsDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VelloraApp.h"
#include "operator/ScriptsConsole.h"
#include "platform/UiBridge.h"
#include "script/Script.h"

ScriptsDlg* g_ScriptsDlg = nullptr;

ScriptsDlg::ScriptsDlg(QWidget* parent)
    : ScriptFolderDlg(parent, "Scripts", &ScriptsConsole::ScriptsFolder, "ScriptsDlg", platform::MB_OK) {
    // The new layout belongs to this window, and the script controls fill it because the console
    // adds none of its own.
    AddScriptControls(new QVBoxLayout(this));
    resize(300, 280);
}

void ScriptsDlg::UpdateButtons() {
    // A run of interpreter 0, also one the control panel started, is the
    // console's to stop.
    if (Script::IsScriptRunning(0, nullptr)) {
        ShowRunning();
        return;
    }
    const bool selected = !SelectedName().empty();
    // Edit needs administrator mode and a selection, so it is set from the mode first and then
    // cleared when nothing is selected.
    m_edit->setEnabled(theApp.m_bAdminMode);
    m_stop->setEnabled(false);
    m_run->setEnabled(selected);
    if (!selected) m_edit->setEnabled(false);
    m_list->setEnabled(true);
}

void ScriptsDlg::ShowRunning() {
    m_stop->setEnabled(true);
    m_run->setEnabled(false);
    m_edit->setEnabled(false);
    m_list->setEnabled(false);
}

void ScriptsDlg::ShowCurrentLine(const std::string& line) {
    m_currentLine->setText(QString::fromStdString(line));
    // A run that started elsewhere (the control panel) shows itself here
    // with its first line.
    if (!m_stop->isEnabled() && Script::IsScriptRunning(0, nullptr)) ShowRunning();
}

void ScriptsDlg::OnRun() {
    CString error;
    // On failure the error is reported with this source line, and the buttons stay idle.
    if (!Script::RunScript(0, SelectedPath().c_str(), error)) {
        Report(__LINE__, error.str());
        return;
    }
    ShowRunning();
}

// The buttons are not changed here; they go back to idle when OnScriptEnded arrives.
void ScriptsDlg::OnStop() { Script::StopScript(0); }

void ScriptsDlg::OnScriptEnded() {
    m_currentLine->clear();
    m_stop->setEnabled(false);
    const bool selected = !SelectedName().empty();
    m_run->setEnabled(selected);
    m_edit->setEnabled(selected && theApp.m_bAdminMode);
    m_list->setEnabled(true);
}
