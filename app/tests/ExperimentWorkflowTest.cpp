#include "app/ExperimentWorkflow.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "app/ImageCaptureLogHeader.h"
#include "app/tests/FrameTestSupport.h"
#include "support/CachedLog.h"

namespace {

using std::chrono::milliseconds;

// The main window's timer 1000 on the test clock.
class ClockTimer : public WorkflowTimer {
public:
    void SetTimer(uint32_t periodMs) override {
        period = periodMs;
        periodsSet.push_back(periodMs);
    }
    void KillTimer() override { period.reset(); }

    std::optional<uint32_t> period;
    std::vector<uint32_t> periodsSet;
};

// A hand-over as the workflow thread sees it.
struct HandOver {
    int32_t index;
    bool withStartTime;
    long long atMs;
    bool operator==(const HandOver&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HandOver& h) {
    return out << "{" << h.index << (h.withStartTime ? ", start" : ", no start") << ", " << h.atMs << " ms}";
}

class CaptureChainStub : public WorkflowCaptureChain {
public:
    bool CheckDiskSpaceForImageCapture(CString& error) override {
        error = diskQuestion;
        return diskQuestion.IsEmpty();
    }
    bool CheckCapturePeriod(SYSTEMTIME* startTime, CString& error) override {
        periodChecks++;
        checkedWithStart = startTime != nullptr;
        error = periodError;
        return !periodFails;
    }
    bool CheckCurrentExperiment(RecordingExperiment& experiment, CString& reason) override {
        reason = noExperiment;
        experiment.captureLogPath = logPath.str();
        return noExperiment.IsEmpty();
    }
    void SeriesStopped() override {}
    bool CheckSeriesIndexes(const RecordingExperiment&, int32_t steps, int32_t& last, CString& error) override {
        stepsChecked.push_back(steps);
        last = lastCaptureIndex;
        error = indexError;
        return indexError.IsEmpty();
    }
    CString noExperiment;
    CString diskQuestion;
    CString indexError;
    std::vector<int32_t> stepsChecked;
    int32_t lastCaptureIndex = INT32_MAX;
    bool periodFails = false;
    CString periodError;
    int periodChecks = 0;
    bool checkedWithStart = false;
    CString logPath;
};

class ExperimentWorkflowTest : public FrameLogicTest {
protected:
    void SetUp() override {
        FrameLogicTest::SetUp();
        SetWorkflowCaptureChain(&chain);
        started = clock.Now();
    }
    void TearDown() override {
        SetWorkflowCaptureChain(nullptr);
        FrameLogicTest::TearDown();
    }

    long long ElapsedMs() { return std::chrono::duration_cast<milliseconds>(clock.Now() - started).count(); }

    // Takes the hand-over the workflow thread would wake for.
    void Collect() {
        if (!g_WorkflowEvent->IsSet()) return;
        g_WorkflowEvent->Reset();
        handOvers.push_back({g_WorkflowCaptureIndex.load(), g_WorkflowStartTime.load() != nullptr, ElapsedMs()});
    }

    // Starts the workflow and lets the timer run for the given time.
    void StartAndRun(milliseconds duration) {
        workflow.Start();
        Collect();
        const auto end = clock.Now() + duration;
        while (timer.period && clock.Now() + milliseconds(*timer.period) <= end) {
            clock.Advance(milliseconds(*timer.period));
            workflow.OnTimer();
            Collect();
        }
    }

