/*
 * Drives the program's main window in a real Qt application against the virtual instrument and
 * checks what a user or a script sees. A plain test opens the bare window. The MainFrameTest
 * fixture then gives each test its own data folder and settings, and it resets the process-wide
 * application flags and frame hooks before and after each test. Tests build a CMainFrame and find
 * toolbar and menu actions by the command id stored in each action's data. They check enabling,
 * status prompts, the image-type box, refused close and minimise, LED shutdown, the password
 * dialog and work started from script threads.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/FrameHooks.h"
#include "app/ImageTypes.h"
#include "app/VelloraApp.h"
#include "program/ui/MainFrame.h"
#include "program/ui/PasswordDlg.h"
#include "app/ui/ToolBarEx.h"
#include "devices/DigitalIO.h"
#include "devices/tests/VirtualInstrumentFixture.h"
#include "platform/testsupport/QtTestApplication.h"
#include "platform/ui/QtUiBridge.h"
#include "support/SerialPort.h"
#include "support/ui/DialogControls.h"

namespace {

using testsupport::EnsureApplication;

TEST(MainFrame, OpensAsAnEmptyMdiWindowTitledVellora) {
    // This test has no fixture, so it must create the QApplication itself before any widget is
    // made.
    EnsureApplication();

    CMainFrame frame;
    frame.show();
    // Lets the show and layout events run, so visibility and the MDI area are settled before the
    // checks.
    QApplication::processEvents();

    EXPECT_EQ(frame.windowTitle().toStdString(), "Vellora");
    ASSERT_NE(frame.mdiArea(), nullptr);
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(frame.isVisible());
}

// A main window on the virtual instrument, with a settings file of the test's own.
class MainFrameTest : public VirtualInstrumentTest {
protected:
    // Starts every test with administrator mode off, no workflow running and empty frame hooks, in
    // a folder named after the test that holds the LOG folder a later test reads.
    void SetUp() override {
        EnsureApplication();
        VirtualInstrumentTest::SetUp();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // VELLORA_TEST_ROOT must be set in the environment; appending the test name keeps the
        // folders of different tests apart.
        root = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) / test->name();
        std::filesystem::create_directories(root / "LOG");
        theApp.m_strDataRoot = root.c_str();
        theApp.m_bAdminMode = false;
        theApp.m_bWorkflowRunning = false;
        SetFrameHooks({});
    }
    // Undoes what SetUp set, so the global application object and hooks carry no state from one
    // test into the next.
    void TearDown() override {
        SetFrameHooks({});
        theApp.m_bAdminMode = false;
        theApp.m_bWorkflowRunning = false;
        theApp.m_strDataRoot.Empty();
        VirtualInstrumentTest::TearDown();
    }
    // Replaces the settings with an [ExperimentSettings] section holding the four image-type names
    // in slot order 1 to 4; an empty argument writes an empty name.
    void Names(const char* n1, const char* n2, const char* n3, const char* n4) {
        WriteSettings(std::string("[ExperimentSettings]\r\nImageTypeName1=") + n1 + "\r\nImageTypeName2=" + n2 +
                      "\r\nImageTypeName3=" + n3 + "\r\nImageTypeName4=" + n4 + "\r\n");
    }
    // Lists the toolbar's command ids from left to right and writes 0 for each separator, so a
    // whole layout compares as one vector.
    static std::vector<int> ToolbarIds(const CMainFrame& frame) {
        std::vector<int> ids;
        for (QAction* action : frame.ToolBar()->actions()) ids.push_back(action->isSeparator() ? 0 : action->data().toInt());
        return ids;
    }
    // Searches every top-level menu for the first non-separator entry whose data holds the id, and
    // returns null when no menu has it.
    static QAction* MenuAction(const CMainFrame& frame, int id) {
        for (QAction* menu : frame.menuBar()->actions()) {
            for (QAction* action : menu->menu()->actions()) {
                if (!action->isSeparator() && action->data().toInt() == id) return action;
            }
        }
        return nullptr;
    }
    std::filesystem::path root;
};

TEST_F(MainFrameTest, ToolbarMenusAndStatusPanesAreInPlace) {
    // Set before the frame is built, so the box starts with these names and shows the first one.
    Names("Bright Field", "GFP", "", "RFP");
    CMainFrame frame;
    frame.show();
    QApplication::processEvents();

    // The zeros are separators as ToolbarIds writes them; every other value is a command id in
    // button order.
    const std::vector<int> expected = {32859, 0, 57601, 0, 32802, 0, 32830, 0, 32799, 32800, 0,
                                       32815, 0, 32779, 32773, 0, 32780, 32781, 32785, 0, 32860};
    EXPECT_EQ(ToolbarIds(frame), expected);
    EXPECT_EQ(frame.ToolBar()->iconSize(), QSize(66, 49));
    ASSERT_NE(frame.ToolBar()->m_wndImageTypeCombo, nullptr);
    EXPECT_EQ(frame.ToolBar()->m_wndImageTypeCombo->width(), 200);
    EXPECT_EQ(frame.ToolBar()->m_wndImageTypeCombo->currentText().toStdString(), "Bright Field");
    EXPECT_FALSE(frame.ToolBar()->CreateImageTypeCombo()) << "one box only";

    // Status panes 1 and 2 must both exist and be 250 pixels wide.
    for (int pane : {1, 2}) {
        ASSERT_NE(frame.StatusPane(pane), nullptr);
        EXPECT_EQ(frame.StatusPane(pane)->width(), 250);
    }

    // Idle engineer: the workflow can start, not stop; admin windows are locked;
    // the view commands wait for an image window.
    struct Rule {
        int id;
        bool enabled;
    };
    // Each id is checked on its toolbar button and its menu entry, whichever exist; an id found in
    // neither place fails the test.
    const Rule rules[] = {{32799, true}, {32800, false}, {32806, false}, {32822, true},
                          {32862, true}, {32780, false}, {32860, false}};
    for (const Rule& rule : rules) {
        bool found = false;
        for (QAction* action : frame.ToolBar()->actions()) {
            if (action->data().toInt() != rule.id) continue;
            found = true;
            EXPECT_EQ(action->isEnabled(), rule.enabled) << "toolbar " << rule.id;
        }
        if (QAction* action = MenuAction(frame, rule.id)) {
            found = true;
            EXPECT_EQ(action->isEnabled(), rule.enabled) << "menu " << rule.id;
        }
        EXPECT_TRUE(found) << rule.id;
    }

    theApp.m_bWorkflowRunning = true;
    // Recomputes the enabled states after the flag change: with the workflow running, 32799 turns
    // off and 32800 turns on.
    frame.UpdateCommandUI();
    EXPECT_FALSE(MenuAction(frame, 32799)->isEnabled());
    EXPECT_TRUE(MenuAction(frame, 32800)->isEnabled());

    // Status-bar prompts, on the menu entry and the toolbar button alike.
    const struct {
        int id;
        const char* prompt;
    } prompts[] = {{32785, "Zoom Full Scale"},
                   {32837, "Save this image, along with all on screen markers as a refreance image"},
                   {32779, "Auto Scale Intensities"}};
    // Each prompt must be on the menu entry and on every toolbar button with the same id; an id
    // with no button checks only the menu.
    for (const auto& p : prompts) {
        ASSERT_NE(MenuAction(frame, p.id), nullptr) << p.id;
        EXPECT_EQ(MenuAction(frame, p.id)->statusTip().toStdString(), p.prompt) << p.id;
        for (QAction* action : frame.ToolBar()->actions()) {
            if (action->data().toInt() == p.id) EXPECT_EQ(action->statusTip().toStdString(), p.prompt) << p.id;
        }
    }
}

// Commands without a menu entry keep their prompts for whatever shows them;
// D I/O Reset shows its prompt on its menu entry.
TEST_F(MainFrameTest, PromptsOfTheApplicationsOwnCommands) {
    const struct {
        int id;
        const char* prompt;
    } prompts[] = {{cmd::ID_FILE_PRINT_SETUP, "Change the printer and printing options"},
                   {cmd::CaptureBackgroundImages, "Capture background images to memory and then save to file"},
                   {cmd::UnloadBackgroundImages, "Unload background images from memory"},
                   {cmd::DioReset, "Reset the National Instruments Digital I/O system"},
                   {cmd::ID_FILE_OPEN, ""}};
    // CommandStatusPrompt answers without a frame; an id with no prompt, such as the file-open id
    // here, gives an empty string.
    for (const auto& p : prompts) EXPECT_EQ(CommandStatusPrompt(p.id), p.prompt) << p.id;
    CMainFrame frame;
    ASSERT_NE(MenuAction(frame, cmd::DioReset), nullptr);
    EXPECT_EQ(MenuAction(frame, cmd::DioReset)->statusTip().toStdString(),
              "Reset the National Instruments Digital I/O system");
    EXPECT_EQ(MenuAction(frame, cmd::ID_FILE_PRINT_SETUP), nullptr) << "no menu entry";
}

TEST_F(MainFrameTest, ImageTypeBoxListsTheSetNamesAndFollowsShowImageType) {
    // With the first name empty, the box starts on GFP and reports index 1.
    Names("", "GFP", " ", "RFP");
    CMainFrame frame;
    // Makes the Qt bridge current for the rest of the test, so the work the script thread asks for
    // below has a bridge to go through.
    platform::QtUiBridge bridge;
    platform::ScopedUiBridge useBridge(bridge);
    CToolBarEx* toolbar = frame.ToolBar();
    QComboBox* box = toolbar->m_wndImageTypeCombo;
    EXPECT_EQ(box->currentText().toStdString(), "GFP");
    EXPECT_EQ(toolbar->GetSelectedImageTypeIndex(), 1);

    // Names change in the settings; the list follows them when it drops down.
    Names("Bright Field", "GFP", "DAPI", "");
    // Emitting the signal by hand stands for the user opening the list, which is when the list is
    // refilled from the settings.
    emit toolbar->m_wndImageTypeCombo->droppedDown();
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0).toStdString(), "Bright Field");
    EXPECT_EQ(box->itemText(2).toStdString(), "DAPI");
    EXPECT_EQ(box->currentText().toStdString(), "GFP") << "the shown text stays";

    // A script thread picks the type; the box changes on the user-interface thread.
    std::atomic<bool> done{false};
    bool shown = false;
    // ShowImageType runs off the user-interface thread while this thread keeps processing events,
    // so any work it hands back can finish; the join comes only after done is set.
    std::thread script([&] {
        shown = toolbar->ShowImageType(2);
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
    script.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(box->currentText().toStdString(), "DAPI");
    EXPECT_EQ(ImageTypeBox::Text(), "DAPI");
    EXPECT_EQ(toolbar->GetSelectedImageTypeIndex(), 2);

    // Typed text must match a name exactly.
    box->setEditText("dapi");
    // Matching is case-sensitive and does not trim spaces, so both variants give -1, meaning no
    // name is selected.
    EXPECT_EQ(toolbar->GetSelectedImageTypeIndex(), -1);
    box->setEditText(" DAPI");
    EXPECT_EQ(toolbar->GetSelectedImageTypeIndex(), -1);
}

TEST_F(MainFrameTest, ClosingTheListRestartsLiveViewOnlyWhileItRuns) {
    Names("BF", "GFP", "", "");
    CMainFrame frame;
    int liveCommands = 0;
    // Replaces the handler of command 32802 with a counter, and the hook below reports live
    // preview as open only while live is true.
    frame.Commands().SetHandler(32802, [&liveCommands] { ++liveCommands; });
    bool live = false;
    FrameHooks hooks;
    hooks.livePreviewOpen = [&live] { return live; };
    SetFrameHooks(hooks);

    // With live preview closed, closing the list runs nothing, even after events are processed.
    emit frame.ToolBar()->m_wndImageTypeCombo->closedUp();
    QApplication::processEvents();
    EXPECT_EQ(liveCommands, 0);

    live = true;
    emit frame.ToolBar()->m_wndImageTypeCombo->closedUp();
    EXPECT_EQ(liveCommands, 0) << "posted, not run at once";
    QApplication::processEvents();
    // The posted command runs only once the event loop turns, and by then the count is expected to
    // be two.
    EXPECT_EQ(liveCommands, 2);
}

TEST_F(MainFrameTest, StaysOpenAndUnminimisedWhileTheConsoleScriptRuns) {
    bool running = true;
    FrameHooks hooks;
    // The hook reports a running script only for handle 0 and only while running is true.
    hooks.isScriptRunning = [&running](uint32_t handle, CString*) { return handle == 0 && running; };
    SetFrameHooks(hooks);
    CMainFrame frame;
    frame.show();
    QApplication::processEvents();

    // While the hook reports a script, close returns false and the window stays shown.
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    frame.showMinimized();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(frame.isMinimized());

    const std::string reason = "Can't minimize or close the main window when the script is running.";
    // One box comes from the refused close and one from the refused minimise, and both carry the
    // same text.
    ASSERT_EQ(ui.ShownBoxes().size(), 2u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, reason);
    EXPECT_EQ(ui.ShownBoxes()[1].text, reason);
    std::string log;
    // Each file read replaces the text of the one before, so the search runs on the last file the
    // iterator yields.
    for (const auto& entry : std::filesystem::directory_iterator(root / "LOG")) {
        std::ifstream file(entry.path());
        log.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_NE(log.find(reason), std::string::npos);

    running = false;
    // Once the hook reports no script, close succeeds.
    EXPECT_TRUE(frame.close());
}

TEST_F(MainFrameTest, LedsAreSwitchedOffWhenTheWindowGoes) {
    // The virtual instrument's wiring: LEDs on port 0 lines 0..3, the sensors on lines 4 and 5.
    WriteSettings(
        "[DIO_Config]\r\nMapping=Interlock\r\nLED0_port=0\r\nLED0_line=0\r\nLED1_port=0\r\nLED1_line=1\r\n"
        "LED2_port=0\r\nLED2_line=2\r\nLED3_port=0\r\nLED3_line=3\r\nCartridge_Port=0\r\nCartridge_Line=4\r\n"
        "Clamp_Port=0\r\nClamp_Line=5\r\n");
    CString error;
    // Brings up digital I/O on the virtual instrument and loads the mapping just written; if
    // either step fails, the test prints its error text.
    ASSERT_TRUE(Initialize_DIO(&error, false)) << error.GetString();
    ASSERT_TRUE(LoadDIOMapping(&error)) << error.GetString();
    // Reads LED n at snapshot index 3 + n, so LED0 is at index 3 and LED3 at index 6, the same
    // numbers passed to SetDIOLine below.
    auto lit = [](int led) {
        return sim::VirtualInstrument::Instance().Snapshot().digitalLines[static_cast<size_t>(3 + led)];
    };
    {
        // The frame lives only in this block, so its destruction at the closing brace is what must
        // switch the LEDs off.
        CMainFrame frame;
        for (int line = 3; line <= 6; ++line) ASSERT_TRUE(SetDIOLine(line, &error)) << error.GetString();
        for (int led = 0; led < 4; ++led) ASSERT_TRUE(lit(led));
    }
    for (int led = 0; led < 4; ++led) EXPECT_FALSE(lit(led)) << "LED" << led;
}

TEST_F(MainFrameTest, AdminModeThroughThePasswordDialog) {
    CMainFrame frame;
    std::vector<std::string> prompts;
    // Given in order: the first dialog gets the first answer and the second dialog gets the
    // second.
    const char* const answers[] = {"wrong", "Marmalade!"};
    // Answers each dialog as it opens: reads its prompt, types, presses OK.
    std::function<void()> answerNext = [&] {
        auto* dialog = qobject_cast<PasswordDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, answerNext);
            return;
        }
        prompts.push_back(qobject_cast<QLabel*>(Tovanix::GetDlgItem(dialog, PasswordDlg::IDC_PROMPT))->text().toStdString());
        auto* edit = qobject_cast<QLineEdit*>(Tovanix::GetDlgItem(dialog, PasswordDlg::IDC_PASSWORD));
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        // prompts.size() minus one picks this dialog's answer: 0 for the first dialog, 1 for the
        // second.
        edit->setText(answers[prompts.size() - 1]);
        qobject_cast<QPushButton*>(Tovanix::GetDlgItem(dialog, platform::IDOK))->click();
        if (prompts.size() < 2) QTimer::singleShot(10, answerNext);
    };
    // Armed before OnCommand because the dialogs run their own modal loop, and the timer fires
    // inside that loop.
    QTimer::singleShot(10, answerNext);

    EXPECT_TRUE(frame.OnCommand(32822));

    // The second prompt counts the attempt, so a wrong password leads to another try rather than
    // ending the command.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Please enter the admin password:", "Try 2 of 3"}));
    EXPECT_TRUE(theApp.m_bAdminMode);
    QAction* adminMode = MenuAction(frame, 32822);
    EXPECT_TRUE(adminMode->isChecked());
    // Once administrator mode is on, its command is shown checked and is disabled.
    EXPECT_FALSE(adminMode->isEnabled());
    EXPECT_TRUE(MenuAction(frame, 32806)->isEnabled()) << "the engineering windows are unlocked";
}

TEST_F(MainFrameTest, PasswordDialogKeepsTextOnlyOnOkAndAtMost1022Characters) {
    struct Case {
        std::string typed;
        bool ok;
        std::string kept;
    };
    // On Cancel nothing is kept; on OK, 1500 typed characters are cut to 1022.
    const Case cases[] = {
        {"secret", true, "secret"},
        {"secret", false, ""},
        {std::string(1500, 'x'), true, std::string(1022, 'x')},
    };
    for (const Case& c : cases) {
        PasswordDlg dialog;
        dialog.m_strPrompt = "Password please";
        // Fires inside DoModal's loop, fills the password field, then clicks OK or Cancel by name
        // through Qt's meta-object system.
        QTimer::singleShot(10, [&] {
            qobject_cast<QLineEdit*>(Tovanix::GetDlgItem(&dialog, PasswordDlg::IDC_PASSWORD))
                ->setText(QString::fromStdString(c.typed));
            Tovanix::GetDlgItem(&dialog, c.ok ? platform::IDOK : platform::IDCANCEL)
                ->metaObject()
                ->invokeMethod(Tovanix::GetDlgItem(&dialog, c.ok ? platform::IDOK : platform::IDCANCEL), "click");
        });
        // DoModal returns the id of the button that was pressed.
        EXPECT_EQ(dialog.DoModal(), c.ok ? platform::IDOK : platform::IDCANCEL);
        EXPECT_EQ(std::string(dialog.m_strPassword.GetString()), c.kept);
    }
}

TEST_F(MainFrameTest, ScriptThreadsStartAndStopTheWorkflowOnTheWindowsThread) {
    WriteSettings("[ExperimentSettings]\r\nImageCapturePeriod=60000\r\nImageCaptureCount=5\r\n");
    CMainFrame frame;
    platform::QtUiBridge bridge;
    platform::ScopedUiBridge useBridge(bridge);
    // Created before the start so the test can check that starting sets it; it is reset at the
    // end.
    g_WorkflowEvent = std::make_unique<platform::Event>(true, false);
    // The checks pass; the program's own chain is wired in the program-level tests.
    struct PassingChain : WorkflowCaptureChain {
        bool CheckDiskSpaceForImageCapture(CString&) override { return true; }
        bool CheckCapturePeriod(SYSTEMTIME*, CString&) override { return true; }
        bool CheckCurrentExperiment(RecordingExperiment&, CString&) override { return true; }
        void SeriesStopped() override {}
        bool CheckSeriesIndexes(const RecordingExperiment&, int32_t, int32_t&, CString&) override { return true; }
    } chain;
    // Installed before the start so the workflow uses the passing checks, and removed again before
    // the test ends.
    SetWorkflowCaptureChain(&chain);

    // Runs the operation on a second thread while this thread keeps processing events, so anything
    // handed to the window's thread still runs; returns after the join.
    auto runOnScriptThread = [](void (*operation)()) {
        std::atomic<bool> done{false};
        std::thread script([&] {
            operation();
            done = true;
        });
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
        script.join();
    };

    runOnScriptThread(&CMainFrame::StartExperimentWorkflow);
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    EXPECT_TRUE(g_WorkflowEvent->IsSet());
    EXPECT_EQ(g_WorkflowCaptureIndex.load(), 0);

    runOnScriptThread(&CMainFrame::StopExperimentWorkflow);
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    SetWorkflowCaptureChain(nullptr);
    g_WorkflowEvent.reset();
}

TEST_F(MainFrameTest, SerialRecoveryPutsTheFailureHookBack) {
    CMainFrame frame;
    g_SerialPortFailureHook = nullptr;
    // Runs command 1364 with the hook cleared, to show that the command itself reinstalls
    // OnSerialPortFailure.
    EXPECT_TRUE(frame.OnCommand(1364));
    EXPECT_EQ(g_SerialPortFailureHook.load(), &OnSerialPortFailure);
    // Cleared again so later tests start without the hook.
    g_SerialPortFailureHook = nullptr;
}

}  // namespace
