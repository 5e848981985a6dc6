#include "platform/ui/UiThreadCalls.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Made on the user-interface thread when the application starts. A post
// adds the call to a queue under our own lock and wakes the user-interface
// thread through an event counter the event loop watches; that thread takes
// the calls in order under the same lock. A worker never enters Qt's own
// event queue, whose locks the thread checker does not see.
class UiThreadRelay : public QObject {
public:
    UiThreadRelay() : m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (m_wake < 0) return;
        m_notifier = new QSocketNotifier(m_wake, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { RunPosted(); });
    }

    bool Usable() const { return m_notifier != nullptr; }

    void Post(QObject* context, std::function<void()> function) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(Call{QPointer<QObject>(context), std::move(function)});
        }
        const uint64_t one = 1;
        while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    struct Call {
        QPointer<QObject> context;
        std::function<void()> function;
    };

    void RunPosted() {
        uint64_t count = 0;
        while (read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
        // One at a time: a call may open a dialog whose event loop runs the
        // calls posted meanwhile.
        for (;;) {
            Call call;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_calls.empty()) return;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            if (call.context && call.function) call.function();
        }
    }

    const int m_wake;
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;
    std::deque<Call> m_calls;
};

std::atomic<UiThreadRelay*> g_relay{nullptr};

void MakeRelay() {
    if (g_relay.load(std::memory_order_acquire)) return;
    // The wake-up needs the event loop of this (the application's) thread.
    if (!QAbstractEventDispatcher::instance()) return;
    // Kept to the end of the process: workers may post until then.
    auto* relay = new UiThreadRelay;
    if (!relay->Usable()) {
        delete relay;
        return;
    }
    g_relay.store(relay, std::memory_order_release);
}

}  // namespace

}  // namespace platform

namespace {

void MakeUiThreadRelay() { platform::MakeRelay(); }

}  // namespace

// Runs on the user-interface thread when the application object is made.
Q_COREAPP_STARTUP_FUNCTION(MakeUiThreadRelay)

namespace platform {

namespace {

// Wakes the waiting caller when the call is done with: after it ran, or when
// it is destroyed without running.
struct Waiter {
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    bool ran = false;
};

class Ticket {
public:
    explicit Ticket(std::shared_ptr<Waiter> waiter) : m_waiter(std::move(waiter)) {}
    ~Ticket() {
        std::lock_guard<std::mutex> lock(m_waiter->mutex);
        m_waiter->done = true;
        m_waiter->woken.notify_all();
    }
    void Ran() {
        std::lock_guard<std::mutex> lock(m_waiter->mutex);
        m_waiter->ran = true;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

private:
    std::shared_ptr<Waiter> m_waiter;
};

}  // namespace

void PostToUiThread(QObject* context, std::function<void()> function) {
    if (!context) return;
    UiThreadRelay* relay = g_relay.load(std::memory_order_acquire);
    if (!relay || context->thread() != relay->thread()) {
        // No relay, or an object of another thread: Qt's own queue to its thread.
        QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
        return;
    }
    relay->Post(context, std::move(function));
}

bool RunOnUiThreadAndWait(QObject* context, const std::function<void()>& function) {
    if (!context) return false;
    if (QThread::currentThread() == context->thread()) {
        function();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    {
        auto ticket = std::make_shared<Ticket>(waiter);
        PostToUiThread(context, [&function, ticket] {
            function();
            ticket->Ran();
        });
    }
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->woken.wait(lock, [&] { return waiter->done; });
    return waiter->ran;
}

}  // namespace platform
