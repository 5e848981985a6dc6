// The shared test main: each selected test in a process of its own, counted
// as passed only when it finished, within its limit; a listing as before, and
// a run that ends when it is told to. The program it runs holds two tests
// that each fail when the other ran before it in the same process.
#include "platform/testsupport/ChildProcess.h"
#include "platform/testsupport/TestProcesses.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platformtest::StartChild;
using platformtest::WaitForChild;

fs::path TestRoot() { return std::getenv("VELLORA_TEST_ROOT"); }

// This process's environment without GoogleTest's own variables (a sharded
// run would shard the probe too) and the limit of a test, with `added` in
// front.
std::vector<std::string> ProbeEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> variables = added;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (text.rfind("GTEST_", 0) != 0 && text.rfind(std::string(platformtest::kTestLimit) + "=", 0) != 0) {
            variables.push_back(text);
        }
    }
    return variables;
}

// Starts the probe with its output and errors going to `output`.
pid_t StartProbe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const fs::path& output) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    const pid_t pid = StartChild(WHOLE_RUN_PROBE, arguments, ProbeEnvironment(environment), SIGTERM, &files);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProbeRun {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int exitStatus;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
    int signal = 0;  // that ended the run instead of an exit status
};

// Runs the probe and checks how it ended and what it printed.
void CheckProbeRun(const ProbeRun& run) {
    SCOPED_TRACE(run.what);
    const fs::path output = TestRoot() / "probe.out";
    const pid_t pid = StartProbe(run.arguments, run.environment, output);
    ASSERT_NE(pid, 0);
    int status = 0;
    ASSERT_TRUE(WaitForChild(pid, &status, std::chrono::minutes(2)));
    const std::string text = ReadAll(output);
    if (run.signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << text;
        EXPECT_EQ(WTERMSIG(status), run.signal) << text;
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), run.exitStatus) << text;
    }
    for (const std::string& shown : run.shown) EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    for (const std::string& hidden : run.notShown) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << "\n" << text;
}

TEST(WholeTestRunTest, RunsEachSelectedTestInAProcessOfItsOwn) {
    const std::string running = "[==========] Running 2 tests from 1 test suite, each in a process of its own.";
    const ProbeRun runs[] = {
        {"whole", {}, {}, 0, {running, "[       OK ] OneProcessEach.First", "[  PASSED  ] 2 tests."}, {"another test"}},
        // What the probe is for: in one process, the second test fails.
        {"in one process", {}, {"VELLORA_TEST_OF_WHOLE_RUN=1"}, 1,
         {"another test ran in this process before this one"}, {"each in a process"}},
        {"in one process as asked", {}, {std::string(platformtest::kTestsInThisProcess) + "=1"}, 1,
         {"[==========] Running 2 tests from 1 test suite.", "another test ran in this process before this one"},
         {"each in a process"}},
        {"filtered to both", {"--gtest_filter=OneProcessEach.*-None"}, {}, 0, {running}, {"another test"}},
        {"repeated", {"--gtest_repeat=2"}, {}, 0, {running, "Repeating all tests (iteration 2)"}, {"another test"}},
        {"a crash", {}, {"WHOLE_RUN_PROBE_CRASH=1"}, 1,
         {"[  PASSED  ] 1 test.", "[  FAILED  ] 1 test, listed below:",
          "[  FAILED  ] OneProcessEach.Second: ended by signal 6 (Aborted)"},
         {}},
        // One test, as CTest runs it, reads as GoogleTest's own run.
        {"one test", {"--gtest_filter=OneProcessEach.Second"}, {}, 0,
         {"Note: Google Test filter = OneProcessEach.Second", "[==========] Running 1 test from 1 test suite."},
         {"each in a process", "OneProcessEach.First"}},
        {"one shard", {}, {"GTEST_TOTAL_SHARDS=2", "GTEST_SHARD_INDEX=1"}, 0,
         {"[==========] Running 1 test from 1 test suite.", "[       OK ] OneProcessEach.Second"},
         {"each in a process", "OneProcessEach.First"}},
        // Its process ends as its test's did.
        {"one test that crashes", {"--gtest_filter=OneProcessEach.Second"}, {"WHOLE_RUN_PROBE_CRASH=1"}, 0,
         {"[  FAILED  ] OneProcessEach.Second: ended by signal 6 (Aborted)"}, {}, SIGABRT},
        {"a limit that is no number", {}, {std::string(platformtest::kTestLimit) + "=3s"}, 1,
         {"VELLORA_TEST_TIMEOUT=3s is not a number of seconds"}, {"OneProcessEach"}},
    };
    for (const ProbeRun& run : runs) CheckProbeRun(run);
}

