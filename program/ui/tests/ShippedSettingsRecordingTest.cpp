// A recording made by the assembled program with the settings a new data
// root is given (their image types, names and exposures; only the capture
// period and count are the operator's) is one the recorded-experiment
// analyses can read: bright field and both fluorescence channels are found
// by their names, the split line and the menisci of the sample are found,
// and its montage shows the plug, with its fluorescent cells in their colours
// when the fluorescence channels are asked for.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QLineEdit>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis/ExperimentDataSet.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/AnalysisEngineState.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/MontagePipeline.h"
#include "analysis/SplitLineDetection.h"
#include "app/FrameCommands.h"
#include "program/ui/CartridgeDialogs.h"
#include "operator/ScriptsConsole.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "sim/SampleFlow.h"
#include "support/CachedLog.h"
#include "support/ui/DialogControls.h"
#include "tools/ui/MontageDlg.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

class ShippedSettingsRecordingTest : public AssembledProgramTest {
protected:
    // Starts a script of the scripts console's folder, as its Run button does.
    static void StartConsoleScript(const std::string& name) {
        const std::string file = ScriptsConsole::ScriptPath(name);
        ASSERT_TRUE(fs::exists(file)) << file;
        CString error;
        ASSERT_TRUE(Script::RunScript(0, file.c_str(), error)) << error.GetString();
    }
    // The console's run has ended and released the interpreter for the next.
    static bool ConsoleScriptEnded() { return !ScriptInstanceExists(0); }

    // Blobs of at least a few pixels whose `colour` byte (blue-green-red
    // order) stands well above the `other` one: cells added into that colour
    // over the grey bright field.
    static int ColouredBlobs(const cv::Mat& montage, int colour, int other) {
        cv::Mat planes[3];
        cv::split(montage, planes);
        cv::Mat excess, mask, labels, stats, centroids;
        cv::subtract(planes[colour], planes[other], excess);
        cv::threshold(excess, mask, 60, 255, cv::THRESH_BINARY);
        const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids);
        int blobs = 0;
        for (int i = 1; i < count; ++i) blobs += stats.at<int>(i, cv::CC_STAT_AREA) >= 20;
        return blobs;
    }
};

TEST_F(ShippedSettingsRecordingTest, ASampleRecordedWithTheShippedImageTypesPassesTheSplitLineAnalysisAndTheMontage) {
    TakeBoxTexts();
    // The operator's choices: where the data goes, a short series at the
    // shipped period; the sample is pushed slowly enough that a step delayed
    // on a loaded machine still sees it flow.
    const fs::path data = DataRoot() / "Data";
    fs::create_directories(data);
    WriteSetting("ExperimentSettings", "DataDirectory", data.string());
    WriteSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
    WriteSetting("ExperimentSettings", "ImageCapturePeriod", "3000");
    WriteSetting("ExperimentSettings", "ImageCaptureCount", "8");

    // A plug of sample at the channel's inlet; the pumps are primed by the
    // script a new data root is given.
    sim::SampleFlow::Instance().Load(sim::StandardSamplePlug());
    StartConsoleScript("PrimePumps.scr");
    ASSERT_TRUE(WaitUntil(ConsoleScriptEnded, std::chrono::seconds(90)));

    // The series from the main window, while a script pushes the sample.
    RunCommandWithDialog(cmd::StartExperimentWorkflow, [](QWidget* dialog) {
        static_cast<QLineEdit*>(Tovanix::GetDlgItem(dialog, CartridgeDialogId::ExperimentName))->setText("Defaults");
        QMetaObject::invokeMethod(Tovanix::GetDlgItem(dialog, platform::IDOK), "click");
    });
    ASSERT_TRUE(theApp.m_bWorkflowRunning);
    const fs::path experiment = ReadSetting("ExperimentSettings", "ExperimentDirectory");
    StartConsoleScript("PushSample.scr");
    ASSERT_TRUE(WaitUntil([] { return !theApp.m_bWorkflowRunning && ConsoleScriptEnded(); }, std::chrono::seconds(90)));
    // The last step's last image type.
    const fs::path lastImage = experiment / "Images" /
                               (experiment.filename().string() + "_" +
                                ReadSetting("ExperimentSettings", "ImageTypeName3") + "_0007.png");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(lastImage); })) << lastImage;
    // The log's rows as the exit writes them. A row follows its image, so on
    // a loaded machine the last row may come a moment after the last file.
    ExperimentDataSet record;
    ASSERT_TRUE(OpenExperimentFolder(record, experiment.string()));
    EXPECT_TRUE(WaitUntil([&] {
        Tovanix::String ignored;
        return CachedLogging::SaveAll(&ignored) &&
               ReadFile(record.captureLogPath).find(lastImage.filename().string()) != std::string::npos;
    })) << ReadFile(record.captureLogPath);
    sim::SampleFlow::Instance().Unload();
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});

    // Read as the recorded-experiment analyses read a folder.
    ASSERT_TRUE(ParseCaptureLog(record, record.captureLogPath)) << ReadFile(record.captureLogPath);
    std::string error;
    ASSERT_TRUE(ReadExperimentSettings(record, record.settingsFilePath, &error)) << error;
    EXPECT_GE(record.frames.size(), 2u);
    for (const FrameRecord& frame : record.frames) {
        EXPECT_FALSE(frame.channel1File.empty()) << frame.brightFieldFile;
        EXPECT_FALSE(frame.channel2File.empty()) << frame.brightFieldFile;
    }
    EXPECT_TRUE(DetectSplitLineFromLogs(record, experiment.string(), record.settingsFilePath, &error)) << error;
    EXPECT_TRUE(LeadMeniscusIndex(experiment.string(), record, &error)) << error;
    EXPECT_TRUE(TrailMeniscusIndex(experiment.string(), record, &error)) << error;
    ResetMeniscusSearches();
    ResetFlowGeometry();

    // The main window's montage: the bright field in grey, the plug visible.
    RunCommandWithDialog(cmd::Montage, [&](QWidget* dialog) {
        auto* montage = qobject_cast<MontageDlg*>(dialog);
        ASSERT_NE(montage, nullptr);
        montage->DirectoryEdit()->setText(QString::fromStdString(experiment.string()));
        montage->NameEdit()->setText("Montage1");
        montage->OnBnClickedOk();
    });
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{"Montage image is created successfully and it is saved as "
                                                       "Montage1.png in " +
                                                       experiment.string() + " directory."});
    const cv::Mat grey = cv::imread((experiment / "Montage1.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(grey.empty());
    const cv::Mat channel = grey.rowRange(150, grey.rows - 150);
    EXPECT_GT(cv::mean(channel)[1], 60) << "the channel of the bright-field montage is not black";
    EXPECT_EQ(ColouredBlobs(grey, 1, 2), 0);

    // With the fluorescence channels, as the customer screen's analysis asks
    // for them, the plug's fluorescent cells show in green and in red.
    std::string montageError;
    ASSERT_TRUE(CreateMontage(nullptr, experiment.string(), 1, 1, "Cells", &montageError)) << montageError;
    const cv::Mat cells = cv::imread((experiment / "Cells.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(cells.empty());
    EXPECT_GE(ColouredBlobs(cells, 1, 2), 5) << "green cells";
    EXPECT_GE(ColouredBlobs(cells, 2, 1), 2) << "red cells";
}

}  // namespace
