// A test program for the shared test main's runs: each of its two tests
// fails when another test ran before it in the same process, as the tests of
// a program that makes its logs and instances once per process would.
//
// WHOLE_RUN_PROBE_CRASH makes the second test abort, WHOLE_RUN_PROBE_EXIT
// end its process with status 0 halfway, as code under test that calls
// exit(0) would; WHOLE_RUN_PROBE_WAIT names a file into which the first test
// writes its process id before it waits for a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

bool g_processTaken = false;

void TakeTheProcess() {
    EXPECT_FALSE(g_processTaken) << "another test ran in this process before this one";
    g_processTaken = true;
}

TEST(OneProcessEach, First) {
    TakeTheProcess();
    if (const char* file = std::getenv("WHOLE_RUN_PROBE_WAIT")) {
        std::ofstream(file) << getpid() << std::endl;
        std::this_thread::sleep_for(std::chrono::minutes(1));
    }
}

TEST(OneProcessEach, Second) {
    TakeTheProcess();
    if (std::getenv("WHOLE_RUN_PROBE_CRASH")) std::abort();
    if (std::getenv("WHOLE_RUN_PROBE_EXIT")) std::exit(0);
}

}  // namespace
