// A customer script on the assembled program names its experiment with the
// run screen's command and records into it, as an operator's guided run
// does: a name built from a bar code and a sample, longer than the name
// prompt takes, makes its experiment and receives the recording; a name
// that cannot be a folder makes none, and the recording that follows is
// refused with its reason instead of going into the experiment before.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <algorithm>

#include "app/ExperimentWorkflow.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "support/CachedLog.h"

namespace {

using programtest::AssembledProgramTest;
namespace fs = std::filesystem;

class CustomerScriptExperimentTest : public AssembledProgramTest {
protected:
    void SetUp() override {
        AssembledProgramTest::SetUp();
        if (HasFatalFailure()) return;
        dataFolder = DataRoot() / "Data";
        fs::create_directories(dataFolder);
        WriteSetting("ExperimentSettings", "DataDirectory", dataFolder.string());
        WriteSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
        WriteSetting("ExperimentSettings", "IsActive2", "FALSE");
        WriteSetting("ExperimentSettings", "IsActive3", "FALSE");
        WriteSetting("ExperimentSettings", "IsActive4", "FALSE");
        TakeBoxTexts();
    }

    // Runs `text` as a customer script (the run screen's interpreter) and
    // waits for its end, with the interpreter released for the next run,
    // and for the recording it started.
    static void RunCustomerScript(const std::string& name, const std::string& text) {
        const fs::path file = DataRoot() / name;
        std::ofstream(file, std::ios::binary) << text;
        CString error;
        ASSERT_TRUE(Script::RunScript(1, file.string().c_str(), error)) << error.GetString();
        ASSERT_TRUE(WaitUntil([] { return !ScriptInstanceExists(1); }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntil([] { return !theApp.m_bWorkflowRunning && !g_WorkflowEvent->IsSet(); },
                              std::chrono::seconds(60)));
    }

    static size_t ImagesIn(const fs::path& experiment) {
        std::error_code error;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(experiment / "Images", error))
            count += entry.path().extension() == ".png" ? 1 : 0;
        return count;
    }

    fs::path dataFolder;
};

TEST_F(CustomerScriptExperimentTest, ARecordingGoesIntoTheExperimentTheScriptNamedOrIntoNone) {
    RunCustomerScript("Previous.scr", "STRING err;\nCustomerUI_CreateExperiment(\"Previous\", err);\n");
    const fs::path previous = ReadSetting("ExperimentSettings", "ExperimentDirectory");
    ASSERT_NE(previous.filename().string().find("_Previous"), std::string::npos) << previous;

    // A colon, and a blank at the end (which Windows drops from a file
    // name, so the folder made would not be the one written to).
    for (const std::string refusedName : {"Plate:7", "Plate 7 "}) {
        SCOPED_TRACE("a name that cannot be a folder: [" + refusedName + "]");
        RunCustomerScript("Refused.scr",
                          "STRING err;\n"
                          "CustomerUI_CreateExperiment(\"" + refusedName + "\", err);\n"
                          "SetImageCaptureCount(2);\n"
                          "SetImageCapturePeriodMS(1500);\n"
                          "StartRecordingWorkflow(\"Plate7\");\n");
        EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), "");
        const std::string reason = "There is no current experiment: none was created, or its creation failed. Name "
                                   "an experiment before recording.";
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{reason});
        // Refused at its start, as the other start checks refuse.
        ASSERT_NE(GetMainWindowWorkflow(), nullptr);
        const WorkflowStarts starts = GetMainWindowWorkflow()->Starts();
        ASSERT_FALSE(starts.refusals.empty());
        EXPECT_EQ(starts.refusals.back(), reason);
        EXPECT_EQ(ImagesIn(previous), 0u) << "nothing went into the experiment before";
        EXPECT_EQ(std::distance(fs::directory_iterator(dataFolder), fs::directory_iterator()), 1)
            << "no folder is left for the refused name";
    }

    {
        SCOPED_TRACE("a bar code and a sample: 40 characters");
        const std::string name = "410-000-0001_Sample-0042_Plate7_WellB12x";
        ASSERT_EQ(name.size(), 40u);
        RunCustomerScript("Long.scr",
                          "STRING err;\n"
                          "CustomerUI_CreateExperiment(\"" + name + "\", err);\n"
                          "SetImageCaptureCount(2);\n"
                          "SetImageCapturePeriodMS(1500);\n"
                          "StartRecordingWorkflow(\"Plate7\");\n");
        const fs::path experiment = ReadSetting("ExperimentSettings", "ExperimentDirectory");
        ASSERT_EQ(experiment.parent_path(), dataFolder);
        EXPECT_NE(experiment.filename().string().find("_" + name), std::string::npos) << experiment;
        // A step handed over while the one before is still filed (a loaded
        // machine) is skipped; every one filed is in the new experiment.
        EXPECT_TRUE(WaitUntil([&] { return ImagesIn(experiment) >= 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(ImagesIn(previous), 0u);
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
    }
}

}  // namespace