    ClockTimer timer;
    ExperimentWorkflow workflow{timer};
    CaptureChainStub chain;
    std::vector<HandOver> handOvers;
    std::chrono::steady_clock::time_point started;
};

TEST_F(ExperimentWorkflowTest, HandsOutOneIndexPerPeriodUntilTheCount) {
    struct Case {
        const char* settings;
        std::vector<HandOver> expected;
        std::vector<uint32_t> periodsSet;
    };
    const Case cases[] = {
        {"ImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n",
         {{0, true, 0}, {1, true, 1000}, {2, true, 2000}},
         {1000}},
        // A count of 1 captures once; the timer is killed at once.
        {"ImageCapturePeriod=1000\r\nImageCaptureCount=1\r\n", {{0, true, 0}}, {1000}},
        {"ImageCapturePeriod=500\r\nImageCaptureCount=0\r\n", {{0, true, 0}}, {500}},
        // A count that does not parse counts as 1.
        {"ImageCapturePeriod=500\r\nImageCaptureCount=many\r\n", {{0, true, 0}}, {500}},
        // Period 0: one pass of every active type, without a start time and without the timer.
        {"ImageCapturePeriod=0\r\nImageCaptureCount=5\r\n", {{0, false, 0}}, {}},
        {"ImageCapturePeriod=soon\r\nImageCaptureCount=5\r\n", {{0, false, 0}}, {}},
        {"ImageCaptureCount=5\r\n", {{0, false, 0}}, {}},
        {"ImageCapturePeriod=3600000\r\nImageCaptureCount=2\r\n", {{0, true, 0}, {1, true, 3600000}}, {3600000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        handOvers.clear();
        timer.periodsSet.clear();
        started = clock.Now();
        WriteIni(std::string("[ExperimentSettings]\r\n") + c.settings);

        StartAndRun(milliseconds(4000000));

        EXPECT_EQ(handOvers, c.expected);
        EXPECT_EQ(timer.periodsSet, c.periodsSet);
        EXPECT_FALSE(timer.period) << "the timer still runs";
        EXPECT_FALSE(theApp.m_bWorkflowRunning);
        EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, 0);
    }
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(ExperimentWorkflowTest, RunsWhileIndicesRemainAndStopsAfterTheLast) {
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n");
    workflow.Start();
    Collect();
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, 0);
    ASSERT_TRUE(timer.period);

    clock.Advance(milliseconds(1000));
    workflow.OnTimer();
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, 1);

    // The count is read at every tick: lowering it ends the run at the next one.
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=2\r\n");
    clock.Advance(milliseconds(1000));
    g_WorkflowEvent->Reset();
    workflow.OnTimer();
    EXPECT_FALSE(g_WorkflowEvent->IsSet()) << "no index beyond the count";
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    EXPECT_FALSE(timer.period);
}

TEST_F(ExperimentWorkflowTest, PeriodsOutsideTheLimitsAreRefusedWithTheirMessage) {
    const char* const periods[] = {"3600001", "-1", "99999999999"};
    const char* const shown[] = {"3600001", "-1", "2147483647"};
    for (size_t i = 0; i < std::size(periods); ++i) {
        SCOPED_TRACE(periods[i]);
        ui.Clear();
        WriteIni(std::string("[ExperimentSettings]\r\nImageCapturePeriod=") + periods[i] + "\r\nImageCaptureCount=3\r\n");
        StartAndRun(milliseconds(5000));

        const std::string message = std::string("[ExperimentSettings] invalid ImageCapturePeriod=") + shown[i] +
                                    " : must be an integer between 0 and 3600000";
        ASSERT_EQ(ui.ShownBoxes().size(), 1u);
        EXPECT_EQ(ui.ShownBoxes()[0].text, message);
        EXPECT_NE(ErrorLog().find(message), std::string::npos);
        EXPECT_TRUE(handOvers.empty());
        EXPECT_TRUE(timer.periodsSet.empty());
        EXPECT_FALSE(theApp.m_bWorkflowRunning);
        // A caller without a window learns of the refusal.
        ASSERT_EQ(workflow.Starts().refusals.size(), i + 1);
        EXPECT_EQ(workflow.Starts().refusals.back(), message);
    }
    EXPECT_EQ(chain.periodChecks, 0);
}

TEST_F(ExperimentWorkflowTest, AFailedPeriodCheckLeavesTheWorkflowIdle) {
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=700\r\nImageCaptureCount=3\r\n");
    chain.periodFails = true;
    chain.periodError = "Image capture period, currently set to 700 ms, must be at least 700 ms longer";
    StartAndRun(milliseconds(5000));

    EXPECT_EQ(chain.periodChecks, 1);
    EXPECT_TRUE(chain.checkedWithStart);
    EXPECT_TRUE(handOvers.empty());
    EXPECT_FALSE(timer.period);
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, chain.periodError.GetString());
    EXPECT_NE(ErrorLog().find(chain.periodError.GetString()), std::string::npos);

