// The focus, meniscus, contrast and video windows: settings loaded and the
// lists filled, runs on their workers with the reports opened, refusals,
// the contrast ranges kept in step with the video tool, the main window's
// toggles, and a screenshot of each.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "analysis/ui/IntensityControlWidget.h"
#include "app/FrameCommands.h"
#include "platform/testsupport/QtTestApplication.h"
#include "support/Profile.h"
#include "tools/ui/RefillingCombo.h"
#include "tools/ui/ContrastDlg.h"
#include "tools/ui/FindMeniscusDlg.h"
#include "tools/ui/FocusToolDlg.h"
#include "tools/ui/ImageSelectionDlg.h"
#include "tools/ui/ToolWindows.h"
#include "tools/ui/VideoDlg.h"
#include "tools/ui/tests/ToolUiTestSupport.h"

using namespace tools_testing;

namespace {

// Reads one key from the settings file at g_IniPath with an empty default, so a missing key and a
// key with an empty value both come back as "". The buffer is filled by the call, so whatever it
// writes is returned as a copy.
std::string Setting(const char* section, const char* key) {
    char buffer[1024] = "";
    Tovanix::E_GetPrivateProfileString(section, key, "", buffer, 1023, g_IniPath.GetString());
    return buffer;
}

// Captures of two types under a grey channel picture.
fs::path WriteCaptures(const fs::path& folder) {
    // Each counter i from 1 to 3 gives two files, so the folder always holds six images and the
    // list waits below look for a count of 6. For i = 2 the BF frame is 3000 everywhere with a 40
    // by 40 square of 40000 at x = 100, y = 150, and the Red frame is the same divided by two
    // (1500 and 20000).
    fs::create_directories(folder);
    for (int i = 1; i <= 3; ++i) {
        cv::Mat image(400, 1700, CV_16UC1, cv::Scalar(2000 + 500 * i));
        image(cv::Rect(50 * i, 150, 40, 40)).setTo(40000);
        // The counter is zero padded by hand to four digits, which holds only while i stays below
        // 10; the names then end in 0001, 0002 and 0003, as the tests expect.
        const std::string counter = "000" + std::to_string(i);
        cv::imwrite((folder / ("Exp_BF_" + counter + ".png")).string(), image);
        cv::imwrite((folder / ("Exp_Red_" + counter + ".png")).string(), image / 2);
    }
    return folder;
}

class ImageToolWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApplication(); }
    // Gives each test its own data root, captures folder and settings file; the folder is kept in
    // the member so the tests can compare paths and type it into the windows.
    fs::path Prepare(const std::string& name, const std::string& sections) {
        const fs::path root = MakeDataRoot(name);
        folder = WriteCaptures(root / "captures");
        // "%FOLDER%" in the sections stands for the captures' folder.
        std::string ini = sections;
        // Replaces every placeholder in turn, searching again from the start each time; 8 is the
        // placeholder's length.
        for (size_t at; (at = ini.find("%FOLDER%")) != std::string::npos;) ini.replace(at, 8, folder.string());
        // The cartridge rows 0 and 400 are written ahead of the test's own sections and span the
        // full 400-row height of the captures.
        WriteFile(root / "Vellora.ini", "[Cartridge]\r\nCartridgeUpperChannel=0\r\nCartridgeLowerChannel=400\r\n" + ini);
        return root;
    }
    fs::path folder;
};

}  // namespace

TEST_F(ImageToolWindowsTest, FocusToolScoresTheSelectionAndOpensItsReport) {
    Prepare("focus-window", "");
    RecordingUi ui;
    FocusToolDlg tool;
    EXPECT_EQ(tool.FilterEdit()->text(), "*.png");
    // Run before any folder or selection is refused with a message box and starts no worker.
    tool.OnBnClickedRun();
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"You must select at least one file."}));

    tool.FolderEdit()->setText(QString::fromStdString(folder.string()));
    tool.show();
    // Showing the window lists the typed folder's files and saves the folder under [FocusTool];
    // both happen later, so the test polls for the six files and the stored Directory together.
    ASSERT_TRUE(WaitFor([&] { return tool.FileList()->count() == 6 && Setting("FocusTool", "Directory") == folder.string(); }));
    tool.FileList()->item(0)->setSelected(true);
    tool.FileList()->item(1)->setSelected(true);
    QSignalSpy finished(&tool, &ToolWindow::runFinished);
    // A true result means the run has started on its worker; until runFinished fires, the folder
    // edit is disabled and Stop is the live control.
    ASSERT_TRUE(tool.OnBnClickedRun());
    EXPECT_FALSE(tool.FolderEdit()->isEnabled());
    EXPECT_TRUE(tool.StopButton()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(tool.FolderEdit()->isEnabled());
    EXPECT_FALSE(tool.StopButton()->isEnabled());
    ASSERT_EQ(ui.started.size(), 1u);
    // When the run ends the report is opened through the recorded UI; the last string of the first
    // recorded start is taken as the report's path and read back.
    const std::string report = ReadFile(ui.started[0].back());
    EXPECT_NE(report.find("Exp_BF_0001.png\t"), std::string::npos);
    EXPECT_NE(report.find("Exp_BF_0002.png\t"), std::string::npos);
    SaveScreenshot(tool, "FocusToolDlg");
}

