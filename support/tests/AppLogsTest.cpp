#include "support/AppLogs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/Sync.h"
#include "support/tests/LogTestSupport.h"

namespace {

using logtest::ReadFile;
using logtest::WriteFile;

class AppLogsTest : public logtest::LogTest {};

TEST_F(AppLogsTest, FirstErrorOfADayWritesTheComputerNameAndColumnLines) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 10, 11, 12));
    LogErrAndInfo("Camera.cpp", 42, "first");
    LogErrAndInfo("Camera.cpp", 43, "second");
    const std::string leading =
        "# ComputerName=" + platform::GetComputerName() + "\r\nversion\ttime\tfile\tline\tmessage\r\n";
    EXPECT_EQ(ReadFile(Path("LOG/Err_And_Info_2025_02_06.log")),
              leading + "1.2.3.4\t10:11:12\tCamera.cpp\t42\tfirst\r\n1.2.3.4\t10:11:12\tCamera.cpp\t43\tsecond\r\n");

    // A row for a caller's own file goes there, without the leading lines
    // once the day's log exists.
    FILE* report = std::fopen(Path("report.txt").c_str(), "wb");
    ASSERT_NE(report, nullptr);
    LogErrAndInfo("Tool.cpp", 7, "to the report", report);
    std::fclose(report);
    EXPECT_EQ(ReadFile(Path("report.txt")), "1.2.3.4\t10:11:12\tTool.cpp\t7\tto the report\r\n");

    clock.Advance(std::chrono::hours(24));
    LogErrAndInfo("Camera.cpp", 44, "next day");
    EXPECT_EQ(ReadFile(Path("LOG/Err_And_Info_2025_02_07.log")), leading + "1.2.3.4\t10:11:12\tCamera.cpp\t44\tnext day\r\n");
}

TEST_F(AppLogsTest, ErrorLogWithoutItsFolderWritesNothing) {
    std::filesystem::remove_all(root / "LOG");
    LogErrAndInfo("Camera.cpp", 42, "nowhere to go");
    EXPECT_FALSE(std::filesystem::exists(root / "LOG"));
}

TEST_F(AppLogsTest, ErrorRowThatDoesNotFitIsLeftOutWholeAndGoesToStandardError) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 10, 11, 12));
    // A log larger than what standard error receives here (the limit below
    // holds for every file of the process).
    for (int row = 0; row < 40; ++row) LogErrAndInfo("Camera.cpp", 42, std::string(100, 'f').c_str());
    const std::string path = Path("LOG/Err_And_Info_2025_02_06.log");
    const std::string before = ReadFile(path);
    const std::string longMessage(300, 'x');
    testing::internal::CaptureStderr();
    {
        // The disk fills up 100 bytes into the next row.
        logtest::FileSizeLimit full(before.size() + 100);
        LogErrAndInfo("Camera.cpp", 43, longMessage.c_str());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(path), before) << "no cut row stays in the log";
    EXPECT_NE(said.find("unable to write to the error-and-info log " + path), std::string::npos) << said;
    EXPECT_NE(said.find("\tCamera.cpp\t43\t" + longMessage), std::string::npos) << "the row itself is kept";

    // The next row of a new day's file that cannot be written leaves no empty
    // file behind, so the row after it still gets the leading lines.
    clock.Advance(std::chrono::hours(24));
    testing::internal::CaptureStderr();
    {
        logtest::FileSizeLimit full(1000);  // the leading lines and the row need more
        LogErrAndInfo("Camera.cpp", 44, std::string(1000, 'd').c_str());
    }
    testing::internal::GetCapturedStderr();
    const std::string nextDay = Path("LOG/Err_And_Info_2025_02_07.log");
    EXPECT_FALSE(std::filesystem::exists(nextDay));
    LogErrAndInfo("Camera.cpp", 45, "room again");
    EXPECT_EQ(ReadFile(nextDay).rfind("# ComputerName=", 0), 0u);
}