    // A failure without text is not shown.
    ui.Clear();
    chain.periodError.Empty();
    workflow.Start();
    EXPECT_TRUE(ui.ShownBoxes().empty());
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    // Either way a caller without a window learns that the start was refused.
    EXPECT_EQ(workflow.Starts().refusals,
              (std::vector<std::string>{"Image capture period, currently set to 700 ms, must be at least 700 ms longer",
                                        "the capture period check failed"}));
}

// The room left for the images' indexes is asked for the steps the start
// would hand over (one for a single pass); a start without room is refused
// like one with a wrong period, and hands nothing over.
TEST_F(ExperimentWorkflowTest, ARecordingWhoseIndexesWouldNotFitIsRefused) {
    const struct {
        const char* settings;
        int32_t steps;
    } cases[] = {
        {"ImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n", 3},
        {"ImageCapturePeriod=1000\r\nImageCaptureCount=0\r\n", 1},
        {"ImageCapturePeriod=0\r\nImageCaptureCount=5\r\n", 1},
    };
    const std::string reason = "This recording would number its images 9999 to 10001 in /data/Images";
    chain.indexError = reason.c_str();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        ui.Clear();
        chain.stepsChecked.clear();
        WriteIni(std::string("[ExperimentSettings]\r\n") + c.settings);
        StartAndRun(milliseconds(5000));

        EXPECT_EQ(chain.stepsChecked, std::vector<int32_t>{c.steps});
        EXPECT_TRUE(handOvers.empty());
        EXPECT_FALSE(timer.period);
        EXPECT_FALSE(theApp.m_bWorkflowRunning);
        ASSERT_EQ(ui.ShownBoxes().size(), 1u);
        EXPECT_EQ(ui.ShownBoxes()[0].text, reason);
        EXPECT_NE(ErrorLog().find(reason), std::string::npos);
        EXPECT_EQ(workflow.Starts().refusals.back(), reason);
    }
    EXPECT_EQ(workflow.Starts().handedOver, 0);
    EXPECT_EQ(chain.periodChecks, 0);

    // With room, the same start runs.
    chain.indexError.Empty();
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n");
    workflow.Start();
    Collect();
    EXPECT_EQ(handOvers.size(), 1u);
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    workflow.Stop();
}

// A script that raises the count while the recording runs cannot take its
// images past the last index an image name holds: the series ends at the
// last index the chain allows and says so once, instead of failing every
// later step.
TEST_F(ExperimentWorkflowTest, ACountRaisedPastTheLastIndexEndsTheSeriesThereWithOneMessage) {
    chain.lastCaptureIndex = 2;
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n");
    workflow.Start();
    Collect();
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=50\r\n");
    while (timer.period && ElapsedMs() < 60000) {
        clock.Advance(milliseconds(*timer.period));
        workflow.OnTimer();
        Collect();
    }
    std::vector<int32_t> indexes;
    for (const HandOver& handOver : handOvers) indexes.push_back(handOver.index);
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    EXPECT_FALSE(timer.period);
    const std::string message = "The recording stopped after 3 of its 50 captures (ImageCaptureCount): a further "
                                "capture would number its images above the highest index an image name holds. "
                                "Record into a new experiment to take more captures.";
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, message);
    EXPECT_NE(ErrorLog().find(message), std::string::npos);

    // A series whose count stays within its indexes ends at its count, silently.
    ui.Clear();
    handOvers.clear();
    chain.lastCaptureIndex = 9999;
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=4\r\n");
    StartAndRun(milliseconds(10000));
    EXPECT_EQ(handOvers.size(), 4u);
    EXPECT_TRUE(ui.ShownBoxes().empty());
}

