#include "app/ExperimentWorkflow.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "app/ImageCaptureLogHeader.h"
#include "app/VelloraApp.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/CachedLog.h"
#include "support/Profile.h"
#include "support/ProfileFiles.h"

std::atomic<int32_t> g_WorkflowCaptureIndex{0};
std::atomic<SYSTEMTIME*> g_WorkflowStartTime{nullptr};
std::atomic<uint32_t> g_WorkflowSeries{0};

namespace {

constexpr int32_t kMaxCapturePeriodMs = 3600000;

std::mutex g_hooksMutex;
WorkflowCaptureChain* g_captureChain = nullptr;
std::atomic<int> g_stepsBeingFiled{0};
std::atomic<ExperimentWorkflow*> g_mainWindowWorkflow{nullptr};

// A "%d" setting of [ExperimentSettings] (31 characters); `fallback` when it
// does not parse. Numbers beyond 32 bits are held at the nearest limit.
// `read` tells whether the value could be read at all (false when the
// settings file cannot be read, or the value is too long).
int32_t ReadIntSetting(const char* key, int32_t fallback, bool* read = nullptr) {
    char text[32] = {};
    const bool found = Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "", text, sizeof text, g_IniPath);
    if (read) *read = found;
    long long value = 0;
    if (std::sscanf(text, "%lld", &value) != 1) return fallback;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void ShowAndLog(const CString& text) {
    LogErrAndInfo(__FILE__, __LINE__, text);
    platform::ShowMessageBox(text.GetString());
}

}  // namespace

RecordingStepMark::RecordingStepMark() { ++g_stepsBeingFiled; }

RecordingStepMark::~RecordingStepMark() { --g_stepsBeingFiled; }

bool IsRecordingFiling() {
    return theApp.m_bWorkflowRunning || (g_WorkflowEvent && g_WorkflowEvent->IsSet()) || g_stepsBeingFiled > 0;
}

void SetWorkflowCaptureChain(WorkflowCaptureChain* chain) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_captureChain = chain;
}

WorkflowCaptureChain* GetWorkflowCaptureChain() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_captureChain;
}

CString CaptureLogPath::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

void CaptureLogPath::Set(const CString& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
}

CString CaptureLogPath::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CString path = m_path;
    m_path.Empty();
    return path;
}

ExperimentWorkflow::ExperimentWorkflow(WorkflowTimer& timer) : m_timer(timer) {}

void ExperimentWorkflow::MarkStopped() {
    theApp.m_nWorkflowCaptureIndex = 0;
    theApp.m_bWorkflowRunning = false;
    GetLocalTime(&theApp.m_WorkflowStartTime);
    if (WorkflowCaptureChain* chain = GetWorkflowCaptureChain()) chain->SeriesStopped();
}

void ExperimentWorkflow::Hand(int32_t captureIndex, SYSTEMTIME* startTime) {
    g_WorkflowCaptureIndex = captureIndex;
    g_WorkflowStartTime = startTime;
    if (g_WorkflowEvent) g_WorkflowEvent->Set();
}

WorkflowStarts ExperimentWorkflow::Starts() const {
    std::lock_guard<std::mutex> lock(m_startsMutex);
    return m_starts;
}

HandedOverSeries ExperimentWorkflow::HandedOver() const {
    std::lock_guard<std::mutex> lock(m_handedOverMutex);
    return m_handedOver;
}

void ExperimentWorkflow::HandFirst(SYSTEMTIME* startTime, const RecordingExperiment& experiment) {
    {
        std::lock_guard<std::mutex> lock(m_startsMutex);
        ++m_starts.handedOver;
    }
    {
        std::lock_guard<std::mutex> lock(m_handedOverMutex);
        m_handedOver.series = ++g_WorkflowSeries;
        m_handedOver.experiment = experiment;
    }
    Hand(0, startTime);
}

void ExperimentWorkflow::Refused(const CString& reason) {
    std::lock_guard<std::mutex> lock(m_startsMutex);
    m_starts.refusals.push_back(reason.str());
}

