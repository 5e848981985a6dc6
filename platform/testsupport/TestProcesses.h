#pragma once

// Test support: a test program runs each of its tests in a process of its
// own, as CTest does, and watches that process. The program's logs,
// instances and installed observers are made once per process, and a test
// expects to be the first to make them; a whole run in one process would
// hand each test what the tests before it left behind. A test counts as
// passed only when its process reported that the test finished, and a test
// that takes longer than its limit is killed.

#include <string>
#include <vector>

namespace platformtest {

// Set (to 1) in the environment of a test program to run its selected tests
// in that process, as GoogleTest alone would: no process of their own, no
// check that they finished, no limit. For a debugger, and for a test that
// starts its own program again to run one of its tests as a child process
// it watches. The test program takes it out of its environment.
constexpr const char* kTestsInThisProcess = "VELLORA_TEST_IN_ONE_PROCESS";

// The limit of each test's process in seconds, 0 for none; when unset, the
// limit the build gives each test (VELLORA_TEST_TIMEOUT in CMake).
constexpr const char* kTestLimit = "VELLORA_TEST_TIMEOUT";

// True in a process that a run started for its test. Reads the run's marks
// once and takes them out of the environment, so that programs the test
// starts do not inherit them.
bool IsTestProcess();

// True in a test process of a run of more than one test.
bool IsTestProcessOfWholeRun();

// True when this program runs its tests in this process (kTestsInThisProcess
// set). Takes the variable out of the environment.
bool KeepsTestsInThisProcess();

// In a test process: tells the run that started it that its tests have
// finished. Call when RUN_ALL_TESTS returned; does nothing in any other
// process.
void ReportTestsFinished();

// In a test process of a whole run: prints each test's start, failures and
// outcome without the framing of a whole GoogleTest run, so the whole run
// reads as one.
void PrintOneTestBriefly();

// The full names ("Suite.Test") of the tests that this run selects, as
// GoogleTest selects them: its filter, disabled tests and sharding. Call
// after testing::InitGoogleTest; prints nothing.
std::vector<std::string> SelectedTests();

// Runs each of `tests` in a process of its own (this program again, with
// `arguments`, its command line as given), and counts a test as passed only
// when its process ended with status 0 after reporting that the test
// finished. A process that takes longer than the limit (kTestLimit) is
// killed and its test failed as timed out.
//
// One test run once (as CTest runs a test) runs with the command line as
// given, its output GoogleTest's own; the exit status is its process's, 1
// when it did not finish or timed out (with a line that says so), and a
// signal that ended its process ends this one.
//
// More than one test, or a repeated run, runs them one after another, each
// narrowed to its test, passing their output through; honours
// --gtest_repeat, --gtest_shuffle, --gtest_fail_fast and --gtest_output.
// Ends with a summary that names each test that failed, and why when its own
// output cannot say (its process did not finish it, timed out or was ended
// by a signal); the status is 0 when every test passed, else 1.
//
// A SIGINT, SIGTERM or SIGHUP to this process ends the test process it
// waits on, then this one with that signal.
int RunEachTestInItsOwnProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& tests);

}  // namespace platformtest
