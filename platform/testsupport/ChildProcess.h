#pragma once

// Test support: a program started as a child process of the test, for tests
// that send it signals as a session's end would.

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platformtest {

// This process's environment without `dropped` (a variable's name), with
// `added` ("NAME=value") in front.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added, const std::string& dropped) {
    std::vector<std::string> variables = added;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (text.rfind(dropped + "=", 0) != 0) variables.push_back(text);
    }
    return variables;
}

// Pointers to `texts` followed by a null pointer, as execve and posix_spawn
// take their arguments and environment; valid while `texts` lives unchanged.
inline std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `program` with `arguments` (without the program's own name) and
// `environment`, `signal` at its default disposition whatever the test's
// runner set for it, and `files` (its standard output and error, say) set up
// as given. 0 when it could not be started.
inline pid_t StartChild(const std::string& program, std::vector<std::string> arguments,
                        std::vector<std::string> environment, int signal,
                        const posix_spawn_file_actions_t* files = nullptr) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv = NullTerminated(arguments);
    std::vector<char*> envp = NullTerminated(environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, program.c_str(), files, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    return started ? pid : 0;
}

// Waits for the child to end; false when it has not ended within `limit`.
inline bool WaitForChild(pid_t pid, int* status, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A process's state as the system shows it: 'Z' when it has ended and its
// status has not been collected yet, 0 when it is gone (collected), else
// the letter of its running state ('R', 'S', ...).
inline char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() ? 0 : text[name + 2];
}

// Ends a child that did not end by itself, and reaps it.
inline void KillChild(pid_t pid) {
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace platformtest
