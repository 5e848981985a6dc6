#include "runner/RunnerWorkflow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

#include "app/ExperimentWorkflow.h"
#include "app/ImageCaptureLogHeader.h"
#include "app/VelloraApp.h"
#include "app/Camera.h"
#include "devices/CameraFactory.h"
#include "imaging/ImageCaptureWorkflow.h"
#include "imaging/ImageFiling.h"
#include "platform/Sync.h"
#include "support/Profile.h"

namespace runner {
namespace {

std::recursive_mutex g_uiMutex;

// Timer 1000 of a window, on a thread of its own: ticks every period until
// killed; a tick runs serialised with the other user-interface work, and a
// tick that a kill or a new period overtook is dropped.
class ThreadTimer : public WorkflowTimer {
public:
    explicit ThreadTimer(std::function<void()> tick) : m_tick(std::move(tick)), m_thread([this] { Loop(); }) {}
    ~ThreadTimer() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void SetTimer(uint32_t periodMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_period = std::chrono::milliseconds(periodMs);
        m_due = std::chrono::steady_clock::now() + m_period;
        m_active = true;
        ++m_generation;
        m_changed.notify_all();
    }
    void KillTimer() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active = false;
        ++m_generation;
        m_changed.notify_all();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (!m_active) {
                m_changed.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < m_due) {
                m_changed.wait_until(lock, m_due);
                continue;
            }
            const uint64_t generation = m_generation;
            // Like a window's timer, a late tick does not make up for lost ones.
            m_due = std::chrono::steady_clock::now() + m_period;
            lock.unlock();
            {
                std::lock_guard<std::recursive_mutex> ui(g_uiMutex);
                if (Current(generation))
                    m_tick();
            }
            lock.lock();
        }
    }
    bool Current(uint64_t generation)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_active && generation == m_generation;
    }

    std::function<void()> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_active = false;
    uint64_t m_generation = 0;
    std::chrono::milliseconds m_period{0};
    std::chrono::steady_clock::time_point m_due;
    std::thread m_thread;  // last: starts when everything else is set
};

std::unique_ptr<ExperimentWorkflow> g_workflow;
std::unique_ptr<ThreadTimer> g_timer;
std::thread g_workflowThread;
std::atomic<bool> g_stopping{false};
// A hand-over has been taken and its step is not filed yet.
std::atomic<bool> g_stepInFlight{false};
RecordingListener g_listener;
// The tally of each recording so far; the last one's grows as it files.
std::mutex g_recordingsMutex;
std::vector<WorkflowStepTally> g_recordings;

// Keeps the tally after a served step: the current recording's, or that of
// a new one when the step began another series.
void KeepTally(const WorkflowStepTally& tally)
{
    std::lock_guard<std::mutex> lock(g_recordingsMutex);
    if (g_recordings.empty() || g_recordings.back().series != tally.series)
        g_recordings.push_back(tally);
    else
        g_recordings.back() = tally;
}

std::string ReadSetting(const char* key)
{
    char buffer[256] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", key, "", buffer, sizeof buffer, g_IniPath);
    return buffer;
}

long ReadNumber(const char* key, long fallback)
{
    char* end = nullptr;
    const std::string text = ReadSetting(key);
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : value;
}

// A filed step files every active image type.
int ActiveImageTypes()
{
    int active = 0;
    for (const char* key : {"IsActive1", "IsActive2", "IsActive3", "IsActive4"})
        active += strcasecmp(ReadSetting(key).c_str(), "TRUE") == 0 ? 1 : 0;
    return active;
}