TEST_F(ExperimentWorkflowTest, TheDiskSpaceQuestionDecidesWhetherTheRunStarts) {
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n");
    chain.diskQuestion = "Recommended disk space for this operation is 20 GB. You have 3 GB available.";

    // No: nothing of the workflow changes.
    theApp.m_nWorkflowCaptureIndex = 7;
    SYSTEMTIME before = theApp.m_WorkflowStartTime;
    clock.Advance(milliseconds(5000));
    ui.QueueAnswer(platform::IDNO);
    workflow.Start();
    Collect();
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, chain.diskQuestion.GetString());
    EXPECT_EQ(ui.ShownBoxes()[0].type & 0x0F, platform::MB_YESNO);
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, 7);
    EXPECT_EQ(std::memcmp(&before, &theApp.m_WorkflowStartTime, sizeof before), 0);
    EXPECT_TRUE(handOvers.empty());
    EXPECT_EQ(workflow.Starts().refusals, std::vector<std::string>{chain.diskQuestion.str()});

    // Yes: the run starts.
    ui.QueueAnswer(platform::IDYES);
    workflow.Start();
    Collect();
    EXPECT_TRUE(theApp.m_bWorkflowRunning);
    EXPECT_EQ(handOvers.size(), 1u);
    EXPECT_EQ(workflow.Starts().refusals.size(), 1u);
    workflow.Stop();
}

TEST_F(ExperimentWorkflowTest, WithoutTheCaptureChainNoRunStartsUnchecked) {
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=3\r\n");
    SetWorkflowCaptureChain(nullptr);
    workflow.Start();
    Collect();
    const std::string message = "ExperimentWorkflow::Start() - the image capture chain is not installed.";
    ASSERT_EQ(ui.ShownBoxes().size(), 1u);
    EXPECT_EQ(ui.ShownBoxes()[0].text, message);
    EXPECT_NE(ErrorLog().find(message), std::string::npos);
    EXPECT_FALSE(theApp.m_bWorkflowRunning);
    EXPECT_TRUE(handOvers.empty());
    EXPECT_FALSE(timer.period);
    EXPECT_EQ(workflow.Starts().refusals, std::vector<std::string>{message});
}

