#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <opencv2/imgcodecs.hpp>

#include "app/ExperimentWorkflow.h"
#include "app/ImageCaptureLogHeader.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/tests/CaptureTestSupport.h"
#include "platform/testsupport/TestProcesses.h"
#include "support/Profile.h"

extern char** environ;

namespace {

using capturetest::Fields;

// The main window's series as the program installs it, its timer idle: the
// test hands the steps over itself.
struct InstalledSeries {
    struct IdleTimer : WorkflowTimer {
        void SetTimer(uint32_t) override {}
        void KillTimer() override {}
    } timer;
    ExperimentWorkflow series{timer};
    InstalledSeries() {
        SetMainWindowWorkflow(&series);
        SetWorkflowCaptureChain(&ImageCaptureWorkflowChain());
    }
    ~InstalledSeries() {
        SetMainWindowWorkflow(nullptr);
        SetWorkflowCaptureChain(nullptr);
    }
};

class ImageCaptureWorkflowTest : public capturetest::VirtualCaptureTest {
protected:
    void SetUp() override {
        VirtualCaptureTest::SetUp();
        g_WorkflowEvent = std::make_unique<platform::Event>(true, false);
    }
    void TearDown() override {
        theApp.m_bWorkflowRunning = false;
        g_WorkflowCaptureIndex = 0;
        g_WorkflowEvent.reset();
        VirtualCaptureTest::TearDown();
    }

    // Names the experiment Run3 in <root>/Data (no daily folder).
    std::filesystem::path StartExperiment(const std::string& types) {
        WriteSettings("DataDirectory=" + (root / "Data").string() + "\r\nCreateDailySubDirectory=FALSE\r\n" + types);
        CString error;
        EXPECT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();
        return root / "Data" / "20240315-0942-07_Run3";
    }
    std::vector<std::string> Images(const std::filesystem::path& experiment) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(experiment / "Images")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The log's rows: (file, IllumChan); the lines of a later header block
    // are no rows.
    std::vector<std::pair<std::string, std::string>> Rows(const std::filesystem::path& experiment,
                                                          const char* logName = "20240315-0942-07_Run3.log") {
        std::vector<std::pair<std::string, std::string>> rows;
        bool body = false;
        for (const std::string& line : FlushedLog((experiment / logName).string())) {
            const bool columnLine = line.rfind("ImageFile\t", 0) == 0;
            if (body && !columnLine && Fields(line).size() >= 8) rows.emplace_back(Fields(line)[0], Fields(line)[6]);
            body = body || columnLine;
        }
        return rows;
    }
};

const char* kTwoTypes =
    "IsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=20000\r\n"
    "IsActive2=TRUE\r\nImageTypeName2=GFP\r\nImageTypeExposure2=500000\r\n";
// The same two types with short exposures, for tests of many steps.
const char* kTwoQuickTypes =
    "IsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=1000\r\n"
    "IsActive2=TRUE\r\nImageTypeName2=GFP\r\nImageTypeExposure2=1000\r\n";

TEST_F(ImageCaptureWorkflowTest, PeriodValidationAgainstExposuresAndSaveTime) {
    struct Case {
        std::string keys;
        bool valid;
    };
    const Case cases[] = {
        {std::string(kTwoTypes) + "ImageCapturePeriod=1219\r\n", false},
        {std::string(kTwoTypes) + "ImageCapturePeriod=1220\r\n", true},
        {"IsActive1=FALSE\r\nImageCapturePeriod=0\r\n", true},
        {"IsActive1=TRUE\r\nImageTypeExposure1=100\r\n", false},  // a missing period counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        WriteSettings(c.keys);
        CString error;
        EXPECT_EQ(RunImageCaptureWorkflowStep(-1, error, nullptr), c.valid);
    }
    WriteSettings(std::string(kTwoTypes) + "ImageCapturePeriod=1219\r\n");
    CString error;
    RunImageCaptureWorkflowStep(-1, error, nullptr);
    EXPECT_EQ(error.str(),
              "Image capture period, currently set to 1219 ms, must be at least 700 ms longer than the total expsoure "
              "time for the workflow which is 520 ms. Note: minimum save time per image is 350 ms.");
    EXPECT_EQ(Device().counters.grabs, 0) << "validation captures nothing";
}

TEST_F(ImageCaptureWorkflowTest, SeriesOfThreeStepsFilesEveryTypeInOrder) {
    const auto experiment = StartExperiment(kTwoTypes);
    theApp.m_bWorkflowRunning = true;
    CString logPath;
    for (int index = 0; index < 3; ++index) {
        CString error;
        ASSERT_TRUE(RunImageCaptureWorkflowStep(index, error, index == 1 ? &logPath : nullptr)) << error.GetString();
    }
    EXPECT_EQ(logPath.str(), (experiment / "20240315-0942-07_Run3.log").string());
    EXPECT_EQ(Images(experiment),
              (std::vector<std::string>{"20240315-0942-07_Run3_BF_0000.png", "20240315-0942-07_Run3_BF_0001.png",
                                        "20240315-0942-07_Run3_BF_0002.png", "20240315-0942-07_Run3_GFP_0000.png",
                                        "20240315-0942-07_Run3_GFP_0001.png", "20240315-0942-07_Run3_GFP_0002.png"}));
    const auto rows = Rows(experiment);
    ASSERT_EQ(rows.size(), 6u);
    for (int index = 0; index < 3; ++index) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%04d.png", index);
        EXPECT_EQ(rows[2 * index].first, std::string("20240315-0942-07_Run3_BF") + suffix);
        EXPECT_EQ(rows[2 * index].second, "0");
        EXPECT_EQ(rows[2 * index + 1].first, std::string("20240315-0942-07_Run3_GFP") + suffix);
        EXPECT_EQ(rows[2 * index + 1].second, "1");
    }
    // Only the images of index 1 are queued for their reference rendering.
    ASSERT_EQ(g_ReferenceImageRequests.size(), 2u);
    for (const auto& request : g_ReferenceImageRequests) {
        EXPECT_NE(std::string(request.c_str()).find("_0001.png"), std::string::npos);
    }
    EXPECT_EQ(Device().counters.grabs, 6);
    EXPECT_FALSE(AnyLedLit());
}

