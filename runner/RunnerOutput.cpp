#include "runner/RunnerOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace runner {

struct OutputLines::State {
    explicit State(int fd, bool open, size_t limit) : fd(fd), open(open), limit(limit) {}

    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    // Lines for the writer, each with its line end.
    std::deque<std::string> waiting;
    // Lines handed over before Open.
    std::vector<std::string> held;
    bool open;
    const size_t limit;
    // Progress lines dropped since the last line that was kept.
    size_t dropped = 0;
    // The writer is writing the first waiting line.
    bool writing = false;
    bool ending = false;

    // Caller holds the mutex.
    void Add(const std::string& line)
    {
        if (open)
            waiting.push_back(line + "\n");
        else
            held.push_back(line);
        changed.notify_all();
    }
    // Says where progress lines went missing. Caller holds the mutex.
    void AddDroppedNote()
    {
        if (dropped == 0)
            return;
        const size_t count = dropped;
        dropped = 0;
        Add(std::to_string(count) + (count == 1 ? " line was" : " lines were") +
            " dropped while the output was not read");
    }
    // Whether `lines` more lines may wait. Caller holds the mutex.
    bool Fits(size_t lines) const { return waiting.size() + held.size() + lines <= limit; }
    // Caller holds the mutex.
    bool AllWritten() const { return waiting.empty() && held.empty() && !writing; }
};

OutputLines::OutputLines(int fd, bool heldUntilOpen, size_t waitingLimit)
    : m_state(std::make_shared<State>(fd, !heldUntilOpen, waitingLimit)),
      m_writer([state = m_state] { Write(state); })
{
}

OutputLines::~OutputLines()
{
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->ending = true;
        written = m_state->AllWritten();
        m_state->changed.notify_all();
    }
    // A writer that waits on the output would keep the runner from ending.
    if (written)
        m_writer.join();
    else
        m_writer.detach();
}

void OutputLines::Open(const std::string& first)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->open = true;
    m_state->Add(first);
    for (const std::string& line : m_state->held)
        m_state->Add(line);
    m_state->held.clear();
}

void OutputLines::Line(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->AddDroppedNote();
    m_state->Add(line);
}

void OutputLines::Progress(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // After a drop the note goes first, in a place of its own.
    if (!m_state->Fits(m_state->dropped > 0 ? 2 : 1)) {
        ++m_state->dropped;
        return;
    }
    m_state->AddDroppedNote();
    m_state->Add(line);
}

bool OutputLines::Drain(const std::function<bool()>& giveUp)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->AddDroppedNote();
    if (!m_state->open) {
        m_state->open = true;
        for (const std::string& line : m_state->held)
            m_state->waiting.push_back(line + "\n");
        m_state->held.clear();
        m_state->changed.notify_all();
    }
    while (!m_state->AllWritten()) {
        if (giveUp && giveUp())
            return false;
        m_state->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void OutputLines::Write(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return !state->waiting.empty() || state->ending; });
        if (state->waiting.empty())
            return;
        const std::string line = state->waiting.front();
        state->writing = true;
        lock.unlock();
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t written = write(state->fd, line.data() + done, line.size() - done);
            if (written > 0) {
                done += static_cast<size_t>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // An output left non-blocking by whoever started the runner.
                pollfd output{state->fd, POLLOUT, 0};
                poll(&output, 1, -1);
            } else {
                break;  // refused: the line is dropped
            }
        }
        lock.lock();
        state->waiting.pop_front();
        state->writing = false;
        state->changed.notify_all();
    }
}

}  // namespace runner
