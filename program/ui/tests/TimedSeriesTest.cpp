// The timed experiment series of the assembled program, started from the
// main window's Start command as a user starts it: every handed-over step
// files every active image type under its own index, the capture log gets a
// row per image, Stop writes the header lines the scripts queued, and the
// start checks (disk space, period) ask and refuse as they should.

#include "program/ui/tests/AssembledProgramFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <set>

#include "app/ExperimentWorkflow.h"
#include "app/FrameCommands.h"
#include "program/ui/CartridgeDialogs.h"
#include "operator/ScriptsConsole.h"
#include "script/Script.h"
#include "script/ScriptRun.h"
#include "support/CachedLog.h"
#include "support/ui/DialogControls.h"

namespace {

using programtest::AssembledProgramTest;
using programtest::fs::path;
namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, begin)) {
        parts.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
    parts.push_back(text.substr(begin));
    return parts;
}

class TimedSeriesTest : public AssembledProgramTest {
protected:
    void SetUp() override {
        AssembledProgramTest::SetUp();
        if (HasFatalFailure()) return;
        dataFolder = DataRoot() / "Data";
        fs::create_directories(dataFolder);
        WriteSetting("ExperimentSettings", "DataDirectory", dataFolder.string());
        WriteSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
        TakeBoxTexts();
    }

    // The menu item of a command, as the user finds it.
    static QAction* MenuItem(int command) {
        for (QAction* menu : Frame().menuBar()->actions()) {
            if (!menu->menu()) continue;
            for (QAction* item : menu->menu()->actions()) {
                if (!item->isSeparator() && item->data().toInt() == command) return item;
            }
        }
        return nullptr;
    }
    // Chooses the menu item; false when it is missing or disabled.
    static bool Choose(int command) {
        Frame().UpdateCommandUI();
        QAction* item = MenuItem(command);
        if (!item || !item->isEnabled()) return false;
        item->trigger();
        return true;
    }

    // Start Experiment Workflow, answering the experiment-name dialog with
    // `name`; returns the new experiment's folder.
    path StartSeries(const std::string& name) {
        Frame().UpdateCommandUI();
        QAction* start = MenuItem(cmd::StartExperimentWorkflow);
        EXPECT_TRUE(start && start->isEnabled());
        if (!start || !start->isEnabled()) return {};
        RunCommandWithDialog(cmd::StartExperimentWorkflow, [name](QWidget* dialog) {
            static_cast<QLineEdit*>(Tovanix::GetDlgItem(dialog, CartridgeDialogId::ExperimentName))
                ->setText(QString::fromStdString(name));
            QMetaObject::invokeMethod(Tovanix::GetDlgItem(dialog, platform::IDOK), "click");
        });
        return ReadSetting("ExperimentSettings", "ExperimentDirectory");
    }

    // The names of the experiment's image files with this extension.
    static std::set<std::string> Files(const path& experiment, const std::string& extension) {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(experiment / "Images", error)) {
            if (entry.path().extension() == extension) names.insert(entry.path().filename().string());
        }
        return names;
    }
    static std::set<std::string> Images(const path& experiment) { return Files(experiment, ".png"); }

    // "<experiment>_<type>_<index>.png" for each of the given indices and
    // image types 1 and 2 (or 1 to 3).
    static std::set<std::string> Expected(const path& experiment, std::initializer_list<int> indices, int types) {
        std::set<std::string> names;
        for (int index : indices) {
            for (int type = 1; type <= types; ++type) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "_%04d.png", index);
                names.insert(experiment.filename().string() + "_" +
                             ReadSetting("ExperimentSettings", ("ImageTypeName" + std::to_string(type)).c_str()) +
                             suffix);
            }
        }
        return names;
    }

    static path CaptureLog(const path& experiment) { return experiment / (experiment.filename().string() + ".log"); }

    // The image column of the log's rows, in order (lines below the column
    // line, but those of a later header block).
    static std::vector<std::string> LogRows(const path& experiment) {
        std::vector<std::string> rows;
        bool body = false;
        for (std::string line : Split(ReadFile(CaptureLog(experiment)), '\n')) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const bool columnLine = line.rfind("ImageFile\t", 0) == 0;
            if (body && !columnLine && Split(line, '\t').size() >= 8) rows.push_back(Split(line, '\t')[0]);
            body = body || columnLine;
        }
        return rows;
    }
    // The rows once the cached log has written them (it saves on its own
    // only every 30 s; the program's exit saves the same way).
    static std::vector<std::string> SavedLogRows(const path& experiment) {
        Tovanix::String ignored;
        CachedLogging::SaveAll(&ignored);
        return LogRows(experiment);
    }

    // Runs `text` as a script of the scripts console and waits for its end,
    // with the interpreter released for the next run.
    static void RunConsoleScript(const std::string& name, const std::string& text) {
        const std::string file = ScriptsConsole::ScriptPath(name);
        fs::create_directories(path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        CString error;
        ASSERT_TRUE(Script::RunScript(0, file.c_str(), error)) << error.GetString();
        ASSERT_TRUE(WaitUntil([] { return !ScriptInstanceExists(0); }));
    }

    static bool WorkflowRunning() { return theApp.m_bWorkflowRunning; }

    path dataFolder;
};

