// The program itself, started as a service manager or `>&- 2>&-` starts it:
// with its standard descriptors closed. Nothing it opens may take their
// numbers, or what it prints (a Qt warning, the error log's fallback) would
// land in that file: in its termination-signal pipe, it would end the
// program as a signal does.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/testsupport/ChildProcess.h"
#include "program/tests/StartUpLog.h"

namespace {

using namespace std::chrono_literals;

// What descriptor `fd` of process `pid` is open on ("" when it is closed).
std::string DescriptorTarget(pid_t pid, int fd) {
    std::error_code ec;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

TEST(ClosedStandardDescriptors, TheProgramPutsTheNullDeviceOnThemAndRunsOn) {
    const std::filesystem::path dataRoot =
        std::filesystem::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly" / "Vellora";
    std::filesystem::remove_all(dataRoot.parent_path());
    posix_spawn_file_actions_t closed;
    posix_spawn_file_actions_init(&closed);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_addclose(&closed, fd);
    // Unattended, so that start-up boxes are answered; it ends at the signal.
    const pid_t pid = platformtest::StartChild(
        VELLORA_PROGRAM, {}, platformtest::EnvironmentWith({"VELLORA_EXIT_AFTER_MS=600000"}, "VELLORA_EXIT_AFTER_MS"),
        SIGTERM, &closed);
    posix_spawn_file_actions_destroy(&closed);
    ASSERT_NE(pid, 0);

    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!programtest::StartUpDone(dataRoot) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    if (!programtest::StartUpDone(dataRoot)) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not come up";
    }
    // Up, with its settings file, serial lines and signal pipe open: none
    // of them took a standard descriptor's number.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        EXPECT_EQ(DescriptorTarget(pid, fd), "/dev/null") << "descriptor " << fd;
    }

    // It still ends through its orderly exit at a termination signal.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    if (!platformtest::WaitForChild(pid, &status, 60s)) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not end at the signal";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the program";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dataRoot.parent_path());
}

}  // namespace
