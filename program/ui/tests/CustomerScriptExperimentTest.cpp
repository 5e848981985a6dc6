// A customer script on the assembled program names its experiment with the
// run screen's command and records into it, as an operator's guided run
// does: a name built from a bar code and a sample, longer than the name
// prompt takes, makes its experiment and receives the recording; a name
// that cannot be a folder makes none, and the recording that follows is
// refused with its reason instead of going into the experiment before. A
// recording files every step into the experiment it started in, whatever is
// created, or fails to be, beside it; a settings file that cannot be
// written fails the creation and leaves no experiment current.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

#include "app/ExperimentWorkflow.h"
#include "app/FrameCommands.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "platform/Files.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "support/CachedLog.h"
#include "support/ProfileFiles.h"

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
        StartCustomerScript(name, text);
        ASSERT_TRUE(WaitUntil([] { return !IsRecordingFiling(); }, std::chrono::seconds(60)));
    }

    // Runs `text` as a customer script and waits for its end only: until
    // its interpreter is gone, so the next run can start.
    static void StartCustomerScript(const std::string& name, const std::string& text) {
        const fs::path file = DataRoot() / name;
        std::ofstream(file, std::ios::binary) << text;
        CString error;
        ASSERT_TRUE(Script::RunScript(1, file.string().c_str(), error)) << error.GetString();
        ASSERT_TRUE(WaitUntil([] { return !ScriptInstanceExists(1); }, std::chrono::seconds(60)));
    }

    // The recording a script started was refused at its start, as the other
    // start checks refuse: the box shows the reason, and the workflow keeps it
    // among its refusals.
    static void ExpectRecordingRefused(const std::string& reason) {
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{reason});
        ASSERT_NE(GetMainWindowWorkflow(), nullptr);
        const WorkflowStarts starts = GetMainWindowWorkflow()->Starts();
        ASSERT_FALSE(starts.refusals.empty());
        EXPECT_EQ(starts.refusals.back(), reason);
    }

    // The entries of the data folder.
    std::set<std::string> DataFolderEntries() const {
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(dataFolder)) entries.insert(entry.path().string());
        return entries;
    }

    // The capture log of an experiment folder: its header blocks and its
    // rows (lines that name a frame).
    struct LogCounts {
        size_t headerBlocks = 0;
        size_t rows = 0;
    };
    static LogCounts CaptureLogOf(const fs::path& experiment) {
        LogCounts counts;
        std::ifstream log(experiment / (experiment.filename().string() + ".log"), std::ios::binary);
        for (std::string line; std::getline(log, line);) {
            if (line.rfind(theApp.m_strDisplayName.str() + "_Version=", 0) == 0) ++counts.headerBlocks;
            const std::string file = line.substr(0, line.find('\t'));
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) ++counts.rows;
        }
        return counts;
    }

    // The experiment folder in the data folder whose name ends in `_name`.
    fs::path ExperimentNamed(const std::string& name) const {
        for (const std::string& entry : DataFolderEntries()) {
            if (entry.size() > name.size() + 1 && entry.compare(entry.size() - name.size() - 1, std::string::npos,
                                                                "_" + name) == 0)
                return entry;
        }
        return {};
    }

    static std::string Answer(const char* key) {
        char answer[1024] = {};
        Tovanix::E_GetPrivateProfileString("Answer", key, "", answer, sizeof answer,
                                           (DataRoot() / "Answer.ini").string().c_str());
        return answer;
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
        ExpectRecordingRefused(reason);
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

// While a recording runs, the creations that fail beside it leave its
// experiment current: a customer script's command given a name that cannot
// be a folder, and the main window's manual capture, whose own experiment
// cannot be made (a file stands where the day's folder goes); the manual
// frames go into the recording's experiment too, with the box that says so.
// Every later step of the recording is still filed into its experiment, and
// once it has ended no experiment is current.
TEST_F(CustomerScriptExperimentTest, ARecordingFilesEveryStepIntoItsExperimentWhateverCreationFailsBesideIt) {
    RunCustomerScript("Beside.scr", "STRING err;\nCustomerUI_CreateExperiment(\"Beside\", err);\n");
    const fs::path previous = ReadSetting("ExperimentSettings", "ExperimentDirectory");
    ASSERT_NE(previous.filename().string().find("_Beside"), std::string::npos) << previous;
    StartCustomerScript("Recording.scr",
                        "STRING err;\n"
                        "SetImageCaptureCount(4);\n"
                        "SetImageCapturePeriodMS(1500);\n"
                        "StartRecordingWorkflow(\"Plate7\");\n"
                        "CustomerUI_CreateExperiment(\"Plate:7\", err);\n");
    ASSERT_TRUE(IsRecordingFiling()) << "the recording runs on";

    WriteSetting("ExperimentSettings", "CreateDailySubDirectory", "TRUE");
    const std::time_t now = std::time(nullptr);
    std::vector<fs::path> days;
    for (const std::time_t when : {now, now + 24 * 3600}) {
        std::tm local{};
        localtime_r(&when, &local);
        char day[16];
        std::snprintf(day, sizeof day, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        std::ofstream(dataFolder / day) << "not a folder";
        days.push_back(dataFolder / day);
    }
    Frame().OnCommand(cmd::CaptureActiveImages);
    ASSERT_TRUE(WaitUntil([] { return !IsRecordingFiling(); }, std::chrono::seconds(60)));
    for (const fs::path& day : days) fs::remove(day);

    const WorkflowStepTally tally = GetWorkflowStepTally();
    EXPECT_EQ(tally.failed, 0) << "a step was not filed into the recording's experiment";
    EXPECT_EQ(tally.filed + tally.skipped, 4);
    // The settings are cleared by the last step's thread or by the next
    // start, whichever comes first; until then they still name `previous`.
    const std::string current = ReadSetting("ExperimentSettings", "ExperimentDirectory");
    EXPECT_TRUE(current.empty() || current == previous.string()) << current;
    size_t manual = 0;
    for (const auto& entry : fs::directory_iterator(previous / "Images"))
        manual += entry.path().filename().string().rfind("ManualCapture.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(manual, 1u);
    EXPECT_EQ(ImagesIn(previous), static_cast<size_t>(tally.filed) + manual);
    const std::vector<std::string> boxes = TakeBoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Unable to create directory: " + dataFolder.string() + "/", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("The captured images are kept in " + (previous / "Images").string() + "."),
              std::string::npos)
        << boxes[0];

    // Once the recording has ended, the creation that failed beside it
    // leaves no experiment current, as it does without a recording: the
    // next recording is refused instead of going into the experiment before.
    RunCustomerScript("Next.scr",
                      "SetImageCaptureCount(2);\n"
                      "SetImageCapturePeriodMS(1500);\n"
                      "StartRecordingWorkflow(\"Plate8\");\n");
    ExpectRecordingRefused("There is no current experiment: none was created, or its creation failed. Name an "
                           "experiment before recording.");
    EXPECT_EQ(ImagesIn(previous), static_cast<size_t>(tally.filed) + manual);
    EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), "");
}