// A symbolic link planted in the place of the day's log, to a file that
// exists or to one that does not, receives nothing, nor does a named pipe
// there, with or without a reader at its other end (it is not waited on
// either): the row goes to standard error, as any row the log cannot take.
TEST_F(AppLogsTest, ErrorLogIsWrittenOnlyToARegularFileInItsPlace) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 10, 11, 12));
    const std::string path = Path("LOG/Err_And_Info_2025_02_06.log");
    const std::string target = Path("elsewhere.txt");
    const std::string missing = Path("created-elsewhere.txt");
    int readerEnd = -1;
    const struct {
        const char* name;
        std::function<void()> plant;
        std::function<bool()> stillThere;
    } cases[] = {
        {"link to a file",
         [&] {
             WriteFile(target, "keep\r\n");
             std::filesystem::create_symlink(target, path);
         },
         [&] { return std::filesystem::is_symlink(path); }},
        {"dangling link", [&] { std::filesystem::create_symlink(missing, path); },
         [&] { return std::filesystem::is_symlink(path); }},
        {"pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, [&] { return std::filesystem::is_fifo(path); }},
        {"pipe with a reader",
         [&] {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             readerEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         },
         [&] { return std::filesystem::is_fifo(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.plant();
        testing::internal::CaptureStderr();
        LogErrAndInfo("Camera.cpp", 42, "not through the link");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("unable to write to the error-and-info log " + path), std::string::npos) << said;
        EXPECT_NE(said.find("\tCamera.cpp\t42\tnot through the link"), std::string::npos) << said;
        EXPECT_TRUE(c.stillThere());
    }
    EXPECT_EQ(ReadFile(target), "keep\r\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
    ASSERT_GE(readerEnd, 0);
    char taken = 0;
    EXPECT_EQ(read(readerEnd, &taken, 1), 0) << "a row went into the pipe";
    close(readerEnd);
}

// The null device in the day's log's place (mounted there, or made there as
// a device node) takes the row and discards it: no word on standard error.
// Another device there is refused as before.
TEST_F(AppLogsTest, TheNullDeviceInTheErrorLogsPlaceTakesTheRowWithoutAWord) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 10, 11, 12));
    const std::string path = Path("LOG/Err_And_Info_2025_02_06.log");
    struct stat null {};
    struct stat zero {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    ASSERT_EQ(stat("/dev/zero", &zero), 0);
    const struct {
        const char* name;
        dev_t device;
        bool discarded;
    } cases[] = {{"null device", null.st_rdev, true}, {"zero device", zero.st_rdev, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (mknod(path.c_str(), S_IFCHR | 0666, c.device) != 0) GTEST_SKIP() << "no device node can be made here";
        testing::internal::CaptureStderr();
        LogErrAndInfo("Camera.cpp", 42, "a row for the device");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.empty(), c.discarded) << said;
        struct stat left {};
        EXPECT_TRUE(lstat(path.c_str(), &left) == 0 && S_ISCHR(left.st_mode));
    }
    std::filesystem::remove(path);
}

TEST_F(AppLogsTest, EmptyDataRootLogsUnderTheCurrentFolder) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 10, 11, 12));
    dataRoot = "  ";  // blanks only: trimmed away
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    LogErrAndInfo("Camera.cpp", 42, "relative");
    std::filesystem::current_path(previous);
    EXPECT_NE(ReadFile(root / "LOG" / "Err_And_Info_2025_02_06.log").find("\tCamera.cpp\t42\trelative\r\n"),
              std::string::npos);
}

TEST_F(AppLogsTest, PumpLinesAroundMidnightStayInTheFileOfTheFirstCommand) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 23, 59, 59));
    EXPECT_TRUE(AddPumpLogLine("12\t0\t0\t11\t1\t0\t/1ZR\t5\t1\t`\t"));
    clock.Advance(std::chrono::seconds(2));
    EXPECT_TRUE(AddPumpLogLine("9\t0\t0\t8\t1\t0\t/1?\t5\t1\t`0\t"));

    Tovanix::String error;
    ASSERT_TRUE(CachedLogging::Release(Path("LOG/PumpLog_2025_02_06.log").c_str(), &error));
    EXPECT_EQ(ReadFile(Path("LOG/PumpLog_2025_02_06.log")),
              "timestamp\ttotal_time_ms\tt_waiting_for_semaphore_ms\timposed_sleep_time_ms\t"
              "time_to_send_commands_ms\tnattempts_to_send_command\tnattempts_to_reset_port\traw_command\t"
              "com_port\tipump\tresponse\terr_msg\r\n"
              "2025/02/06 23:59:59.000\t12\t0\t0\t11\t1\t0\t/1ZR\t5\t1\t`\t\r\n"
              "2025/02/07 00:00:01.000\t9\t0\t0\t8\t1\t0\t/1?\t5\t1\t`0\t\r\n");
    EXPECT_FALSE(std::filesystem::exists(Path("LOG/PumpLog_2025_02_07.log")));
}