TEST_F(ImageToolWindowsTest, MeniscusToolFillsItsListFromTheSettingsAndRuns) {
    // The folder and filter come from the [FindMeniscus] section, so showing the window alone
    // fills the list; the *BF* filter keeps three of the six captures.
    Prepare("meniscus-window", "[FindMeniscus]\r\nDirectory=%FOLDER%\r\nFilter=*BF*.png\r\n");
    RecordingUi ui;
    FindMeniscusDlg tool;
    tool.OnBnClickedRun();
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"You must select at least one image to process."}));
    tool.show();
    ASSERT_TRUE(WaitFor([&] { return tool.FileList()->count() == 3; }));
    tool.FileList()->selectAll();
    QSignalSpy finished(&tool, &ToolWindow::runFinished);
    ASSERT_TRUE(tool.OnBnClickedRun());
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    ASSERT_EQ(ui.started.size(), 1u);
    const std::string report = ReadFile(ui.started[0].back());
    // rfind with position 0 matches only at the start, so this checks that the report begins with
    // its name and version header.
    EXPECT_EQ(report.rfind("FindMeniscus\r\nVersion\t", 0), 0u);
    EXPECT_NE(report.find("Exp_BF_0003.png\t"), std::string::npos);
    EXPECT_TRUE(tool.RunButton()->isEnabled());
    SaveScreenshot(tool, "FindMeniscusDlg");
}

TEST_F(ImageToolWindowsTest, ContrastToolShowsTheHistogramsOfACapture) {
    // Green holds a single space, which counts as a blank type, so only BF and Red become image
    // types.
    Prepare("contrast-window", "[ContrastDlg]\r\nImageDirectory=%FOLDER%\r\nFilter=*.png\r\nBrightfield=BF\r\nRed=Red\r\nGreen= \r\n");
    ContrastDlg tool;
    tool.show();
    ASSERT_TRUE(WaitFor([&] { return tool.FileList()->count() == 6 && tool.ImageTypeNames().size() == 2; }));
    EXPECT_EQ(tool.ImageTypeNames(), (std::vector<std::string>{"BF", "Red"}));
    // Refilling a channel combo offers the image types found in the folder, here the two names.
    tool.Channel(3)->Refill();
    EXPECT_EQ(tool.Channel(3)->count(), 2);
    // Selecting one Red capture finds the capture of each type with the same counter, so channel 0
    // shows Exp_BF_0002.png and channel 1 the Red file; channels whose type is blank show no
    // histogram.
    tool.FileList()->findItems("Exp_Red_0002.png", Qt::MatchExactly).first()->setSelected(true);
    ASSERT_TRUE(WaitFor([&] { return tool.Histogram(0)->isVisible() && tool.Histogram(1)->isVisible(); }));
    EXPECT_FALSE(tool.Histogram(2)->isVisible());  // a blank type
    EXPECT_FALSE(tool.Histogram(3)->isVisible());
    EXPECT_EQ(fs::path(tool.ChannelFiles()[0]).filename(), "Exp_BF_0002.png");

    // Channel index 4 is refused as is a range whose ends are equal and one that reaches 65536;
    // the failed calls leave channel 1 at 100:5000.
    EXPECT_TRUE(tool.SetLowerAndUpperIntensities(1, 100, 5000));
    EXPECT_FALSE(tool.SetLowerAndUpperIntensities(4, 100, 5000));
    EXPECT_FALSE(tool.SetLowerAndUpperIntensities(1, 300, 300));
    EXPECT_FALSE(tool.SetLowerAndUpperIntensities(1, 0, 65536));
    EXPECT_EQ(tool.LowerIntensity(1), 100);
    EXPECT_EQ(tool.UpperIntensity(1), 5000);
    // Typing in a combo saves the settings a second later.
    tool.Channel(2)->SetText("Green");
    ASSERT_TRUE(WaitFor([&] { return Setting("ContrastDlg", "Green") == "Green"; }));
    SaveScreenshot(tool, "ContrastDlg");
}