// Steps grab into the same few buffers again and again, while each frame's
// file is still being written: every file must hold its own frame.
TEST_F(ImageCaptureWorkflowTest, EveryFileHoldsItsOwnFrameWhileStepsReuseTheirBuffers) {
    const auto experiment = StartExperiment(kTwoQuickTypes);
    theApp.m_bWorkflowRunning = true;
    for (int index = 0; index < 4; ++index) {
        CString error;
        ASSERT_TRUE(RunImageCaptureWorkflowStep(index, error, nullptr)) << error.GetString();
    }
    std::vector<cv::Mat> bright, fluorescent;
    for (int index = 0; index < 4; ++index) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%04d.png", index);
        const auto stem = experiment / "Images" / "20240315-0942-07_Run3_";
        bright.push_back(cv::imread(stem.string() + "BF" + suffix, cv::IMREAD_UNCHANGED));
        fluorescent.push_back(cv::imread(stem.string() + "GFP" + suffix, cv::IMREAD_UNCHANGED));
        ASSERT_EQ(bright.back().type(), CV_16UC1);
        ASSERT_EQ(fluorescent.back().type(), CV_16UC1);
        // Bright field is lit, the fluorescent channel is dark at the same exposure.
        EXPECT_GT(cv::mean(bright.back())[0], 4 * cv::mean(fluorescent.back())[0]) << index;
    }
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            EXPECT_GT(cv::norm(bright[a], bright[b], cv::NORM_INF), 0.0) << "each step files a new frame";
        }
    }
}

