// A user who starts the next script as soon as the window shows that the
// last one ended is not refused: the scripts console and the customer script
// chooser show the end before the run's worker has released its interpreter,
// and a new run (from either window, or the run screen's own script from
// Action > "Customer UI") waits for that release.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QListWidget>
#include <QPushButton>

#include "app/FrameCommands.h"
#include "operator/ScriptsConsole.h"
#include "operator/ui/CUIScriptsDlg.h"
#include "operator/ui/ScriptFolderDlg.h"
#include "operator/ui/ScriptsDlg.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "script/tests/HeldRunEnd.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

// Picks the script in the window's list, as a click on it does.
void Select(ScriptFolderDlg& window, const std::string& name) {
    window.FillList();
    const QList<QListWidgetItem*> items = window.List()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    window.List()->setCurrentItem(items.front());
}

// A script that runs until it is stopped.
const char* const kEndless = "int i = 0;\r\nwhile (i < 1)\r\n{\r\n  i = 0;\r\n}\r\n";

TEST_F(AssembledProgramTest, TheNextScriptStartedAsTheLastOneEndsRuns) {
    TakeBoxTexts();  // those of the start
    const std::string consoleFolder = ScriptsConsole::ScriptsFolder();
    const std::string customerFolder = ScriptsConsole::CustomerScriptsFolder();
    for (const std::string& folder : {consoleFolder, customerFolder}) {
        fs::create_directories(folder);
        std::ofstream(fs::path(folder) / "first.scr", std::ios::binary) << "int i = 0;\r\n";
        std::ofstream(fs::path(folder) / "second.scr", std::ios::binary) << kEndless;
    }
    // The run screen's own script, which Action > "Customer UI" starts.
    std::ofstream(CustomerUIScriptPath(), std::ios::binary) << kEndless;

    const auto console = [] { return static_cast<ScriptFolderDlg*>(g_ScriptsDlg); };
    const auto chooser = [] { return static_cast<ScriptFolderDlg*>(g_CUIScriptsDlg); };
    // Presses Run with the script picked, as the user does.
    const auto run = [](ScriptFolderDlg* window, const std::string& name) {
        Select(*window, name);
        ASSERT_TRUE(window->RunButton()->isEnabled()) << name;
        window->RunButton()->click();
    };
    const struct {
        const char* how;
        int command;  // opens the window of the first run
        ScriptFolderDlg* (*window)();
        int32_t handle;
        std::function<void(ScriptFolderDlg*)> startNext;
        std::string next;
        bool windowShowsNext;  // the window's Stop is enabled for the new run
    } cases[] = {
        {"Run in the scripts console", cmd::FluidicScripts, console, 0,
         [&](ScriptFolderDlg* window) { run(window, "second.scr"); }, "second.scr", true},
        {"Run in the customer script chooser", cmd::CustomerUIScripts, chooser, 1,
         [&](ScriptFolderDlg* window) { run(window, "second.scr"); }, "second.scr", true},
        {"Action > Customer UI after a run of the chooser", cmd::CustomerUIScripts, chooser, 1,
         [](ScriptFolderDlg*) { Frame().OnCommand(cmd::CustomerUI); }, "DefaultCustomerUI.scr", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (!c.window() || !c.window()->isVisible()) Frame().OnCommand(c.command);
        ScriptFolderDlg* window = c.window();
        ASSERT_NE(window, nullptr);

        scripttest::HeldRunEnd held;
        held.HoldNext();
        run(window, "first.scr");
        // The window shows the end (Run is enabled again) while the run's
        // worker still holds the interpreter.
        ASSERT_TRUE(WaitUntil([&] { return held.Held() && window->RunButton()->isEnabled(); }));
        ASSERT_TRUE(ScriptInstanceExists(c.handle));

        held.StartWhileHeld([&] { c.startNext(window); });
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
        CString running;
        EXPECT_TRUE(Script::IsScriptRunning(c.handle, &running));
        EXPECT_EQ(running.str(), c.next);
        if (c.windowShowsNext) EXPECT_TRUE(window->StopButton()->isEnabled());

        // Stop, as the console's Stop and Esc on the run screen do.
        Script::StopScript(c.handle);
        ASSERT_TRUE(WaitUntil([&] { return !ScriptInstanceExists(c.handle); }));
    }
}

}  // namespace
