/*
 * Tests the settings windows outside the assembled program: the experiment settings dialog's
 * delayed saving and its buttons, the profile encryption window's per-file boxes, the
 * experiment-name and cartridge-choice dialogs, and the main-window commands that open them. Each
 * test runs in SettingsWindowTest's own data root. A scripted UI bridge records message boxes, and
 * a process starter records the last argument in place of launching a program. Dialogs are driven
 * through controls found by numeric id, and their timers are fired by calling OnTimer directly
 * rather than by waiting.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include "app/CartridgeTypes.h"
#include "app/ExperimentSettingsForm.h"
#include "app/SuppliedFiles.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/SettingsTestSupport.h"
#include "program/ui/CartridgeDialogs.h"
#include "program/ui/ExperimentSettingsDlg.h"
#include "program/ui/MainFrame.h"
#include "program/ui/ProfileEncryptionDlg.h"
#include "program/ui/SettingsWindows.h"
#include "devices/TecanCentris.h"
#include "devices/ui/ZaberControlPanel.h"
#include "platform/UiBridge.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"
#include "support/ui/FolderBrowser.h"

namespace {

namespace id = ExperimentSettingsId;
using apptest::Bytes;
using apptest::Put;
using settingstest::Value;

// EXPECT, not ASSERT, because gtest's ASSERT macros work only in void functions. A missing or
// differently typed control is reported with its id, and the helper then returns null.
template <typename T>
T* Control(const QWidget& dialog, int controlId) {
    T* control = qobject_cast<T*>(Tovanix::GetDlgItem(&dialog, controlId));
    EXPECT_NE(control, nullptr) << controlId;
    return control;
}

// A data root of the test's own, message boxes answered and recorded, and
// programs recorded instead of started.
class SettingsWindowTest : public apptest::DataRootTest {
protected:
    // The Qt application must exist before any widget is made, so it is ensured before the base
    // set-up.
    void SetUp() override {
        testsupport::EnsureApplication();
        DataRootTest::SetUp();
        // Only the last argument is kept, the file that would be handed to a program.
        Tovanix::SetProcessStarter([this](const std::vector<std::string>& arguments, const std::string&) {
            started.push_back(arguments.back());
            return true;
        });
    }
    // The starter lambda captures this, so it is removed before the fixture goes away; the
    // key-file state is forgotten so the next test starts with none.
    void TearDown() override {
        Tovanix::SetProcessStarter({});
        settingstest::ScopedKeyFile::Forget();
        DataRootTest::TearDown();
    }
    // Texts of every box the bridge has recorded since it was made or last cleared, in order.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const auto& box : bridge.ShownBoxes()) texts.push_back(box.text);
        return texts;
    }

    // Members are built in declaration order, so the bridge exists before the scope installs it
    // and is destroyed after the scope ends.
    platform::ScriptedUiBridge bridge;
    platform::ScopedUiBridge installed{bridge};
    std::vector<std::string> started;
};

using ExperimentSettingsDlgTest = SettingsWindowTest;

TEST_F(ExperimentSettingsDlgTest, ChangesAreWrittenWhenTheDebounceTimerRunsOut) {
    Put(IniPath(), "[ExperimentSettings]\r\nImageCapturePeriod=3000\r\nIsActive1=TRUE\r\n");
    ExperimentSettingsDlg dialog;
    auto* period = Control<QLineEdit>(dialog, id::ImageCapturePeriod);
    EXPECT_EQ(period->text(), "3000");
    EXPECT_TRUE(Control<QCheckBox>(dialog, id::IsActive1)->isChecked());
    // Building the dialog loads the values without scheduling a save.
    EXPECT_FALSE(dialog.SaveTimer().isActive());

    // Typing schedules the save a second later; nothing is written before.
    QTest::keyClicks(period, "5");
    // The typed 5 is appended, making the edit read 30005, while the file keeps 3000 until the
    // timer fires.
    EXPECT_TRUE(dialog.SaveTimer().isActive());
    EXPECT_EQ(dialog.SaveTimer().interval(), ExperimentSettingsDlg::kEditDelayMs);
    EXPECT_EQ(Value("ExperimentSettings", "ImageCapturePeriod", IniPath()), "3000");
    // Firing the timer's handler directly stands in for waiting the delay.
    dialog.OnTimer();
    EXPECT_FALSE(dialog.SaveTimer().isActive());
    EXPECT_EQ(Value("ExperimentSettings", "ImageCapturePeriod", IniPath()), "30005");

    // Check boxes schedule it sooner.
    Control<QCheckBox>(dialog, id::InitializeTecanPumps)->click();
    // A check box uses a shorter delay, and the most recent change sets the timer's interval.
    EXPECT_EQ(dialog.SaveTimer().interval(), ExperimentSettingsDlg::kCheckDelayMs);
    Control<QCheckBox>(dialog, id::IsActive1)->click();
    EXPECT_EQ(dialog.SaveTimer().interval(), ExperimentSettingsDlg::kActiveTypeDelayMs);
    dialog.OnTimer();
    EXPECT_EQ(Value("ExperimentSettings", "IsActive1", IniPath()), "FALSE");

    // A refused value is shown; the edit keeps it and the file its old value.
    period->setText("-1");
    // -1 lies outside the range 0 to 3600000, so the save is refused with a box.
    dialog.OnTimer();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Image capture period must be between 0 and 3600000. Where 0 indicates "
                                                "that only a single image will be acquired and saved per active image "
                                                "type."});
    EXPECT_EQ(period->text(), "-1");
    EXPECT_EQ(Value("ExperimentSettings", "ImageCapturePeriod", IniPath()), "30005");

    // Done saves at once and closes.
    period->setText("25");
    // Done writes the pending value at once, stops the timer and accepts the dialog.
    Control<QPushButton>(dialog, id::Done)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.SaveTimer().isActive());
    EXPECT_EQ(Value("ExperimentSettings", "ImageCapturePeriod", IniPath()), "25");
}

TEST_F(ExperimentSettingsDlgTest, PumpGapGoesToTheDriverAtOnce) {
    // The driver's global is reset so the test starts from a known gap and cannot see another
    // test's value.
    g_PumpMinTimeBetweenCommandsMs = 0;
    ExperimentSettingsDlg dialog;
    auto* gap = Control<QLineEdit>(dialog, id::PumpMinTimeBetweenCommands);
    gap->setText("500");
    dialog.OnTimer();
    EXPECT_EQ(g_PumpMinTimeBetweenCommandsMs, 500);
    EXPECT_EQ(Value("TecanCentris", "min_time_between_commands_ms", IniPath()), "500");

    gap->setText("1500");
    // 1500 exceeds the driver's 1000 ms limit; the driver's value and the file both keep 500.
    dialog.OnTimer();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TecanCentris::SetMinimumTimeBetweenCommands (1500) maximum delay is 1000 ms"});
    EXPECT_EQ(g_PumpMinTimeBetweenCommandsMs, 500);
    EXPECT_EQ(Value("TecanCentris", "min_time_between_commands_ms", IniPath()), "500");
    // The global is reset again so later tests do not inherit 500.
    g_PumpMinTimeBetweenCommandsMs = 0;
}

TEST_F(ExperimentSettingsDlgTest, ButtonsBrowseOpenFilesAndRemakeTheStagePanel) {
    std::vector<std::string> starts;
    // The folder dialog is replaced, so every Browse records where it started and answers with a
    // fixed folder.
    Tovanix::SetFolderDialog([&starts](const std::string& title, const std::string& start, std::string* chosen) {
        EXPECT_EQ(title, "Select Data Directory...");
        starts.push_back(start);
        *chosen = "/chosen/folder";
        return true;
    });
    Put(IniPath(), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    // A run-log path is set, so Open Run Log has a file to hand over.
    theApp.m_strRunLogPath = (dataRoot / "LOG" / "20261211-0300-00.log").c_str();
    ExperimentSettingsDlg dialog;

    // Without a data directory the browser starts in the data root, then at
    // the folder chosen.
    Control<QPushButton>(dialog, id::Browse)->click();
    // The first browse starts in the data root because no data directory is set; the second starts
    // at the folder chosen by the first.
    EXPECT_EQ(Control<QLineEdit>(dialog, id::DataDirectory)->text(), "/chosen/folder");
    Control<QPushButton>(dialog, id::Browse)->click();
    EXPECT_EQ(starts, (std::vector<std::string>{theApp.m_strDataRoot.str(), "/chosen/folder"}));
    // The chosen folder counts as an edit and schedules the save with the edit delay.
    EXPECT_EQ(dialog.SaveTimer().interval(), ExperimentSettingsDlg::kEditDelayMs);
    Tovanix::SetFolderDialog({});

    Control<QPushButton>(dialog, id::OpenSettingsFile)->click();
    Control<QPushButton>(dialog, id::OpenRunLog)->click();
    EXPECT_EQ(started, (std::vector<std::string>{IniPath().string(), theApp.m_strRunLogPath.str()}));
    theApp.m_strRunLogPath = "";

    // The enciphered settings file is not handed to the editor.
    settingstest::ScopedKeyFile key(folder);
    // With a key file present the settings file is encrypted, and Open Settings File must then
    // refuse with a box.
    Tovanix::String error;
    ASSERT_TRUE(Tovanix::E_EncryptFile(IniPath().c_str(), error));
    Control<QPushButton>(dialog, id::OpenSettingsFile)->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"File is encrypted. Can't edit it."});
    // Still two: the refused open starts nothing.
    EXPECT_EQ(started.size(), 2u);

    // The stage panel is made anew after its start-up settings change.
    g_ZaberControlPanel = new ZaberControlPanel(nullptr);
    // Changing a start-up setting of the stage panel must clear the panel global, so the panel is
    // made anew later.
    Control<QCheckBox>(dialog, id::InitializeZaberXAxis)->click();
    EXPECT_EQ(g_ZaberControlPanel, nullptr);
    EXPECT_EQ(dialog.SaveTimer().interval(), ExperimentSettingsDlg::kCheckDelayMs);
}

using ProfileEncryptionDlgTest = SettingsWindowTest;

TEST_F(ProfileEncryptionDlgTest, BoxesShowAndSwitchEachFilesState) {
    settingstest::ScopedKeyFile key(folder);
    const std::filesystem::path users = dataRoot / "Users.ini";
    Put(IniPath(), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    Put(users, "[Users]\r\nadmin=secret\r\n");
    Tovanix::String error;
    ASSERT_TRUE(Tovanix::E_EncryptFile(users.c_str(), error));

    ProfileEncryptionDlg dialog;
    auto* mainBox = Control<QCheckBox>(dialog, ProfileEncryptionDlg::IDC_MAIN_INI);
    auto* usersBox = Control<QCheckBox>(dialog, ProfileEncryptionDlg::IDC_USERS_INI);
    // Each box starts from its file's current state: the plain settings file is unchecked, the
    // encrypted Users.ini is checked.
    EXPECT_FALSE(mainBox->isChecked());
    EXPECT_TRUE(usersBox->isChecked());

    mainBox->click();
    // A click only starts that file's own timer; the encryption happens when OnTimer runs for its
    // id.
    EXPECT_TRUE(dialog.Timer(ProfileEncryptionDlg::IDT_MAIN_INI).isActive());
    dialog.OnTimer(ProfileEncryptionDlg::IDT_MAIN_INI);
    EXPECT_TRUE(Tovanix::HasEncryptedHeader(Bytes(IniPath())));
    EXPECT_TRUE(Tovanix::IsFileToBeEncrypted(IniPath().c_str()));

    // Edit deciphers Users.ini for the text editor and unchecks its box.
    Control<QPushButton>(dialog, ProfileEncryptionDlg::IDC_EDIT_USERS_INI)->click();
    // After Edit, the file on disk is the deciphered text.
    EXPECT_EQ(Bytes(users), "[Users]\r\nadmin=secret\r\n");
    EXPECT_FALSE(usersBox->isChecked());
    EXPECT_EQ(started, std::vector<std::string>{users.string()});
    struct stat info {};
    ASSERT_EQ(::stat(users.c_str(), &info), 0);
    // Group and other permission bits must be clear: mode 0600 passes, 0644 fails.
    EXPECT_EQ(info.st_mode & 0077, 0u);

    // Edit on a plain file does nothing.
    mainBox->click();
    // Clicking again and firing the timer turns the file back to plain text.
    dialog.OnTimer(ProfileEncryptionDlg::IDT_MAIN_INI);
    EXPECT_EQ(Bytes(IniPath()), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    Control<QPushButton>(dialog, ProfileEncryptionDlg::IDC_EDIT_MAIN_INI)->click();
    // Edit on a plain file starts nothing; only the earlier Users.ini start is recorded.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(Boxes().empty());
}

// The installation supplies Users.ini, so on a fresh data root the window
// opens without a word about a missing file.
TEST_F(ProfileEncryptionDlgTest, AFreshDataRootOpensWithoutAnError) {
    std::string error;
    // Lays out the supplied files, including Users.ini, before the window opens.
    ASSERT_TRUE(InstallMissingDataRootFiles(dataRoot.c_str(), &error)) << error;
    Put(IniPath(), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    ProfileEncryptionDlg dialog;
    // Processing events lets the checks the window runs after opening take place, so any box they
    // raise is recorded.
    QApplication::processEvents();
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_FALSE(Control<QCheckBox>(dialog, ProfileEncryptionDlg::IDC_USERS_INI)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(dialog, ProfileEncryptionDlg::IDC_MAIN_INI)->isChecked());
}

TEST_F(ProfileEncryptionDlgTest, WithoutKeyFileTheBoxStaysCheckedAndTheStoreSaysWhy) {
    Put(IniPath(), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    ProfileEncryptionDlg dialog;
    // The missing-file box appears only once queued events have run.
    QApplication::processEvents();
    // Users.ini does not exist: said once the window is up.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Tovanix::E_IsFileEncrypted() : file does not exist: " +
                                                (dataRoot / "Users.ini").string()});
    // Cleared so the next check sees only the encryption's box.
    bridge.Clear();

    auto* mainBox = Control<QCheckBox>(dialog, ProfileEncryptionDlg::IDC_MAIN_INI);
    mainBox->click();
    // Without a key file the encryption fails: a box is shown, the box stays checked and the file
    // is left untouched.
    dialog.OnTimer(ProfileEncryptionDlg::IDT_MAIN_INI);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Tovanix::encrypt() : internal error #1."});
    EXPECT_TRUE(mainBox->isChecked());
    EXPECT_EQ(Bytes(IniPath()), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
}

using CartridgeDialogsTest = SettingsWindowTest;

TEST_F(CartridgeDialogsTest, ExperimentNameIsCorrectedUntilAcceptedThenTheExperimentIsCreated) {
    Put(IniPath(), "[ExperimentSettings]\r\nExperimentName=Previous run\r\n");
    std::vector<std::string> created;
    // The callback records each name handed to it and reports success.
    PromptForExperimentNameDlg dialog([&](const std::string& name, CString&) {
        created.push_back(name);
        return true;
    });
    // Choice 0 preset, so Radio0 starts checked.
    dialog.m_nCartridgeTypeIndex = 0;
    dialog.show();
    auto* name = Control<QLineEdit>(dialog, CartridgeDialogId::ExperimentName);
    EXPECT_EQ(name->text(), "Previous run");
    EXPECT_TRUE(Control<QRadioButton>(dialog, CartridgeDialogId::Radio0)->isChecked());
    // Named as the cartridge choice window and the cartridge catalogue name it.
    EXPECT_EQ(Control<QRadioButton>(dialog, CartridgeDialogId::Radio3)->text().toStdString(), "431 (K4.3-IR)");

    // The colon is replaced with an underscore. A correction leaves the dialog open so the
    // corrected name can be seen before accepting.
    name->setText("a:b");
    dialog.OnOK();
    EXPECT_EQ(name->text(), "a_b");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // 40 characters are cut to 32, each correction with its own box.
    name->setText(QString(40, 'x'));
    dialog.OnOK();
    EXPECT_EQ(name->text(), QString(32, 'x'));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Invalid characters removed from file name.",
                                                 "Experiment name truncated at 32 characters."}));
    // No experiment is created while a correction is still being shown.
    EXPECT_TRUE(created.empty());

    // A clean OnOK accepts and stores choice 2; the app's cartridge code becomes table entry 2.
    Control<QRadioButton>(dialog, CartridgeDialogId::Radio2)->click();
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(created, std::vector<std::string>{std::string(32, 'x')});
    EXPECT_EQ(dialog.m_nCartridgeTypeIndex, 2);
    EXPECT_STREQ(theApp.m_strCartridgeTypeCode.c_str(), kCartridgeTypeCodes[2]);
    // The app-wide code is reset so later tests do not see it.
    theApp.m_strCartridgeTypeCode = "";
}

TEST_F(CartridgeDialogsTest, AnEmptyNameIsRefusedAndNamesAreCountedInCharacters) {
    std::vector<std::string> created;
    PromptForExperimentNameDlg dialog([&](const std::string& name, CString&) {
        created.push_back(name);
        return true;
    });
    dialog.show();
    auto* name = Control<QLineEdit>(dialog, CartridgeDialogId::ExperimentName);
    name->setText("");
    dialog.OnOK();
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    std::string cjk32;
    // Each of these characters takes three UTF-8 bytes, so 34 characters are 102 bytes. The cut to
    // 32 characters (96 bytes) shows the limit counts characters, not bytes.
    for (int i = 0; i < 32; ++i) cjk32 += "実";
    name->setText(QString::fromUtf8(cjk32 + "実験"));
    dialog.OnOK();
    EXPECT_EQ(name->text().toStdString(), cjk32);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Experiment name may not be empty.",
                                                 "Experiment name truncated at 32 characters."}));
    // The name is unchanged now, so this OnOK accepts.
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(created, std::vector<std::string>{cjk32});
    theApp.m_strCartridgeTypeCode = "";
}

TEST_F(CartridgeDialogsTest, AFailedExperimentCreationIsShownAndTheWindowStays) {
    // A failing creation fills the error text and returns false.
    PromptForExperimentNameDlg dialog([](const std::string&, CString& error) {
        error = "CreateNewExperiment() - no room";
        return false;
    });
    dialog.show();
    Control<QLineEdit>(dialog, CartridgeDialogId::ExperimentName)->setText("Run");
    // The error text is shown as a box and the dialog is not accepted.
    dialog.OnOK();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"CreateNewExperiment() - no room"});
    theApp.m_strCartridgeTypeCode = "";
}

TEST_F(CartridgeDialogsTest, CartridgeChoiceShowsThePresetAndReturnsTheChosenCode) {
    CSelectCartridgeDlg dialog;
    // The preset comes from mapping the code to a choice; the test expects choice 0.
    dialog.m_nCartridgeTypeIndex = CartridgeChoiceOfCode("999-001-0001");
    dialog.show();
    EXPECT_TRUE(Control<QRadioButton>(dialog, CartridgeDialogId::Radio0)->isChecked());
    EXPECT_EQ(Control<QRadioButton>(dialog, CartridgeDialogId::Radio3)->text().toStdString(),
              CartridgeChoiceLabel(3));

    Control<QRadioButton>(dialog, CartridgeDialogId::Radio3)->click();
    // OK accepts, and the dialog then returns the code for the clicked choice.
    Control<QPushButton>(dialog, platform::IDOK)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nCartridgeTypeIndex, 3);
    EXPECT_STREQ(dialog.GetCartridgeTypeCode(), kCartridgeTypeCodes[3]);
}

}  // namespace

namespace {

// The main window's commands open the windows modally.
TEST_F(SettingsWindowTest, MainWindowCommandsOpenTheSettingsWindows) {
    Put(IniPath(), "[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    CMainFrame frame;
    bool created = false;
    // The settings windows are registered on this frame's command table; the creation callback
    // only records that it ran.
    InstallSettingsWindows(frame.Commands(), &frame, [&created](const std::string&, CString&) {
        created = true;
        return true;
    });
    struct Case {
        int command;
        const char* title;
        int closeWith;
    };
    // Each command, the title its dialog must show, and the control that closes it.
    const Case cases[] = {
        {cmd::ExperimentSettings, "Experiment Settings", id::Done},
        {cmd::EncryptedProfiles, "Profile Encryption", platform::IDOK},
        {cmd::StartExperimentWorkflow, "Update Experiment Name", platform::IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string shown;
        // OnCommand blocks in the modal dialog, so the timer fires inside that loop. It finds the
        // active modal widget, records its title and clicks the closing control.
        QTimer::singleShot(10, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            shown = dialog->windowTitle().toStdString();
            QMetaObject::invokeMethod(Tovanix::GetDlgItem(dialog, c.closeWith), "click");
        });
        // OnCommand returns only after the dialog has been closed.
        EXPECT_TRUE(frame.OnCommand(c.command));
        EXPECT_EQ(shown, c.title);
    }
    // A cancelled name starts nothing.
    EXPECT_FALSE(created);
    // Cancelling the name dialog creates no experiment and leaves the workflow stopped.
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
}

}  // namespace
