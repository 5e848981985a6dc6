/*
 * Registers three command handlers on the router. Each handler builds its dialog on the stack
 * every time the command runs, parents it to `parent` and runs it modally.
 */
#include "program/ui/SettingsWindows.h"

#include "app/FrameCommands.h"
#include "program/ui/CartridgeDialogs.h"
#include "program/ui/ExperimentSettingsDlg.h"
#include "program/ui/MainFrame.h"
#include "program/ui/ProfileEncryptionDlg.h"
#include "platform/UiBridge.h"

void InstallSettingsWindows(CommandRouter& commands, QWidget* parent, ExperimentCreator createExperiment) {
    commands.SetHandler(cmd::ExperimentSettings, [parent] {
        ExperimentSettingsDlg dialog(parent);
        dialog.DoModal();
    });
    commands.SetHandler(cmd::EncryptedProfiles, [parent] {
        ProfileEncryptionDlg dialog(parent);
        dialog.DoModal();
    });
    commands.SetHandler(cmd::StartExperimentWorkflow, [parent, createExperiment] {
        PromptForExperimentNameDlg dialog(createExperiment, parent);
        // The cartridge choice starts at the first entry. The workflow starts only when the dialog
        // ends with OK.
        dialog.m_nCartridgeTypeIndex = 0;
        if (dialog.DoModal() == platform::IDOK) CMainFrame::StartExperimentWorkflow();
    });
}
