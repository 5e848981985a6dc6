// The assembled program comes up as a user sees it after a first start.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QStatusBar>

#include <fstream>

#include "app/FrameCommands.h"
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

}  // namespace