TEST_F(ImageCaptureWorkflowTest, TypeThreeOnlyWhileTheSeriesRuns) {
    std::string keys;
    for (int n = 1; n <= 4; ++n) {
        keys += "IsActive" + std::to_string(n) + "=TRUE\r\nImageTypeName" + std::to_string(n) + "=T" +
                std::to_string(n) + "\r\nImageTypeExposure" + std::to_string(n) + "=1000\r\n";
    }
    const auto experiment = StartExperiment(keys);
    theApp.m_bWorkflowRunning = false;
    CString error;
    ASSERT_TRUE(RunImageCaptureWorkflowStep(0, error, nullptr)) << error.GetString();
    EXPECT_EQ(Images(experiment),
              (std::vector<std::string>{"20240315-0942-07_Run3_T1_0000.png", "20240315-0942-07_Run3_T2_0000.png",
                                        "20240315-0942-07_Run3_T4_0000.png"}));
    theApp.m_bWorkflowRunning = true;
    ASSERT_TRUE(RunImageCaptureWorkflowStep(1, error, nullptr)) << error.GetString();
    EXPECT_TRUE(std::filesystem::exists(experiment / "Images" / "20240315-0942-07_Run3_T3_0001.png"));

    // A step handed over to the thread belongs to the series even when the
    // series ended meanwhile (its last step, a single pass): all four types.
    theApp.m_bWorkflowRunning = false;
    g_WorkflowCaptureIndex = 2;
    g_WorkflowEvent->Set();
    ASSERT_TRUE(ServeWorkflowHandOver());
    for (const char* type : {"T1", "T2", "T3", "T4"}) {
        EXPECT_TRUE(std::filesystem::exists(experiment / "Images" /
                                            (std::string("20240315-0942-07_Run3_") + type + "_0002.png")))
            << type;
    }

    // No active type: nothing is captured and the step passes.
    WriteSettings("");
    EXPECT_TRUE(RunImageCaptureWorkflowStep(3, error, nullptr));
    EXPECT_EQ(Device().counters.grabs, 11);
}

TEST_F(ImageCaptureWorkflowTest, FailedTypeEndsTheStepAndTheThreadReportsIt) {
    const auto experiment =
        StartExperiment(std::string(kTwoTypes) + "IsActive4=TRUE\r\nImageTypeName4=Cy5\r\nImageTypeExposure4=100\r\n");
    // Type 2's exposure is beyond what the camera takes.
    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageTypeExposure2", "5", g_IniPath);
    int reinitializations = 0;
    SetCameraReInitializer([&] {
        ++reinitializations;
        return true;
    });
    theApp.m_bWorkflowRunning = true;
    g_WorkflowCaptureIndex = 5;
    g_WorkflowEvent->Set();
    ASSERT_TRUE(ServeWorkflowHandOver());
    EXPECT_FALSE(g_WorkflowEvent->IsSet());
    EXPECT_EQ(Images(experiment), std::vector<std::string>{"20240315-0942-07_Run3_BF_0005.png"});
    EXPECT_EQ(reinitializations, 1);
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    const std::string message = ui.ShownBoxes()[0].text;
    EXPECT_FALSE(message.empty());
    size_t logged = 0;
    for (size_t at = LogText().find(message); at != std::string::npos; at = LogText().find(message, at + 1)) {
        ++logged;
    }
    EXPECT_GE(logged, 2u);
    EXPECT_FALSE(AnyLedLit());

    // The next step tries every type again.
    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageTypeExposure2", "500", g_IniPath);
    g_WorkflowCaptureIndex = 6;
    g_WorkflowEvent->Set();
    ASSERT_TRUE(ServeWorkflowHandOver());
    EXPECT_EQ(Images(experiment).size(), 4u);
    EXPECT_EQ(ui.ShownBoxes().size(), 1u);
}