void ExperimentWorkflow::Start() {
    m_timer.KillTimer();

    // Without the capture side the series could check neither the disk nor
    // the period: refuse rather than start unchecked.
    WorkflowCaptureChain* chain = GetWorkflowCaptureChain();
    if (!chain) {
        const CString reason = "ExperimentWorkflow::Start() - the image capture chain is not installed.";
        ShowAndLog(reason);
        Refused(reason);
        return;
    }

    // Without a current experiment every step would fail, or file its
    // images wherever the program was started. The one current now receives
    // every step, whatever is created while the series runs.
    RecordingExperiment experiment;
    CString noExperiment;
    if (!chain->CheckCurrentExperiment(experiment, noExperiment)) {
        ShowAndLog(noExperiment);
        Refused(noExperiment);
        return;
    }

    CString diskError;
    if (!chain->CheckDiskSpaceForImageCapture(diskError) &&
        platform::ShowMessageBox(diskError.GetString(), "Vellora", platform::MB_YESNO) == platform::IDNO) {
        Refused(diskError);
        return;
    }

    // A series that ended by itself keeps its capture log's path until now:
    // that log is finished, and this series' Stop must not write into it.
    // Released as Stop ends a series: the next rows filed into it come
    // under a header block of their own.
    const CString previousLog = m_strImageCaptureLogPath.Take();
    if (!previousLog.IsEmpty()) {
        Tovanix::String ignored;
        CachedLogging::Release(previousLog, &ignored);
        EndCaptureLogSeries(previousLog.str(), g_WorkflowSeries);
    }

    theApp.m_nWorkflowCaptureIndex = 0;
    theApp.m_bWorkflowRunning = true;
    GetLocalTime(&theApp.m_WorkflowStartTime);

    const int32_t period = ReadIntSetting("ImageCapturePeriod", 0);
    const int32_t count = ReadIntSetting("ImageCaptureCount", 1);
    m_countRead = count;

    if (period < 0 || period > kMaxCapturePeriodMs) {
        CString text;
        text.Format("[ExperimentSettings] invalid ImageCapturePeriod=%" PRId32
                    " : must be an integer between 0 and 3600000",
                    period);
        ShowAndLog(text);
        Refused(text);
        MarkStopped();
        return;
    }

    // A series image's name holds its index in four digits: a recording
    // that would need a higher index files nothing.
    const int32_t steps = period == 0 ? 1 : std::max<int32_t>(count, 1);
    CString indexError;
    m_lastCaptureIndex = INT32_MAX;
    if (!chain->CheckSeriesIndexes(experiment, steps, m_lastCaptureIndex, indexError)) {
        ShowAndLog(indexError);
        Refused(indexError);
        MarkStopped();
        return;
    }

    if (period == 0) {
        // One pass: every active image type once, with no start time.
        m_strImageCaptureLogPath.Set(experiment.captureLogPath.c_str());
        HandFirst(nullptr, experiment);
        MarkStopped();
        return;
    }

    m_timer.SetTimer(static_cast<uint32_t>(period));
    CString periodError;
    if (!chain->CheckCapturePeriod(&theApp.m_WorkflowStartTime, periodError)) {
        MarkStopped();
        m_timer.KillTimer();
        if (!periodError.IsEmpty()) ShowAndLog(periodError);
        Refused(periodError.IsEmpty() ? CString("the capture period check failed") : periodError);
        return;
    }
    // Stop writes the header lines into this series' log, whether or not a
    // step has filed a row by then.
    m_strImageCaptureLogPath.Set(experiment.captureLogPath.c_str());
    HandFirst(&theApp.m_WorkflowStartTime, experiment);
    if (count <= 1) {
        MarkStopped();
        m_timer.KillTimer();
    }
}

void ExperimentWorkflow::OnTimer() {
    if (!theApp.m_bWorkflowRunning) {
        theApp.m_nWorkflowCaptureIndex = 0;
        GetLocalTime(&theApp.m_WorkflowStartTime);
        m_timer.KillTimer();
        return;
    }
    // The count is read at every tick, so a script may change it mid-run.
    bool countRead = false;
    const int32_t count = ReadIntSetting("ImageCaptureCount", 1, &countRead);
    const int64_t handedOut = theApp.m_nWorkflowCaptureIndex;
    if (!countRead && theApp.m_bWorkflowRunning) {
        StopAtUnreadableCount(static_cast<int32_t>(handedOut + 1));
        return;
    }
    m_countRead = count;
    if (handedOut + 1 >= count || !theApp.m_bWorkflowRunning) {
        MarkStopped();
        m_timer.KillTimer();
        return;
    }
    if (handedOut + 1 > m_lastCaptureIndex) {
        StopAtLastIndex(static_cast<int32_t>(handedOut + 1), count);
        return;
    }
    const int32_t next = static_cast<int32_t>(handedOut + 1);
    theApp.m_nWorkflowCaptureIndex = next;
    Hand(next, &theApp.m_WorkflowStartTime);
    if (int64_t{next} >= int64_t{count} - 1 || !theApp.m_bWorkflowRunning) {
        MarkStopped();
        m_timer.KillTimer();
    } else if (next >= m_lastCaptureIndex) {
        StopAtLastIndex(next + 1, count);
    }
}

