// The fractionation window: its settings defaults, the capture log and rows
// loaded after a folder change, the background choice enabling Run, a run on
// the window's worker with its report opened, and the folder tools'
// exclusivity.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <opencv2/imgcodecs.hpp>

#include <functional>

#include "app/FrameCommands.h"
#include "app/ActiveROI.h"
#include "app/FrameHooks.h"
#include "platform/testsupport/QtTestApplication.h"
#include "tools/ui/FractionationAnalysisDlg.h"
#include "tools/ui/ImageAnalysisToolDlg.h"
#include "tools/ui/ToolWindows.h"
#include "tools/ui/tests/ToolUiTestSupport.h"

using namespace tools_testing;

namespace {

void WriteImage(const fs::path& path, int from, int to) {
    cv::Mat image(200, 100, CV_16UC1, cv::Scalar(4000));
    if (from >= 0) image.rowRange(from, to + 1).setTo(cv::Scalar(2000));
    cv::imwrite(path.string(), image);
}

fs::path MakeFolder(const std::string& name) {
    const fs::path root = MakeDataRoot(name, "[ROI]\r\nitem0=\"Band\",10,89,20,179\r\n");
    const fs::path images = root / "images";
    WriteFile(root / "LIB" / "Fr.pa_params", "[RightSideProjection]\r\nSmoothingWindowMicrons=0\r\n");
    WriteFile(images / "ExperimentSettings.ini",
              "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\nUpperChannel=40\r\nLowerChannel=159\r\n"
              "UpperMagnet=50\r\nLowerMagnet=150\r\n[Cartridge]\r\nCartridgeUpperChannel=40\r\nCartridgeLowerChannel=159\r\n");
    WriteImage(images / "bg0.png", -1, -1);
    WriteImage(images / "bg1.png", -1, -1);
    WriteImage(images / "a.png", 60, 70);
    WriteImage(images / "b.png", 130, 140);
    std::string log = std::string(kCaptureLogHeader) + "\r\n";
    for (const char* n : {"a.png", "b.png", "bg0.png", "bg1.png"})
        log += std::string(n) + "\td\tt\t100\tOK\t0\t1\t1\t1\t1\t2\t0\t0\r\n";
    WriteFile(images / "run.log", log);
    return images;
}

// The folder's settings point the window at `images`.
void ChooseFolder(const fs::path& images) {
    WriteFile(fs::path(g_IniPath.GetString()),
              ReadFile(fs::path(g_IniPath.GetString())) + "[FractionationAnalysisDlg]\r\nDirectory=" + images.string() +
                  "\r\nProjectionAnalysisParams=Fr\r\nROI=Band\r\n");
}

void Select(FractionationAnalysisDlg& dialog, const std::function<bool(const std::string&)>& chosen) {
    for (int i = 0; i < dialog.FileList()->count(); ++i) {
        QListWidgetItem* item = dialog.FileList()->item(i);
        item->setSelected(chosen(item->text().toStdString()));
    }
}

std::vector<fs::path> Reports(const fs::path& images) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(images))
        if (entry.path().filename().string().rfind("FractionationAnalysis_", 0) == 0) found.push_back(entry.path());
    return found;
}

}  // namespace

TEST(FractionationAnalysisDlg, DefaultsFromAnEmptySection)
{
    testsupport::EnsureApplication();
    MakeDataRoot("fract_dlg_defaults");
    FractionationAnalysisDlg dialog;
    EXPECT_TRUE(dialog.FolderEdit()->text().isEmpty());
    EXPECT_EQ(dialog.FilterEdit()->text(), "*.png");
    EXPECT_TRUE(dialog.BrightFieldBox()->isChecked());
    EXPECT_FALSE(dialog.RunButton()->isEnabled());
    EXPECT_FALSE(dialog.OpenLogButton()->isEnabled());
}