// Steps replaced by a later hand-over before the thread took them, and
// steps that failed, are counted and named, and the skip is logged; a
// hand-over of index 0, or a step of another series, starts a new tally.
TEST_F(ImageCaptureWorkflowTest, TallyNamesTheStepsThatWereNotFiled) {
    StartExperiment(kTwoTypes);
    theApp.m_bWorkflowRunning = true;
    auto serve = [](int index) {
        g_WorkflowCaptureIndex = index;
        g_WorkflowEvent->Set();
        ASSERT_TRUE(ServeWorkflowHandOver());
    };
    serve(0);
    serve(3);  // 1 and 2 were handed over while step 0 was being filed
    WorkflowStepTally tally = GetWorkflowStepTally();
    EXPECT_EQ(tally.filed, 2);
    EXPECT_EQ(tally.skipped, 2);
    EXPECT_EQ(tally.notFiled, (std::vector<int>{1, 2}));
    EXPECT_NE(LogText().find("Capture steps 1 to 2 were not taken"), std::string::npos) << LogText();

    serve(0);
    tally = GetWorkflowStepTally();
    EXPECT_EQ(tally.filed, 1);
    EXPECT_TRUE(tally.notFiled.empty());

    // A step of the next series starts a tally of its own, even when that
    // series' first step was replaced before the thread took it and the
    // series before had one step.
    ++g_WorkflowSeries;
    serve(1);
    tally = GetWorkflowStepTally();
    EXPECT_EQ(tally.series, g_WorkflowSeries.load());
    EXPECT_EQ(tally.filed, 1);
    EXPECT_EQ(tally.skipped, 1);
    EXPECT_EQ(tally.notFiled, std::vector<int>{0});
    serve(0);

    // Type 2's exposure is beyond what the camera takes: the step fails.
    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageTypeExposure2", "5", g_IniPath);
    serve(1);
    tally = GetWorkflowStepTally();
    EXPECT_EQ(tally.filed, 1);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.notFiled, std::vector<int>{1});
}

// The thread files the index the main window handed over, whatever the
// main window's own counter says by then (the last hand-over of a series
// clears it at once), and the main window's series keeps the log's path.
TEST_F(ImageCaptureWorkflowTest, ThreadFilesTheHandedOverIndexAndKeepsTheLogPathOfIndexOne) {
    struct IdleTimer : WorkflowTimer {
        void SetTimer(uint32_t) override {}
        void KillTimer() override {}
    } timer;
    ExperimentWorkflow series(timer);
    SetMainWindowWorkflow(&series);
    const auto experiment = StartExperiment(kTwoTypes);
    g_WorkflowCaptureIndex = 1;
    theApp.m_nWorkflowCaptureIndex = 0;
    g_WorkflowEvent->Set();
    ASSERT_TRUE(ServeWorkflowHandOver());
    SetMainWindowWorkflow(nullptr);
    EXPECT_EQ(Images(experiment), (std::vector<std::string>{"20240315-0942-07_Run3_BF_0001.png",
                                                            "20240315-0942-07_Run3_GFP_0001.png"}));
    EXPECT_EQ(series.m_strImageCaptureLogPath.Get().str(), (experiment / "20240315-0942-07_Run3.log").string());
}