void ExperimentWorkflow::StopAtLastIndex(int32_t captures, int32_t count) {
    MarkStopped();
    m_timer.KillTimer();
    {
        std::lock_guard<std::mutex> lock(m_startsMutex);
        m_starts.capturesNotTaken += std::max<int32_t>(count - captures, 0);
    }
    CString text;
    text.Format("The recording stopped after %" PRId32 " of its %" PRId32 " captures (ImageCaptureCount): a further "
                "capture would number its images above the highest index an image name holds. Record into a new "
                "experiment to take more captures.",
                captures, count);
    ShowAndLog(text);
}

void ExperimentWorkflow::StopAtUnreadableCount(int32_t captures) {
    MarkStopped();
    m_timer.KillTimer();
    {
        std::lock_guard<std::mutex> lock(m_startsMutex);
        m_starts.capturesNotTaken += std::max<int32_t>(m_countRead - captures, 0);
    }
    const std::string settings = Tovanix::ProfileFiles::ResolvePath(g_IniPath);
    const std::string kind = platform::NonRegularFileKind(settings);
    CString text;
    text.Format("The recording stopped after %" PRId32 " of its %" PRId32 " captures: its count "
                "([ExperimentSettings] ImageCaptureCount) cannot be read from the settings file %s%s.",
                captures, m_countRead, settings.c_str(), kind.empty() ? "" : (": it is " + kind).c_str());
    ShowAndLog(text);
}

void ExperimentWorkflow::Stop() {
    m_timer.KillTimer();
    MarkStopped();

    // Without a capture log (no series started since the last Stop, or its
    // experiment names none) the header lines stay queued for the next
    // series' log instead of going to a nameless one.
    const CString logPath = m_strImageCaptureLogPath.Get();
    if (logPath.IsEmpty()) return;
    std::vector<Tovanix::String> lines;
    TakeImageCaptureLogHeaderLines(lines);
    const auto report = [&logPath](const Tovanix::String& error) {
        LogErrAndInfo(__FILE__, __LINE__,
                      CString::Formatted("ExperimentWorkflow::Stop() - header lines of %s: %s", logPath.GetString(),
                                         error.c_str()));
    };
    Tovanix::String error;
    const uint32_t series = g_WorkflowSeries;
    if (!lines.empty() && _CachedLog_semaphore && _CachedLog_semaphore->Wait(kCachedLogWaitMs)) {
        CachedLog* log = GetCachedLogObj(logPath);
        if (CaptureLogNeedsHeaderBlock(logPath.str(), series)) {
            // The series has filed no row under a block of its own yet: the
            // lines wait for the block its first row writes, below what the
            // file holds.
            if (ReadyCaptureLogForHeaderBlock(*log, &error) >= 0) log->headerInsertPos = -1;
        } else {
            // A record made anew for a log already on disk (dropped while
            // idle in a slow series) learns where the file's header lines
            // go, so the lines are not kept back for a header that no row
            // will write again.
            MarkHeaderPositionFromDisk(*log);
        }
        _CachedLog_semaphore->Release();
    }
    for (const Tovanix::String& line : lines) {
        if (!AddAHeaderLine(logPath, line.c_str(), &error)) report(error);
    }
    // Saved, not released: a step still being filed adds its rows to the
    // same log record, under the header block it already has. Lines given to
    // a log that no row has reached yet wait in its record and go in under
    // the header block that the first row writes. Rows filed after this
    // series, by the next one or a manual capture, get a block of their own.
    if (!CachedLogging::SaveNow(logPath, &error)) report(error);
    EndCaptureLogSeries(logPath.str(), series);
    m_strImageCaptureLogPath.Take();
}

void ExperimentWorkflow::RestartTimer(uint32_t periodMs) {
    if (!theApp.m_bWorkflowRunning) return;
    m_timer.KillTimer();
    OnTimer();
    m_timer.SetTimer(periodMs);
}

void SetMainWindowWorkflow(ExperimentWorkflow* workflow) { g_mainWindowWorkflow = workflow; }

ExperimentWorkflow* GetMainWindowWorkflow() { return g_mainWindowWorkflow.load(); }

CaptureLogPath* GetMainWindowCaptureLogPath() {
    ExperimentWorkflow* workflow = g_mainWindowWorkflow.load();
    return workflow ? &workflow->m_strImageCaptureLogPath : nullptr;
}

void StartExperimentWorkflow() {
    platform::RunOnUiThread([] {
        if (ExperimentWorkflow* workflow = g_mainWindowWorkflow.load()) workflow->Start();
    });
}

void StopExperimentWorkflow() {
    platform::RunOnUiThread([] {
        if (ExperimentWorkflow* workflow = g_mainWindowWorkflow.load()) workflow->Stop();
    });
}

void RestartExperimentWorkflowTimer(uint32_t periodMs) {
    platform::RunOnUiThread([periodMs] {
        if (ExperimentWorkflow* workflow = g_mainWindowWorkflow.load()) workflow->RestartTimer(periodMs);
    });
}
