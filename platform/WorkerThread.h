#pragma once

// A thread that runs the jobs handed to it (a window's exchanges with a
// device that may be slow or busy), one at a time, in the order they were
// handed over. A job is handed over and marked done under a lock of our own,
// so the thread checker sees both what the job reads and what it leaves
// behind; Qt's thread pool takes its queued jobs under locks the checker
// cannot see. A job hands its results to the window through
// platform::PostToUiThread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class WorkerThread {
public:
    WorkerThread() = default;
    // Runs the jobs still queued, then ends the thread.
    ~WorkerThread();

    // Queues `job`; the thread starts with the first job.
    void Post(std::function<void()> job);
    // Blocks until every job posted before has run.
    void WaitForDone();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;  // a job is being run
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace platform