// Stop writes the header lines that scripts queued into the log of the
// series it stops, wherever the series' steps are by then: the log keeps one
// header block with the lines above its column line and the rows of every
// step filed, and nothing is left for the next series. The thread serves the
// steps in the orders that it may reach them in.
TEST_F(ImageCaptureWorkflowTest, StopPutsTheQueuedHeaderLinesIntoTheStoppedSeriesLog) {
    InstalledSeries installed;
    ExperimentWorkflow& series = installed.series;
    // The camera stays as it is after the failed exposure.
    SetCameraReInitializer([] { return true; });
    CreateImageCaptureLogHeaderSemaphore();
    std::vector<Tovanix::String> left;
    TakeImageCaptureLogHeaderLines(left);
    WriteSettings("DataDirectory=" + (root / "Data").string() + "\r\nCreateDailySubDirectory=FALSE\r\n" +
                  kTwoQuickTypes + "ImageCapturePeriod=5000\r\nImageCaptureCount=10\r\n");

    // Serve: the thread files the step handed over last. Next: timer 1000
    // hands over the next index. Note: a script queues a header line.
    enum Action { Serve, Next, Note, Stop, BreakType2, MendType2 };
    struct Case {
        const char* name;
        std::vector<Action> actions;
        size_t rows;
    };
    const Case cases[] = {
        {"BeforeTheFirstRow", {Note, Stop, Serve}, 2},
        {"BetweenSteps", {Serve, Note, Stop}, 2},
        {"WhileTheSecondIsFiled", {Serve, Next, Note, Stop, Serve}, 4},
        {"AfterTheSecondFailed", {Serve, Next, BreakType2, Serve, MendType2, Note, Stop}, 3},
        {"AfterTheSecondWasSkipped", {Serve, Next, Next, Serve, Note, Stop}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CString error;
        ASSERT_TRUE(CreateNewExperiment(c.name, error)) << error.GetString();
        char folder[1024] = {}, name[1024] = {};
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentDirectory", "", folder, sizeof folder,
                                           g_IniPath);
        Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentFullName", "", name, sizeof name,
                                           g_IniPath);
        ASSERT_NE(std::string(name).find(c.name), std::string::npos) << name;
        series.Start();
        ASSERT_TRUE(theApp.m_bWorkflowRunning);
        const std::string note = std::string("Note of ") + c.name;
        for (Action action : c.actions) {
            switch (action) {
                case Serve: ASSERT_TRUE(ServeWorkflowHandOver()); break;
                case Next: series.OnTimer(); break;
                case Note: QueueImageCaptureLogHeaderLine(note.c_str()); break;
                case Stop: series.Stop(); break;
                case BreakType2:
                    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageTypeExposure2", "5", g_IniPath);
                    break;
                case MendType2:
                    Tovanix::E_WritePrivateProfileString("ExperimentSettings", "ImageTypeExposure2", "1000", g_IniPath);
                    break;
            }
        }
        EXPECT_EQ(TakeImageCaptureLogHeaderLines(left), 0) << "a line left for the next series";

        const std::vector<std::string> lines = FlushedLog((std::filesystem::path(folder) / (std::string(name) + ".log")).string());
        size_t headerBlocks = 0, columnLines = 0, notes = 0, rows = 0;
        bool noteAboveColumns = false;
        for (const std::string& line : lines) {
            if (line.rfind("Vellora_Version=", 0) == 0) ++headerBlocks;
            if (line.ends_with("\t" + note)) {
                ++notes;
                noteAboveColumns = columnLines == 0;
            }
            if (columnLines > 0) ++rows;
            if (line.rfind("ImageFile\t", 0) == 0) ++columnLines;
        }
        EXPECT_EQ(headerBlocks, 1u);
        EXPECT_EQ(columnLines, 1u);
        EXPECT_EQ(notes, 1u);
        EXPECT_TRUE(noteAboveColumns);
        EXPECT_EQ(rows, c.rows);
    }
}

