#pragma once

// The lines the runner prints on one of its outputs (standard output or
// standard error), written by a thread of their own in the order they were
// handed over.
//
// Whoever hands a line over never waits for the output to take it: a paused
// terminal (Ctrl+S), a pager not scrolled on or a pipe that is not read holds
// up only this writer, never the filing of a recording. The lines wait in
// memory until the output takes them again. Past a limit of waiting lines the
// progress lines are dropped, and where they went missing the output says how
// many; the other lines (the result, the reasons) are always kept. A line the
// output refuses (a pipe whose reader has gone) is dropped without a word.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace runner {

class OutputLines {
public:
    // Most lines that wait for the output before progress lines are dropped.
    static constexpr size_t kWaitingLimit = 10000;

    // Writes to `fd`. With `heldUntilOpen` the lines wait for Open, so that
    // its line comes first.
    OutputLines(int fd, bool heldUntilOpen, size_t waitingLimit = kWaitingLimit);
    // Ends the writer once every line is written; when the output has not
    // taken them all (Drain gave up), the writer is left to the end of the
    // process, and so are the lines it holds.
    ~OutputLines();

    OutputLines(const OutputLines&) = delete;
    OutputLines& operator=(const OutputLines&) = delete;

    // The first line; the lines held until now follow it.
    void Open(const std::string& first);
    // A line that is always written.
    void Line(const std::string& line);
    // A line that may be dropped while the output does not take lines.
    void Progress(const std::string& line);
    // Waits until the output has taken (or refused) every line handed over,
    // held lines included, or until `giveUp` answers true (asked every few
    // milliseconds). True when every line went out.
    bool Drain(const std::function<bool()>& giveUp);

private:
    struct State;
    static void Write(const std::shared_ptr<State>& state);

    // Shared with the writer, which may outlive this object.
    std::shared_ptr<State> m_state;
    std::thread m_writer;
};

}  // namespace runner
