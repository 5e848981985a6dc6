#include "operator/ui/ScriptWindows.h"

#include "app/AdminMode.h"
#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "operator/ControlPanel.h"
#include "operator/ui/ControlPanelDlg.h"
#include "operator/ui/ScriptWindowObserver.h"
#include "operator/ui/ScriptsDlg.h"
#include "script/Script.h"
#include "script/ScriptRun.h"

namespace {

void ToggleVisible(QWidget* window) {
    window->setVisible(!window->isVisible());
    if (window->isVisible()) window->raise();
}

// What a run of interpreter 0 shows in the console.
ScriptWindowObserver g_consoleObserver({
    0,
    [] { return g_ScriptsDlg != nullptr; },
    [](const std::string& line) { g_ScriptsDlg->ShowCurrentLine(line); },
    [] { g_ScriptsDlg->OnScriptEnded(); },
    nullptr,
});

}  // namespace

void InstallScriptWindows(CommandRouter& commands, QWidget* parent) {
    ControlPanel::EnsureActiveControlPanelIni();

    if (g_ScriptsDlg == nullptr) {
        g_ScriptsDlg = new ScriptsDlg(parent);
        QObject::connect(g_ScriptsDlg, &QObject::destroyed, [] { g_ScriptsDlg = nullptr; });
    }
    commands.SetHandler(cmd::FluidicScripts, [] {
        if (g_ScriptsDlg) ToggleVisible(g_ScriptsDlg);
    });
    commands.SetHandler(cmd::ControlPanel, [parent] {
        if (g_ControlPanelDlg == nullptr) {
            g_ControlPanelDlg = new ControlPanelDlg(parent);
            QObject::connect(g_ControlPanelDlg, &QObject::destroyed, [] { g_ControlPanelDlg = nullptr; });
        }
        ToggleVisible(g_ControlPanelDlg);
    });

    // Both windows follow the administrator mode, after whatever was
    // installed before.
    auto previous = GetAdminModeChangedHook();
    SetAdminModeChangedHook([previous](bool adminMode) {
        if (previous) previous(adminMode);
        if (g_ControlPanelDlg) g_ControlPanelDlg->SetAdminMode(adminMode);
        if (g_ScriptsDlg) g_ScriptsDlg->UpdateButtons();
    });

    g_consoleObserver.Install();

    // What the main window asks of the interpreters and the console: whether
    // one runs (it refuses to close meanwhile), its script's name and whether
    // the console exists (status pane 1 shows the console's script).
    FrameHooks hooks = GetFrameHooks();
    hooks.isScriptRunning = [](uint32_t handle, CString* scriptName) {
        return Script::IsScriptRunning(static_cast<int32_t>(handle), scriptName);
    };
    hooks.scriptsConsoleExists = [] { return g_ScriptsDlg != nullptr; };
    SetFrameHooks(hooks);
}