// A second recording into the same experiment (a script's second Start, or
// Stop then Start) never replaces the first one's frames: it goes on after
// the highest index on disk, one index left out, its second step still
// brings the background and the reference image, and its rows come under a
// header block of their own. A step handed over before Stop stays under its
// series' block.
TEST_F(ImageCaptureWorkflowTest, ASecondRecordingIntoTheExperimentKeepsTheFirstOnesFrames) {
    InstalledSeries installed;
    ExperimentWorkflow& series = installed.series;
    const auto experiment =
        StartExperiment(std::string(kTwoQuickTypes) + "ImageCapturePeriod=5000\r\nImageCaptureCount=10\r\n");
    theApp.m_pBackgroundImages[0] = new cv::Mat(4, 4, CV_16UC1, cv::Scalar(100));
    const auto record = [&](int steps, bool lateStep) {
        series.Start();
        ASSERT_TRUE(ServeWorkflowHandOver());
        for (int step = 1; step < steps; ++step) {
            series.OnTimer();
            ASSERT_TRUE(ServeWorkflowHandOver());
        }
        if (lateStep) series.OnTimer();  // handed over; Stop comes before it is filed
        series.Stop();
        if (lateStep) ASSERT_TRUE(ServeWorkflowHandOver());
    };
    record(2, false);
    std::filesystem::remove(experiment / "BF.bg.tif");
    g_ReferenceImageRequests.clear();
    record(3, true);
    delete theApp.m_pBackgroundImages[0];
    theApp.m_pBackgroundImages[0] = nullptr;

    std::vector<std::string> expected;
    for (int index : {0, 1, 3, 4, 5, 6}) {
        for (const char* type : {"BF", "GFP"}) {
            char name[96];
            std::snprintf(name, sizeof name, "20240315-0942-07_Run3_%s_%04d.png", type, index);
            expected.emplace_back(name);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Images(experiment), expected);
    // Every row names its own file, once, in filing order.
    std::vector<std::string> files;
    for (const auto& row : Rows(experiment)) files.push_back(row.first);
    std::vector<std::string> sortedFiles = files;
    std::sort(sortedFiles.begin(), sortedFiles.end());
    EXPECT_EQ(sortedFiles, expected);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.size() - 8) < b.substr(b.size() - 8);
    }));
    // One header block per recording: the late step is under the second.
    const auto lines = FlushedLog((experiment / "20240315-0942-07_Run3.log").string());
    std::vector<size_t> columnLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("ImageFile\t", 0) == 0) columnLines.push_back(i);
    }
    ASSERT_EQ(columnLines.size(), 2u);
    EXPECT_EQ(Fields(lines[columnLines[1] + 1])[0], "20240315-0942-07_Run3_BF_0003.png");
    EXPECT_EQ(lines[columnLines[1] - 3].rfind("Vellora_Version=", 0), 0u);
    // The second recording's second step: background and reference image.
    EXPECT_TRUE(std::filesystem::exists(experiment / "BF.bg.tif"));
    // The step files its types at once, so their requests come in either order.
    std::vector<std::string> requested;
    for (const auto& request : g_ReferenceImageRequests)
        requested.push_back(std::filesystem::path(request.c_str()).filename().string());
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, (std::vector<std::string>{"20240315-0942-07_Run3_BF_0004.png",
                                                   "20240315-0942-07_Run3_GFP_0004.png"}));
}

TEST_F(ImageCaptureWorkflowTest, CaptureActiveImagesToMemoryOrAsManualCaptures) {
    WriteSettings("IsActive2=TRUE\r\nImageTypeName2=GFP\r\nImageTypeExposure2=1000\r\n"
                  "IsActive4=TRUE\r\nImageTypeName4=Cy5\r\nImageTypeExposure4=1000\r\n");
    cv::Mat untouched;
    cv::Mat* images[4] = {&untouched, nullptr, &untouched, nullptr};
    CString error;
    ASSERT_TRUE(CaptureActiveImages(error, nullptr, images)) << error.GetString();
    EXPECT_EQ(images[0], &untouched);
    EXPECT_EQ(images[2], &untouched);
    ASSERT_NE(images[1], nullptr);
    ASSERT_NE(images[3], nullptr);
    EXPECT_EQ(images[1]->type(), CV_16UC1);
    delete images[1];
    delete images[3];

    // With type 1 the capture opens an experiment of its own and files
    // every type into it without an index.
    WriteSettings("DataDirectory=" + (root / "Data").string() +
                  "\r\nCreateDailySubDirectory=FALSE\r\nIsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=100"
                  "\r\nIsActive3=TRUE\r\nImageTypeName3=GFP\r\nImageTypeExposure3=1000\r\n");
    ASSERT_TRUE(CaptureActiveImages(error, nullptr, nullptr)) << error.GetString();
    const auto manual = root / "Data" / "20240315-0942-07_Manual_Image_Capture";
    EXPECT_EQ(Images(manual),
              (std::vector<std::string>{"ManualCapture.20240315-0942-07_Manual_Image_Capture_BF.png",
                                        "ManualCapture.20240315-0942-07_Manual_Image_Capture_GFP.png"}));
    EXPECT_STREQ(theApp.m_strCartridgeTypeCode.c_str(), "410-001-0001");
    EXPECT_TRUE(g_ReferenceImageRequests.empty());

    // A second capture in the same second finds the same folder: it files
    // beside the first frames, never over them, and logs what it filed.
    ASSERT_TRUE(CaptureActiveImages(error, nullptr, nullptr)) << error.GetString();
    EXPECT_EQ(Images(manual),
              (std::vector<std::string>{"ManualCapture.20240315-0942-07_Manual_Image_Capture(2)_BF.png",
                                        "ManualCapture.20240315-0942-07_Manual_Image_Capture(2)_GFP.png",
                                        "ManualCapture.20240315-0942-07_Manual_Image_Capture_BF.png",
                                        "ManualCapture.20240315-0942-07_Manual_Image_Capture_GFP.png"}));
    std::vector<std::string> filed;
    for (const auto& row : Rows(manual, "20240315-0942-07_Manual_Image_Capture.log")) filed.push_back(row.first);
    EXPECT_EQ(filed, (std::vector<std::string>{"ManualCapture.20240315-0942-07_Manual_Image_Capture_BF.png",
                                               "ManualCapture.20240315-0942-07_Manual_Image_Capture_GFP.png",
                                               "ManualCapture.20240315-0942-07_Manual_Image_Capture(2)_BF.png",
                                               "ManualCapture.20240315-0942-07_Manual_Image_Capture(2)_GFP.png"}));
}