TEST_F(AppLogsTest, ScriptLogRepeatsItsColumnLineForEachNewRecord) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 8, 0, 5));
    LogScriptLine("prime.scr", "PumpInit(1)");
    LogScriptLine("prime.scr", "onEndScript");
    const std::string file = Path("LOG/Script_2025_02_06.log");
    Tovanix::String error;
    ASSERT_TRUE(CachedLogging::Release(file.c_str(), &error));
    // The record is gone (as after three idle intervals): the next line
    // starts a new record, and with it the column line.
    LogScriptLine("prime.scr", "Wait(1)");
    ASSERT_TRUE(CachedLogging::Release(file.c_str(), &error));
    EXPECT_EQ(ReadFile(file),
              "version\ttime\tScript\tline\r\n"
              "1.2.3.4\t08:00:05\tprime.scr\tPumpInit(1)\r\n"
              "1.2.3.4\t08:00:05\tprime.scr\tonEndScript\r\n"
              "version\ttime\tScript\tline\r\n"
              "1.2.3.4\t08:00:05\tprime.scr\tWait(1)\r\n");
}

// Rows of one second share their leading part and file; each row still
// shows its own second, day, version and data root, whichever way the clock
// moves.
TEST_F(AppLogsTest, ScriptLogRowsShowTheTimeDayVersionAndRootOfEachRow) {
    using std::chrono::milliseconds;
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 23, 59, 58) + milliseconds(900));
    LogScriptLine("a.scr", "A()");
    clock.Advance(milliseconds(50));
    LogScriptLine("a.scr", "B()");
    clock.Advance(milliseconds(100));  // the next second
    LogScriptLine("a.scr", "C()");
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 23, 59, 58));  // set back
    LogScriptLine("a.scr", "D()");
    clock.SetWallTime(logtest::LocalTime(2025, 2, 7, 0, 0, 0) + milliseconds(200));
    LogScriptLine("a.scr", "E()");
    fileVersion = "1.2.3.5";
    LogScriptLine("a.scr", "F()");
    const std::filesystem::path otherRoot = root / "other";
    std::filesystem::create_directories(otherRoot / "LOG");
    dataRoot = otherRoot.c_str();
    LogScriptLine("", "G()");

    const std::string first = Path("LOG/Script_2025_02_06.log");
    const std::string second = Path("LOG/Script_2025_02_07.log");
    const std::string other = (otherRoot / "LOG/Script_2025_02_07.log").string();
    Tovanix::String error;
    for (const std::string& file : {first, second, other}) ASSERT_TRUE(CachedLogging::Release(file.c_str(), &error));
    EXPECT_EQ(ReadFile(first),
              "version\ttime\tScript\tline\r\n"
              "1.2.3.4\t23:59:58\ta.scr\tA()\r\n"
              "1.2.3.4\t23:59:58\ta.scr\tB()\r\n"
              "1.2.3.4\t23:59:59\ta.scr\tC()\r\n"
              "1.2.3.4\t23:59:58\ta.scr\tD()\r\n");
    EXPECT_EQ(ReadFile(second),
              "version\ttime\tScript\tline\r\n"
              "1.2.3.4\t00:00:00\ta.scr\tE()\r\n"
              "1.2.3.5\t00:00:00\ta.scr\tF()\r\n");
    EXPECT_EQ(ReadFile(other), "version\ttime\tScript\tline\r\n1.2.3.5\t00:00:00\t\tG()\r\n");
}

TEST_F(AppLogsTest, CustomerActionWithoutInformationHasAnEmptyLastColumn) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 8, 0, 5));
    LogCustomerUIAction("Button", "Login", nullptr);
    LogCustomerUIAction("Timer", "LoadSample", "30 s");
    const std::string file = Path("LOG/CustomerUI_2025_02_06.log");
    Tovanix::String error;
    ASSERT_TRUE(CachedLogging::Release(file.c_str(), &error));
    EXPECT_EQ(ReadFile(file),
              "version\ttime\tAction\tStateName\tInfo\r\n"
              "1.2.3.4\t08:00:05\tButton\tLogin\t\r\n"
              "1.2.3.4\t08:00:05\tTimer\tLoadSample\t30 s\r\n");
}

TEST_F(AppLogsTest, ScriptIsArchivedOncePerRunFolder) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 8, 0, 5));
    WriteFile(root / "Scripts" / "Sub" / "Prime.scr", "version 1\r\n");
    ArchiveScriptToLog("sub\\prime.scr");
    // A second run in the same second finds its folder there: no new copy.
    WriteFile(root / "Scripts" / "Sub" / "Prime.scr", "version 2\r\n");
    ArchiveScriptToLog("sub\\prime.scr");
    EXPECT_EQ(ReadFile(root / "LOG" / "Script_2025_02_06_08_00_05" / "Prime.scr"), "version 1\r\n");

    clock.Advance(std::chrono::seconds(1));
    ArchiveScriptToLog("sub\\prime.scr");
    EXPECT_EQ(ReadFile(root / "LOG" / "Script_2025_02_06_08_00_06" / "Prime.scr"), "version 2\r\n");
}

}  // namespace