// Stop puts the header lines that scripts queued into the log of the series
// it stops, the one its experiment names when it starts, whether or not a
// step has filed a row there by then; none is left for the next series.
TEST_F(ExperimentWorkflowTest, StopWritesTheQueuedHeaderLinesIntoTheStoppedSeriesLog) {
    static const bool loggingStarted = [] {
        Tovanix::String error;
        return InitializeCachedLogging(30, &error);
    }();
    ASSERT_TRUE(loggingStarted);
    // What a step's first row writes: the header block, the column line
    // (header lines go in above it) and the row; the block is noted as the
    // series' own.
    const auto fileFirstRow = [](const std::string& logPath, const char* row) {
        NoteCaptureLogHeaderBlock(logPath, g_WorkflowSeries);
        Tovanix::String error;
        ASSERT_TRUE(AddALine(logPath.c_str(), "Vellora", &error));
        ASSERT_TRUE(AddALine(logPath.c_str(), "ImageFile\tDate\tTime", &error, true));
        ASSERT_TRUE(AddALine(logPath.c_str(), row, &error));
        ASSERT_TRUE(CachedLogging::SaveNow(logPath.c_str(), &error)) << error.c_str();
    };
    const auto lines = [](const std::string& logPath) {
        std::ifstream file(logPath, std::ios::binary);
        std::vector<std::string> rows;
        for (std::string row; std::getline(file, row);) rows.push_back(row);
        return rows;
    };
    // The log holds one header block: its first line, the header lines in
    // the order they were queued, the column line and the step's row.
    const auto expectOneHeaderBlock = [&lines](const std::string& logPath, const std::vector<std::string>& header,
                                               const std::string& row) {
        const std::vector<std::string> rows = lines(logPath);
        ASSERT_EQ(rows.size(), header.size() + 3);
        EXPECT_EQ(rows.front(), "Vellora\r");
        for (size_t i = 0; i < header.size(); ++i)
            EXPECT_TRUE(rows[i + 1].ends_with("\t" + header[i] + "\r")) << rows[i + 1];
        EXPECT_EQ(rows[header.size() + 1], "ImageFile\tDate\tTime\r");
        EXPECT_EQ(rows.back(), row + "\r");
    };
    CreateImageCaptureLogHeaderSemaphore();
    std::vector<Tovanix::String> left;
    TakeImageCaptureLogHeaderLines(left);
    WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=10\r\n");

    {
        SCOPED_TRACE("stopped after the first step filed its rows");
        const std::string logPath = (root / "Exp1.log").string();
        chain.logPath = logPath.c_str();
        workflow.Start();
        ASSERT_TRUE(theApp.m_bWorkflowRunning);
        EXPECT_EQ(workflow.m_strImageCaptureLogPath.Get().str(), logPath);
        fileFirstRow(logPath, "Exp1_0000.png");
        QueueImageCaptureLogHeaderLine("Operator=Ann");
        QueueImageCaptureLogHeaderLine("Sample=S12");
        workflow.Stop();

        EXPECT_FALSE(theApp.m_bWorkflowRunning);
        EXPECT_EQ(theApp.m_nWorkflowCaptureIndex, 0);
        EXPECT_FALSE(timer.period);
        EXPECT_TRUE(workflow.m_strImageCaptureLogPath.Get().IsEmpty());
        expectOneHeaderBlock(logPath, {"Operator=Ann", "Sample=S12"}, "Exp1_0000.png");
        EXPECT_EQ(TakeImageCaptureLogHeaderLines(left), 0) << "the queue was emptied";
    }

    {
        SCOPED_TRACE("stopped before any row reached the log");
        // The first step is still being filed (or fails): the lines wait for
        // the header block that its first row writes.
        const std::string logPath = (root / "Exp2.log").string();
        chain.logPath = logPath.c_str();
        workflow.Start();
        QueueImageCaptureLogHeaderLine("Operator=Bob");
        workflow.Stop();
        EXPECT_EQ(TakeImageCaptureLogHeaderLines(left), 0) << "nothing left for the next series";
        fileFirstRow(logPath, "Exp2_0000.png");
        expectOneHeaderBlock(logPath, {"Operator=Bob"}, "Exp2_0000.png");
    }

    {
        SCOPED_TRACE("stopped after the log's record was dropped while idle");
        // A slow series: the cached log drops the record between two steps,
        // so Stop's lines come to a new, empty record of a file that exists.
        const std::string logPath = (root / "Exp5.log").string();
        chain.logPath = logPath.c_str();
        workflow.Start();
        fileFirstRow(logPath, "Exp5_0000.png");
        Tovanix::String error;
        ASSERT_TRUE(CachedLogging::Release(logPath.c_str(), &error)) << error.c_str();
        QueueImageCaptureLogHeaderLine("Operator=Cy");
        workflow.Stop();
        expectOneHeaderBlock(logPath, {"Operator=Cy"}, "Exp5_0000.png");
    }

    {
        SCOPED_TRACE("the next series after one that ended by itself");
        // The finished series keeps its log until the next one starts; the
        // next one's Stop writes into its own log.
        WriteIni("[ExperimentSettings]\r\nImageCapturePeriod=1000\r\nImageCaptureCount=2\r\n");
        const std::string finished = (root / "Exp3.log").string();
        chain.logPath = finished.c_str();
        workflow.Start();
        fileFirstRow(finished, "Exp3_0000.png");
        workflow.OnTimer();
        ASSERT_FALSE(theApp.m_bWorkflowRunning) << "ended by itself";
        EXPECT_EQ(workflow.m_strImageCaptureLogPath.Get().str(), finished);
        const std::string next = (root / "Exp4.log").string();
        chain.logPath = next.c_str();
        workflow.Start();
        EXPECT_EQ(workflow.m_strImageCaptureLogPath.Get().str(), next);
        fileFirstRow(next, "Exp4_0000.png");
        QueueImageCaptureLogHeaderLine("Operator=Cy");
        workflow.Stop();
        std::ifstream again(finished, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Operator=Cy"), std::string::npos) << text;
        const std::vector<std::string> rows = lines(next);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_TRUE(rows[1].ends_with("\tOperator=Cy\r")) << rows[1];
    }

    {
        SCOPED_TRACE("an experiment that names no log");
        chain.logPath.Empty();
        workflow.Start();
        QueueImageCaptureLogHeaderLine("Operator=Di");
        workflow.Stop();
        EXPECT_EQ(TakeImageCaptureLogHeaderLines(left), 1) << "kept for the next series' log";
    }
}

}  // namespace