TEST_F(ImageCaptureWorkflowTest, ManualCaptureKeepsItsFramesWhenTheCatalogueLacksTheCartridge) {
    WriteSettings("DataDirectory=" + (root / "Data").string() +
                  "\r\nCreateDailySubDirectory=FALSE\r\nIsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=100"
                  "\r\nIsActive2=TRUE\r\nImageTypeName2=GFP\r\nImageTypeExposure2=1000\r\n");
    SetCartridgeOffsetsWriter([](const char*, const char* code, CString& error) {
        error.Format("ImposeCartridgeTypeOffsets() - no cartridge type for %s", code);
        return false;
    });
    CString error;
    ASSERT_TRUE(CaptureActiveImages(error, nullptr, nullptr)) << error.GetString();
    const auto manual = root / "Data" / "20240315-0942-07_Manual_Image_Capture";
    EXPECT_EQ(Images(manual),
              (std::vector<std::string>{"ManualCapture.20240315-0942-07_Manual_Image_Capture_BF.png",
                                        "ManualCapture.20240315-0942-07_Manual_Image_Capture_GFP.png"}));
    EXPECT_EQ(Rows(manual, "20240315-0942-07_Manual_Image_Capture.log").size(), 2u);
    // The user learns what went wrong and where the frames are.
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, "ImposeCartridgeTypeOffsets() - no cartridge type for 410-001-0001\n\nThe "
                                       "captured images are kept in " + (manual / "Images").string() + ".");
}

TEST_F(ImageCaptureWorkflowTest, StepRowsAreOnDiskWhenTheStepReturns) {
    const auto experiment = StartExperiment(kTwoQuickTypes);
    const auto log = experiment / "20240315-0942-07_Run3.log";
    theApp.m_bWorkflowRunning = true;
    for (int index = 0; index < 2; ++index) {
        CString error;
        ASSERT_TRUE(RunImageCaptureWorkflowStep(index, error, nullptr)) << error.GetString();
        // Read from the file itself, not through the cached log.
        std::vector<std::string> rows;
        bool body = false;
        for (const std::string& line : capturetest::ReadLines(log)) {
            if (body) rows.push_back(Fields(line)[0]);
            body = body || line.rfind("ImageFile\t", 0) == 0;
        }
        ASSERT_EQ(rows.size(), 2u * (index + 1)) << "after step " << index;
        EXPECT_EQ(rows.back(), "20240315-0942-07_Run3_GFP_000" + std::to_string(index) + ".png");
    }
}

// Runs in a process of its own, started by the test below: two steps, then
// the process is killed as a crash or a power cut would end it.
TEST_F(ImageCaptureWorkflowTest, KilledAfterTwoStepsChild) {
    const char* folder = std::getenv("VELLORA_KILLED_RECORDING_FOLDER");
    if (!folder) GTEST_SKIP() << "started only by KilledRecordingKeepsTheRowsOfItsFinishedSteps";
    WriteSettings("DataDirectory=" + std::string(folder) + "\r\nCreateDailySubDirectory=FALSE\r\n" + kTwoQuickTypes);
    CString error;
    ASSERT_TRUE(CreateNewExperiment("Run3", error)) << error.GetString();
    theApp.m_bWorkflowRunning = true;
    for (int index = 0; index < 2; ++index) {
        ASSERT_TRUE(RunImageCaptureWorkflowStep(index, error, nullptr)) << error.GetString();
    }
    std::raise(SIGKILL);
}