TEST_F(ImageToolWindowsTest, VideoToolRefusesBadInputsAndWritesAColourVideo) {
    // Range0 lies outside the 16-bit span and Range3 is set for a channel with no type; the test
    // goes on to check only the checkbox, the fps default and the built request, not these stored
    // ranges.
    Prepare("video-window", "[VideoDlg]\r\nDirectory=%FOLDER%\r\nMonochrome=false\r\nBrightfield=BF\r\nRed=Red\r\nRange0=-5:70000\r\n"
                                "Range1=0:30000\r\nRange3=1:2\r\n");
    RecordingUi ui;
    VideoDlg tool;
    EXPECT_FALSE(tool.MonochromeCheck()->isChecked());
    EXPECT_FALSE(tool.TrimCheck()->isEnabled());
    // With no FPS key stored the edit starts at 3.
    EXPECT_EQ(tool.FpsEdit()->text(), "3");
    tool.show();
    ASSERT_TRUE(WaitFor([&] { return tool.FileList()->count() == 6 && tool.ImageTypeNames().size() == 2; }));

    // 30.5 is above the allowed 30, and 2 is accepted but then the missing video file name is
    // refused; each refusal adds one box, which the next check lists in order.
    tool.FpsEdit()->setText("30.5");
    EXPECT_FALSE(tool.OnBnClickedCreate());
    tool.FpsEdit()->setText("2");
    EXPECT_FALSE(tool.OnBnClickedCreate());
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"fps must be between 1.0 and 30.0",
                                                       "You must provide the name of the video file to create."}));

    // The name is typed with .avi, yet the file looked for below is clip.mp4 in the captures'
    // folder, so the tool writes an MP4 beside the images whatever extension is typed.
    tool.VideoFileEdit()->setText("clip.avi");
    // Only Red files are selected, but the request's channel 0 holds the BF files of the same
    // counters, because each selected counter is looked up for every typed channel.
    for (const char* name : {"Exp_Red_0001.png", "Exp_Red_0002.png", "Exp_Red_0003.png"})
        tool.FileList()->findItems(name, Qt::MatchExactly).first()->setSelected(true);
    QSignalSpy finished(&tool, &ToolWindow::runFinished);
    ASSERT_TRUE(tool.OnBnClickedCreate());
    EXPECT_FALSE(tool.Channel(0)->isEnabled());
    EXPECT_TRUE(tool.StopButton()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    // Still the two refusal boxes from above, so the run ended without a failure message.
    EXPECT_EQ(ui.BoxTexts().size(), 2u);  // no failure
    EXPECT_EQ(tool.LastRequest().channels[0],
              (std::vector<std::string>{"Exp_BF_0001.png", "Exp_BF_0002.png", "Exp_BF_0003.png"}));
    EXPECT_TRUE(tool.LastRequest().channels[3].empty());  // the Blue combo is empty
    const std::string path = (folder / "clip.mp4").string();
    cv::VideoCapture video(path);
    ASSERT_TRUE(video.isOpened());
    // Three frames, one per selected counter, at the captures' 1700 by 400 size.
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), 3);
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_WIDTH), 1700);
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_HEIGHT), 400);

    // The file exists now: No keeps it and starts nothing.
    ui.bridge.QueueAnswer(platform::IDNO);
    EXPECT_FALSE(tool.OnBnClickedCreate());
    EXPECT_EQ(ui.BoxTexts().back(), "File already exists: " + path + "\n\nDo you want to overwrite it?");

    // Monochrome disables the channel combos on the next save.
    tool.MonochromeCheck()->click();
    // The checkbox change is saved after a delay; the combos are disabled only then, so the test
    // polls for both the disabled combo and the stored TRUE.
    ASSERT_TRUE(WaitFor([&] { return !tool.Channel(1)->isEnabled() && Setting("VideoDlg", "Monochrome") == "TRUE"; }));
    SaveScreenshot(tool, "VideoDlg");
}

TEST_F(ImageToolWindowsTest, VideoToolPreviewShowsTheChosenFilesOnTheGrid) {
    Prepare("video-preview", "[VideoDlg]\r\nDirectory=%FOLDER%\r\n");
    RecordingUi ui;
    VideoDlg tool;
    tool.show();
    ASSERT_TRUE(WaitFor([&] { return tool.FileList()->count() == 6; }));
    EXPECT_EQ(tool.PreviewButton()->text(), "Preview");
    tool.PreviewButton()->click();
    // Preview with nothing selected is refused and opens no grid.
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"You must select at least one file from the list."});

    for (const char* name : {"Exp_Red_0002.png", "Exp_BF_0001.png"})
        tool.FileList()->findItems(name, Qt::MatchExactly).first()->setSelected(true);
    std::vector<std::string> shown;
    // The grid runs modally inside the Preview click, so this zero-delay timer fires from the
    // grid's own event loop; it records the grid's item paths and rejects it so the click can
    // return.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* grid = qobject_cast<ImageSelectionDlg*>(widget);
            if (!grid || !grid->isVisible()) continue;
            for (const ImageSelectionItem& item : *grid->Items()) shown.push_back(item.path.c_str());
            grid->reject();
        }
    });
    // Selection order was Red then BF, but the grid follows the list's order.
    tool.PreviewButton()->click();
    // List order, each joined to the folder.
    EXPECT_EQ(shown, (std::vector<std::string>{(folder / "Exp_BF_0001.png").string(),
                                               (folder / "Exp_Red_0002.png").string()}));
    // Still only the first refusal: a preview with files adds no box.
    EXPECT_EQ(ui.BoxTexts().size(), 1u);
    SaveScreenshot(tool, "VideoDlgWithPreview");
}