void WorkflowThread()
{
    auto seriesStart = std::chrono::steady_clock::now();
    int startsSeen = 0;
    for (;;) {
        g_WorkflowEvent->Wait(platform::kInfinite);
        if (g_stopping)
            return;
        // Set while the event is still up, so the runner never sees a moment
        // with neither a hand-over nor a step.
        g_stepInFlight = true;
        const int starts = g_workflow->Starts().handedOver;
        if (starts != startsSeen) {
            startsSeen = starts;
            seriesStart = std::chrono::steady_clock::now();
            const long period = g_WorkflowStartTime.load() ? ReadNumber("ImageCapturePeriod", 0) : 0;
            if (g_listener.started)
                g_listener.started(period, period == 0 ? 1 : ReadNumber("ImageCaptureCount", 1));
        }
        // The index is written before the event is set; the step serves it
        // unless a later hand-over overtakes it, which the tally then counts
        // as skipped.
        const int captureIndex = g_WorkflowCaptureIndex.load();
        const int files = ActiveImageTypes();
        // Only this thread serves steps, so the tally read before is the
        // one this step adds to, unless the step began a new series.
        const WorkflowStepTally before = GetWorkflowStepTally();
        ServeWorkflowHandOver();
        const WorkflowStepTally tally = GetWorkflowStepTally();
        KeepTally(tally);
        const bool filed = tally.series == before.series ? tally.filed > before.filed : tally.filed > 0;
        if (filed && g_listener.filed)
            g_listener.filed(captureIndex, files,
                             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   seriesStart));
        g_stepInFlight = false;
    }
}

}  // namespace

void RunOnUiThreadSerialised(const std::function<void()>& function)
{
    std::lock_guard<std::recursive_mutex> lock(g_uiMutex);
    function();
}

bool StartCaptureChain(std::string& error, RecordingListener listener)
{
    g_listener = std::move(listener);
    theApp.m_pCamera.Reset(CreateCameraForType(ReadSetting("CameraType").c_str()));
    const std::shared_ptr<Camera> camera = theApp.m_pCamera.Get();
    CString cameraError;
    if (!camera || !camera->Initialize(&cameraError, false)) {
        error = "The camera did not open: " + cameraError.str();
        return false;
    }
    if (!g_CaptureSemaphore)
        g_CaptureSemaphore = std::make_unique<platform::Semaphore>(1, 1);
    CreateImageCaptureLogHeaderSemaphore();
    g_WorkflowEvent = std::make_unique<platform::Event>(true, false);

    g_timer = std::make_unique<ThreadTimer>([] {
        if (g_workflow)
            g_workflow->OnTimer();
    });
    g_workflow = std::make_unique<ExperimentWorkflow>(*g_timer);
    // The step gives the log path of capture index 1 to this workflow, for
    // its Stop, as it does to the main window's.
    SetMainWindowWorkflow(g_workflow.get());
    SetWorkflowCaptureChain(&ImageCaptureWorkflowChain());
    g_stopping = false;
    g_workflowThread = std::thread(WorkflowThread);
    return true;
}

bool FinishWorkflow(long timeoutMs, const std::function<bool()>& stopNow)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stopNow && stopNow())
            StopRecording();
        const bool idle = !theApp.m_bWorkflowRunning && !g_WorkflowEvent->IsSet() && !g_stepInFlight;
        if (idle)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopExperimentWorkflow();
    return true;
}

void StopRecording()
{
    if (theApp.m_bWorkflowRunning)
        StopExperimentWorkflow();
}

std::vector<WorkflowStepTally> RecordingTallies()
{
    std::lock_guard<std::mutex> lock(g_recordingsMutex);
    return g_recordings;
}

std::vector<std::string> RefusedStarts()
{
    return g_workflow ? g_workflow->Starts().refusals : std::vector<std::string>{};
}

int CapturesNotTaken()
{
    return g_workflow ? g_workflow->Starts().capturesNotTaken : 0;
}

void StopCaptureChain()
{
    if (g_workflowThread.joinable()) {
        g_stopping = true;
        g_WorkflowEvent->Set();
        g_workflowThread.join();
    }
    SetMainWindowWorkflow(nullptr);
    SetWorkflowCaptureChain(nullptr);
    g_timer.reset();
    g_workflow.reset();
    g_listener = RecordingListener{};
    theApp.m_pCamera.Reset();
}

}  // namespace runner