// Three captures of two image types, left to end by itself; then a series
// stopped after its second capture, and one stopped before it; then the
// single pass of three types.
TEST_F(TimedSeriesTest, EveryHandedOverStepFilesEveryActiveTypeUnderItsOwnIndex) {
    // A period well above a step's time keeps every hand-over apart, also on
    // a loaded machine (a step still running when the next is handed over
    // would take only the newer index).
    WriteSetting("ExperimentSettings", "IsActive3", "FALSE");
    WriteSetting("ExperimentSettings", "ImageCapturePeriod", "5000");
    WriteSetting("ExperimentSettings", "ImageCaptureCount", "3");

    {
        SCOPED_TRACE("a series of three that ends by itself");
        const path experiment = StartSeries("SeriesOfThree");
        ASSERT_FALSE(experiment.empty());
        EXPECT_TRUE(WorkflowRunning());
        const auto expected = Expected(experiment, {0, 1, 2}, 2);
        EXPECT_TRUE(WaitUntil([&] { return !WorkflowRunning() && Images(experiment).size() >= expected.size(); },
                              std::chrono::seconds(60)))
            << Images(experiment).size() << " images";
        EXPECT_TRUE(WaitUntil([&] { return SavedLogRows(experiment).size() >= 6u; }));
        EXPECT_EQ(Images(experiment), expected);
        const std::vector<std::string> rows = SavedLogRows(experiment);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
        EXPECT_EQ(rows.size(), 6u);
        // The second capture's images get their reference pictures, made
        // through the idle queue with the images' display scaling.
        std::set<std::string> references;
        for (const std::string& image : Expected(experiment, {1}, 2)) {
            references.insert(image.substr(0, image.size() - 4) + ".REF.BMP");
        }
        EXPECT_TRUE(WaitUntil([&] { return Files(experiment, ".BMP") == references; }))
            << Files(experiment, ".BMP").size() << " reference pictures";
        // The series ended itself: Stop is not offered.
        Frame().UpdateCommandUI();
        EXPECT_FALSE(MenuItem(cmd::StopExperimentWorkflow)->isEnabled());
        EXPECT_TRUE(MenuItem(cmd::StartExperimentWorkflow)->isEnabled());
    }

    path stopped;
    std::set<std::string> filedBeforeStop;
    {
        SCOPED_TRACE("a series stopped after its second capture or later");
        // A series too long to end by itself; how many steps a loaded machine
        // hands over before Stop does not matter, only that each is whole.
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "5000");
        WriteSetting("ExperimentSettings", "ImageCaptureCount", "1000");
        const path experiment = StartSeries("StoppedSeries");
        ASSERT_FALSE(experiment.empty());
        // The user sees the second step's images (the step gave its log to
        // the main window when it was done) ...
        const auto firstTwo = Expected(experiment, {0, 1}, 2);
        ASSERT_TRUE(WaitUntil([&] {
            const auto images = Images(experiment);
            return std::includes(images.begin(), images.end(), firstTwo.begin(), firstTwo.end());
        }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntil([&] {
            return path(GetMainWindowCaptureLogPath()->Get().str()).filename() == CaptureLog(experiment).filename();
        }));
        // ... a script notes something for the log's header, and the user
        // presses Stop.
        RunConsoleScript("Note.scr", "SaveTextToImageCaptureLogHeader(\"Operator note: stopped early\");\n");
        ASSERT_TRUE(Choose(cmd::StopExperimentWorkflow));
        EXPECT_FALSE(WorkflowRunning());
        // A step handed over just before Stop is still filed whole, though
        // on a loaded machine none of its files may be there yet: every
        // index up to the last one handed over, each with both types.
        int last = std::max(1, g_WorkflowCaptureIndex.load());
        for (const std::string& name : Images(experiment)) {
            last = std::max(last, std::atoi(name.substr(name.size() - 8, 4).c_str()));
        }
        std::set<std::string> expected;
        for (int index = 0; index <= last; ++index) {
            const auto step = Expected(experiment, {index}, 2);
            expected.insert(step.begin(), step.end());
        }
        EXPECT_TRUE(WaitUntil([&] { return Images(experiment) == expected; })) << Images(experiment).size();
        EXPECT_TRUE(WaitUntil([&] { return LogRows(experiment).size() >= expected.size(); }));
        // Stop released the log: header line and rows are on disk.
        const std::string log = ReadFile(CaptureLog(experiment));
        const size_t note = log.find("\tOperator note: stopped early\r\n");
        EXPECT_NE(note, std::string::npos) << log;
        EXPECT_LT(note, log.find("ImageFile\t")) << "a header line: above the column line";
        const std::vector<std::string> rows = LogRows(experiment);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
        EXPECT_EQ(rows.size(), expected.size());
        stopped = experiment;
        filedBeforeStop = expected;
    }

    path stoppedEarly;
    {
        SCOPED_TRACE("a series stopped before its second capture");
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "60000");
        const path experiment = StartSeries("StoppedEarly");
        ASSERT_FALSE(experiment.empty());
        ASSERT_TRUE(WaitUntil([&] { return LogRows(experiment).size() >= 2u; }));
        RunConsoleScript("Early.scr", "SaveTextToImageCaptureLogHeader(\"Operator note: stopped at once\");\n");
        ASSERT_TRUE(Choose(cmd::StopExperimentWorkflow));
        // The line is in this series' log, above its one column line.
        const std::string log = ReadFile(CaptureLog(experiment));
        const size_t note = log.find("\tOperator note: stopped at once\r\n");
        EXPECT_NE(note, std::string::npos) << log;
        EXPECT_LT(note, log.find("ImageFile\t"));
        EXPECT_EQ(log.find("ImageFile\t"), log.rfind("ImageFile\t")) << log;
        EXPECT_EQ(Images(experiment), Expected(experiment, {0}, 2));
        stoppedEarly = experiment;
    }

    {
        SCOPED_TRACE("the single pass of three types");
        WriteSetting("ExperimentSettings", "IsActive3", "TRUE");
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "0");
        const path experiment = StartSeries("SinglePass");
        ASSERT_FALSE(experiment.empty());
        EXPECT_FALSE(WorkflowRunning()) << "one pass leaves the workflow idle at once";
        const auto expected = Expected(experiment, {0}, 3);
        EXPECT_TRUE(WaitUntil([&] { return Images(experiment).size() >= expected.size(); }));
        EXPECT_EQ(Images(experiment), expected);
        EXPECT_TRUE(WaitUntil([&] { return SavedLogRows(experiment).size() >= 3u; }));
        EXPECT_EQ(SavedLogRows(experiment).size(), 3u);
        EXPECT_EQ(ReadFile(CaptureLog(experiment)).find("Operator note"), std::string::npos)
            << "no line of a stopped series";
    }
    EXPECT_EQ(Images(stopped), filedBeforeStop) << "no step after Stop";
    EXPECT_EQ(Images(stoppedEarly), Expected(stoppedEarly, {0}, 2)) << "no step after Stop";
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{}) << "no step failed";
}

