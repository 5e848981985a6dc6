// The customer script chooser: its saved settings, the administrator's file
// operations on the customer Scripts folder, and its buttons through a
// customer run that waits on the run screen until the operator goes on.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdlib>

#include "app/FrameCommands.h"
#include "operator/CustomerScriptChooser.h"
#include "operator/CustomerUI.h"
#include "operator/CustomerUICommands.h"
#include "operator/ui/CUIScriptsDlg.h"
#include "platform/testsupport/QtTestApplication.h"
#include "script/tests/ScriptRunTestSupport.h"
#include "support/Profile.h"

namespace {

using scripttest::ReadText;
namespace fs = std::filesystem;

// Pumps the Qt event loop in 20 ms slices so that queued timers and cross-thread signals, such as
// the delayed save or the end of a run, can fire. It returns done() evaluated once more after the
// loop rather than whether the deadline expired, so a condition that turns true at the last moment
// still passes.
template <class Done>
bool SpinUntil(Done done) {
    // The deadline is given in milliseconds, so each wait is capped at 60 s.
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Each test gets an empty CustomerUI/Scripts folder under the ScriptFolderTest root, with the
// application pointed at CustomerUI and administrator mode switched on. The chooser is reached
// only through cmd::CustomerUIScripts on this fixture's router.
class CUIScriptsDlgTest : public scripttest::ScriptFolderTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ScriptFolderTest::SetUp();
        customerScripts = root / "CustomerUI" / "Scripts";
        fs::create_directories(customerScripts);
        // The chooser finds its Scripts folder through m_strCustomerUIDir, so this must be set
        // before Show executes the command.
        theApp.m_strCustomerUIDir = (root / "CustomerUI").string().c_str();
        theApp.m_bAdminMode = true;
        InstallCustomerUICommands();
        InstallCustomerScriptChooser(commands, nullptr);
    }
    void TearDown() override {
        // Stopping instance 1 and handing back "Next" releases a script that is blocked on an
        // operator prompt. WaitForEnds then lets the run finish before the dialog is deleted and
        // the global flags are reset.
        Script::StopScript(1);
        g_CustomerUI.HandBack("Next", true);
        observer.WaitForEnds(0);
        delete g_CUIScriptsDlg;
        theApp.m_bAdminMode = false;
        theApp.m_strCustomerUIDir = "";
        ScriptFolderTest::TearDown();
    }

    // Executing the command creates or toggles the global dialog; the settings test hides it with
    // a second call. openInEditor is replaced so that Edit only records the path it would open.
    CUIScriptsDlg* Show() {
        EXPECT_TRUE(commands.Execute(cmd::CustomerUIScripts));
        EXPECT_NE(g_CUIScriptsDlg, nullptr);
        if (g_CUIScriptsDlg) g_CUIScriptsDlg->openInEditor = [this](const std::string& path) { opened.push_back(path); };
        return g_CUIScriptsDlg;
    }
    void Select(CUIScriptsDlg* dlg, const QString& name) {
        // Exactly one exact match is required. A failed ASSERT returns only from this helper, not
        // from the calling test.
        const auto items = dlg->List()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        dlg->List()->setCurrentItem(items.front());
    }
    std::vector<QString> Names(CUIScriptsDlg* dlg) {
        std::vector<QString> names;
        for (int row = 0; row < dlg->List()->count(); ++row) names.push_back(dlg->List()->item(row)->text());
        return names;
    }
    // Edit, Run, Stop and list enabled.
    std::string Buttons(CUIScriptsDlg* dlg) {
        // The result is one character per widget, so "1101" means Edit on, Run on, Stop off, list
        // on.
        std::string s;
        for (QWidget* w : {static_cast<QWidget*>(dlg->EditButton()), static_cast<QWidget*>(dlg->RunButton()),
                           static_cast<QWidget*>(dlg->StopButton()), static_cast<QWidget*>(dlg->List())})
            s += w->isEnabled() ? '1' : '0';
        return s;
    }
    std::string Setting(const char* key) {
        // "<missing>" comes back when the key is absent. The zeroed buffer and the size minus one
        // keep the result terminated.
        char buffer[1100] = {};
        Tovanix::E_GetPrivateProfileString("CustomerUI", key, "<missing>", buffer, sizeof buffer - 1, g_IniPath);
        return buffer;
    }
    void WriteScript(const std::string& name, const std::string& text) {
        // Binary mode writes "\n" unchanged. The temporary stream closes at the end of the
        // statement, so the file is complete before the dialog lists or runs it.
        std::ofstream(customerScripts / name, std::ios::binary) << text;
    }