// A script stops its recording and at once starts the next one. After a
// creation failed beside the recording, that start is refused, as any start
// after the recording's end, also while the stopped recording's last step
// is still being filed (held here for the whole script, so the start comes
// within that time whatever the machine's speed); every step stays in the
// experiment the recording started in, under one header block. Without a
// failed creation the next recording starts and goes on in the current
// experiment, under a header block of its own, in that time as well.
TEST_F(CustomerScriptExperimentTest, AStartRightAfterAStopIsRefusedAfterACreationFailedBesideTheRecording) {
    const struct {
        const char* name;
        bool creationFails;
        bool lastStepStillFiled;
    } cases[] = {
        {"a creation failed, the last step still being filed", true, true},
        {"a creation failed, the start as the steps come", true, false},
        {"no creation failed, the last step still being filed", false, true},
    };
    const std::string noExperiment =
        "There is no current experiment: none was created, or its creation failed. Name an experiment before "
        "recording.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dataFolder);
        fs::create_directories(dataFolder);
        RunCustomerScript("Beside.scr", "STRING err;\nCustomerUI_CreateExperiment(\"Beside\", err);\n");
        const fs::path beside = ReadSetting("ExperimentSettings", "ExperimentDirectory");
        ASSERT_EQ(beside, ExperimentNamed("Beside"));
        ASSERT_NE(GetMainWindowWorkflow(), nullptr);
        const WorkflowStarts before = GetMainWindowWorkflow()->Starts();
        TakeBoxTexts();

        std::optional<RecordingStepMark> lastStep;
        if (c.lastStepStillFiled) lastStep.emplace();
        StartCustomerScript("StopThenStart.scr",
                            std::string("STRING err;\n"
                                        "SetImageCaptureCount(60);\n"
                                        "SetImageCapturePeriodMS(400);\n"
                                        "StartRecordingWorkflow(\"Beside\");\n"
                                        "Wait(1);\n") +
                                (c.creationFails ? "CustomerUI_CreateExperiment(\"Plate:7\", err);\n"
                                                   "WriteStoredString(\"Answer\", \"Refused\", err, \"Answer.ini\");\n"
                                                 : "") +
                                "Wait(1);\n"
                                "StopRecordingWorkflow();\n"
                                "StartRecordingWorkflow(\"Next\");\n"
                                "Wait(1);\n"
                                "StopRecordingWorkflow();\n");
        lastStep.reset();
        ASSERT_TRUE(WaitUntil([] { return !IsRecordingFiling(); }, std::chrono::seconds(60)));

        const WorkflowStarts after = GetMainWindowWorkflow()->Starts();
        const LogCounts log = CaptureLogOf(beside);
        EXPECT_EQ(log.rows, ImagesIn(beside));
        if (c.creationFails) {
            EXPECT_NE(Answer("Refused"), "");
            EXPECT_EQ(after.handedOver, before.handedOver + 1) << "the next recording started";
            ExpectRecordingRefused(noExperiment);
            EXPECT_EQ(log.headerBlocks, 1u) << "the next recording was filed into the experiment before";
            EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), "");
        } else {
            EXPECT_EQ(after.handedOver, before.handedOver + 2);
            EXPECT_EQ(after.refusals, before.refusals);
            EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
            EXPECT_EQ(log.headerBlocks, 2u);
            EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), beside.string());
        }
    }
}