// A recording started from the main window, then a script that records
// into the same experiment: the second recording goes on after the first
// one's frames, one index left out, and replaces none; every row names its
// own file, each recording under its own header block. The first recording
// is a single step (a count of 1), which takes the third image type too.
TEST_F(TimedSeriesTest, AScriptThatRecordsTwiceIntoOneExperimentKeepsBothRecordings) {
    WriteSetting("ExperimentSettings", "IsActive3", "TRUE");
    WriteSetting("ExperimentSettings", "ImageCapturePeriod", "5000");
    WriteSetting("ExperimentSettings", "ImageCaptureCount", "1");
    const path experiment = StartSeries("Twice");
    ASSERT_FALSE(experiment.empty());
    EXPECT_FALSE(WorkflowRunning()) << "a count of 1 ends the series as it hands over its step";
    const auto first = Expected(experiment, {0}, 3);
    EXPECT_TRUE(WaitUntil([&] { return SavedLogRows(experiment).size() >= first.size(); }, std::chrono::seconds(60)));
    EXPECT_EQ(Images(experiment), first) << "a single step takes every active type";

    RunConsoleScript("Second.scr", "SetImageCaptureCount(3);\nStartRecordingWorkflow(\"Twice\");\n");
    auto expected = Expected(experiment, {2, 3, 4}, 3);
    expected.insert(first.begin(), first.end());
    EXPECT_TRUE(WaitUntil([&] { return !WorkflowRunning() && SavedLogRows(experiment).size() >= expected.size(); },
                          std::chrono::seconds(60)))
        << SavedLogRows(experiment).size() << " rows";
    EXPECT_EQ(Images(experiment), expected);
    const std::vector<std::string> rows = SavedLogRows(experiment);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
    EXPECT_EQ(rows.size(), expected.size()) << "a file named twice";
    const std::vector<std::string> lines = Split(ReadFile(CaptureLog(experiment)), '\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("ImageFile\t", 0) == 0; }),
              2);
    EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{}) << "no step failed";
}

