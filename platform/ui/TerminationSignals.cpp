#include "platform/ui/TerminationSignals.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

// The write end of the pipe, for the handler (which may touch nothing else).
volatile sig_atomic_t g_writeEnd = -1;

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a request: dropping this one loses nothing.
        [[maybe_unused]] ssize_t written = write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::chrono::milliseconds exitLimit) : m_exitLimit(exitLimit) {
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    g_writeEnd = m_pipe[1];

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (int i = 0; i < 3; ++i) {
        if (sigaction(kSignals[i], nullptr, &m_previous[i]) != 0) {
            m_installed = false;
            continue;
        }
        // A signal ignored on purpose (a program started with nohup) stays ignored.
        if (m_previous[i].sa_handler == SIG_IGN) continue;
        if (sigaction(kSignals[i], &action, nullptr) != 0) m_installed = false;
    }
}

TerminationSignals::~TerminationSignals() {
    if (m_exitLimitThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_exitLimitMutex);
            m_exitLimitCancel = true;
        }
        m_exitLimitCancelled.notify_all();
        m_exitLimitThread.join();
    }
    if (m_pipe[0] < 0) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_previous[i], nullptr);
    g_writeEnd = -1;
    delete m_notifier;
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void TerminationSignals::Watch() {
    if (m_pipe[0] < 0 || m_notifier) return;
    // Owned by the application object, so it goes before the event loop does.
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignal(); });
}

void TerminationSignals::CloseOnSignal(QWidget* window, std::function<void()> close) {
    Watch();
    m_window = window;
    m_close = std::move(close);
    if (m_closePending) CloseWindowWhenIdle();
}

void TerminationSignals::OnSignal() {
    unsigned char numbers[64];
    while (read(m_pipe[0], numbers, sizeof numbers) > 0) {
    }
    StartExitLimit();
    if (!m_closePending) {
        m_closePending = true;
        qApp->installEventFilter(this);
    }
    CloseModalWindows();
    if (m_window) CloseWindowWhenIdle();
}

void TerminationSignals::CloseWindowWhenIdle() {
    // Queued, so that the boxes just closed return from their event loops
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The program's own close may wait in an event loop, where a
            // further signal arrives, and its exit may serve events after
            // it: it runs once. A later signal still closes the boxes.
            if (m_closing || m_closeRan) return;
            m_closing = true;
            if (m_close && m_window) {
                m_closeRan = true;
                m_close();
            } else if (m_window) {
                m_window->close();
            }
            m_closing = false;
            m_closePending = false;
            qApp->removeEventFilter(this);
        },
        Qt::QueuedConnection);
}

void TerminationSignals::StartExitLimit() {
    if (m_exitLimitThread.joinable()) return;
    m_exitLimitThread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_exitLimitMutex);
        if (m_exitLimitCancelled.wait_for(lock, m_exitLimit, [this] { return m_exitLimitCancel; })) return;
        // Whatever holds the exit up may hold locks that the orderly exit
        // needs: end the process as it stands.
        static const char kMessage[] = "Vellora: the exit did not end in time after a termination signal; ending now.\n";
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        _exit(1);
    });
}

namespace {

void CloseModalWindow(QWidget* window) {
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        // Closing clicks the box's escape button; a box without one stays.
        if (box->close()) return;
        QAbstractButton* button = box->defaultButton();
        if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
        if (button) {
            button->click();
        } else {
            box->reject();
        }
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
        return;
    }
    window->close();
}

}  // namespace

void TerminationSignals::CloseModalWindows() {
    std::vector<QPointer<QWidget>> modal;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isModal()) modal.emplace_back(window);
    }
    // The innermost (last opened) first.
    if (QWidget* active = QApplication::activeModalWidget()) {
        CloseModalWindow(active);
    }
    for (const QPointer<QWidget>& window : modal) {
        if (window && window->isVisible()) CloseModalWindow(window);
    }
}

bool TerminationSignals::eventFilter(QObject* watched, QEvent* event) {
    // A box that opens while the close is pending is closed once its own
    // event loop runs (closing it before would leave that loop waiting).
    if (event->type() == QEvent::Show && m_closePending && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal()) {
            QPointer<QWidget> target(widget);
            QMetaObject::invokeMethod(
                widget,
                [target] {
                    if (target && target->isVisible()) CloseModalWindow(target);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace platform
