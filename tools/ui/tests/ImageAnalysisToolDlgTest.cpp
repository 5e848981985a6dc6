// The batch image analysis window: settings, the acquisition settings box,
// a run of the batch engine on the window's worker with progress and the
// summary opened, Stop, the window destroyed under a run, refusals, and the
// main window's question whether a batch runs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <opencv2/imgcodecs.hpp>

#include <sstream>

#include "analysis/ImageAnalysisRun.h"
#include "analysis/testsupport/SyntheticCells.h"
#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "platform/testsupport/QtTestApplication.h"
#include "tools/tests/CountingTestSupport.h"
#include "tools/ui/ImageAnalysisToolDlg.h"
#include "tools/ui/ParamSetCombo.h"
#include "tools/ui/ToolWindows.h"
#include "tools/ui/tests/ToolUiTestSupport.h"

using namespace tools_testing;

namespace {

// Fixture for the batch window tests: SetUp makes sure a Qt application exists, and Prepare must
// run before any test reads `folder`, since it is Prepare that fills it.
class ImageAnalysisToolDlgTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApplication(); }

    // Builds a data root with an `images` folder of synthetic cell pictures, saves the counting
    // set "Rings", and writes the settings file that points the window's section at that folder.
    // The window therefore opens with its folder, filter, set and "Open Summary" already chosen.
    fs::path Prepare(const std::string& name, int images = 2)
    {
        const fs::path root = MakeDataRoot(name);
        folder = root / "images";
        fs::create_directories(folder);
        // Files are named exp_BF_0.png, exp_BF_1.png and so on; the summary rows are later counted
        // by this prefix.
        for (int i = 0; i < images; ++i) {
            SyntheticCellSpec spec;
            // Each image gets its own seed, 30 and 31 for the default two, so no two pictures are
            // alike.
            spec.seed = 30 + i;
            spec.cellCount = 4;
            cv::imwrite((folder / ("exp_BF_" + std::to_string(i) + ".png")).string(), MakeSyntheticCellImage(spec).image);
        }
        std::string error;
        // EXPECT rather than ASSERT, so a failed save is reported with its error text while the
        // root is still returned.
        EXPECT_TRUE(SaveCountingParamSet("Rings", RingCountingValues(320, 240), &error)) << error;
        WriteFile(root / "Vellora.ini", "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\nUpperMagnet=20\r\n"
                                        "LowerMagnet=220\r\n[ImageAnalysisTool]\r\nDirectory=" +
                                            folder.string() + "\r\nFilter=*.png\r\nAlgoParamsSet=Rings\r\nOpenSummary=TRUE\r\n");
        return root;
    }

    // Empty until Prepare sets it; the refusal test writes the acquisition settings file here.
    fs::path folder;
};

}  // namespace

TEST_F(ImageAnalysisToolDlgTest, RunsTheBatchOnItsWorkerAndOpensTheSummary)
{
    Prepare("batch-window");
    RecordingUi ui;
    ImageAnalysisToolDlg dialog;
    EXPECT_EQ(dialog.CircleCombo()->Text(), "Rings");
    EXPECT_TRUE(dialog.OpenSummaryBox()->isChecked());
    EXPECT_TRUE(dialog.RunButton()->isEnabled());
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.FileList()->count() == 2; }));
    EXPECT_TRUE(dialog.UseAcquisitionSettingsBox()->isHidden());  // no ExperimentSettings.ini here
    dialog.FileList()->selectAll();

    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    // The global points at this window only while the run is watched, and it is cleared before the
    // dialog leaves scope.
    g_ImageAnalysisToolDlg = &dialog;
    QSignalSpy status(&dialog, &ToolWindow::statusShown);
    QSignalSpy finished(&dialog, &ToolWindow::runFinished);
    ASSERT_TRUE(dialog.OnBnClickedRun());
    EXPECT_TRUE(GetFrameHooks().imageAnalysisRunning());
    EXPECT_FALSE(dialog.CircleCombo()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_FALSE(GetFrameHooks().imageAnalysisRunning());
    g_ImageAnalysisToolDlg = nullptr;
    ASSERT_GE(status.count(), 1);
    // With two images selected, the first status line counts from 1 of 2.
    EXPECT_EQ(status.at(0).at(0).toString(), "Processing 1 of 2");
    EXPECT_TRUE(dialog.StatusLine()->text().isEmpty());
    EXPECT_TRUE(dialog.RunButton()->isEnabled());
    EXPECT_TRUE(dialog.CircleCombo()->isEnabled());
    // The recorder lists each process the window started; the summary's path is the last argument
    // of the single launch.
    ASSERT_EQ(ui.started.size(), 1u);
    const std::string summary = ReadFile(ui.started[0].back());
    EXPECT_NE(summary.find("#cir_params=Rings\r\n"), std::string::npos);
    SaveScreenshot(dialog, "ImageAnalysisToolDlg");
}

