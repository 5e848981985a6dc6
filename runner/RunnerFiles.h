#pragma once

// The files the runner opens at its start and writes at its end (the
// script, the answer file, the message file, the pump-byte file), opened so
// that a termination signal is heard at every moment: nothing waits in an
// open(2) or a read(2) that a signal cannot end. A named pipe waits for its
// other end, as a pipe a user means must; the wait asks `giveUp` every few
// milliseconds and ends when it answers true.

#include <chrono>
#include <functional>
#include <string>

namespace runner {

// Asked while a file waits for the other end of a pipe; true ends the wait.
using GiveUp = std::function<bool()>;

enum class FileResult {
    Done,
    Failed,  // the file cannot be opened, read or written
    GaveUp,  // `giveUp` ended a wait
};

// How long a named pipe given as the script may take to get a writer: a
// program that writes into it has opened it already, or does so at once.
constexpr std::chrono::seconds kScriptPipeWriterWait{2};

// Reads the whole script at `path`, once: a regular file, or a pipe that has
// a writer (standard input as /dev/stdin, /dev/fd/N as `<(...)` gives it, a
// named pipe that another program writes into), read to its end. What the
// run cannot take (a folder, a device, a named pipe that no program writes
// into within kScriptPipeWriterWait) fails with `refusal` saying what stands
// there ("it is a folder, not a script file"); a file that cannot be opened
// (missing, not permitted) fails with an empty refusal.
FileResult ReadScriptFile(const std::string& path, std::string& text, std::string& refusal, const GiveUp& giveUp);

// Reads a whole input file (the answers): a regular file, or a pipe or a
// device read to its end, waiting for a writer as long as it takes.
FileResult ReadInputFile(const std::string& path, std::string& text, const GiveUp& giveUp);

// Opens an output file for writing from its start, creating it when missing;
// a named pipe waits for its reader. A path that names a descriptor the
// runner has (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) gets a
// copy of it, writing there as it stands (an output appended to a file
// stays appended; nothing is emptied); one open for reading only fails. The
// descriptor (close-on-exec) blocks as usual; -1 unless Done.
FileResult OpenOutputFile(const std::string& path, int& fd, const GiveUp& giveUp);

// Writes all of `data` into `fd`, waiting while a pipe is full, without
// changing the descriptor's mode; false when it cannot be written or
// `giveUp` ended the wait.
bool WriteWhole(int fd, const std::string& data, const GiveUp& giveUp);

}  // namespace runner
