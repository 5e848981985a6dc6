#pragma once

// The timed experiment workflow as the main window runs it: Start checks the
// disk space, the settings and the room left for the images' indexes, and
// hands capture index 0 to the workflow
// thread, the window's timer 1000 hands on the next index every period until
// [ExperimentSettings] ImageCaptureCount, and Stop ends the series and
// writes the run's capture-log header lines.
//
// The state lives in theApp (m_bWorkflowRunning, m_nWorkflowCaptureIndex =
// the index handed out last, m_WorkflowStartTime). Everything here runs on
// the user-interface thread; StartExperimentWorkflow and
// StopExperimentWorkflow may be called from any thread and wait while the
// user-interface thread runs them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Time.h"

// Hand-over to the workflow thread: both are written before g_WorkflowEvent
// is set. A start time of null with index 0 asks for one pass: one image of
// every active image type, captured and filed once.
extern std::atomic<int32_t> g_WorkflowCaptureIndex;
extern std::atomic<SYSTEMTIME*> g_WorkflowStartTime;
// The number of the series the hand-overs belong to: Start counts up before
// it hands over index 0 (0 before the first series). A step tells by it
// whether it begins a new recording and which header block its rows go under.
extern std::atomic<uint32_t> g_WorkflowSeries;

// True while a recording may still file a step: a series runs, a step is
// handed over and not taken yet, or the workflow thread is filing one
// (RecordingStepMark). An experiment that fails to be created meanwhile
// leaves the recording's experiment current until the recording has ended;
// the next recording's start finds none current, even while the last step
// is still being filed.
bool IsRecordingFiling();

// The experiment a recording files into, as the settings named it when the
// recording started: every step goes there with its rows, whatever
// experiment is created while the recording runs.
struct RecordingExperiment {
    std::string directory;        // [ExperimentSettings] ExperimentDirectory
    std::string imageNamePrefix;  // [ExperimentSettings] ExperimentImageNamePrefix
    std::string captureLogPath;   // <directory>/<ExperimentFullName>.log
};

// Marks, for its lifetime, a step that the workflow thread has taken: made
// before the thread clears the hand-over, so no moment in between looks idle.
class RecordingStepMark {
public:
    RecordingStepMark();
    ~RecordingStepMark();
    RecordingStepMark(const RecordingStepMark&) = delete;
    RecordingStepMark& operator=(const RecordingStepMark&) = delete;
};

// What the main window needs of the capture chain (the capture side lies in
// a higher layer, which installs it). Without one, Start refuses with a
// message.
class WorkflowCaptureChain {
public:
    virtual ~WorkflowCaptureChain() = default;
    // False, with the question to ask, when the disk is short of space.
    virtual bool CheckDiskSpaceForImageCapture(CString& error) = 0;
    // The capture step with index -1: only checks the period against the
    // exposures; captures nothing.
    virtual bool CheckCapturePeriod(SYSTEMTIME* startTime, CString& error) = 0;
    // False, with the reason, when a recording of `steps` steps started now
    // in `experiment` would need an image index above the highest that an
    // image name holds. `lastCaptureIndex` receives the highest capture index
    // such a recording can file, however far a script raises its count later.
    virtual bool CheckSeriesIndexes(const RecordingExperiment& experiment, int32_t steps, int32_t& lastCaptureIndex,
                                    CString& error) = 0;
    // False, with the reason for the user, when the settings name no
    // current experiment to file into; else `experiment` receives it, its
    // keys read whole (never half of a creation running beside). The series
    // started now files all its steps there. A creation that failed beside
    // the series before leaves none current, however long that series'
    // last step takes to be filed.
    virtual bool CheckCurrentExperiment(RecordingExperiment& experiment, CString& reason) = 0;
    // The series hands out no more steps: it ended, was stopped, or was
    // refused at its start. What waits for the recording to end happens once
    // its last step is filed.
    virtual void SeriesStopped() = 0;
};
void SetWorkflowCaptureChain(WorkflowCaptureChain* chain);  // not owned; null removes it
WorkflowCaptureChain* GetWorkflowCaptureChain();            // null while none

// The main window's timer 1000.
class WorkflowTimer {
public:
    virtual ~WorkflowTimer() = default;
    virtual void SetTimer(uint32_t periodMs) = 0;
    virtual void KillTimer() = 0;
};

// Path of the series' capture log: Start sets it from the experiment the
// series files into, as it hands over the first step (it replaces the log of
// a series that ended by itself); the workflow thread sets it again when it
// files capture index 1; Stop writes the queued header lines into that log
// and empties it.
class CaptureLogPath {
public:
    CString Get() const;
    void Set(const CString& path);
    CString Take();

private:
    mutable std::mutex m_mutex;
    CString m_path;
};

// How the starts of a workflow ended. A refused start hands nothing over and
// tells only the operator why, so a caller without a window (the headless
// runner) reads it here.
struct WorkflowStarts {
    int handedOver = 0;                 // starts that handed over their first step
    std::vector<std::string> refusals;  // the reason of each refused start, in order
    // Captures that recordings stopped at the last image index, or at a
    // count they could not read, did not take of their count
    // (ImageCaptureCount), in all.
    int capturesNotTaken = 0;
};

// The series a workflow handed over last (its g_WorkflowSeries; 0 before the
// first) and the experiment its steps file into, fixed by Start.
struct HandedOverSeries {
    uint32_t series = 0;
    RecordingExperiment experiment;
};

class ExperimentWorkflow {
public:
    explicit ExperimentWorkflow(WorkflowTimer& timer);

    void Start();
    WorkflowStarts Starts() const;
    // Read together, so a step never pairs one series with the experiment
    // of another.
    HandedOverSeries HandedOver() const;
    // A tick of timer 1000.
    void OnTimer();
    void Stop();
    // While the series runs: one tick at once, then timer 1000 again with
    // the new period (a changed ImageCapturePeriod takes effect now).
    void RestartTimer(uint32_t periodMs);

    CaptureLogPath m_strImageCaptureLogPath;

private:
    void MarkStopped();
    void Hand(int32_t captureIndex, SYSTEMTIME* startTime);
    void HandFirst(SYSTEMTIME* startTime, const RecordingExperiment& experiment);  // counted as a start
    void Refused(const CString& reason);

    // The series' count was raised past the last index its images can take:
    // it ends there, and says so once.
    void StopAtLastIndex(int32_t captures, int32_t count);
    // A tick could not read the count (the settings file cannot be read: a
    // named pipe came to stand in its place, say): the series ends there,
    // says why once, and counts the rest of the count it read last as not
    // taken.
    void StopAtUnreadableCount(int32_t captures);

    WorkflowTimer& m_timer;
    int32_t m_lastCaptureIndex = INT32_MAX;  // of the running series
    int32_t m_countRead = 1;                 // the running series' ImageCaptureCount as read last
    mutable std::mutex m_startsMutex;
    WorkflowStarts m_starts;
    mutable std::mutex m_handedOverMutex;
    HandedOverSeries m_handedOver;
};

// The main window's workflow, installed by the main window (null while none).
void SetMainWindowWorkflow(ExperimentWorkflow* workflow);
ExperimentWorkflow* GetMainWindowWorkflow();
// The capture-log path holder of the main window's workflow, null while none.
CaptureLogPath* GetMainWindowCaptureLogPath();
// The workflow operations for every caller, on the user-interface thread; the
// caller waits. Without a main window they do nothing.
void StartExperimentWorkflow();
void StopExperimentWorkflow();
// RestartTimer of the main window's workflow, on the user-interface thread.
void RestartExperimentWorkflowTimer(uint32_t periodMs);
