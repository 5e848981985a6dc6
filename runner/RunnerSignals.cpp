#include "runner/RunnerSignals.h"

namespace runner {
namespace {

constexpr int kTerminationSignals[3] = {SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t g_received = 0;
volatile sig_atomic_t g_count = 0;
// The handlers are installed.
volatile sig_atomic_t g_listening = 0;

struct sigaction g_previous[3] = {};
struct sigaction g_previousPipe = {};

void OnTerminationSignal(int signal)
{
    if (g_received == 0)
        g_received = signal;
    g_count = g_count + 1;
}

// Caught rather than ignored, so that a program started from here does not
// inherit an ignored SIGPIPE; the write that raised it fails with EPIPE.
void OnBrokenPipe(int)
{
}

}  // namespace

void ListenForTerminationSignals()
{
    if (g_listening)
        return;
    g_listening = 1;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t handled;
    sigemptyset(&handled);
    for (int i = 0; i < 3; ++i) {
        if (sigaction(kTerminationSignals[i], nullptr, &g_previous[i]) != 0)
            continue;
        // A signal ignored on purpose (a runner started with nohup) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN)
            continue;
        if (sigaction(kTerminationSignals[i], &action, nullptr) == 0)
            sigaddset(&handled, kTerminationSignals[i]);
    }
    struct sigaction pipeAction {};
    pipeAction.sa_handler = OnBrokenPipe;
    sigemptyset(&pipeAction.sa_mask);
    pipeAction.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &pipeAction, &g_previousPipe);
    // Before any thread is started, so that every thread takes them; one
    // that is pending is handled here.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

RunnerSignals::RunnerSignals()
{
    ListenForTerminationSignals();
}

RunnerSignals::~RunnerSignals()
{
    g_listening = 0;
    for (int i = 0; i < 3; ++i)
        sigaction(kTerminationSignals[i], &g_previous[i], nullptr);
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
}

int RunnerSignals::Received() const
{
    return g_received;
}

int RunnerSignals::Count() const
{
    return g_count;
}

const char* TerminationSignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "a termination signal";
    }
}

}  // namespace runner
