// The assembled program comes up as a user sees it after a first start.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QStatusBar>

#include <cstdlib>
#include <fstream>

#include "app/FrameCommands.h"
#include "platform/testsupport/ChildProcess.h"
#include "operator/CustomerUI.h"
#include "script/Script.h"
#include "script/ScriptRun.h"

namespace {

using programtest::AssembledProgramTest;

TEST_F(AssembledProgramTest, FirstStartComesUpReadyOnTheVirtualInstrument) {
    EXPECT_EQ(Frame().statusBar()->currentMessage().toStdString(), "Ready: pumps on COM5, stage on COM6");
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(programtest::fs::exists(DataRoot() / "Vellora.ini"));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{"Vellora.ini file is created with default values."});
}

// Action > "Customer UI" on a fresh install shows the run screen and runs
// the customer script the program supplies, up to its login screen.
TEST_F(AssembledProgramTest, CustomerUIRunsTheSuppliedScriptToItsLoginScreen) {
    const programtest::fs::path script = CustomerUIScriptPath();
    EXPECT_EQ(script.filename(), "DefaultCustomerUI.scr");
    ASSERT_TRUE(programtest::fs::exists(script)) << script;
    TakeBoxTexts();

    Frame().OnCommand(cmd::CustomerUI);
    ASSERT_TRUE(WaitUntil([] { return g_CustomerUI.GetState() == customer_ui::kStateLogin && Script::IsScriptRunning(1, nullptr); }))
        << "state " << g_CustomerUI.GetState();
    CString running;
    EXPECT_TRUE(Script::IsScriptRunning(1, &running));
    EXPECT_EQ(programtest::fs::path(running.GetString()).filename(), "DefaultCustomerUI.scr");
    EXPECT_TRUE(g_CustomerUI.IsVisible());
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});

    EndProgram();
    EXPECT_FALSE(ScriptInstanceExists(1));
}

// A customer run waiting at its login screen for the operator, who never
// comes, does not keep the program from ending: the exit stops and wakes
// the run before the run screen's objects go (before, the process hung at
// its end with the run's thread still waiting on them).
TEST_F(AssembledProgramTest, TheExitEndsACustomerRunWaitingForTheOperator) {
    const programtest::fs::path script = DataRoot() / "WaitAtLogin.scr";
    std::ofstream(script) << "STRING ev;\nCustomerUI_Login(ev);\nCustomerUI_Login(ev);\n";
    CString error;
    ASSERT_TRUE(Script::RunScript(1, script.string().c_str(), error)) << error.GetString();
    ASSERT_TRUE(WaitUntil([] { return g_CustomerUI.GetState() == customer_ui::kStateLogin && Script::IsScriptRunning(1, nullptr); }));

    const auto start = std::chrono::steady_clock::now();
    EndProgram();
    EXPECT_FALSE(ScriptInstanceExists(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The user opens the manual and quits; the desktop's opener fails a moment
// later. The exit has ended the opener's watcher: the failure reaches
// neither a message box nor the log, both of which go with the program.
TEST_F(AssembledProgramTest, AnOpenerThatFailsAfterTheExitIsNotReported) {
    // The desktop's opener: a script of that name first on the search path,
    // which fails once the test lets it.
    const programtest::fs::path bin = DataRoot() / "bin";
    programtest::fs::create_directories(bin);
    const std::string go = (bin / "go").string();
    const std::string pidFile = (bin / "opener.pid").string();
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile << "'\nwhile [ ! -e '" << go
                                    << "' ]; do sleep 0.01; done\nexit 1\n";
    programtest::fs::permissions(bin / "xdg-open", programtest::fs::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    std::ofstream(DataRoot() / "Quillon-1.0_Manual.pdf") << "%PDF-1.4\n";
    TakeBoxTexts();

    // Help > Manual: the opener is still at work when the wait for its
    // verdict ends.
    ASSERT_TRUE(Frame().OnCommand(cmd::Manual));
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(pidFile).empty(); }));
    const pid_t opener = std::stoi(ReadFile(pidFile));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});

    EndProgram();
    std::ofstream(go) << "";
    ASSERT_TRUE(WaitUntil([&] {
        const char state = platformtest::ProcessState(opener);
        return state == 'Z' || state == 0;
    }));
    // A watcher left running collects the opener's end within its next looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char state = platformtest::ProcessState(opener);
    EXPECT_EQ(state, 'Z') << "the opener's end was collected after the exit";
    if (state != 'Z') WaitUntil([] { return !Boxes().ShownBoxes().empty(); }, std::chrono::seconds(10));
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
    std::string log;
    for (const auto& file : programtest::fs::directory_iterator(DataRoot() / "LOG")) log += ReadFile(file.path());
    EXPECT_EQ(log.find("No program could open the file"), std::string::npos);
    setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
