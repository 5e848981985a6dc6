/*
 * Routes the main window's commands and holds the handlers that need no window. CommandRouter maps
 * command ids to handlers and enabling rules. AddMainFrameRules installs rules that read theApp's
 * flags, the frame hooks and the settings file. The customer run-screen handlers build script
 * paths with JoinToFolder and start them through the hooks. A command with no handler is disabled
 * whatever its rule says, and a customer script that is missing or fails to start is logged and
 * shown.
 */
#include "app/FrameCommands.h"

#include <strings.h>

#include "app/AdminMode.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"
#include "support/ShellUtils.h"

void CommandRouter::SetHandler(int id, Handler handler) {
    if (handler) {
        m_handlers[id] = std::move(handler);
    } else {
        m_handlers.erase(id);
    }
}

void CommandRouter::SetRule(int id, Rule rule) { m_rules[id] = std::move(rule); }

bool CommandRouter::HasHandler(int id) const { return m_handlers.count(id) != 0; }

bool CommandRouter::Execute(int id) const {
    auto handler = m_handlers.find(id);
    if (handler == m_handlers.end()) return false;
    // A copy: the handler may replace itself while it runs.
    Handler run = handler->second;
    run();
    return true;
}

// The handler is tested first, so a rule never runs for an unhandled command. A handled command
// with no rule gets the default state: enabled and unchecked.
CommandState CommandRouter::State(int id) const {
    if (!HasHandler(id)) return {false, false};
    auto rule = m_rules.find(id);
    return rule == m_rules.end() ? CommandState{} : rule->second();
}

namespace {

// Joins a folder and a name with one separator between them; the name alone
// for an empty folder.
std::string JoinToFolder(std::string folder, const std::string& name) {
    // Only the folder is trimmed of spaces and tabs, at both ends. " data " becomes
    // "data/Manual.pdf", while "C:\data\" keeps its own backslash and gets no second separator.
    const size_t end = folder.find_last_not_of(" \t");
    // An all-blank folder empties here, so the second trim finds nothing and the bare name is
    // returned.
    folder.erase(end == std::string::npos ? 0 : end + 1);
    const size_t start = folder.find_first_not_of(" \t");
    folder.erase(0, start == std::string::npos ? folder.size() : start);
    if (folder.empty()) return name;
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + name;
}

CommandState Admin() { return {theApp.m_bAdminMode, false}; }
CommandState Always() { return {true, false}; }

bool StageControlPanelAvailable() {
    // Port 0 disables the panel before the settings file is read. Otherwise the value must equal
    // TRUE, in any letter case.
    if (theApp.m_nStageComPort == 0) return false;
    char value[10] = {};
    Tovanix::E_GetPrivateProfileString("Zaber", "InitializeZaberOnStartup", "", value, sizeof value, g_IniPath);
    return strcasecmp(value, "TRUE") == 0;
}

}  // namespace

std::string ManualPath() { return JoinToFolder(theApp.m_strDataRoot.GetString(), "Quillon-1.0_Manual.pdf"); }

std::string CustomerUIScriptPath() {
    return JoinToFolder(theApp.m_strCustomerUIDir.c_str(), "Scripts/DefaultCustomerUI.scr");
}

std::string DefaultCustomerScriptPath() {
    char name[1024] = {};
    Tovanix::E_GetPrivateProfileString("CustomerUI", "DefaultScript", "", name, sizeof name, g_IniPath);
    // An empty [CustomerUI] DefaultScript falls back to DefaultCustomerUI.scr. The Scripts folder
    // is joined first, then the script name.
    const std::string script = name[0] ? name : "DefaultCustomerUI.scr";
    return JoinToFolder(JoinToFolder(theApp.m_strCustomerUIDir.c_str(), "Scripts"), script);
}

