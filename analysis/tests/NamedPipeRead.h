#pragma once

// For tests of readers that must refuse a named pipe in a file's place
// instead of waiting in open() for a writer that never comes.

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace analysistest {

// Runs `read` on a thread of its own while `pipePath`, a named pipe, has no
// writer. True when `read` returns by itself; false when it still waits after
// 30 s, in which case a writer is opened to let it go.
inline bool ReadEndsWithoutAWriter(const std::string& pipePath, const std::function<void()>& read) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = done;
    if (!ended) close(open(pipePath.c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    return ended;
}

}  // namespace analysistest
