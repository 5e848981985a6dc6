#pragma once

// One application object for a whole Qt test process (on the offscreen
// platform the test main selects). Created on first use and kept to the end,
// since Qt allows only one per process.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace testsupport {

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "vellora_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Runs the user-interface thread's event loop until the condition holds (at
// most ten seconds, so a broken hand-over fails instead of hanging).
template <typename Condition>
bool ProcessEventsUntil(Condition condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

}  // namespace testsupport
