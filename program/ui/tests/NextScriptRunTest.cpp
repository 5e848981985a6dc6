// A user who starts the next script as soon as the window shows that the
// last one ended is not refused: the scripts console and the customer script
// chooser show the end before the run's worker has released its interpreter,
// and the new run waits for that release.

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

TEST_F(AssembledProgramTest, TheNextScriptStartedAsTheLastOneEndsRuns) {
    TakeBoxTexts();  // those of the start
    const struct {
        const char* window;
        int command;
        int32_t handle;
        std::string folder;
        ScriptFolderDlg* (*dialog)();
    } windows[] = {
        {"scripts console", cmd::FluidicScripts, 0, ScriptsConsole::ScriptsFolder(), [] {
             return static_cast<ScriptFolderDlg*>(g_ScriptsDlg);
         }},
        {"customer script chooser", cmd::CustomerUIScripts, 1, ScriptsConsole::CustomerScriptsFolder(), [] {
             return static_cast<ScriptFolderDlg*>(g_CUIScriptsDlg);
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        fs::create_directories(w.folder);
        std::ofstream(fs::path(w.folder) / "first.scr", std::ios::binary) << "int i = 0;\r\n";
        std::ofstream(fs::path(w.folder) / "second.scr", std::ios::binary)
            << "int i = 0;\r\nwhile (i < 1)\r\n{\r\n  i = 0;\r\n}\r\n";
        if (!w.dialog() || !w.dialog()->isVisible()) Frame().OnCommand(w.command);
        ScriptFolderDlg* window = w.dialog();
        ASSERT_NE(window, nullptr);

        scripttest::HeldRunEnd held;
        held.HoldNext();
        Select(*window, "first.scr");
        ASSERT_TRUE(window->RunButton()->isEnabled());
        window->RunButton()->click();
        // The window shows the end: Run is enabled again, while the worker
        // still holds the interpreter.
        ASSERT_TRUE(WaitUntil([&] { return held.Held() && window->RunButton()->isEnabled(); }));
        ASSERT_TRUE(ScriptInstanceExists(w.handle));

        Select(*window, "second.scr");
        ASSERT_TRUE(window->RunButton()->isEnabled());
        held.StartWhileHeld([&] { window->RunButton()->click(); });
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
        EXPECT_TRUE(window->StopButton()->isEnabled()) << "the window shows the new run";
        CString running;
        EXPECT_TRUE(Script::IsScriptRunning(w.handle, &running));
        EXPECT_EQ(running.str(), "second.scr");

        window->StopButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return !ScriptInstanceExists(w.handle); }));
    }
}

}  // namespace
