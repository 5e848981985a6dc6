#pragma once

// The signals that would end the runner before its result.
//
// A termination signal (SIGTERM from a shutdown or `kill`, SIGHUP when the
// terminal goes away, SIGINT from Ctrl+C) is noted rather than obeyed at
// once, so that the runner ends as the program ends on one: the script run
// is stopped, a recording is stopped as the main window's Stop stops it, the
// result is printed and the logs are written. A signal that was ignored when
// the runner started (nohup) stays ignored.
//
// A write into a pipe whose reader has gone (the output piped into a program
// that ended early) fails instead of ending the process: output that cannot
// be written never ends a run or its recording. A program the runner starts
// gets these signals at their default again.

#include <csignal>

namespace runner {

class RunnerSignals {
public:
    // Installs the handlers; meant for the very start of the runner. One
    // instance at a time.
    RunnerSignals();
    // Puts back the handlers of before.
    ~RunnerSignals();

    RunnerSignals(const RunnerSignals&) = delete;
    RunnerSignals& operator=(const RunnerSignals&) = delete;

    // The first termination signal that came, 0 while none has.
    int Received() const;
    // How many termination signals have come so far.
    int Count() const;
};

// "SIGTERM", "SIGHUP" or "SIGINT".
const char* TerminationSignalName(int signal);

}  // namespace runner
