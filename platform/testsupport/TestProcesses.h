#pragma once

// Test support: a test program run whole runs each of its tests in a process
// of its own, as CTest does. The program's logs, instances and installed
// observers are made once per process, and a test expects to be the first to
// make them; a whole run in one process would hand each test what the tests
// before it left behind.

#include <string>
#include <vector>

namespace platformtest {

// True in a process that a whole run started for one of its tests. Reads the
// marker once and takes it out of the environment, so that programs the test
// starts do not inherit it.
bool IsTestProcessOfWholeRun();

// In a test process of a whole run: prints each test's start, failures and
// outcome without the framing of a whole GoogleTest run, so the whole run
// reads as one.
void PrintOneTestBriefly();

// The full names ("Suite.Test") of the tests that this run selects, as
// GoogleTest selects them: its filter, disabled tests and sharding. Call
// after testing::InitGoogleTest; prints nothing.
std::vector<std::string> SelectedTests();

// Runs each of `tests` in a process of its own (this program again, with
// `arguments`, its command line as given, narrowed to that test), one after
// another, passing their output through; honours --gtest_repeat,
// --gtest_shuffle, --gtest_fail_fast and --gtest_output. Ends with a summary
// that names each test that failed, or the signal that ended its process.
// Returns the program's exit status: 0 when every test passed. A SIGINT,
// SIGTERM or SIGHUP to this process ends the test process it waits on, then
// this one with that signal.
int RunEachTestInItsOwnProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& tests);

}  // namespace platformtest
