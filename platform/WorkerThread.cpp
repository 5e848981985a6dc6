/*
 * Runs posted jobs one at a time, in posting order, on one thread that the first Post starts. The
 * queue and the running and stopping flags share one mutex. Every change to them is signalled on
 * one condition variable, which Run, WaitForDone and the destructor each wait on with their own
 * condition.
 */
#include "platform/WorkerThread.h"

#include <utility>

namespace platform {

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void WorkerThread::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

void WorkerThread::WaitForDone() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

void WorkerThread::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty()) return;  // stopping, and nothing left to run
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock drops, so WaitForDone never sees an empty queue while a popped job
        // has yet to run.
        m_running = true;
        lock.unlock();
        if (job) job();
        // Whatever the job captured goes before it counts as done.
        job = nullptr;
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

}  // namespace platform
