/*
 * Tests the main window's command layer. Each test builds a CommandRouter with the main-frame
 * rules and stub handlers that record which command ran. It then checks each command's enabled and
 * checked state against the admin mode, the workflow flag, the pump and stage ports, the stage
 * start-up setting, the manual file and the run screen. FrameHooks stand in for the run screen,
 * and RunScreenStub records each hook call in order. The customer UI commands are judged by that
 * sequence of create, show, hide and script starts. Tests write their own settings through
 * WriteIni and put back the app fields they change.
 */
#include "app/FrameCommands.h"

#include <filesystem>
#include <fstream>

#include "app/MainWindowRules.h"
#include "app/tests/FrameTestSupport.h"

namespace {

class FrameCommandsTest : public FrameLogicTest {
protected:
    void SetUp() override {
        FrameLogicTest::SetUp();
        AddMainFrameRules(router);
        // Each listed command gets a handler that appends its id to ran, so a test can see which
        // command Execute reached. ZoomIn gets none, so it shows how a command without a handler
        // behaves.
        for (int id : {cmd::AdminMode, cmd::RunUserInterface, cmd::Manual, cmd::StartExperimentWorkflow,
                       cmd::StopExperimentWorkflow, cmd::DioReset, cmd::PumpInformation, cmd::StageControlPanel,
                       cmd::FluidicScripts, cmd::ROIManager, cmd::LiveImage}) {
            router.SetHandler(id, [this, id] { ran.push_back(id); });
        }
    }
    void TearDown() override {
        // The tests set the ports on the shared app object, so they are reset to 0 here; otherwise
        // a later test would start with devices already present.
        theApp.m_nPumpComPort = 0;
        theApp.m_nStageComPort = 0;
        FrameLogicTest::TearDown();
    }
    // Reads the enabled flag the router derives from the rules and the installed handler for id.
    bool Enabled(int id) const { return router.State(id).enabled; }