TEST_F(ImageAnalysisToolDlgTest, StopEndsTheBatchBeforeItsNextImage)
{
    // Twelve images give the Stop button time to act before the batch could finish on its own.
    Prepare("batch-window-stop", 12);
    RecordingUi ui;
    ImageAnalysisToolDlg dialog;
    dialog.OpenSummaryBox()->setChecked(false);
    ASSERT_TRUE(WaitFor([&] { return dialog.FileList()->count() == 12; }));
    dialog.FileList()->selectAll();
    // One worker makes images go one at a time, so Stop can land between two of them.
    SetImageAnalysisWorkerCount(1);
    QSignalSpy status(&dialog, &ToolWindow::statusShown);
    QSignalSpy finished(&dialog, &ToolWindow::runFinished);
    ASSERT_TRUE(dialog.OnBnClickedRun());
    // Waiting on either signal keeps a batch that finishes before its first status from stalling
    // the wait.
    ASSERT_TRUE(WaitFor([&] { return status.count() >= 1 || finished.count() == 1; }));
    dialog.StopButton()->click();
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    SetImageAnalysisWorkerCount(0);
    // Fewer statuses than images shows that Stop skipped at least one image.
    EXPECT_LT(status.count(), 12);
    EXPECT_TRUE(ui.started.empty());  // "Open Summary" unchecked
}

// Closing the program destroys the window under a run: the run stops before
// its next image, the window waits for it before its own members go (the run
// reads "Open Summary" from the window at its end), and what was done is
// written and opened as the box asked.
TEST_F(ImageAnalysisToolDlgTest, DestroyedWhileItRunsStopsTheRunAndWaitsForIt)
{
    Prepare("batch-window-destroyed", 12);
    RecordingUi ui;
    // Created on the heap so it can be deleted while its run is still going.
    auto* dialog = new ImageAnalysisToolDlg;
    ASSERT_TRUE(dialog->OpenSummaryBox()->isChecked());
    ASSERT_TRUE(WaitFor([&] { return dialog->FileList()->count() == 12; }));
    dialog->FileList()->selectAll();
    SetImageAnalysisWorkerCount(1);
    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    QSignalSpy status(dialog, &ToolWindow::statusShown);
    ASSERT_TRUE(dialog->OnBnClickedRun());
    EXPECT_TRUE(GetFrameHooks().imageAnalysisRunning());
    // Deleting only after the first status means the run has started on an image and has work
    // still to do.
    ASSERT_TRUE(WaitFor([&] { return status.count() >= 1; }));
    // The delete returns only after the run has stopped, which is why the hook reports no batch on
    // the next line.
    delete dialog;
    EXPECT_FALSE(GetFrameHooks().imageAnalysisRunning());
    SetFrameHooks({});
    SetImageAnalysisWorkerCount(0);

    ASSERT_EQ(ui.started.size(), 1u);
    const std::string summary = ReadFile(ui.started[0].back());
    int rows = 0;  // one per image analysed
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) rows += line.rfind("exp_BF_", 0) == 0 ? 1 : 0;
    // At least one image was analysed before the stop, but not all twelve.
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 12) << summary;
}

TEST_F(ImageAnalysisToolDlgTest, RefusalsAndTheAcquisitionSettingsBox)
{
    const fs::path root = Prepare("batch-window-refused");
    RecordingUi ui;
    ImageAnalysisToolDlg dialog;
    dialog.show();
    // With nothing selected, Run is refused with a warning box and no run starts.
    EXPECT_FALSE(dialog.OnBnClickedRun());
    ASSERT_EQ(ui.bridge.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.bridge.ShownBoxes()[0].text, "You must select at least one file to process.");
    EXPECT_EQ(ui.bridge.ShownBoxes()[0].type & platform::MB_ICONWARNING, platform::MB_ICONWARNING);

    // An acquisition's settings without magnets: the box shows checked and
    // its file is the one read.
    const std::string acquired = WriteFile(folder / "ExperimentSettings.ini", "[CalibrationSettings]\r\n");
    // The folder text ends with a separator, and the window still finds the settings file inside
    // it.
    dialog.FolderEdit()->setText(QString::fromStdString(folder.string() + "/"));
    ASSERT_TRUE(WaitFor([&] { return !dialog.UseAcquisitionSettingsBox()->isHidden(); }));
    EXPECT_TRUE(dialog.UseAcquisitionSettingsBox()->isChecked());
    ASSERT_TRUE(WaitFor([&] { return dialog.FileList()->count() == 2; }));
    dialog.FileList()->selectAll();
    EXPECT_FALSE(dialog.OnBnClickedRun());
    // The refusal names the out-of-range magnet value read from the acquisition file, and Run
    // stays enabled afterwards so the user can correct and retry.
    EXPECT_NE(ui.BoxTexts().back().find("UpperMagnet=-10000 must be >= -3000"), std::string::npos);
    EXPECT_TRUE(dialog.RunButton()->isEnabled());

    // Without either set Run is disabled once the settings are saved.
    dialog.CircleCombo()->SetText("");
    ASSERT_TRUE(WaitFor([&] { return !dialog.RunButton()->isEnabled(); }));
}