TEST_F(ImageToolWindowsTest, VideoToolKeepsTheContrastRangesInStep) {
    Prepare("video-contrast", "[VideoDlg]\r\nDirectory=%FOLDER%\r\nMonochrome=FALSE\r\nBrightfield=BF\r\nRed=Red\r\nRange0=100:9000\r\nRange2=5:6\r\n");
    RecordingUi ui;
    VideoDlg tool;
    tool.show();
    // Opening the contrast window from the video tool copies in the video tool's folder, channel
    // types and stored ranges, so Range0 shows as 100:9000 there.
    tool.OnBnClickedContrast();
    ASSERT_NE(g_ContrastDlg, nullptr);
    EXPECT_TRUE(g_ContrastDlg->isVisible());
    EXPECT_EQ(g_ContrastDlg->FolderEdit()->text().toStdString(), folder.string());
    EXPECT_EQ(g_ContrastDlg->Channel(1)->Text(), "Red");
    EXPECT_EQ(g_ContrastDlg->LowerIntensity(0), 100);
    EXPECT_EQ(g_ContrastDlg->UpperIntensity(0), 9000);
    // A change in the contrast window flows back to the video tool's range label and then to its
    // saved Range1, each after a delay, hence the two polls.
    g_ContrastDlg->SetLowerAndUpperIntensities(1, 200, 3000);
    ASSERT_TRUE(WaitFor([&] { return tool.RangeStatic(1)->text() == "200:3000"; }));
    EXPECT_EQ(tool.RangeStatic(0)->text(), "100:9000");
    // Range2 is stored, but green has no type, so its label stays empty.
    EXPECT_EQ(tool.RangeStatic(2)->text(), "");  // no type for green
    ASSERT_TRUE(WaitFor([&] { return Setting("VideoDlg", "Range1") == "200:3000"; }));
    SaveScreenshot(*g_ContrastDlg, "ContrastDlgFromVideo");
    // A closed contrast window gets one last copy, then none.
    g_ContrastDlg->SetLowerAndUpperIntensities(1, 300, 3000);
    g_ContrastDlg->hide();
    ASSERT_TRUE(WaitFor([&] { return tool.RangeStatic(1)->text() == "300:3000"; }));
    g_ContrastDlg->SetLowerAndUpperIntensities(1, 400, 3000);
    // Waits 2.5 s so that any delayed copy would have landed; the label keeps 300:3000, so a
    // hidden window stops feeding the video tool.
    QTest::qWait(2500);
    EXPECT_EQ(tool.RangeStatic(1)->text(), "300:3000");
    // Deleting the window ends the test without leaving the global set for the next test.
    delete g_ContrastDlg;
}

TEST_F(ImageToolWindowsTest, TheCommandsToggleTheWindows) {
    Prepare("image-tools-toggle", "");
    CommandRouter commands;
    InstallToolWindows(commands, nullptr);
    // Each command creates its window on first use and stores it in its global pointer.
    for (int id : {cmd::FocusTool, cmd::FindMeniscus, cmd::CreateVideo}) {
        ASSERT_TRUE(commands.Execute(id));
        QWidget* window = id == cmd::FocusTool      ? static_cast<QWidget*>(g_FocusToolDlg)
                          : id == cmd::FindMeniscus ? static_cast<QWidget*>(g_FindMeniscusDlg)
                                                    : static_cast<QWidget*>(g_VideoDlg);
        ASSERT_NE(window, nullptr) << id;
        EXPECT_TRUE(window->isVisible());
        // Running the same command again hides the shown window rather than opening another.
        commands.Execute(id);
        EXPECT_FALSE(window->isVisible());
        // Deleting each window sets its global pointer back to null, which the checks after the
        // loop rely on.
        delete window;
    }
    EXPECT_EQ(g_FocusToolDlg, nullptr);
    EXPECT_EQ(g_FindMeniscusDlg, nullptr);
    EXPECT_EQ(g_VideoDlg, nullptr);
}