// A test whose process ends with status 0 before the test finished, as code
// under test that calls exit(0) ends it, fails and is named: in a whole run
// and in a run of that one test, as CTest starts it.
TEST(WholeTestRunTest, ATestWhoseProcessEndsBeforeItFinishedFails) {
    const std::string named =
        "[  FAILED  ] OneProcessEach.Second: its process ended before its test finished (status 0)";
    const ProbeRun runs[] = {
        {"whole", {}, {"WHOLE_RUN_PROBE_EXIT=1"}, 1,
         {"[       OK ] OneProcessEach.First", "[  PASSED  ] 1 test.", "[  FAILED  ] 1 test, listed below:", named},
         {"[       OK ] OneProcessEach.Second"}},
        {"one test", {"--gtest_filter=OneProcessEach.Second"}, {"WHOLE_RUN_PROBE_EXIT=1"}, 1,
         {"[ RUN      ] OneProcessEach.Second", named},
         {"[       OK ] OneProcessEach.Second", "[  PASSED  ]"}},
    };
    for (const ProbeRun& run : runs) CheckProbeRun(run);
}

// A test that does not end is killed at its limit and named, in a whole run
// (where the next test still runs) and in a run of that one test.
TEST(WholeTestRunTest, ATestPastItsLimitIsKilledAndNamed) {
    const fs::path pidFile = TestRoot() / "test.pid";
    const std::vector<std::string> environment{"WHOLE_RUN_PROBE_WAIT=" + pidFile.string(),
                                               std::string(platformtest::kTestLimit) + "=3"};
    const std::string named = "[  FAILED  ] OneProcessEach.First: timed out after 3 s; its process was killed";
    const ProbeRun runs[] = {
        {"whole", {}, environment, 1, {named, "[==========] 2 tests ran"}, {"[       OK ] OneProcessEach.First"}},
        {"one test", {"--gtest_filter=OneProcessEach.First"}, environment, 1, {named},
         {"[       OK ] OneProcessEach.First"}},
    };
    for (const ProbeRun& run : runs) {
        std::filesystem::remove(pidFile);
        CheckProbeRun(run);
        // The test's process is gone, not left waiting.
        std::ifstream in(pidFile);
        pid_t test = 0;
        if (in >> test) {
            EXPECT_EQ(kill(test, 0), -1) << run.what;
            EXPECT_EQ(errno, ESRCH) << run.what;
        }
    }
}

TEST(WholeTestRunTest, ListingListsOnly) {
    const fs::path output = TestRoot() / "probe.out";
    const pid_t pid = StartProbe({"--gtest_list_tests"}, {}, output);
    ASSERT_NE(pid, 0);
    int status = 0;
    ASSERT_TRUE(WaitForChild(pid, &status, std::chrono::minutes(2)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll(output), "OneProcessEach.\n  First\n  Second\n");
}

TEST(WholeTestRunTest, TerminationEndsTheTestProcessAndTheRun) {
    const fs::path output = TestRoot() / "probe.out";
    const fs::path pidFile = TestRoot() / "test.pid";
    const pid_t run = StartProbe({}, {"WHOLE_RUN_PROBE_WAIT=" + pidFile.string()}, output);
    ASSERT_NE(run, 0);
    // The first test writes its process id, then waits a minute.
    pid_t test = 0;
    for (int tries = 0; tries < 1200 && test == 0; ++tries) {
        std::ifstream in(pidFile);
        std::string line;
        if (std::getline(in, line) && in.good()) test = std::stoi(line);
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(test, 0) << ReadAll(output);
    ASSERT_NE(test, run);

    kill(run, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitForChild(run, &status, std::chrono::seconds(50))) << ReadAll(output);
    const std::string text = ReadAll(output);
    ASSERT_TRUE(WIFSIGNALED(status)) << text;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The run collected its test process before it ended.
    EXPECT_EQ(kill(test, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_NE(text.find("[  FAILED  ] OneProcessEach.First: ended by signal 15"), std::string::npos) << text;
    EXPECT_NE(text.find("[  SKIPPED ] 1 test not run: the run was stopped."), std::string::npos) << text;
    EXPECT_EQ(text.find("OneProcessEach.Second"), std::string::npos) << text;
}

}  // namespace