TEST(FractionationAnalysisDlg, RunsOnTheFolderAndOpensTheReport)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_run");
    WriteFile(fs::path(g_IniPath.GetString()),
              ReadFile(fs::path(g_IniPath.GetString())) + "[FractionationAnalysisDlg]\r\nDirectory=" + images.string() +
                  "\r\nProjectionAnalysisParams=Fr\r\nROI=Band\r\nBrightField=false\r\n");
    RecordingUi ui;
    FractionationAnalysisDlg dialog;
    EXPECT_FALSE(dialog.BrightFieldBox()->isChecked());
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.OpenLogButton()->isEnabled() && dialog.FileList()->count() == 4; }));
    EXPECT_EQ(dialog.Log().Rows.count, 4);
    ASSERT_TRUE(WaitFor([&] { return dialog.Rows() == ChannelMagnetRows{40, 159, 50, 150}; }));

    // A grid that ends with no image marked leaves Run disabled.
    dialog.SetBackgroundImages({});
    EXPECT_FALSE(dialog.RunButton()->isEnabled());
    EXPECT_EQ(dialog.BackgroundCountEdit()->text(), "0");
    dialog.SetBackgroundImages({"bg0.png", "bg1.png"});
    EXPECT_TRUE(dialog.RunButton()->isEnabled());
    EXPECT_TRUE(dialog.PreviewButton()->isEnabled());
    EXPECT_EQ(dialog.BackgroundCountEdit()->text(), "2");

    for (int i = 0; i < dialog.FileList()->count(); ++i) {
        QListWidgetItem* item = dialog.FileList()->item(i);
        item->setSelected(item->text() == "a.png" || item->text() == "b.png");
    }
    SaveScreenshot(dialog, "fractionation_analysis");
    ASSERT_TRUE(dialog.OnBnClickedRun());
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsRunning(); }));
    EXPECT_TRUE(ui.BoxTexts().empty()) << ui.BoxTexts().front();
    ASSERT_FALSE(dialog.LastReport().empty());
    const std::string report = ReadFile(dialog.LastReport());
    // Pumps at 1 and 2 put the divider at about 0.387 of the channel, above
    // b's band and below a's: a goes wholly to the top.
    EXPECT_NE(report.find("a.png\t1.000000\t0.500000\t0.38"), std::string::npos) << report.substr(0, 800);
    EXPECT_NE(report.find("total_fraction_cells_to_the_top\t0.500000"), std::string::npos);
    ASSERT_FALSE(ui.started.empty());
    EXPECT_TRUE(dialog.RunButton()->isEnabled());

    // The stored BrightField is written as TRUE/FALSE with the other keys.
    dialog.SaveSettings();
    const std::string ini = ReadFile(fs::path(g_IniPath.GetString()));
    EXPECT_NE(ini.find("BrightField=FALSE"), std::string::npos);
    EXPECT_NE(ini.find("ChannelDivider=\r\n"), std::string::npos);
}

// The report goes to the desktop's opener; one that fails after the window
// went on (no viewer, no terminal) still makes the user see the report's path.
TEST(FractionationAnalysisDlg, AReportThatNothingCouldOpenIsNamedToTheUser)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_opener_fails");
    ChooseFolder(images);
    RecordingUi ui;
    Tovanix::SetProcessStarter({});
    // An opener that fails once the test lets it, after the window's wait.
    const fs::path bin = images.parent_path() / "bin";
    const fs::path go = bin / "go";
    WriteFile(bin / "xdg-open", "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\nexit 1\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);

    FractionationAnalysisDlg dialog;
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.OpenLogButton()->isEnabled() && dialog.FileList()->count() == 4; }));
    dialog.SetBackgroundImages({"bg0.png", "bg1.png"});
    Select(dialog, [](const std::string& name) { return name == "a.png" || name == "b.png"; });
    ASSERT_TRUE(dialog.OnBnClickedRun());
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsRunning(); }));
    ASSERT_FALSE(dialog.LastReport().empty());
    EXPECT_TRUE(ui.BoxTexts().empty()) << ui.BoxTexts().front();
    WriteFile(go, "");
    EXPECT_TRUE(WaitFor([&] { return !ui.BoxTexts().empty(); }));
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"No program could open the file: " + dialog.LastReport()});
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(FractionationAnalysisDlg, ShowingItHidesTheOtherFolderTools)
{
    testsupport::EnsureApplication();
    MakeDataRoot("fract_dlg_exclusive");
    ImageAnalysisToolDlg batch;
    FractionationAnalysisDlg fractionation;
    batch.show();
    EXPECT_TRUE(batch.isVisible());
    fractionation.show();
    EXPECT_FALSE(batch.isVisible());
    batch.show();
    EXPECT_FALSE(fractionation.isVisible());
}

