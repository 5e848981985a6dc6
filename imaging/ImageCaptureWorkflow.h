#pragma once

#include <vector>

// The timed experiment workflow's capture side. The main window owns the
// timing: it writes the capture index of the next step, then sets
// g_WorkflowEvent; the workflow thread (ImageCaptureWorkflowThreadProc) wakes,
// runs RunImageCaptureWorkflowStep for that index and goes back to waiting.
// A step captures every active image type in the order 1..4 and files each
// frame into its series' experiment (the one current as the series started,
// whatever is created meanwhile); the frames of one step are written in
// parallel while the next type is captured, and their log rows follow in
// type order.
//
// CaptureActiveImages is the one-shot capture of the active image types that
// the single-capture command, the background capture and scripts use.
//
// Errors: false with the first failure's message in `error`; the workflow
// thread logs a failed step twice and shows it in a message box through the
// user-interface bridge.

#include <cstdint>

#include <opencv2/core.hpp>

#include "app/ExperimentWorkflow.h"
#include "platform/CString.h"

// Per-image time the period must leave on top of the exposures.
constexpr int kMinimumSaveTimePerImageMs = 350;

// Index -1 only checks [ExperimentSettings] ImageCapturePeriod against the
// exposures of the active types; any other index captures and files into
// the experiment the settings name (type 3 only while
// theApp.m_bWorkflowRunning is set; a handed-over step takes it always).
// At index 1 an empty logPathOut receives the capture log's path.
// A step that begins a recording (index 0, a new g_WorkflowSeries) in an
// experiment that holds frames already files its frames after the highest
// index there, one index left out; the later steps follow on from it.
bool RunImageCaptureWorkflowStep(int captureIndex, CString& error, CString* logPathOut);

// typeName: only the image type of that name (any activity); null: every
// active type. images: each captured type index t gets images[t] = a new
// matrix that the caller owns (other slots stay as they were), instead of
// the frame being filed as a manual capture.
bool CaptureActiveImages(CString& error, const char* typeName, cv::Mat* images[4]);

// What the main window's series asks of the capture side before it starts:
// the disk-space check of the data folder, the step with index -1, and
// whether the indexes the recording takes (IndexesOfNewSeries after the
// highest index on disk) stay within four digits. The
// program's start-up installs it (SetWorkflowCaptureChain), as does the
// headless runner.
WorkflowCaptureChain& ImageCaptureWorkflowChain();

// One wake-up of the workflow thread: waits for g_WorkflowEvent, runs the
// step of the handed-over g_WorkflowCaptureIndex with every active image
// type, into the experiment the main window's series fixed at its start
// (the current one for a step handed over outside a series), gives the
// capture log's path of index 1 to the main window's series and reports a
// failed step. False when there is no event.
bool ServeWorkflowHandOver();

// What became of the steps of the current series, as the workflow thread
// served them: filed, failed (the step's error is logged), and skipped: a
// step handed over while the one before was still being filed is replaced
// by the next hand-over and never runs. A hand-over of index 0, or the
// first step served of another series, starts a new tally. `notFiled` lists
// the indices of the failed and skipped steps.
struct WorkflowStepTally {
    uint32_t series = 0;  // the g_WorkflowSeries whose steps these are
    int filed = 0;
    int failed = 0;
    int skipped = 0;
    std::vector<int> notFiled;
};
WorkflowStepTally GetWorkflowStepTally();

// The workflow thread's procedure: serves hand-overs for the life of the
// process (returns at once when start-up made no workflow event).
void ImageCaptureWorkflowThreadProc();

// Starts the workflow thread once; false when start-up made no workflow
// event. Stop ends it after the step it runs (before the process tears down
// what it waits on); a step handed over meanwhile is not run.
bool StartImageCaptureWorkflowThread();
void StopImageCaptureWorkflowThread();
