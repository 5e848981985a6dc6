#include "platform/testsupport/TestProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platformtest {

namespace {

// Set in the environment of each test process that a whole run starts.
constexpr const char* kTestOfWholeRun = "VELLORA_TEST_OF_WHOLE_RUN";

// Variables of GoogleTest and of the tools that run it which speak for the
// whole run; a test process gets its own flags instead. A sharding variable
// left in place would shard its one test away.
constexpr const char* kWholeRunVariables[] = {
    "GTEST_FILTER",      "GTEST_REPEAT",       "GTEST_OUTPUT",
    "XML_OUTPUT_FILE",   "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
    "GTEST_SHARD_STATUS_FILE", "TEST_PREMATURE_EXIT_FILE",
};

// How long a test process may take to end after the signal that stops the
// run has been passed on to it, before it is killed.
constexpr auto kTimeToEnd = std::chrono::seconds(5);

class BriefPrinter : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::printf("[ RUN      ] %s.%s\n", test.test_suite_name(), test.name());
        std::fflush(stdout);
    }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kSuccess) return;
        const char* file = result.file_name() ? result.file_name() : "unknown file";
        const std::string where =
            result.line_number() >= 0 ? std::string(file) + ":" + std::to_string(result.line_number()) : file;
        const char* kind = result.type() == ::testing::TestPartResult::kSkip ? "Skipped" : "Failure";
        std::printf("%s: %s\n%s\n", where.c_str(), kind, result.message());
        std::fflush(stdout);
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        const char* outcome = result.Skipped() ? "[  SKIPPED ]" : result.Failed() ? "[  FAILED  ]" : "[       OK ]";
        std::printf("%s %s.%s (%lld ms)\n", outcome, test.test_suite_name(), test.name(),
                    static_cast<long long>(result.elapsed_time()));
        std::fflush(stdout);
    }
};

// The signal that stops the run, and the test process it is passed on to.
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<pid_t> g_testProcess{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void StopRun(int signal) {
    g_stopSignal = signal;
    const pid_t process = g_testProcess.load();
    if (process > 0) kill(process, signal);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Where the test process of `test` writes its report when the run asks for
// one (--gtest_output=xml[:path]): beside the report the run names, with the
// test's name added, so the processes do not overwrite each other's.
std::string ReportOfOneTest(const std::string& output, const std::string& program, std::string test) {
    const size_t colon = output.find(':');
    const std::string format = output.substr(0, colon);
    std::string path = colon == std::string::npos ? std::string() : output.substr(colon + 1);
    if (path.empty()) path = "test_detail." + format;
    if (path.back() == '/') path += program + "." + format;
    std::replace(test.begin(), test.end(), '/', '_');
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t stemEnd = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return format + ":" + path.substr(0, stemEnd) + "-" + test + path.substr(stemEnd);
}

struct Outcome {
    bool passed = false;
    std::string reason;  // why it failed, when its own output cannot say
};

class WholeRun {
public:
    WholeRun(const std::vector<std::string>& arguments) {
        program_ = arguments.empty() ? std::string("test") : arguments[0];
        const size_t slash = program_.rfind('/');
        programName_ = slash == std::string::npos ? program_ : program_.substr(slash + 1);
        for (size_t i = 1; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (StartsWith(argument, "--gtest_filter=") || StartsWith(argument, "--gtest_repeat=") ||
                StartsWith(argument, "--gtest_output=")) {
                continue;
            }
            arguments_.push_back(argument);
        }
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            const bool wholeRunOnly = std::any_of(std::begin(kWholeRunVariables), std::end(kWholeRunVariables),
                                                  [&](const char* name) { return StartsWith(text, std::string(name) + "="); });
            if (!wholeRunOnly && !StartsWith(text, std::string(kTestOfWholeRun) + "=")) environment_.push_back(text);
        }
        environment_.push_back(std::string(kTestOfWholeRun) + "=1");
        output_ = GTEST_FLAG_GET(output);
    }

    Outcome Run(const std::string& test) {
        std::vector<std::string> arguments{program_};
        arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
        arguments.push_back("--gtest_filter=" + test);
        arguments.push_back("--gtest_repeat=1");
        if (!output_.empty()) arguments.push_back("--gtest_output=" + ReportOfOneTest(output_, programName_, test));
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment_) envp.push_back(variable.data());
        envp.push_back(nullptr);

        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) return {false, std::string("could not start its process: ") + std::strerror(errno)};
        if (pid == 0) {
            // A test process never outlives its run, however the run ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            execve("/proc/self/exe", argv.data(), envp.data());
            _exit(127);
        }
        g_testProcess = pid;
        // A signal that came between the start and the line above has not
        // been passed on yet.
        if (g_stopSignal) kill(pid, g_stopSignal);
        int status = 0;
        const bool ended = Wait(pid, &status);
        g_testProcess = 0;
        if (!ended) return {false, "its process did not end"};
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 0) return {true, {}};
            if (WEXITSTATUS(status) == 127) return {false, "its process could not be started"};
            return {false, {}};
        }
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            const char* name = strsignal(signal);
            return {false, "ended by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")"};
        }
        return {false, "its process ended with status " + std::to_string(status)};
    }