    CommandRouter router;
    std::vector<int> ran;
};

TEST_F(FrameCommandsTest, CommandsRunTheirHandlersAndWithoutOneAreDisabled) {
    EXPECT_TRUE(router.Execute(cmd::ROIManager));
    EXPECT_EQ(ran, std::vector<int>{cmd::ROIManager});
    // With no handler, Execute returns false and the command reports disabled.
    EXPECT_FALSE(router.Execute(cmd::ZoomIn));
    EXPECT_FALSE(router.State(cmd::ZoomIn).enabled);

    // A handler installed later takes the command over.
    router.SetHandler(cmd::ZoomIn, [this] { ran.push_back(-1); });
    EXPECT_TRUE(router.State(cmd::ZoomIn).enabled);
    EXPECT_TRUE(router.Execute(cmd::ZoomIn));
    // A null handler removes the command's handler again, and the command goes back to disabled.
    router.SetHandler(cmd::ROIManager, nullptr);
    EXPECT_FALSE(router.State(cmd::ROIManager).enabled);
}

TEST_F(FrameCommandsTest, EnablingRulesFollowTheModeTheWorkflowAndTheDevices) {
    // The stage start-up setting is on in every case, so StageControlPanel here follows only the
    // stage port: port 0 gives disabled and port 6 gives enabled.
    WriteIni("[Zaber]\r\nInitializeZaberOnStartup=True\r\n");
    struct Case {
        const char* name;
        bool admin;
        bool workflow;
        int pumpPort;
        int stagePort;
        std::vector<std::pair<int, bool>> expected;
    };
    // PumpInformation needs both admin mode and a pump port. The third case has admin but port 0,
    // the fourth has port 5 without admin, and both expect it disabled. AdminMode is enabled only
    // while admin mode is off.
    const Case cases[] = {
        {"idle engineer", false, false, 0, 0,
         {{cmd::StartExperimentWorkflow, true}, {cmd::StopExperimentWorkflow, false}, {cmd::DioReset, false},
          {cmd::FluidicScripts, false}, {cmd::PumpInformation, false}, {cmd::StageControlPanel, false},
          {cmd::ROIManager, true}, {cmd::AdminMode, true}}},
        {"administrator, workflow running, devices found", true, true, 5, 6,
         {{cmd::StartExperimentWorkflow, false}, {cmd::StopExperimentWorkflow, true}, {cmd::DioReset, true},
          {cmd::FluidicScripts, true}, {cmd::PumpInformation, true}, {cmd::StageControlPanel, true},
          {cmd::ROIManager, true}, {cmd::AdminMode, false}}},
        {"administrator without pumps", true, false, 0, 6, {{cmd::PumpInformation, false}}},
        {"pumps without administrator", false, false, 5, 0, {{cmd::PumpInformation, false}}},
    };
    for (const Case& c : cases) {
        theApp.m_bAdminMode = c.admin;
        theApp.m_bWorkflowRunning = c.workflow;
        theApp.m_nPumpComPort = c.pumpPort;
        theApp.m_nStageComPort = c.stagePort;
        // Only the commands a case lists are checked, so short cases leave the others untested.
        for (const auto& [id, enabled] : c.expected) {
            EXPECT_EQ(Enabled(id), enabled) << c.name << ", command " << id;
        }
    }
}

TEST_F(FrameCommandsTest, StageControlPanelNeedsTheStageAndItsStartUpSetting) {
    theApp.m_nStageComPort = 6;
    struct Case {
        const char* settings;
        bool enabled;
    };
    // The value matches whatever its letter case, but anything else fails: "TRUE " with a trailing
    // space and a missing setting both leave the panel disabled.
    const Case cases[] = {
        {"[Zaber]\r\nInitializeZaberOnStartup=TRUE\r\n", true},
        {"[Zaber]\r\nInitializeZaberOnStartup=true\r\n", true},
        {"[Zaber]\r\nInitializeZaberOnStartup=FALSE\r\n", false},
        {"[Zaber]\r\nInitializeZaberOnStartup=TRUE \r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        WriteIni(c.settings);
        EXPECT_EQ(Enabled(cmd::StageControlPanel), c.enabled) << c.settings;
    }
}

TEST_F(FrameCommandsTest, ManualIsEnabledWhileItsFileExists) {
    // The manual is a fixed file name under root. The command is tested before and after that file
    // is written.
    EXPECT_EQ(ManualPath(), (root / "Quillon-1.0_Manual.pdf").string());
    EXPECT_FALSE(Enabled(cmd::Manual));
    std::ofstream(root / "Quillon-1.0_Manual.pdf") << "%PDF";
    EXPECT_TRUE(Enabled(cmd::Manual));
}

TEST_F(FrameCommandsTest, RunScreenCommandsFollowTheScreenAndItsScriptSetting) {
    FrameHooks hooks;
    bool visible = false;
    // The hook reads visible by reference, so flipping it later changes the state without
    // installing the hooks again.
    hooks.customerUiVisible = [&visible] { return visible; };
    SetFrameHooks(hooks);
    EXPECT_TRUE(Enabled(cmd::RunUserInterface));
    visible = true;
    EXPECT_FALSE(Enabled(cmd::RunUserInterface));

    struct Case {
        const char* folder;
        const char* settings;
        const char* script;
        const char* defaultScript;
    };
    // The folder is trimmed of spaces and of a trailing slash. CustomerUIScriptPath always uses
    // DefaultCustomerUI.scr, while DefaultCustomerScriptPath takes the [CustomerUI] DefaultScript
    // value and falls back to it when that value is empty. An empty folder gives a relative
    // Scripts path.
    const Case cases[] = {
        {"/opt/vellora/CustomerUI", "", "/opt/vellora/CustomerUI/Scripts/DefaultCustomerUI.scr",
         "/opt/vellora/CustomerUI/Scripts/DefaultCustomerUI.scr"},
        {"  /opt/vellora/CustomerUI/ ", "[CustomerUI]\r\nDefaultScript=Run2.scr\r\n",
         "/opt/vellora/CustomerUI/Scripts/DefaultCustomerUI.scr", "/opt/vellora/CustomerUI/Scripts/Run2.scr"},
        {"", "[CustomerUI]\r\nDefaultScript=\r\n", "Scripts/DefaultCustomerUI.scr", "Scripts/DefaultCustomerUI.scr"},
    };
    for (const Case& c : cases) {
        theApp.m_strCustomerUIDir = c.folder;
        WriteIni(c.settings);
        EXPECT_EQ(CustomerUIScriptPath(), c.script) << c.folder;
        EXPECT_EQ(DefaultCustomerScriptPath(), c.defaultScript) << c.folder;
    }
    theApp.m_strCustomerUIDir = "";
}

TEST_F(FrameCommandsTest, LiveImageButtonShowsPressedWhileThePreviewIsOpen) {
    EXPECT_FALSE(router.State(cmd::LiveImage).checked);
    FrameHooks hooks;
    hooks.livePreviewOpen = [] { return true; };
    SetFrameHooks(hooks);
    EXPECT_TRUE(router.State(cmd::LiveImage).checked);
    EXPECT_TRUE(router.State(cmd::LiveImage).enabled);
}

}  // namespace

namespace {

// A run screen that records what the commands do to it.
struct RunScreenStub {
    bool exists = false;
    bool visible = false;
    bool scriptRuns = false;
    bool startFails = false;
    std::vector<std::string> events;

