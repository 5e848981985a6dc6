#pragma once

// The signals that would end the runner before its result.
//
// A termination signal (SIGTERM from a shutdown or `kill`, SIGHUP when the
// terminal goes away, SIGINT from Ctrl+C) is noted rather than obeyed at
// once, so that the runner ends as the program ends on one: the script run
// is stopped, a recording is stopped as the main window's Stop stops it, the
// result is printed and the logs are written. A signal that was ignored when
// the runner started (nohup) stays ignored; one that was blocked is taken.
//
// A write into a pipe whose reader has gone (the output piped into a program
// that ended early) fails instead of ending the process: output that cannot
// be written never ends a run or its recording. A program the runner starts
// gets these signals at their default again.

#include <csignal>

namespace runner {

// Installs the handlers, then unblocks the termination signals it handles:
// a signal sent while the runner was started with it blocked (a supervisor
// that blocks it until the runner listens) is noted as it is unblocked.
// Meant for the first moment of the runner, before any library is
// initialised; a second call does nothing.
void ListenForTerminationSignals();

class RunnerSignals {
public:
    // Listens (ListenForTerminationSignals) unless the runner already does;
    // a signal noted before counts. One instance at a time.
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
