#pragma once

#include <chrono>
#include <functional>

// The program's orderly exit: the script runs of the console and of the run
// screen are asked to stop, a run screen command that waits for the operator
// (without a time limit) is woken, and the runs are given `limit` to end,
// `whileWaiting` being called meanwhile (the caller's event loop: a run may
// wait for an answer from the user-interface thread). True when every run
// ended; false (and logged) when one was still going at the limit.
bool EndScriptRunsForExit(const std::function<void()>& whileWaiting,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
