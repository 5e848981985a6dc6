#pragma once

// What a termination signal (a shutdown, a closed terminal, Ctrl+C) does to
// the running program. Nobody can answer a question then, so the main
// window's refusal to close while work runs does not apply: the work is
// stopped the way the user would stop it and the window closes, so the
// program's orderly exit runs (cached logs written, LEDs off). A recording
// ends as its Stop command ends it (its queued header lines go into its
// capture log), the script runs of both interpreters and the analyses (the
// batch runs that scripts started and the tool windows' runs) are asked to
// stop and waited for, and the live view is closed.
//
// Every wait ends at `limit`; what still runs then is logged and left to the
// exit, whose own limit ends the process (platform/ui/TerminationSignals.h).

#include <chrono>

class CMainFrame;

void EndProgramOnTerminationSignal(CMainFrame& frame,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
