#pragma once

// Termination signals as a request to close the main window. SIGTERM (a
// shutdown or `kill`), SIGHUP (the terminal went away) and SIGINT (Ctrl+C)
// would otherwise end the process at once, skipping the orderly exit that
// closing the window runs. The signal handler only writes the signal's number
// into a pipe; the user-interface thread reads it, closes the message boxes
// and dialogs that are open (as Cancel, or with the box's own default
// answer: a box that waits for a user must not hold a shutdown up) and then
// closes the window: as a user would (the window may still refuse), or in
// the program's own way of ending on a signal. Boxes that open while the
// close is pending are closed as they appear. A signal that was ignored when
// the program started (nohup) stays ignored. Should the process still run
// `exitLimit` after the first signal (a wait of its exit that never ends), it
// is ended with status 1 and a line on standard error, so a shutdown is never
// held up.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>

class QSocketNotifier;
class QWidget;

namespace platform {

class TerminationSignals : public QObject {
public:
    // Installs the handlers. Meant for the very start of the program, before
    // the application object exists: a signal that comes before the window
    // is kept and acted on once it is. One instance at a time.
    explicit TerminationSignals(std::chrono::milliseconds exitLimit = std::chrono::seconds(15));
    // Puts the handlers back that were installed before.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or a handler could not be set up.
    bool IsInstalled() const { return m_installed; }

    // Acts on signals from now on, in the event loop of the user-interface
    // thread (the application object must exist): before the window exists
    // a signal closes the boxes that start-up shows. CloseOnSignal starts it
    // too.
    void Watch();
    // Closes the window on each signal: with `close` when given (which must
    // end with the window closed; it runs once, however many signals come),
    // else as a user closes it.
    void CloseOnSignal(QWidget* window, std::function<void()> close = {});

    // Closes every open modal box or dialog: a message box with its Cancel
    // (escape) button or, lacking one, its default button; any other dialog
    // as rejected.
    static void CloseModalWindows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSignal();
    void CloseWindowWhenIdle();
    void StartExitLimit();

    QPointer<QSocketNotifier> m_notifier;
    QPointer<QWidget> m_window;
    std::function<void()> m_close;
    bool m_closing = false;
    bool m_closeRan = false;
    bool m_closePending = false;
    std::chrono::milliseconds m_exitLimit;
    std::thread m_exitLimitThread;
    std::mutex m_exitLimitMutex;
    std::condition_variable m_exitLimitCancelled;
    bool m_exitLimitCancel = false;
    int m_pipe[2] = {-1, -1};
    struct sigaction m_previous[3] = {};
    bool m_installed = false;
};

}  // namespace platform