TEST_F(ImageCaptureWorkflowTest, KilledRecordingKeepsTheRowsOfItsFinishedSteps) {
    const std::filesystem::path folder = root / "Killed";
    std::filesystem::create_directories(folder / "tmp");
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    environment.push_back("VELLORA_KILLED_RECORDING_FOLDER=" + folder.string());
    environment.push_back("TMPDIR=" + (folder / "tmp").string());  // what the killed process leaves behind
    // The child test runs in the process started here, which it kills.
    environment.push_back(std::string(platformtest::kTestsInThisProcess) + "=1");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ImageCaptureWorkflowTest.KilledAfterTwoStepsChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;

    const auto experiment = folder / "20240315-0942-07_Run3";
    EXPECT_EQ(Images(experiment).size(), 4u);
    const auto rows = Rows(experiment, "20240315-0942-07_Run3.log");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].first, "20240315-0942-07_Run3_GFP_0001.png");
}

TEST_F(ImageCaptureWorkflowTest, StepFailureThatRepeatsIsShownOnceWhileItLastsAndLoggedEachTime) {
    const auto experiment = StartExperiment("IsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=1000\r\n");
    theApp.m_bWorkflowRunning = true;
    auto serve = [&](int next) {
        g_WorkflowCaptureIndex = next;
        g_WorkflowEvent->Set();
        ASSERT_TRUE(ServeWorkflowHandOver());
    };
    auto breakImages = [&] {
        std::filesystem::remove_all(experiment / "Images");
        std::ofstream(experiment / "Images") << "no room";  // no image can be written
    };
    auto mendImages = [&] {
        std::filesystem::remove(experiment / "Images");
        std::filesystem::create_directory(experiment / "Images");
    };
    breakImages();
    for (int step = 1; step <= 3; ++step) serve(step);
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text,
              "Problem saving image to file: " + (experiment / "Images" / "20240315-0942-07_Run3_BF_0001.png").string());
    for (int step = 1; step <= 3; ++step) {
        const std::string message = "Problem saving image to file: " +
                                    (experiment / "Images" / ("20240315-0942-07_Run3_BF_000" + std::to_string(step) +
                                                              ".png")).string();
        size_t logged = 0;
        for (size_t at = LogText().find(message); at != std::string::npos; at = LogText().find(message, at + 1)) {
            ++logged;
        }
        EXPECT_EQ(logged, 2u) << message;
    }

    // A step that works ends the failure: the next one is shown again.
    mendImages();
    serve(4);
    EXPECT_EQ(ui.ShownBoxes().size(), 1u);
    breakImages();
    serve(5);
    EXPECT_EQ(ui.ShownBoxes().size(), 2u);
    mendImages();
    serve(6);
}

TEST_F(ImageCaptureWorkflowTest, CaptureByNameChecksEveryTypeNameFirst) {
    WriteSettings("ImageTypeName1=a/b\r\nImageTypeName3=GFP\r\nImageTypeExposure3=1000\r\n");
    CString error;
    EXPECT_FALSE(CaptureActiveImages(error, "gfp", nullptr));
    EXPECT_EQ(error.str(), "CaptureSingleImge() - ImageTypeName1 is invalid, must have only valid Windows file name "
                           "characters. Open the Experiment Settings dialog.");
    EXPECT_EQ(Device().counters.grabs, 0);

    WriteSettings("ImageTypeName1=BF\r\nImageTypeName3=GFP\r\nImageTypeExposure3=1000\r\n");
    cv::Mat* images[4] = {};
    ASSERT_TRUE(CaptureActiveImages(error, "gfp", images)) << error.GetString();
    EXPECT_EQ(images[0], nullptr) << "only the named type, active or not";
    ASSERT_NE(images[2], nullptr);
    delete images[2];
}

}  // namespace
