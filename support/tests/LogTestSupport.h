#pragma once

// Shared set-up of the log tests: a data root of the test's own, the
// cached-log writer started once per process on the step clock, and small
// file helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "platform/CString.h"
#include "support/AppLogs.h"
#include "support/CachedLog.h"
#include "support/tests/StepClock.h"

namespace logtest {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A local calendar time as the clock's wall time.
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                       int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A disk that fills up while a file is written: for the scope, no file of the
// process may grow past `bytes` (writes beyond stop short, as on a full
// disk, instead of raising their signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

// Each test gets a data root of its own and the step clock.
class DataRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClock(&clock);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) / test->test_suite_name() / test->name();
        std::filesystem::create_directories(root / "LOG");
        dataRoot = root.c_str();
        iniPath = (root / "Vellora.ini").c_str();
        SetAppLogSources({&dataRoot, &fileVersion, &displayName, &iniPath});
    }
    void TearDown() override {
        SetAppLogSources({});
        platform::SetClock(nullptr);
    }

    std::string Path(const char* relative) const { return (root / relative).string(); }

    StepClock& clock = StepClock::Instance();
    std::filesystem::path root;
    CString dataRoot;
    CString fileVersion = "1.2.3.4";
    CString displayName = "Vellora";
    CString iniPath;
};

// The same with the cached-log writer (started once per process, sleeping on
// the step clock).
class LogTest : public DataRootTest {
protected:
    void SetUp() override {
        platform::SetClock(&clock);
        static const bool started = [] {
            Tovanix::String error;
            return InitializeCachedLogging(30, &error);
        }();
        ASSERT_TRUE(started);
        DataRootTest::SetUp();
    }
};

}  // namespace logtest