void AddMainFrameRules(CommandRouter& router) {
    // The main window's own commands.
    router.SetRule(cmd::AdminMode, [] {
        const AdminModeCommandState state = GetAdminModeCommandState();
        return CommandState{state.enabled, state.checked};
    });
    router.SetRule(cmd::CustomerUI, Always);
    router.SetRule(cmd::RunUserInterface, [] {
        const FrameHooks hooks = GetFrameHooks();
        // Enabled unless the visibility hook exists and reports the run screen shown.
        return CommandState{!(hooks.customerUiVisible && hooks.customerUiVisible()), false};
    });
    // The file is tested each time the state is asked, so the command enables once the manual
    // appears.
    router.SetRule(cmd::Manual, [] { return CommandState{platform::FileExists(ManualPath()), false}; });
    router.SetRule(cmd::CloseLivePreview, Always);

    // Application commands whose state the main window decides.
    for (int id : {cmd::CaptureActiveImages, cmd::CameraSettings, cmd::ExperimentSettings}) router.SetRule(id, Always);
    router.SetRule(cmd::LiveImage, [] {
        const FrameHooks hooks = GetFrameHooks();
        return CommandState{true, hooks.livePreviewOpen && hooks.livePreviewOpen()};
    });
    // Start and Stop read the same flag, so exactly one of them is enabled at any time.
    router.SetRule(cmd::StartExperimentWorkflow, [] { return CommandState{!theApp.m_bWorkflowRunning, false}; });
    router.SetRule(cmd::StopExperimentWorkflow, [] { return CommandState{theApp.m_bWorkflowRunning, false}; });
    router.SetRule(cmd::DioReset, Admin);
    router.SetRule(cmd::SingleWorkflowCapture, [] { return CommandState{static_cast<bool>(theApp.m_pCamera), false}; });

    // The windows of the subsystems.
    for (int id : {cmd::SystemState, cmd::FluidicScripts, cmd::DioConfiguration, cmd::ControlPanel, cmd::AlgoIterator,
                   cmd::WatchScriptVariables, cmd::FocusTool, cmd::CustomerUIScripts, cmd::EncryptedProfiles}) {
        router.SetRule(id, Admin);
    }
    router.SetRule(cmd::PumpInformation,
                   [] { return CommandState{theApp.m_bAdminMode && theApp.m_nPumpComPort != 0, false}; });
    router.SetRule(cmd::StageControlPanel, [] { return CommandState{StageControlPanelAvailable(), false}; });
    for (int id : {cmd::CountingAlgorithmParameters, cmd::ImageAnalysisTool, cmd::EpiCellCountingParameters,
                   cmd::ProjectionAnalysisParameters, cmd::FlattenRows, cmd::ROIManager, cmd::FractionationAnalysisTool,
                   cmd::CreateVideo, cmd::FindMeniscus, cmd::ProjectionAnalysisTool, cmd::Montage}) {
        router.SetRule(id, Always);
    }
}

namespace {

// Logs the failure and shows it: the user started the run and waits for it.
void ReportCustomerScriptFailure(int line, const CString& error) {
    // The line passed is the caller's __LINE__, so the log points at the failed check or start.
    LogErrAndInfo(__FILE__, line, error);
    platform::ShowMessageBox(error.GetString(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
}

bool CustomerScriptExists(const std::string& path) {
    if (!platform::FindFileIgnoringCase(path).empty()) return true;
    ReportCustomerScriptFailure(__LINE__, CString("The customer script does not exist: ") + path.c_str());
    return false;
}

void StartCustomerScript(const FrameHooks& hooks, const std::string& path) {
    if (!hooks.startCustomerScript) return;
    CString error;
    if (!hooks.startCustomerScript(path.c_str(), &error)) ReportCustomerScriptFailure(__LINE__, error);
}

}  // namespace

void OnCustomerUI() {
    const FrameHooks hooks = GetFrameHooks();
    // All three hooks are needed; without any of them the command does nothing.
    if (!hooks.customerUiExists || !hooks.createCustomerUi || !hooks.showCustomerUi) return;
    if (!hooks.customerUiExists()) {
        hooks.createCustomerUi();
    } else if (hooks.customerUiVisible && hooks.customerUiVisible()) {
        hooks.showCustomerUi(false);
        return;
    }
    // While interpreter 1 runs, the screen is shown without checking the script file and without
    // starting another run.
    const bool running = IsScriptRunning(kCustomerInterpreter, nullptr);
    // Without its script the screen would only flash up and go again.
    const std::string path = CustomerUIScriptPath();
    if (!running && !CustomerScriptExists(path)) return;
    hooks.showCustomerUi(true);
    if (running) return;
    StartCustomerScript(hooks, path);
}

void OnRunUserInterface() {
    const FrameHooks hooks = GetFrameHooks();
    // A missing startCustomerScript hook makes the run a silent no-op after the file check.
    if (!hooks.customerUiExists || !hooks.createCustomerUi) return;
    const std::string path = DefaultCustomerScriptPath();
    // The screen is created hidden and is not shown here.
    if (!hooks.customerUiExists()) hooks.createCustomerUi();
    if (!CustomerScriptExists(path)) return;
    StartCustomerScript(hooks, path);
}

void OnManual() { Tovanix::OpenUsingDefaultApp(ManualPath().c_str()); }

void OnCloseLivePreview() {
    const FrameHooks hooks = GetFrameHooks();
    // The live image type is emptied only when the hook reports that a preview was closed.
    if (hooks.closeLivePreview && hooks.closeLivePreview()) theApp.m_strLiveImageType.Empty();
}
