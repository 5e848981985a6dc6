// The montage window: its refusals, the remembered folder, and the montage
// command run on an experiment recorded on the virtual instrument.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "analysis/AnalysisEngineState.h"
#include "app/FrameCommands.h"
#include "imaging/tests/RecordedExperimentFixture.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/ui/DialogControls.h"
#include "support/ui/FolderBrowser.h"
#include "tools/MontageRequest.h"
#include "tools/ui/MontageDlg.h"
#include "tools/ui/ToolWindows.h"
#include "tools/ui/tests/ToolUiTestSupport.h"

using namespace tools_testing;

// Both OK refusals keep the dialog open; the refused folder is still remembered for the next
// dialog.
TEST(MontageDlg, RefusesAndRemembersTheFolder) {
    testsupport::EnsureApplication();
    const fs::path root = MakeDataRoot("montage-window");
    const std::string plain = (root / "plain").string();
    fs::create_directories(plain);
    RecordingUi ui;
    // Clears the remembered folder so the dialog's edit starts empty and the first OK meets the
    // no-folder refusal.
    g_MontageExperimentDirectory.clear();
    {
        MontageDlg dialog;
        dialog.show();
        EXPECT_FALSE(dialog.OnBnClickedOk());
        dialog.DirectoryEdit()->setText(QString::fromStdString(plain));
        dialog.NameEdit()->setText("m");
        // An empty folder is refused as not an experiment directory.
        EXPECT_FALSE(dialog.OnBnClickedOk());
        EXPECT_TRUE(dialog.isVisible());
        SaveScreenshot(dialog, "MontageDlg");
        dialog.reject();  // Cancel keeps the folder of the refused OK
    }
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"Please select the experiment directory.",
                                                       "The selected directory is not a valid experiment directory."}));
    MontageDlg next;
    // A new dialog takes its folder from g_MontageExperimentDirectory, which the refused OK
    // filled.
    EXPECT_EQ(next.DirectoryEdit()->text().toStdString(), plain);
}

// The folder button starts in the data root while no folder is given, as
// the other folder dialogs do, and in the folder given after that.
TEST(MontageDlg, BrowseStartsInTheDataRootUntilAFolderIsGiven) {
    testsupport::EnsureApplication();
    const fs::path root = MakeDataRoot("montage-browse");
    const std::string chosen = (root / "20261211" / "20261211-1000-00_First").string();
    std::vector<std::string> starts;
    // Replaces the folder dialog with one that records each start folder and answers the chosen
    // path.
    Tovanix::SetFolderDialog([&](const std::string& title, const std::string& start, std::string* folder) {
        EXPECT_EQ(title, "Select a directory with images.");
        starts.push_back(start);
        *folder = chosen;
        return true;
    });
    g_MontageExperimentDirectory.clear();
    MontageDlg dialog;
    // The browse button is found by its control ID; a null result would mean the control is
    // missing.
    auto* browse = qobject_cast<QPushButton*>(Tovanix::GetDlgItem(&dialog, 1412));
    ASSERT_NE(browse, nullptr);
    browse->click();
    EXPECT_EQ(dialog.DirectoryEdit()->text().toStdString(), chosen);
    browse->click();
    // Restores the default folder dialog so later tests do not use this capture.
    Tovanix::SetFolderDialog({});
    // The first browse, with an empty edit, starts at the data root; the second starts at the
    // folder the first one chose.
    EXPECT_EQ(starts, (std::vector<std::string>{root.string(), chosen}));
}

using MontageCommandTest = recordedtest::RecordedExperimentFixture;

TEST_F(MontageCommandTest, TheCommandMakesTheMontageOfARecordedExperiment) {
    testsupport::EnsureApplication();
    recordedtest::RecordingPlan plan;
    plan.flowingFrames = 12;
    // Records an experiment on the virtual instrument; a failure inside Record is fatal and stops
    // the test at the next line.
    const auto recorded = Record(plan);
    if (HasFatalFailure()) return;

    RecordingUi ui;
    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    // The montage command shows its dialog modally, so this zero-delay timer runs inside that
    // dialog's loop, fills the folder and name, and presses OK.
    QTimer::singleShot(0, [&] {
        MontageDlg* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<MontageDlg*>(widget); found && found->isVisible()) dialog = found;
        }
        ASSERT_NE(dialog, nullptr);
        dialog->DirectoryEdit()->setText(QString::fromStdString(recorded.folder.string()));
        dialog->NameEdit()->setText("Flow Montage");
        dialog->OnBnClickedOk();
    });
    // Execute returns only after the dialog has closed and the montage has been made, so the files
    // can be checked at once.
    ASSERT_TRUE(commands.Execute(cmd::Montage));
    const std::vector<std::string> boxes = ui.BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Montage image is created successfully and it is saved as Flow Montage.png in " +
                            recorded.folder.string() + " directory.");
    // The montage is written in two sizes under the typed name, both in the experiment folder.
    EXPECT_TRUE(fs::exists(recorded.folder / "Flow Montage.png"));
    EXPECT_TRUE(fs::exists(recorded.folder / "Flow Montage.small.png"));
    EXPECT_EQ(g_MontageExperimentDirectory, recorded.folder.string());
}

// While a script's pipeline holds the analysis engine, the command refuses at
// once with a message instead of freezing the window until it is free. (The
// holder lets go after 20 s, so a command that waits gives a wrong message
// rather than a hang.)
TEST(MontageDlg, TheCommandRefusesWhileAnotherPipelineRuns) {
    testsupport::EnsureApplication();
    const fs::path root = MakeDataRoot("montage-busy");
    const fs::path folder = root / "experiment";
    fs::create_directories(folder);
    // The settings file lets the folder pass the experiment-directory check, so the box that
    // follows comes from the busy engine.
    std::ofstream(folder / "ExperimentSettings.ini") << "[ExperimentSettings]\r\n";

    std::mutex holderLock;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    // Stands in for a script: takes the analysis engine lock, reports that it holds it, then waits
    // up to 20 s for release before letting go.
    std::thread script([&] {
        std::lock_guard<std::mutex> engine(AnalysisEngineLock());
        std::unique_lock<std::mutex> lock(holderLock);
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    });
    {
        // The command must run only once the engine is held; without this wait it could take the
        // lock first and build the montage.
        std::unique_lock<std::mutex> lock(holderLock);
        changed.wait(lock, [&] { return holding; });
    }

    RecordingUi ui;
    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<MontageDlg*>(widget); dialog && dialog->isVisible()) {
                dialog->DirectoryEdit()->setText(QString::fromStdString(folder.string()));
                dialog->NameEdit()->setText("Busy Montage");
                dialog->OnBnClickedOk();
            }
        }
    });
    // Execute returns true even though the montage is refused; the refusal shows only as the
    // message box.
    EXPECT_TRUE(commands.Execute(cmd::Montage));
    {
        // release is set under the same mutex the holder waits on, so the wakeup cannot be lost.
        std::lock_guard<std::mutex> lock(holderLock);
        release = true;
    }
    changed.notify_all();
    // Joining before the checks keeps the thread from outliving the locals it captured.
    script.join();
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kMontageEngineBusyMessage});
    EXPECT_FALSE(fs::exists(folder / "Busy Montage.png"));
}