    // The hooks capture this, so the stub must outlive its hooks. A later Install replaces them,
    // which is how the second stub takes over from the first.
    void Install() {
        FrameHooks hooks;
        hooks.customerUiExists = [this] { return exists; };
        hooks.customerUiVisible = [this] { return visible; };
        hooks.createCustomerUi = [this] {
            exists = true;
            events.push_back("create");
        };
        hooks.showCustomerUi = [this](bool show) {
            visible = show;
            events.push_back(show ? "show" : "hide");
        };
        hooks.startCustomerScript = [this](const char* path, CString* error) {
            events.push_back(std::string("start ") + path);
            // The error text is written only on a failing start; a successful start leaves the
            // caller's error untouched.
            if (startFails) *error = "CustomerUI::StartScript() : Script file not found";
            return !startFails;
        };
        // Only handle 1 counts as running, and only while scriptRuns is set.
        hooks.isScriptRunning = [this](uint32_t handle, CString*) { return handle == 1 && scriptRuns; };
        SetFrameHooks(hooks);
    }
};

TEST_F(FrameCommandsTest, CustomerUICommandTogglesTheRunScreenAndStartsItsScript) {
    const std::string folder = (root / "ui").string();
    std::filesystem::create_directories(root / "ui" / "Scripts");
    for (const char* name : {"DefaultCustomerUI.scr", "Demo.scr"}) std::ofstream(root / "ui" / "Scripts" / name) << "\n";
    theApp.m_strCustomerUIDir = folder.c_str();
    RunScreenStub screen;
    screen.Install();

    // The screen does not exist yet, so one call creates it, shows it and starts the default
    // script under the folder's Scripts directory.
    OnCustomerUI();
    EXPECT_EQ(screen.events,
              (std::vector<std::string>{"create", "show", "start " + folder + "/Scripts/DefaultCustomerUI.scr"}));

    screen.events.clear();
    // The screen is visible now, so the command only hides it and touches no script.
    OnCustomerUI();
    EXPECT_EQ(screen.events, std::vector<std::string>{"hide"});

    // Shown again while its script still runs: no second start.
    screen.events.clear();
    screen.scriptRuns = true;
    // isScriptRunning now reports handle 1 as running, so showing the screen starts nothing.
    OnCustomerUI();
    EXPECT_EQ(screen.events, std::vector<std::string>{"show"});

    // 32859 makes the screen without showing it; a failed start is logged
    // and shown.
    RunScreenStub fresh;
    fresh.startFails = true;
    fresh.Install();
    WriteIni("[CustomerUI]\r\nDefaultScript=Demo.scr\r\n");
    // OnRunUserInterface takes Demo.scr from the setting. The failed start's text goes to both a
    // message box and the error log.
    OnRunUserInterface();
    EXPECT_EQ(fresh.events, (std::vector<std::string>{"create", "start " + folder + "/Scripts/Demo.scr"}));
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, "CustomerUI::StartScript() : Script file not found");
    EXPECT_NE(ErrorLog().find("CustomerUI::StartScript() : Script file not found"), std::string::npos);
    theApp.m_strCustomerUIDir = "";
}

TEST_F(FrameCommandsTest, AMissingCustomerScriptIsShownAndTheScreenStaysHidden) {
    // The folder is never created, so the default script under it cannot be found.
    theApp.m_strCustomerUIDir = (root / "empty").c_str();
    const std::string expected =
        "The customer script does not exist: " + (root / "empty" / "Scripts" / "DefaultCustomerUI.scr").string();
    RunScreenStub screen;
    screen.Install();
    // The screen is created but stays hidden, and the message names the full missing script path.
    OnCustomerUI();
    EXPECT_EQ(screen.events, std::vector<std::string>{"create"});
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, expected);
    EXPECT_NE(ErrorLog().find(expected), std::string::npos);

    WriteIni("[CustomerUI]\r\nDefaultScript=Gone.scr\r\n");
    screen.events.clear();
    // The screen already exists from the call above, so no create event is recorded. The missing
    // Gone.scr adds a second box and starts nothing.
    OnRunUserInterface();
    EXPECT_TRUE(screen.events.empty());
    EXPECT_EQ(ui.ShownBoxes().size(), 2u);
    theApp.m_strCustomerUIDir = "";
}

}  // namespace
