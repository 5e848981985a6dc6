#pragma once

// The capture side of the program for the headless script runner: the
// camera, the capture semaphore, the workflow thread and a main window's
// timed workflow without a window, so that scripts can record experiments.
//
// The runner has no user-interface thread: work for it runs on the calling
// thread, one piece at a time (RunOnUiThreadSerialised), and the workflow's
// timer ticks are serialised with it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ImageCaptureWorkflow.h"

namespace runner {

// What the workflow thread tells the runner as a recording goes on. Both are
// called on the workflow thread.
struct RecordingListener {
    // A series (or a single pass) handed over its first step: the
    // [ExperimentSettings] ImageCapturePeriod and ImageCaptureCount it runs
    // with; a period of 0 is one pass.
    std::function<void(long periodMs, long count)> started;
    // A step was filed: its capture index, the image files it filed (one per
    // active image type) and the time since its series started.
    std::function<void(int captureIndex, int files, std::chrono::milliseconds elapsed)> filed;
};

// Runs `function` as the user-interface thread would: never two at once.
void RunOnUiThreadSerialised(const std::function<void()>& function);

// Starts the camera named by [ExperimentSettings] CameraType, the capture
// semaphore, the workflow thread and the workflow. False, with the reason,
// when the camera cannot be opened.
bool StartCaptureChain(std::string& error, RecordingListener listener);

// Waits until the timed workflow has ended and its last step is filed (at
// most `timeoutMs`), then stops it as the main window's Stop does, so the
// capture log gets its header lines and reaches the disk. Once `stopNow`
// answers true the series is stopped at once, as Stop stops it, and only
// the step being filed is waited for. False on time-out.
bool FinishWorkflow(long timeoutMs, const std::function<bool()>& stopNow);

// Stops a series that runs, as the main window's Stop does.
void StopRecording();

// What became of the steps of each recording of the run (each series that
// handed over its first step), in order.
std::vector<WorkflowStepTally> RecordingTallies();

// The reason of each start of the workflow that was refused (the period
// check, an invalid period), in order.
std::vector<std::string> RefusedStarts();

// The captures that recordings stopped at the last image index (9999) did
// not take of their count (ImageCaptureCount), in all.
int CapturesNotTaken();

// Ends the workflow thread and closes the camera.
void StopCaptureChain();

}  // namespace runner