private:
    // Waits for the test process; once the run is being stopped, gives it a
    // little time to end by the signal passed on to it, then kills it.
    static bool Wait(pid_t pid, int* status) {
        while (true) {
            const pid_t waited = waitpid(pid, status, 0);
            if (waited == pid) return true;
            if (waited < 0 && errno != EINTR) return false;
            if (g_stopSignal) break;
        }
        const auto end = std::chrono::steady_clock::now() + kTimeToEnd;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        return waitpid(pid, status, 0) == pid;
    }

    std::string program_;
    std::string programName_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::string output_;
};

std::string Plural(size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

size_t SuiteCount(const std::vector<std::string>& tests) {
    std::set<std::string> suites;
    for (const std::string& test : tests) suites.insert(test.substr(0, test.find('.')));
    return suites.size();
}

// One pass over `tests`; returns false when a test failed.
bool RunOnce(WholeRun& run, const std::vector<std::string>& tests) {
    std::printf("[==========] Running %s from %s, each in a process of its own.\n",
                Plural(tests.size(), "test").c_str(), Plural(SuiteCount(tests), "test suite").c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> failed;
    size_t ran = 0;
    for (const std::string& test : tests) {
        if (g_stopSignal) break;
        if (!failed.empty() && GTEST_FLAG_GET(fail_fast)) break;
        const Outcome outcome = run.Run(test);
        ++ran;
        if (outcome.passed) continue;
        failed.emplace_back(test, outcome.reason);
        if (!outcome.reason.empty()) {
            std::printf("[  FAILED  ] %s: %s\n", test.c_str(), outcome.reason.c_str());
            std::fflush(stdout);
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[==========] %s ran, each in a process of its own. (%lld ms total)\n", Plural(ran, "test").c_str(),
                static_cast<long long>(elapsed));
    if (ran < tests.size()) {
        std::printf("[  SKIPPED ] %s not run: %s.\n", Plural(tests.size() - ran, "test").c_str(),
                    g_stopSignal ? "the run was stopped" : "a test failed and --gtest_fail_fast is set");
    }
    std::printf("[  PASSED  ] %s.\n", Plural(ran - failed.size(), "test").c_str());
    if (!failed.empty()) {
        std::printf("[  FAILED  ] %s, listed below:\n", Plural(failed.size(), "test").c_str());
        for (const auto& [test, reason] : failed) {
            std::printf("[  FAILED  ] %s%s%s\n", test.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        }
        std::printf("\n%s\n", Plural(failed.size(), "FAILED TEST").c_str());
    }
    std::fflush(stdout);
    return failed.empty() && ran == tests.size();
}

}  // namespace

bool IsTestProcessOfWholeRun() {
    static const bool marked = [] {
        const bool set = std::getenv(kTestOfWholeRun) != nullptr;
        unsetenv(kTestOfWholeRun);
        return set;
    }();
    return marked;
}

void PrintOneTestBriefly() {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new BriefPrinter);
}

std::vector<std::string> SelectedTests() {
    // GoogleTest decides which tests run when it runs or lists them; a
    // listing into the null device leaves that decision on each test.
    const bool listing = GTEST_FLAG_GET(list_tests);
    const std::string output = GTEST_FLAG_GET(output);
    GTEST_FLAG_SET(list_tests, true);
    GTEST_FLAG_SET(output, "");
    std::fflush(stdout);
    const int kept = dup(STDOUT_FILENO);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && discard >= 0) dup2(discard, STDOUT_FILENO);
    const int listed = RUN_ALL_TESTS();
    (void)listed;
    std::fflush(stdout);
    if (kept >= 0) {
        dup2(kept, STDOUT_FILENO);
        close(kept);
    }
    if (discard >= 0) close(discard);
    GTEST_FLAG_SET(list_tests, listing);
    GTEST_FLAG_SET(output, output);

    std::vector<std::string> tests;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int suite = 0; suite < unit.total_test_suite_count(); ++suite) {
        const ::testing::TestSuite& cases = *unit.GetTestSuite(suite);
        for (int test = 0; test < cases.total_test_count(); ++test) {
            const ::testing::TestInfo& info = *cases.GetTestInfo(test);
            if (info.should_run()) tests.push_back(std::string(cases.name()) + "." + info.name());
        }
    }
    return tests;
}

int RunEachTestInItsOwnProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& tests) {
    struct sigaction stop {};
    stop.sa_handler = StopRun;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);

    WholeRun run(arguments);
    std::vector<std::string> order = tests;
    int seed = GTEST_FLAG_GET(random_seed);
    if (GTEST_FLAG_GET(shuffle)) {
        if (seed == 0) seed = static_cast<int>(std::time(nullptr) % 99999) + 1;
        std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed);
    }
    const int repeat = GTEST_FLAG_GET(repeat);
    bool passed = true;
    for (int iteration = 0; (repeat < 0 || iteration < repeat) && !g_stopSignal; ++iteration) {
        if (iteration > 0) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        if (GTEST_FLAG_GET(shuffle)) std::shuffle(order.begin(), order.end(), std::mt19937(seed + iteration));
        passed = RunOnce(run, order) && passed;
        if (!passed && GTEST_FLAG_GET(fail_fast)) break;
    }
    if (g_stopSignal) {
        // Ends as the signal would have ended it.
        const int signal = g_stopSignal;
        std::signal(signal, SIG_DFL);
        raise(signal);
    }
    return passed ? 0 : 1;
}

}  // namespace platformtest
