// The program itself, started unattended on the offscreen platform with the
// test's own machine folders, ends normally when it gets a termination
// signal: the signal ends it through its orderly exit instead of killing the
// process, within the time a shutdown allows. (The states in which work runs
// are in program/ui/tests/TerminationSignalStatesTest.cpp.)

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/testsupport/ChildProcess.h"
#include "program/tests/StartUpLog.h"

namespace {

using namespace std::chrono_literals;

// The program is up, its handlers in place, once start-up has closed its run
// log (<date>-<time>.log) with the column line.
bool DiscoveryReportWritten() {
    return programtest::StartUpDone(std::filesystem::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly" /
                                    "Vellora");
}

TEST(TerminationSignal, EachSignalEndsTheProgramThroughItsOrderlyExit) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // Unattended, so that start-up messages (a new settings file, for one)
        // are answered instead of waiting for a user; it would close itself
        // only long after the test ends.
        const pid_t pid = platformtest::StartChild(
            VELLORA_PROGRAM, {}, platformtest::EnvironmentWith({"VELLORA_EXIT_AFTER_MS=600000"}, "VELLORA_EXIT_AFTER_MS"),
            signal);
        ASSERT_NE(pid, 0);

        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!DiscoveryReportWritten() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        int status = 0;
        if (!DiscoveryReportWritten()) {
            platformtest::KillChild(pid);
            FAIL() << "the program did not come up";
        }
        ASSERT_EQ(kill(pid, signal), 0);
        if (!platformtest::WaitForChild(pid, &status, 60s)) {
            platformtest::KillChild(pid);
            FAIL() << "the program did not end after signal " << signal;
        }
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << " killed the program";
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << signal;
        }
        std::filesystem::remove_all(std::filesystem::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly");
    }
}

// Attended, on a new data root, start-up says that it created the settings
// file and waits for OK; a shutdown's SIGTERM then answers that box and ends
// the program through its orderly exit.
TEST(TerminationSignal, SignalWhileAStartUpBoxWaitsEndsTheProgram) {
    const std::filesystem::path dataRoot =
        std::filesystem::path(std::getenv("VELLORA_PUBLIC_DOCUMENTS")) / "Tessaly" / "Vellora";
    std::filesystem::remove_all(dataRoot.parent_path());
    // Attended: without VELLORA_EXIT_AFTER_MS the box waits for its answer.
    const pid_t pid =
        platformtest::StartChild(VELLORA_PROGRAM, {}, platformtest::EnvironmentWith({}, "VELLORA_EXIT_AFTER_MS"), SIGTERM);
    ASSERT_NE(pid, 0);

    // The box comes right after the file is made.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(dataRoot / "Vellora.ini") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    int status = 0;
    if (!std::filesystem::exists(dataRoot / "Vellora.ini")) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not make its settings file";
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    if (!platformtest::WaitForChild(pid, &status, 60s)) {
        platformtest::KillChild(pid);
        FAIL() << "the program did not end while its start-up box was open";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
    ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the program";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dataRoot.parent_path());
}

}  // namespace