    CommandRouter commands;
    fs::path customerScripts;
    std::vector<std::string> opened;
};

TEST_F(CUIScriptsDlgTest, SettingsLoadAndSaveOneSecondAfterTheLastChange) {
    Tovanix::E_WritePrivateProfileString("CustomerUI", "DefaultScript", "Daily.scr", g_IniPath);
    Tovanix::E_WritePrivateProfileString("CustomerUI", "RunOnStartup", "true", g_IniPath);
    CUIScriptsDlg* dlg = Show();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->DefaultScript()->currentText(), "Daily.scr");
    EXPECT_TRUE(dlg->RunOnStartup()->isChecked());
    EXPECT_FALSE(dlg->SavePending());  // loading saves nothing

    // Typing a name and hiding the window at once still saves it.
    dlg->DefaultScript()->setEditText("Weekly.scr");
    // Each change notification restarts the pending save; the second call follows the check box
    // change so that both values go out in one write.
    dlg->OnDefaultScriptChanged();
    dlg->RunOnStartup()->setChecked(false);
    dlg->OnDefaultScriptChanged();
    // The second execution of the command hides the dialog while the save is still pending.
    ASSERT_TRUE(commands.Execute(cmd::CustomerUIScripts));
    EXPECT_FALSE(dlg->isVisible());
    // Hiding writes nothing at once; the old value stays in the file until the deferred save
    // fires.
    EXPECT_EQ(Setting("DefaultScript"), "Daily.scr");
    ASSERT_TRUE(SpinUntil([&] { return !dlg->SavePending(); }));
    EXPECT_EQ(Setting("DefaultScript"), "Weekly.scr");
    // The check box state is written as "FALSE" in upper case.
    EXPECT_EQ(Setting("RunOnStartup"), "FALSE");

    // "true" was read as checked above, but "yes" is not: reloading with OnInitDialog leaves the
    // box off.
    Tovanix::E_WritePrivateProfileString("CustomerUI", "RunOnStartup", "yes", g_IniPath);
    dlg->OnInitDialog();
    EXPECT_FALSE(dlg->RunOnStartup()->isChecked());
}

TEST_F(CUIScriptsDlgTest, AdministratorFileOperationsOnTheCustomerFolder) {
    WriteScript("Run.scr", "int a;\n");
    WriteScript("Run_1.scr", "int b;\n");
    WriteScript("alpha.scr", "int c;\n");
    CUIScriptsDlg* dlg = Show();
    ASSERT_NE(dlg, nullptr);
    // Sorted without regard to letter case.
    EXPECT_EQ(Names(dlg), (std::vector<QString>{"alpha.scr", "Run.scr", "Run_1.scr"}));
    fs::remove(customerScripts / "alpha.scr");
    // FillList rereads the folder, so the file removed outside the dialog drops out of the list.
    dlg->FillList();
    EXPECT_EQ(Names(dlg), (std::vector<QString>{"Run.scr", "Run_1.scr"}));
    // Row 0 is Run.scr. Run_1 is taken, so the copy becomes Run_2.scr with the same bytes, and the
    // list is left without a selection.
    dlg->OnContextCommand(CUIScriptsDlg::kDuplicate, 0);
    EXPECT_EQ(Names(dlg), (std::vector<QString>{"Run.scr", "Run_1.scr", "Run_2.scr"}));
    EXPECT_EQ(ReadText(customerScripts / "Run_2.scr"), "int a;\n");
    EXPECT_TRUE(dlg->List()->selectedItems().isEmpty());

    // The prompt is replaced so no window opens. Returning true accepts the name, which is given
    // without ".scr"; the file on disk gets the extension. Row 2 is Run_2.scr.
    dlg->renamePrompt = [](std::string* name) {
        *name = "Renamed";
        return true;
    };
    dlg->OnContextCommand(CUIScriptsDlg::kRename, 2);
    EXPECT_TRUE(fs::exists(customerScripts / "Renamed.scr"));

    // Outside administrator mode no menu opens.
    theApp.m_bAdminMode = false;
    EXPECT_EQ(dlg->ContextMenuRow(QPoint(5, 5)), -1);
    theApp.m_bAdminMode = true;

    // Edit without a selection opens an existing "New.scr" unchanged.
    WriteScript("New.scr", "// my work\n");
    dlg->List()->clearSelection();
    // With nothing selected, Edit targets New.scr; an existing file is opened as it is, not
    // overwritten.
    dlg->OnEdit();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (customerScripts / "New.scr").string());
    EXPECT_EQ(ReadText(customerScripts / "New.scr"), "// my work\n");
}