// The lists show what is there when they drop down, not what was there when
// the window opened; closing the set list redraws the image views.
TEST(FractionationAnalysisDlg, ListsAreFilledEachTimeTheyDropDown)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_lists");
    fs::remove(images / "ExperimentSettings.ini");
    RecordingUi ui;
    int redraws = 0;
    theApp.SetImageViewInvalidator([&redraws] { ++redraws; });
    FractionationAnalysisDlg dialog;
    dialog.show();
    dialog.FolderEdit()->setText(QString::fromStdString(images.string()));

    // A new set and the folder's settings file appear after the window was shown.
    WriteFile(fs::path(g_IniPath.GetString()).parent_path() / "LIB" / "Later.pa_params", "[RightSideProjection]\r\n");
    WriteFile(images / "ExperimentSettings.ini", "[Cartridge]\r\nCartridgeUpperChannel=40\r\n");
    const auto items = [](QComboBox* combo) {
        std::vector<std::string> names;
        for (int i = 0; i < combo->count(); ++i) names.push_back(combo->itemText(i).toStdString());
        return names;
    };
    dialog.RoiCombo()->showPopup();
    dialog.RoiCombo()->hidePopup();
    EXPECT_EQ(items(dialog.RoiCombo()), (std::vector<std::string>{"Band", "[ImageDir]\\ExperimentSettings.ini"}));
    redraws = 0;
    dialog.ParamsCombo()->showPopup();
    EXPECT_EQ(items(dialog.ParamsCombo()), (std::vector<std::string>{"Fr", "Later"}));
    dialog.ParamsCombo()->hidePopup();
    EXPECT_EQ(redraws, 1);
    theApp.SetImageViewInvalidator(nullptr);
}

// Closing the region list applies the named region again, though its text
// stayed: the active region may have been changed elsewhere meanwhile.
TEST(FractionationAnalysisDlg, ClosingTheRegionListAppliesTheNamedRegionAgain)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_roi_closeup");
    ChooseFolder(images);
    RecordingUi ui;
    std::vector<std::string> applied;
    FrameHooks hooks;
    hooks.selectROIByName = [&applied](const char* name, ROIRect* rect, CString*) {
        applied.push_back(name);
        *rect = ROIRect{10, 20, 89, 179};
        return true;
    };
    SetFrameHooks(hooks);
    FractionationAnalysisDlg dialog;
    dialog.show();
    // Shown, the window applies its region once.
    ASSERT_TRUE(WaitFor([&] { return !applied.empty() && !dialog.IsTimerActive(1003); }));
    const size_t before = applied.size();
    EXPECT_EQ(applied.back(), "Band");

    dialog.RoiCombo()->showPopup();
    dialog.RoiCombo()->hidePopup();
    EXPECT_EQ(dialog.RoiCombo()->currentText(), "Band");
    EXPECT_TRUE(dialog.IsTimerActive(1003));
    ASSERT_TRUE(WaitFor([&] { return applied.size() > before; }));
    EXPECT_EQ(applied.back(), "Band");
    SetFrameHooks({});
}

