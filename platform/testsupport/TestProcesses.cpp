#include "platform/testsupport/TestProcesses.h"

#include "platform/testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The build's limit of each test (CMake's VELLORA_TEST_TIMEOUT).
#ifndef VELLORA_TEST_TIMEOUT_SECONDS
#define VELLORA_TEST_TIMEOUT_SECONDS 300
#endif

extern char** environ;

namespace platformtest {

namespace {

// Set in the environment of each test process that a whole run starts: its
// output is brief.
constexpr const char* kTestOfWholeRun = "VELLORA_TEST_OF_WHOLE_RUN";

// Set in the environment of every test process a run starts: the number of
// the descriptor through which it reports that its tests finished (the
// write end of a pipe whose other end the run reads).
constexpr const char* kEndReport = "VELLORA_TEST_END_REPORT";

// The test process moves its end of the report to this number or above, out
// of the way of the low descriptors that tests close and replace.
constexpr int kReportDescriptorFloor = 100;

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

// What a run's marks made of this process; read once, at the start.
struct Marks {
    bool testProcess = false;
    bool wholeRun = false;
    int report = -1;  // this process's end of its report, -1 when none
};

const Marks& TheMarks() {
    static const Marks marks = [] {
        Marks read;
        read.wholeRun = std::getenv(kTestOfWholeRun) != nullptr;
        read.testProcess = read.wholeRun;
        if (const char* report = std::getenv(kEndReport)) {
            read.testProcess = true;
            char* end = nullptr;
            errno = 0;
            const long number = std::strtol(report, &end, 10);
            const int descriptor = end != report && *end == 0 && errno == 0 && number >= 0 && number <= INT_MAX
                                       ? static_cast<int>(number)
                                       : -1;
            if (descriptor >= 0 && fcntl(descriptor, F_GETFD) != -1) {
                // Programs the test starts do not inherit it.
                read.report = fcntl(descriptor, F_DUPFD_CLOEXEC, kReportDescriptorFloor);
                if (read.report >= 0) {
                    close(descriptor);
                } else {
                    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
                    read.report = descriptor;
                }
            }
        }
        unsetenv(kTestOfWholeRun);
        unsetenv(kEndReport);
        return read;
    }();
    return marks;
}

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

bool IsVariable(const std::string& text, const char* name) { return StartsWith(text, std::string(name) + "="); }

// The limit of each test process in seconds (0 for none), from kTestLimit or
// the build; nothing when the variable holds no number of seconds.
std::optional<long> TestLimit() {
    const char* text = std::getenv(kTestLimit);
    if (!text) return VELLORA_TEST_TIMEOUT_SECONDS;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || seconds < 0) return std::nullopt;
    return seconds;
}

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
    bool ended = false;  // the process ended by itself, with `status`
    int status = 0;      // as waitpid gives it
};

enum class Ending { Ended, TimedOut, Stopped, Lost };

using Clock = std::chrono::steady_clock;

// Waits until the test process has ended (leaving it to be collected),
// `deadline` passes, or, when `untilStopped`, the run is being stopped.
Ending AwaitEnd(pid_t pid, int pidfd, std::optional<Clock::time_point> deadline, bool untilStopped) {
    while (true) {
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid) return Ending::Ended;
        } else if (errno != EINTR) {
            return Ending::Lost;
        }
        if (untilStopped && g_stopSignal) return Ending::Stopped;
        // The process descriptor wakes the wait when the process ends; a
        // signal interrupts it. Without one, the wait looks again shortly.
        long wait = pidfd >= 0 ? 1000 : 20;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Ending::TimedOut;
            wait = std::min<long>(wait, left);
        }
        pollfd ended{pidfd, POLLIN, 0};
        poll(pidfd >= 0 ? &ended : nullptr, pidfd >= 0 ? 1 : 0, static_cast<int>(wait));
    }
}

// True when the process `pid` wrote its end into the report `descriptor`
// (a process it forked and that finished too may have written its own).
bool ReportedItsEnd(int descriptor, pid_t pid) {
    fcntl(descriptor, F_SETFL, O_NONBLOCK);
    pid_t reported[16];
    ssize_t got = 0;
    while (true) {
        got = read(descriptor, reported, sizeof reported);
        if (got >= 0 || errno != EINTR) break;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(pid_t)) <= got; at += sizeof(pid_t)) {
        if (reported[at / sizeof(pid_t)] == pid) return true;
    }
    return false;
}

