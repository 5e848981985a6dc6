// A recording made by the assembled program with the settings a new data
// root is given (their image types, names and exposures; only the capture
// period and count are the operator's) is one the recorded-experiment
// analyses can read: bright field and both fluorescence channels are found
// by their names, and the split line and the menisci of the sample are found.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QLineEdit>

#include "analysis/ExperimentDataSet.h"
#include "analysis/ExperimentFolder.h"
#include "analysis/AnalysisEngineState.h"
#include "analysis/MeniscusSearch.h"
#include "analysis/SplitLineDetection.h"
#include "app/FrameCommands.h"
#include "program/ui/CartridgeDialogs.h"
#include "operator/ScriptsConsole.h"
#include "script/Script.h"
#include "sim/SampleFlow.h"
#include "support/CachedLog.h"
#include "support/ui/DialogControls.h"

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
    static bool ConsoleScriptEnded() { return !Script::IsScriptRunning(0, nullptr); }
};

TEST_F(ShippedSettingsRecordingTest, ASampleRecordedWithTheShippedImageTypesPassesTheSplitLineAnalysis) {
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
    // The log's rows as the exit writes them (a row follows its image, so a
    // step still being filed only leaves its frame out).
    Tovanix::String ignored;
    ASSERT_TRUE(CachedLogging::SaveAll(&ignored)) << ignored.c_str();
    sim::SampleFlow::Instance().Unload();
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});

    // Read as the recorded-experiment analyses read a folder.
    ExperimentDataSet record;
    ASSERT_TRUE(OpenExperimentFolder(record, experiment.string()));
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
}

}  // namespace