// A recording of ten steps files them all into the experiment it started
// in, with their rows under one header block, while the script creates
// experiments beside it: one whose name cannot be a folder, then one that
// is made, whether it is left current without a bar code (the script is
// answered with the reason) or is created outright. The experiment made is
// the current one once the recording has ended.
TEST_F(CustomerScriptExperimentTest, ARecordingFilesEveryStepIntoTheExperimentItStartedIn) {
    const struct {
        const char* name;
        const char* barcode;
        const char* answer;
    } cases[] = {
        {"created outright", "410-000-0001", ""},
        {"no bar code scanned", "", "ImposeCartridgeTypeOffsets() Barcode is empty or missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dataFolder);
        fs::create_directories(dataFolder);
        RunCustomerScript("Good.scr", std::string("SetCurrentBarCode(\"") + c.barcode +
                                          "\");\nSTRING err;\nCustomerUI_CreateExperiment(\"Good\", err);\n");
        const fs::path good = ReadSetting("ExperimentSettings", "ExperimentDirectory");
        ASSERT_EQ(good, ExperimentNamed("Good"));

        RunCustomerScript("Recording.scr",
                          "STRING err;\n"
                          "SetImageCaptureCount(10);\n"
                          "SetImageCapturePeriodMS(400);\n"
                          "StartRecordingWorkflow(\"Good\");\n"
                          "Wait(1);\n"
                          "CustomerUI_CreateExperiment(\"Plate:7\", err);\n"
                          "WriteStoredString(\"Answer\", \"Refused\", err, \"Answer.ini\");\n"
                          "Wait(1);\n"
                          "CustomerUI_CreateExperiment(\"Other\", err);\n"
                          "WriteStoredString(\"Answer\", \"Other\", err, \"Answer.ini\");\n");
        EXPECT_NE(Answer("Refused"), "");
        EXPECT_EQ(Answer("Other"), c.answer);
        const fs::path other = ExperimentNamed("Other");
        ASSERT_FALSE(other.empty()) << "the experiment Other was made";

        // The last step is handed over after the creations and always
        // filed; a step handed over while the one before was still being
        // filed (a loaded machine) is skipped.
        const WorkflowStepTally tally = GetWorkflowStepTally();
        EXPECT_EQ(tally.failed, 0);
        EXPECT_EQ(tally.filed + tally.skipped, 10);
        EXPECT_EQ(ImagesIn(good), static_cast<size_t>(tally.filed));
        EXPECT_EQ(ImagesIn(other), 0u);
        const LogCounts log = CaptureLogOf(good);
        EXPECT_EQ(log.headerBlocks, 1u);
        EXPECT_EQ(log.rows, static_cast<size_t>(tally.filed));
        EXPECT_EQ(CaptureLogOf(other).rows, 0u);
        EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), other.string());
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{});
    }
}

