/*
 * Ends the running program after a termination signal. It stops, in order, the workflow recording,
 * the tool windows' runs, the live preview, the script runs and the image analyses. It then closes
 * the main window. All waits share one deadline and keep the UI thread serving events.
 */
#include "program/ui/TerminationExit.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

#include "analysis/ImageAnalysisRun.h"
#include "app/FrameCommands.h"
#include "app/FrameHooks.h"
#include "app/VelloraApp.h"
#include "operator/ScriptRunsAtExit.h"
#include "program/ui/MainFrame.h"
#include "support/AppLogs.h"
#include "tools/ui/ToolWindow.h"

namespace {

// The runs being stopped may wait for calls onto this thread.
void ServeUserInterface() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

void StopRecording(CMainFrame& frame) {
    // This only acts while a workflow runs, so calling it twice is harmless.
    if (theApp.m_bWorkflowRunning) frame.OnCommand(cmd::StopExperimentWorkflow);
}

}  // namespace

void EndProgramOnTerminationSignal(CMainFrame& frame, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    LogErrAndInfo(__FILE__, __LINE__, "Termination signal: stopping what runs and ending the program");

    StopRecording(frame);
    ToolWindow::RequestStopAll();
    const FrameHooks hooks = GetFrameHooks();
    // The live-preview hook may be unset. Then the preview is treated as closed.
    if (hooks.livePreviewOpen && hooks.livePreviewOpen()) frame.OnCommand(cmd::CloseLivePreview);

    // This returns the time left until the deadline and never goes below zero. For example, 12 s
    // after a 10 s limit started it gives 0 ms, not -2000 ms.
    const auto left = [deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds(0));
    };
    EndScriptRunsForExit(ServeUserInterface, left());
    // A script may have started a recording before it saw its stop.
    StopRecording(frame);
    StopImageAnalysisRuns(ServeUserInterface, deadline);
    while (ToolWindow::AnyWorkerRunning() && Clock::now() < deadline) ServeUserInterface();
    if (ToolWindow::AnyWorkerRunning()) {
        LogErrAndInfo(__FILE__, __LINE__, "EndProgramOnTerminationSignal() - an analysis tool's run did not stop in time");
    }
    frame.CloseForTermination();
}
