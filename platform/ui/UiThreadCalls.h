#pragma once

// Calls carried onto the user-interface thread from any thread, run there by
// the event loop in the order they were posted. The function and everything
// it captures are handed over through a queue under a lock of our own, and
// the worker never enters Qt's event queue: the thread checker sees the
// hand-over (it does not see the locks inside Qt, and would report every
// captured value as racing).

#include <functional>

class QObject;

namespace platform {

// Runs `function` on the user-interface thread once the event loop gets to
// it; dropped (destroyed without running) when `context` is destroyed first.
// `context` lives on the user-interface thread.
void PostToUiThread(QObject* context, std::function<void()> function);

// Runs `function` on the user-interface thread and waits until it has run.
// False, without running it, when `context` was destroyed first. Called on
// the user-interface thread itself, it runs the function directly. An
// exception of the function is left to the function itself to catch.
bool RunOnUiThreadAndWait(QObject* context, const std::function<void()>& function);

}  // namespace platform