// The checks before a series starts, with the program's own capture chain
// and its own free-space reading of the data folder.
TEST_F(TimedSeriesTest, StartChecksAskAboutTheDiskAndRefuseATooShortPeriod) {
    WriteSetting("ExperimentSettings", "IsActive3", "FALSE");
    WriteSetting("ExperimentSettings", "ImageCaptureCount", "3");
    const int exposureMs = (std::atoi(ReadSetting("ExperimentSettings", "ImageTypeExposure1").c_str()) +
                            std::atoi(ReadSetting("ExperimentSettings", "ImageTypeExposure2").c_str())) /
                           1000;

    std::vector<path> refused;
    {
        SCOPED_TRACE("a period too short for the exposures");
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "500");
        const path experiment = StartSeries("TooShort");
        ASSERT_FALSE(experiment.empty());
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "Image capture period, currently set to 500 ms, must be at least 700 ms longer than the total "
                      "expsoure time for the workflow which is %d ms. Note: minimum save time per image is 350 ms.",
                      exposureMs);
        EXPECT_EQ(TakeBoxTexts(), std::vector<std::string>{expected});
        EXPECT_FALSE(WorkflowRunning());
        refused.push_back(experiment);
    }

    {
        SCOPED_TRACE("a data folder too full for the series");
        WriteSetting("ExperimentSettings", "ImageCapturePeriod", "2000");
        // More room per image type than any disk has: the folder's real free
        // space is too little.
        WriteSetting("ExperimentSettings", "DiskSpaceCheckMBPerChannel", "1000000000");
        // Read before and after: other writers on the machine may change
        // the free space while the series starts.
        const unsigned long long freeBefore = fs::space(dataFolder).available >> 30;
        Boxes().QueueAnswer(platform::IDNO);
        const path experiment = StartSeries("FullDisk");
        ASSERT_FALSE(experiment.empty());
        const unsigned long long freeAfter = fs::space(dataFolder).available >> 30;
        const std::vector<platform::ScriptedUiBridge::ShownBox> boxes = Boxes().ShownBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        auto expected = [](unsigned long long freeGb) {
            char text[1024];
            std::snprintf(text, sizeof text,
                          "Recommended disk space for this operation is 2000000000 GB. You have %llu GB available.\n\n"
                          "Please delete files and empty the Recycle Bin.\n\nContinue with image capture?\n\nYES: "
                          "continue with image capture.\n\nNO: Image capture will stop; any runing scripts will "
                          "continue.\n       You can resume image capture when desired, using the\n       red Record "
                          "button.",
                          freeGb);
            return std::string(text);
        };
        bool matched = false;
        for (unsigned long long freeGb = std::min(freeBefore, freeAfter); freeGb <= std::max(freeBefore, freeAfter);
             ++freeGb)
            matched = matched || boxes[0].text == expected(freeGb);
        EXPECT_TRUE(matched) << boxes[0].text << "\nexpected with " << freeBefore << " to " << freeAfter << " GB";
        EXPECT_EQ(boxes[0].type & 0x0F, platform::MB_YESNO);
        EXPECT_FALSE(WorkflowRunning()) << "No: the series does not start";
        refused.push_back(experiment);
    }
    // Nothing was captured for either.
    WaitUntil([] { return !g_WorkflowEvent->IsSet(); });
    for (const path& experiment : refused) EXPECT_TRUE(Images(experiment).empty()) << experiment;
}

}  // namespace