std::string Signalled(int signal) {
    const char* name = strsignal(signal);
    return "ended by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

// Runs this program again with `arguments` and `environment` as a test
// process, within `limit` seconds (0 for none), and tells how it went.
Outcome RunTestProcess(std::vector<std::string> arguments, std::vector<std::string> environment, long limit) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {false, std::string("could not start its process: ") + std::strerror(errno)};
    }
    environment.push_back(std::string(kEndReport) + "=" + std::to_string(report[1]));
    std::vector<char*> argv = NullTerminated(arguments);
    std::vector<char*> envp = NullTerminated(environment);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return {false, std::string("could not start its process: ") + std::strerror(error)};
    }
    if (pid == 0) {
        // A test process never outlives its run, however the run ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        fcntl(report[1], F_SETFD, 0);
        execve("/proc/self/exe", argv.data(), envp.data());
        _exit(127);
    }
    close(report[1]);
    g_testProcess = pid;
    // A signal that came between the start and the line above has not been
    // passed on yet.
    if (g_stopSignal) kill(pid, g_stopSignal);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::optional<Clock::time_point> deadline;
    if (limit > 0) deadline = start + std::chrono::seconds(limit);

    Ending ending = AwaitEnd(pid, pidfd, deadline, true);
    if (ending == Ending::Stopped) {
        // The signal was passed on: a little time to end by it.
        ending = AwaitEnd(pid, pidfd, Clock::now() + kTimeToEnd, false);
    }
    if (ending == Ending::TimedOut) kill(pid, SIGKILL);
    // Not collected yet, so no other process can have taken its number.
    g_testProcess = 0;
    int status = 0;
    const bool collected = waitpid(pid, &status, 0) == pid;
    const bool finished = ReportedItsEnd(report[0], pid);
    close(report[0]);
    if (pidfd >= 0) close(pidfd);

    if (!collected || ending == Ending::Lost) return {false, "its process could not be waited for"};
    if (ending == Ending::TimedOut) {
        if (g_stopSignal) return {false, "its process did not end on the signal and was killed"};
        return {false, "timed out after " + std::to_string(limit) + " s; its process was killed"};
    }
    Outcome outcome{false, {}, true, status};
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0 && finished) {
            outcome.passed = true;
        } else if (code == 127 && !finished) {
            outcome.reason = "its process could not be started";
        } else if (!finished) {
            outcome.reason = "its process ended before its test finished (status " + std::to_string(code) + ")";
        }
    } else if (WIFSIGNALED(status)) {
        outcome.reason = Signalled(WTERMSIG(status));
    } else {
        outcome.reason = "its process ended with status " + std::to_string(status);
    }
    return outcome;
}

// This process's environment for a test process, without the variables in
// `dropped` and a run's own marks.
std::vector<std::string> TestProcessEnvironment(const std::vector<const char*>& dropped) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        const bool drop = IsVariable(text, kTestOfWholeRun) || IsVariable(text, kEndReport) ||
                          std::any_of(dropped.begin(), dropped.end(),
                                      [&](const char* name) { return IsVariable(text, name); });
        if (!drop) environment.push_back(text);
    }
    return environment;
}

class WholeRun {
public:
    WholeRun(const std::vector<std::string>& arguments, long limit) : limit_(limit) {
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
        environment_ = TestProcessEnvironment(
            std::vector<const char*>(std::begin(kWholeRunVariables), std::end(kWholeRunVariables)));
        environment_.push_back(std::string(kTestOfWholeRun) + "=1");
        output_ = GTEST_FLAG_GET(output);
    }

    Outcome Run(const std::string& test) {
        std::vector<std::string> arguments{program_};
        arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
        arguments.push_back("--gtest_filter=" + test);
        arguments.push_back("--gtest_repeat=1");
        if (!output_.empty()) arguments.push_back("--gtest_output=" + ReportOfOneTest(output_, programName_, test));
        return RunTestProcess(std::move(arguments), environment_, limit_);
    }

private:
    long limit_;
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
    const auto start = Clock::now();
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
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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

// Ends this process as `signal` would have ended it, when it can.
void EndBySignal(int signal) {
    // The test process left its own core, when there was one to leave.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// One test, run once, with the command line as given.
int RunOneTest(const std::vector<std::string>& arguments, const std::string& test, long limit) {
    const Outcome outcome = RunTestProcess(arguments, TestProcessEnvironment({}), limit);
    if (!outcome.reason.empty()) {
        std::printf("[  FAILED  ] %s: %s\n", test.c_str(), outcome.reason.c_str());
        std::fflush(stdout);
    }
    if (g_stopSignal) EndBySignal(g_stopSignal);
    if (outcome.passed) return 0;
    if (outcome.ended && WIFSIGNALED(outcome.status)) EndBySignal(WTERMSIG(outcome.status));
    if (outcome.ended && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) != 0) {
        return WEXITSTATUS(outcome.status);
    }
    return 1;
}

}  // namespace

bool IsTestProcess() { return TheMarks().testProcess; }

bool IsTestProcessOfWholeRun() { return TheMarks().wholeRun; }

bool KeepsTestsInThisProcess() {
    static const bool kept = [] {
        const bool set = std::getenv(kTestsInThisProcess) != nullptr;
        unsetenv(kTestsInThisProcess);
        return set;
    }();
    return kept;
}

void ReportTestsFinished() {
    const int report = TheMarks().report;
    if (report < 0) return;
    const pid_t self = getpid();
    while (write(report, &self, sizeof self) < 0 && errno == EINTR) {
    }
    close(report);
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
    const std::optional<long> limit = TestLimit();
    if (!limit) {
        std::fprintf(stderr, "%s=%s is not a number of seconds (0 for no limit).\n", kTestLimit,
                     std::getenv(kTestLimit));
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = StopRun;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);

    const int repeat = GTEST_FLAG_GET(repeat);
    if (tests.size() == 1 && repeat == 1) return RunOneTest(arguments, tests.front(), *limit);

    WholeRun run(arguments, *limit);
    std::vector<std::string> order = tests;
    int seed = GTEST_FLAG_GET(random_seed);
    if (GTEST_FLAG_GET(shuffle)) {
        if (seed == 0) seed = static_cast<int>(std::time(nullptr) % 99999) + 1;
        std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed);
    }
    bool passed = true;
    for (int iteration = 0; (repeat < 0 || iteration < repeat) && !g_stopSignal; ++iteration) {
        if (iteration > 0) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        if (GTEST_FLAG_GET(shuffle)) std::shuffle(order.begin(), order.end(), std::mt19937(seed + iteration));
        passed = RunOnce(run, order) && passed;
        if (!passed && GTEST_FLAG_GET(fail_fast)) break;
    }
    // Ends as the signal would have ended it.
    if (g_stopSignal) EndBySignal(g_stopSignal);
    return passed ? 0 : 1;
}

}  // namespace platformtest