// The main settings file on a full disk: its writes fail and it keeps what
// it held.
class FullSettingsDisk {
public:
    FullSettingsDisk() {
        const std::string settings = fs::path(g_IniPath.str()).lexically_normal().string();
        Tovanix::ProfileFiles::SetProfileFileWriter([settings](const std::string& path, const std::string& bytes) {
            if (fs::path(path).lexically_normal().string() == settings) return false;
            return platform::WriteFileAtomically(path, bytes.data(), bytes.size(), false);
        });
    }
    ~FullSettingsDisk() { Tovanix::ProfileFiles::SetProfileFileWriter(nullptr); }
    FullSettingsDisk(const FullSettingsDisk&) = delete;
    FullSettingsDisk& operator=(const FullSettingsDisk&) = delete;
};

// A customer script names an experiment while the main settings file cannot
// be written: the creation fails with its own reason, naming the settings
// file, and leaves no folder. The settings could not record that no
// experiment is current, so the program keeps it: a script that records
// without checking the answer, once the disk has room again, is refused
// with the reason instead of filing into the experiment before.
TEST_F(CustomerScriptExperimentTest, ASettingsFileThatCannotBeWrittenLeavesNoFolderAndNoExperimentCurrent) {
    RunCustomerScript("Kept.scr", "STRING err;\nCustomerUI_CreateExperiment(\"Kept\", err);\n");
    const fs::path previous = ReadSetting("ExperimentSettings", "ExperimentDirectory");
    ASSERT_NE(previous.filename().string().find("_Kept"), std::string::npos) << previous;
    TakeBoxTexts();
    const std::set<std::string> before = DataFolderEntries();
    {
        FullSettingsDisk full;
        StartCustomerScript("New.scr",
                            "STRING err;\n"
                            "CustomerUI_CreateExperiment(\"New\", err);\n"
                            "WriteStoredString(\"Answer\", \"Refusal\", err, \"Answer.ini\");\n");
    }
    char answer[1024] = {};
    Tovanix::E_GetPrivateProfileString("Answer", "Refusal", "", answer, sizeof answer,
                                       (DataRoot() / "Answer.ini").string().c_str());
    EXPECT_EQ(std::string(answer), "CreateNewExperiment() - unable to write [ExperimentSettings] "
                                   "ExperimentImageNamePrefix to " + g_IniPath.str());
    EXPECT_EQ(DataFolderEntries(), before) << "no folder is left for the experiment that was not created";

    RunCustomerScript("Record.scr",
                      "SetImageCaptureCount(2);\n"
                      "SetImageCapturePeriodMS(1500);\n"
                      "StartRecordingWorkflow(\"New\");\n");
    const std::string reason = "There is no current experiment: its creation failed, and the settings file " +
                               g_IniPath.str() +
                               " could not be written to record that. Name an experiment before recording.";
    ExpectRecordingRefused(reason);
    EXPECT_EQ(ImagesIn(previous), 0u) << "nothing went into the experiment before";
    // The settings file, writable again, now says so itself.
    EXPECT_EQ(ReadSetting("ExperimentSettings", "ExperimentDirectory"), "");
}

}  // namespace