// A script that runs nothing leaves the chooser ready, not waiting on a run.
TEST_F(CUIScriptsDlgTest, RunOfAScriptWithoutCodeOrFileLeavesTheChooserReady) {
    WriteScript("Comments.scr", "// nothing to do\n\n");
    WriteScript("Gone.scr", "int a;\n");
    CUIScriptsDlg* dlg = Show();
    ASSERT_NE(dlg, nullptr);
    for (const char* name : {"Comments.scr", "Gone.scr"}) {
        Select(dlg, name);
        // The file is deleted after it has been selected, so the list still shows it when Run is
        // pressed.
        if (std::string(name) == "Gone.scr") fs::remove(customerScripts / name);
        dlg->OnRun();
        EXPECT_EQ(Buttons(dlg), "1101") << name;
        EXPECT_FALSE(ScriptInstanceExists(1)) << name;
    }
}

TEST_F(CUIScriptsDlgTest, ButtonsThroughACustomerRun) {
    WriteScript("Info.scr",
                "STRING ev;\n"
                "CustomerUI_SetTextLine(1, \"Ready\");\n"
                "CustomerUI_PromptInfo(ev);\n"
                "CustomerUI_SetTitle(ev);\n");
    CUIScriptsDlg* dlg = Show();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(Buttons(dlg), "0001");  // nothing selected
    Select(dlg, "Info.scr");
    EXPECT_EQ(Buttons(dlg), "1101");
    dlg->OnRun();
    // Right after OnRun, only Stop is enabled, and the list is locked as well.
    EXPECT_EQ(Buttons(dlg), "0010");
    if (const char* folder = std::getenv("VELLORA_SCREENSHOTS"))
        dlg->grab().save(QString("%1/chooser_running.png").arg(folder));
    // Waits for the run screen to report state 9 while the script is blocked in its prompt.
    ASSERT_TRUE(SpinUntil([] { return g_CustomerUI.GetState() == 9; }));
    // Selecting again while it runs keeps Run off.
    dlg->UpdateButtons();
    // With a run active, UpdateButtons enables Edit and the list again but keeps Run off.
    EXPECT_EQ(Buttons(dlg), "1011");
    EXPECT_EQ(g_CustomerUI.Snapshot().content.m_vecTextLines, std::vector<std::string>{"Ready"});

    // Answering the prompt gives the script "Next" as ev, which it sets as the title checked at
    // the end.
    g_CustomerUI.OnNextClicked();
    ASSERT_TRUE(SpinUntil([&] { return dlg->StopButton()->isEnabled() == false && !ScriptInstanceExists(1); }));
    // The buttons return to the ready pattern only after the run has ended, hence this second
    // wait.
    ASSERT_TRUE(SpinUntil([&] { return Buttons(dlg) == "1101"; }));
    EXPECT_EQ(g_CustomerUI.GetState(), customer_ui::kUndefinedState);
    EXPECT_TRUE(dlg->CurrentLine()->text().isEmpty());
    EXPECT_EQ(g_CustomerUI.Snapshot().content.m_strTitle, "Next");
}

}  // namespace