TEST(FractionationAnalysisDlg, RunRightAfterAFolderChangeReadsTheNewFoldersLog)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_folder_change");
    // The same images in a second folder whose pumps ran at equal speeds.
    const fs::path other = images.parent_path() / "equal";
    fs::create_directories(other);
    std::string log = std::string(kCaptureLogHeader) + "\r\n";
    for (const char* n : {"a.png", "b.png", "bg0.png", "bg1.png"}) {
        fs::copy_file(images / n, other / n);
        log += std::string(n) + "\td\tt\t100\tOK\t0\t1\t1\t1\t1\t1\t0\t0\r\n";
    }
    WriteFile(other / "run.log", log);
    fs::copy_file(images / "ExperimentSettings.ini", other / "ExperimentSettings.ini");
    ChooseFolder(images);
    RecordingUi ui;
    FractionationAnalysisDlg dialog;
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.OpenLogButton()->isEnabled() && dialog.FileList()->count() == 4; }));
    dialog.SetBackgroundImages({"bg0.png", "bg1.png"});
    Select(dialog, [](const std::string& name) { return name == "a.png" || name == "b.png"; });

    // Run before the folder change's reload of the log has fired.
    dialog.FolderEdit()->setText(QString::fromStdString(other.string()));
    ASSERT_TRUE(dialog.IsTimerActive(1002));
    ASSERT_TRUE(dialog.OnBnClickedRun());
    EXPECT_FALSE(dialog.IsTimerActive(1002));
    EXPECT_EQ(fs::path(dialog.Log().LogPath.c_str()), other / "run.log");
    // A reload while the run reads the log (a timer that was already due)
    // leaves the run's log whole.
    dialog.ReloadLog();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsRunning(); }));
    EXPECT_TRUE(ui.BoxTexts().empty()) << ui.BoxTexts().front();
    ASSERT_FALSE(dialog.LastReport().empty());
    const std::string report = ReadFile(dialog.LastReport());
    EXPECT_EQ(fs::path(dialog.LastReport()).parent_path(), other);
    // Equal speeds put the divider at half the channel.
    EXPECT_NE(report.find("a.png\t1.000000\t0.500000\t0.500000"), std::string::npos) << report.substr(0, 800);
}

// Closing the program destroys the window under a run: the run stops before
// its next image, the window waits for it, and what was done is reported.
TEST(FractionationAnalysisDlg, DestroyedWhileItRunsStopsTheRunAndWaitsForIt)
{
    testsupport::EnsureApplication();
    const fs::path images = MakeFolder("fract_dlg_destroyed");
    std::string log = ReadFile(images / "run.log");
    for (int i = 0; i < 30; ++i) {
        const std::string name = "c" + std::to_string(100 + i) + ".png";
        fs::copy_file(images / "a.png", images / name);
        log += name + "\td\tt\t100\tOK\t0\t1\t1\t1\t1\t2\t0\t0\r\n";
    }
    WriteFile(images / "run.log", log);
    ChooseFolder(images);
    RecordingUi ui;
    auto* dialog = new FractionationAnalysisDlg;
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->OpenLogButton()->isEnabled() && dialog->FileList()->count() == 34; }));
    dialog->SetBackgroundImages({"bg0.png", "bg1.png"});
    Select(*dialog, [](const std::string& name) { return name[0] == 'c'; });

    // The main window refuses to close meanwhile, as for every tool's run.
    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    ASSERT_TRUE(dialog->OnBnClickedRun());
    EXPECT_TRUE(GetFrameHooks().imageAnalysisRunning());
    delete dialog;
    EXPECT_FALSE(GetFrameHooks().imageAnalysisRunning());
    SetFrameHooks({});

    const std::vector<fs::path> reports = Reports(images);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("image_count\t30"), std::string::npos);
    EXPECT_NE(report.find("c129.png\t0.000000\t0.000000\t0.000000"), std::string::npos) << report.substr(0, 1500);
}
