/*
 * Tests the script console, ScriptsDlg, which InstallScriptWindows sets up. It lists the folder's
 * .scr files and enables Edit, Run, Stop and the list according to selection, administrator mode
 * and any run of interpreter 0. Its context menu renames, duplicates and deletes files for the
 * administrator. Runs use the test support's blocking Wait, so a script stays running until
 * released. Run ends arrive through the event loop, which is why button states are polled with
 * SpinUntil. A last test checks that ScriptRenameDlg keeps the edited name only on accept.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QPushButton>

#include "app/AdminMode.h"
#include "app/FrameCommands.h"
#include "operator/ui/ScriptWindows.h"
#include "operator/ui/ScriptsDlg.h"
#include "platform/testsupport/QtTestApplication.h"
#include "script/tests/ScriptRunTestSupport.h"

namespace {

using scripttest::ReadText;
using scripttest::StandInWait;
namespace fs = std::filesystem;

// Processes events in 20 ms slices for at most 10000 ms. It returns the condition's final value,
// so a timeout shows up as false.
template <class Done>
bool SpinUntil(Done done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Replaces the console's editor launch with a recorder, so Edit can be checked through the paths
// it would open.
class ScriptsDlgTest : public scripttest::ScriptFolderTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ScriptFolderTest::SetUp();
        theApp.m_bAdminMode = false;
        InstallScriptWindows(commands, nullptr);
        ASSERT_NE(g_ScriptsDlg, nullptr);
        console = g_ScriptsDlg;
        console->openInEditor = [this](const std::string& path) { opened.push_back(path); };
    }
    void TearDown() override {
        // Blocked waits are released first so any run can finish. The console is deleted only
        // after that, because a run may still report to it.
        StandInWait::Instance().ReleaseAll();
        observer.WaitForEnds(0);
        delete g_ScriptsDlg;
        ScriptFolderTest::TearDown();
    }

    // FluidicScripts toggles the console, so Show expects a hidden console and asserts that it
    // became visible.
    void Show() {
        ASSERT_TRUE(commands.Execute(cmd::FluidicScripts));
        ASSERT_TRUE(console->isVisible());
    }
    void Select(const QString& name) {
        const auto items = console->List()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        console->List()->setCurrentItem(items.front());
    }
    std::vector<QString> Names() {
        std::vector<QString> names;
        for (int row = 0; row < console->List()->count(); ++row) names.push_back(console->List()->item(row)->text());
        return names;
    }
    // Edit, Run, Stop and list enabled, as "1" and "0".
    std::string Buttons() {
        // For example, "0101" means Run and the list are enabled, while Edit and Stop are not.
        std::string states;
        for (QWidget* control : {static_cast<QWidget*>(console->EditButton()), static_cast<QWidget*>(console->RunButton()),
                                 static_cast<QWidget*>(console->StopButton()), static_cast<QWidget*>(console->List())}) {
            states += control->isEnabled() ? "1" : "0";
        }
        return states;
    }
    void SetAdminMode(bool on) {
        // The flag is set before the hook fires, so the console reads the new mode when it updates
        // its buttons.
        theApp.m_bAdminMode = on;
        GetAdminModeChangedHook()(on);
    }

    CommandRouter commands;
    ScriptsDlg* console = nullptr;
    std::vector<std::string> opened;
};

TEST_F(ScriptsDlgTest, ListsTheFolderAndFollowsSelectionAndAdministratorMode) {
    Write("Scripts/prime.scr", "");
    Write("Scripts/Flush.scr", "");
    Write("Scripts/readme.txt", "");
    Show();
    EXPECT_EQ(console->windowTitle(), "Scripts");
    // readme.txt is left out, so only .scr files are listed.
    EXPECT_EQ(Names(), (std::vector<QString>{"Flush.scr", "prime.scr"}));
    // With no selection only the list is enabled. A selection enables Run, and administrator mode
    // adds Edit.
    EXPECT_EQ(Buttons(), "0001");
    Select("prime.scr");
    EXPECT_EQ(Buttons(), "0101");
    SetAdminMode(true);
    EXPECT_EQ(Buttons(), "1101");
    if (const char* folder = std::getenv("VELLORA_SCREENSHOTS")) console->grab().save(QString(folder) + "/Scripts.png");
    // The command hides a shown console.
    ASSERT_TRUE(commands.Execute(cmd::FluidicScripts));
    EXPECT_FALSE(console->isVisible());
}

TEST_F(ScriptsDlgTest, EditWithoutASelectionOpensNewScrAndKeepsAnExistingOne) {
    Write("Scripts/New.scr", "Wait(5);\r\n");
    SetAdminMode(true);
    Show();
    Select("New.scr");
    // With the selection cleared, Edit opens New.scr and leaves an existing file's text as it was.
    console->List()->clearSelection();
    console->OnEdit();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (root / "Scripts" / "New.scr").string());
    EXPECT_EQ(ReadText(root / "Scripts" / "New.scr"), "Wait(5);\r\n");

    fs::remove(root / "Scripts" / "New.scr");
    // Once the file is gone, Edit creates it again with a two-line header, and no message box is
    // shown.
    console->OnEdit();
    EXPECT_EQ(ReadText(root / "Scripts" / "New.scr"),
              "// Tessaly Vellora script file.\r\n// Rename this automatically created file.\r\n");
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(ScriptsDlgTest, ARunFromTheConsoleShowsItsLinesAndItsEnd) {
    Write("Scripts/long.scr", "Wait(1000);\n");
    Show();
    Select("long.scr");
    console->RunButton()->click();
    // While its run lasts, the console enables only Stop, even the list being disabled.
    EXPECT_EQ(Buttons(), "0010");
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    EXPECT_TRUE(SpinUntil([&] { return console->CurrentLine()->text() == "Wait(1000);"; }))
        << console->CurrentLine()->text().toStdString();

    console->StopButton()->click();
    EXPECT_FALSE(Script::IsScriptRunning(0, nullptr));
    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(1));
    // After the run ends, Run and the list come back, and the line display is emptied.
    EXPECT_TRUE(SpinUntil([&] { return Buttons() == "0101"; })) << Buttons();
    EXPECT_TRUE(console->CurrentLine()->text().isEmpty());
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

// A run of interpreter 0 that the console did not start (the control panel
// starts its scripts so) is the console's to stop: Stop is enabled once it
// shows its first line, and stays so while the console is shown again or the
// administrator mode changes.
TEST_F(ScriptsDlgTest, ARunStartedElsewhereCanBeStoppedFromTheConsole) {
    // The run is started through Script::RunScript, not the console. Stop must be enabled once the
    // first line shows, through both the toggle and administrator mode.
    const std::string path = Write("Scripts/long.scr", "Wait(1000);\n");
    Show();
    Select("long.scr");
    EXPECT_EQ(Buttons(), "0101");
    CString error;
    ASSERT_TRUE(Script::RunScript(0, path.c_str(), error)) << error.GetString();
    ASSERT_TRUE(StandInWait::Instance().WaitUntilBlocked());
    EXPECT_TRUE(SpinUntil([&] { return Buttons() == "0010"; })) << Buttons();

    ASSERT_TRUE(commands.Execute(cmd::FluidicScripts));
    Show();
    EXPECT_EQ(Buttons(), "0010");
    SetAdminMode(true);
    EXPECT_EQ(Buttons(), "0010");

    // A second run is still refused with the interpreter's own words.
    console->OnRun();
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, "CreateActiveScriptHandle(0) - Interpreter instance with handle: 0 already exists.");

    console->StopButton()->click();
    EXPECT_FALSE(Script::IsScriptRunning(0, nullptr));
    StandInWait::Instance().ReleaseAll();
    ASSERT_TRUE(observer.WaitForEnds(1));
    // Showing the console again emptied the selection.
    EXPECT_TRUE(SpinUntil([&] { return Buttons() == "0001"; })) << Buttons();
}

TEST_F(ScriptsDlgTest, ContextMenuRenamesDuplicatesAndDeletesForTheAdministrator) {
    Write("Scripts/prime.scr", "prime");
    Write("Scripts/flush.scr", "flush");
    Show();
    QListWidget* list = console->List();
    // onFirst is the centre of row 0. belowLast lies 20 pixels under the last row, where no item
    // is.
    const QPoint onFirst = list->visualItemRect(list->item(0)).center();
    const QPoint belowLast = list->visualItemRect(list->item(1)).bottomLeft() + QPoint(2, 20);
    EXPECT_EQ(console->ContextMenuRow(onFirst), -1) << "no menu outside administrator mode";
    SetAdminMode(true);
    EXPECT_EQ(console->ContextMenuRow(onFirst), 0);
    EXPECT_EQ(console->ContextMenuRow(belowLast), -1);

    // Renaming onto an existing name is refused and keeps both files.
    console->renamePrompt = [](std::string* name) {
        // The prompt is handed the row's name without its .scr ending; row 0 is flush.scr.
        EXPECT_EQ(*name, "flush");
        *name = "prime";
        return true;
    };
    console->OnContextCommand(ScriptsDlg::kRename, 0);
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    // The refusal is matched by its prefix only, since the rest of the text names the files.
    EXPECT_EQ(ui.ShownBoxes()[0].text.rfind("rename_script_file () : unable to rename ", 0), 0u);
    EXPECT_EQ(ReadText(root / "Scripts" / "prime.scr"), "prime");
    EXPECT_EQ(ReadText(root / "Scripts" / "flush.scr"), "flush");

    // An emptied name is refused with its reason; the script stays listed.
    console->renamePrompt = [](std::string* name) {
        name->clear();
        return true;
    };
    console->OnContextCommand(ScriptsDlg::kRename, 0);
    ASSERT_EQ(ui.ShownBoxes().size(), 2u);
    EXPECT_EQ(ui.ShownBoxes()[1].text, "rename_script_file () : a script name may not be empty");
    EXPECT_EQ(Names(), (std::vector<QString>{"flush.scr", "prime.scr"}));

    // Duplicating row 1, prime.scr, adds prime_1.scr and leaves nothing selected.
    console->OnContextCommand(ScriptsDlg::kDuplicate, 1);
    EXPECT_EQ(Names(), (std::vector<QString>{"flush.scr", "prime.scr", "prime_1.scr"}));
    EXPECT_TRUE(list->selectedItems().isEmpty());

    // Declining the question keeps the file; Yes deletes it.
    ui.QueueAnswer(platform::IDNO);
    // The question asked for row 2 names the full path. IDNO keeps the file, and the IDYES call
    // deletes it.
    console->OnContextCommand(ScriptsDlg::kDelete, 2);
    EXPECT_TRUE(fs::exists(root / "Scripts" / "prime_1.scr"));
    ui.QueueAnswer(platform::IDYES);
    console->OnContextCommand(ScriptsDlg::kDelete, 2);
    EXPECT_FALSE(fs::exists(root / "Scripts" / "prime_1.scr"));
    EXPECT_EQ(ui.ShownBoxes().back().text, "Are you sure that you want to delete file:\n" +
                                               (root / "Scripts" / "prime_1.scr").string());
    EXPECT_EQ(Names(), (std::vector<QString>{"flush.scr", "prime.scr"}));
}

TEST(ScriptRenameDlgTest, OkTakesTheEditedNameAndCancelKeepsIt) {
    testsupport::EnsureApplication();
    ScriptRenameDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Script Rename");
    dialog.m_name = "prime";
    // OnInitDialog copies m_name into the edit. reject leaves m_name unchanged, while accept takes
    // the edit's text.
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.NameEdit()->text(), "prime");
    dialog.NameEdit()->setText("prime fast");
    dialog.reject();
    EXPECT_EQ(dialog.m_name, "prime");
    dialog.accept();
    EXPECT_EQ(dialog.m_name, "prime fast");
}

}  // namespace
