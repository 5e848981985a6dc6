#include "support/CachedLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <ostream>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/UiBridge.h"
#include "platform/testsupport/ReadOnlyFile.h"
#include "support/tests/LogTestSupport.h"

namespace {

using logtest::ReadFile;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CachedLogTest : public logtest::LogTest {
protected:
    // The rows of the error-and-info logs of the test's data root.
    std::string ErrorRows() const {
        std::string rows;
        for (const auto& entry : std::filesystem::directory_iterator(Path("LOG"))) rows += ReadFile(entry.path());
        return rows;
    }
    bool RecordExists(const std::string& name) {
        EXPECT_TRUE(_CachedLog_semaphore->Wait(kCachedLogWaitMs));
        bool exists = false;
        for (const CachedLog& log : g_CachedLogs) {
            exists = exists || strcasecmp(log.fileName.c_str(), name.c_str()) == 0;
        }
        _CachedLog_semaphore->Release();
        return exists;
    }
    // Makes the record of a log that a user names.
    void NamedByAUser(const std::string& name) { DiscardsOnNullDevice(name, true); }
    // Makes the record of a log whose rows must reach a file, as a capture
    // log's.
    void RowsMustReachAFile(const std::string& name) { DiscardsOnNullDevice(name, false); }
    void DiscardsOnNullDevice(const std::string& name, bool discards) {
        ASSERT_TRUE(_CachedLog_semaphore->Wait(kCachedLogWaitMs));
        GetCachedLogObj(name.c_str())->discardsOnNullDevice = discards;
        _CachedLog_semaphore->Release();
    }
    // Drops a record whose lines cannot be saved.
    void Forget(const std::string& name) {
        ASSERT_TRUE(_CachedLog_semaphore->Wait(kCachedLogWaitMs));
        RemoveCachedLogObj(name.c_str());
        _CachedLog_semaphore->Release();
    }
};

TEST_F(CachedLogTest, WriterSavesOneIntervalAfterTheLastSaveAndDropsIdleRecords) {
    const std::string path = Path("timing.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "one", &error));
    clock.Step();  // never saved before: written at the first cycle
    EXPECT_EQ(ReadFile(path), "one\r\n");

    ASSERT_TRUE(AddALine(path.c_str(), "two", &error));
    int seconds = 0;
    while (ReadFile(path) == "one\r\n" && seconds < 40) {
        clock.Step();
        ++seconds;
    }
    EXPECT_GE(seconds, 31);
    EXPECT_LE(seconds, 32);
    EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");

    seconds = 0;
    while (RecordExists(path) && seconds < 100) {
        clock.Step();
        ++seconds;
    }
    EXPECT_GE(seconds, 91);
    EXPECT_LE(seconds, 92);
    EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");
}

TEST_F(CachedLogTest, OneCycleSavesForAboutHalfASecondAndLeavesTheRestForTheNext) {
    std::vector<std::string> paths;
    Tovanix::String error;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(Path(("due" + std::to_string(i) + ".log").c_str()));
        ASSERT_TRUE(AddALine(paths.back().c_str(), "row", &error));
    }
    // Ten logs due at once, each save taking 100 ms: the cycle stops after
    // the save that passes 500 ms, and the table's first records go first.
    clock.SetReadCost(std::chrono::milliseconds(100));
    clock.Step();
    clock.SetReadCost(std::chrono::milliseconds(0));
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(std::filesystem::exists(paths[i]), i < 6) << paths[i];
    }
    clock.Step();
    for (const std::string& path : paths) {
        EXPECT_EQ(ReadFile(path), "row\r\n") << path;
    }
}

TEST_F(CachedLogTest, NegativeSaveIntervalNeverSaves) {
    g_DefaultCachedLogSaveInterval = -1;
    const std::string path = Path("never-saved.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "kept in memory", &error));
    g_DefaultCachedLogSaveInterval = 30;
    for (int s = 0; s < 100; ++s) {
        clock.Step();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(GetNLines(path.c_str(), &error), 1);

    // Releasing the log still writes what it holds.
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
    EXPECT_EQ(ReadFile(path), "kept in memory\r\n");
}

TEST_F(CachedLogTest, NamesDifferingOnlyInCaseShareOneRecord) {
    Tovanix::String error;
    ASSERT_TRUE(AddALine(Path("Mixed.log").c_str(), "a", &error));
    ASSERT_TRUE(AddALine(Path("MIXED.LOG").c_str(), "b", &error));
    EXPECT_EQ(GetNLines(Path("mixed.log").c_str(), &error), 2);
    ASSERT_TRUE(CachedLogging::Release(Path("mIxEd.LoG").c_str(), &error));
    EXPECT_EQ(ReadFile(Path("Mixed.log")), "a\r\nb\r\n");
    EXPECT_FALSE(RecordExists(Path("Mixed.log")));

    // Releasing a name that has no record leaves neither a record nor a file.
    ASSERT_TRUE(CachedLogging::Release(Path("never.log").c_str(), &error));
    EXPECT_FALSE(RecordExists(Path("never.log")));
    EXPECT_FALSE(std::filesystem::exists(Path("never.log")));
}

TEST_F(CachedLogTest, SaveNowWritesThePendingLinesAtOnceAndKeepsTheRecord) {
    const std::string path = Path("Images/run.log");
    Tovanix::String error;
    // No record, nothing to do: no file either.
    EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error));
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(AddALine(path.c_str(), "header", &error, true));
    ASSERT_TRUE(AddALine(path.c_str(), "row 1", &error));
    ASSERT_TRUE(AddAHeaderLine(path.c_str(), "queued", &error));
    EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str();
    EXPECT_EQ(ReadFile(path), "queued\r\nheader\r\nrow 1\r\n");
    EXPECT_TRUE(RecordExists(path));
    EXPECT_EQ(GetNLines(path.c_str(), &error), 2);

    ASSERT_TRUE(AddALine(path.c_str(), "row 2", &error));
    EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error));
    EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error));
    EXPECT_EQ(ReadFile(path), "queued\r\nheader\r\nrow 1\r\nrow 2\r\n");
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
}

TEST_F(CachedLogTest, SaveThatRunsOutOfDiskLeavesNoPartOfItsLinesAndIsRepeatedWhole) {
    const std::string path = Path("full.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "first", &error));
    ASSERT_TRUE(CachedLogging::SaveNow(path.c_str(), &error));
    const std::string longLine(200, 'r');
    ASSERT_TRUE(AddALine(path.c_str(), longLine.c_str(), &error));
    ASSERT_TRUE(AddALine(path.c_str(), "last", &error));
    {
        logtest::FileSizeLimit full(100);  // the disk fills up inside the long line
        EXPECT_FALSE(CachedLogging::SaveNow(path.c_str(), &error));
    }
    EXPECT_EQ(std::string(error.c_str()), "Problem writing to file: " + path + " : " + std::strerror(EFBIG));
    EXPECT_EQ(ReadFile(path), "first\r\n");
    EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str();
    EXPECT_EQ(ReadFile(path), "first\r\n" + longLine + "\r\nlast\r\n");
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
}

// A log file that the system refuses to open says why, in the system's
// words, as a log whose place holds no regular file says what stands there
// (and a full disk, above, says so).
TEST_F(CachedLogTest, ALogFileTheSystemRefusesIsReportedWithTheSystemsReason) {
    const std::string path = Path("read-only.log");
    logtest::WriteFile(path, "kept\r\n");
    platformtest::ReadOnlyFile readOnly(path);
    if (readOnly.Refusal() == 0) GTEST_SKIP() << "no file can be made read-only for this user here";
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "row", &error));
    EXPECT_FALSE(CachedLogging::SaveNow(path.c_str(), &error));
    EXPECT_EQ(std::string(error.c_str()),
              "Can't open file for appending: " + path + " : " + std::strerror(readOnly.Refusal()));
    EXPECT_EQ(ReadFile(path), "kept\r\n");
    Forget(path);
}

// Nothing but a regular file in a log's place is written: a symbolic link
// (to a file elsewhere, or to none) is not written through, neither by
// appended lines nor by the insertion of header lines, and a named pipe (with
// or without a reader at its other end), a folder or a device is refused at
// once rather than waited on. The save says why; what stands there stays as
// it was.
TEST_F(CachedLogTest, ALogIsWrittenOnlyToARegularFileInItsPlace) {
    const std::string target = Path("elsewhere.txt");
    logtest::WriteFile(target, "someone else's file\r\n");
    const std::string link = " : it is a symbolic link, and a log is never written through one";
    const std::string pipe = " : it is a named pipe, and a log is only ever written to a regular file";
    // Kept open for the whole test: the other end of "read.log".
    int readerEnd = -1;
    const auto makePipe = [&](const std::string& path, bool withReader) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        if (withReader) readerEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_TRUE(!withReader || readerEnd >= 0);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
        std::string reason;
        std::function<bool(const std::string&)> stillThere;
    } cases[] = {
        {"linked.log", [&](const std::string& p) { std::filesystem::create_symlink(target, p); }, link,
         [](const std::string& p) { return std::filesystem::is_symlink(p); }},
        {"dangling.log", [&](const std::string& p) { std::filesystem::create_symlink(Path("nothing-here.txt"), p); },
         link, [](const std::string& p) { return std::filesystem::is_symlink(p); }},
        {"piped.log", [&](const std::string& p) { makePipe(p, false); }, pipe,
         [](const std::string& p) { return std::filesystem::is_fifo(p); }},
        {"read.log", [&](const std::string& p) { makePipe(p, true); }, pipe,
         [](const std::string& p) { return std::filesystem::is_fifo(p); }},
        {"folder.log", [](const std::string& p) { std::filesystem::create_directory(p); },
         " : it is a folder, and a log is only ever written to a regular file",
         [](const std::string& p) { return std::filesystem::is_empty(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        c.plant(path);
        Tovanix::String error;
        ASSERT_TRUE(AddALine(path.c_str(), "row", &error, true));
        ASSERT_TRUE(AddAHeaderLine(path.c_str(), "header", &error));
        EXPECT_FALSE(CachedLogging::SaveNow(path.c_str(), &error));
        EXPECT_EQ(std::string(error.c_str()), "Can't open file for appending: " + path + c.reason);
        EXPECT_TRUE(c.stillThere(path));
        EXPECT_FALSE(std::filesystem::exists(Path("nothing-here.txt")));
        Forget(path);
    }
    EXPECT_EQ(ReadFile(target), "someone else's file\r\n");
    char taken = 0;
    EXPECT_EQ(read(readerEnd, &taken, 1), 0) << "a line went into the pipe";
    close(readerEnd);

    // A file whose place a link or a pipe took since its lines were saved:
    // neither the header lines waiting for it nor the sync of the lines it
    // took are done there.
    const struct {
        const char* name;
        bool link;
        bool headerWaits;
        std::string error;
    } later[] = {
        {"headed.log", true, true, "Can't open file for reading: "},
        {"piped-headed.log", false, true, "Can't open file for reading: "},
        {"piped-unsynced.log", false, false, "Problem writing to file: "},
    };
    for (const auto& c : later) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        Tovanix::String error;
        ASSERT_TRUE(AddALine(path.c_str(), "column line", &error, true));
        clock.Step();  // written by the writer thread, not synced
        ASSERT_EQ(ReadFile(path), "column line\r\n");
        std::filesystem::remove(path);
        if (c.link) {
            std::filesystem::create_symlink(target, path);
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.headerWaits) {
            ASSERT_TRUE(AddAHeaderLine(path.c_str(), "header", &error));
        }
        EXPECT_FALSE(CachedLogging::SaveNow(path.c_str(), &error));
        EXPECT_EQ(std::string(error.c_str()), c.error + path + (c.link ? link : pipe));
        EXPECT_TRUE(c.link ? std::filesystem::is_symlink(path) : std::filesystem::is_fifo(path));
        Forget(path);
    }
    EXPECT_EQ(ReadFile(target), "someone else's file\r\n");
}

TEST_F(CachedLogTest, SaveAllNamesEveryLogItCouldNotWrite) {
    logtest::WriteFile(Path("plain"), "a plain file, not a folder");
    const std::string first = Path("plain/a/one.log");
    const std::string second = Path("plain/b/two.log");
    const std::string fine = Path("fine.log");
    Tovanix::String error;
    for (const std::string& path : {first, fine, second}) ASSERT_TRUE(AddALine(path.c_str(), "line", &error));
    EXPECT_FALSE(CachedLogging::SaveAll(&error));
    const std::string notAFolder = std::string(" : ") + std::strerror(ENOTDIR);
    EXPECT_EQ(std::string(error.c_str()), "Can't create directory: " + Path("plain/a") + notAFolder +
                                              "\nCan't create directory: " + Path("plain/b") + notAFolder);
    EXPECT_EQ(ReadFile(fine), "line\r\n");
    std::filesystem::remove(Path("plain"));
    for (const std::string& path : {first, fine, second}) ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
}

TEST_F(CachedLogTest, NoLineIsLostOrRepeatedWhenManyThreadsAddWhileTheWriterSaves) {
    const std::string path = Path("busy.log");
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            Tovanix::String error;
            for (int i = 0; i < kLines; ++i) {
                std::string line = std::to_string(t) + ":" + std::to_string(i);
                EXPECT_TRUE(AddALine(path.c_str(), line.c_str(), &error));
            }
        });
    }
    for (int s = 0; s < 40; ++s) {
        clock.Step();
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    Tovanix::String error;
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));

    std::vector<int> next(kThreads, 0);
    std::istringstream content(ReadFile(path));
    std::string line;
    int total = 0;
    while (std::getline(content, line)) {
        ASSERT_EQ(line.back(), '\r');
        int thread = std::stoi(line.substr(0, line.find(':')));
        EXPECT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[thread]++);
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(CachedLogTest, TimeStampedLinesCarryTheLocalTime) {
    clock.SetWallTime(logtest::LocalTime(2025, 2, 6, 19, 5, 7));
    Tovanix::String error;
    ASSERT_TRUE(AddALine(Path("stamped.log").c_str(), "row", &error, false, true));
    ASSERT_TRUE(CachedLogging::Release(Path("stamped.log").c_str(), &error));
    EXPECT_EQ(ReadFile(Path("stamped.log")), "2025/02/06 19:05:07.000\trow\r\n");
}

TEST_F(CachedLogTest, HeaderLinesAddedLaterGoAboveTheMarkedColumnLine) {
    // A capture log: title, column line (marked), rows on disk; the run
    // information arrives when the experiment stops.
    const std::string path = Path("capture_log.txt");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "Experiment A", &error));
    ASSERT_TRUE(AddALine(path.c_str(), "time\tcells", &error, true));
    ASSERT_TRUE(AddALine(path.c_str(), "1\t10", &error));
    clock.Step();
    EXPECT_EQ(ReadFile(path), "Experiment A\r\ntime\tcells\r\n1\t10\r\n");

    ASSERT_TRUE(AddAHeaderLine(path.c_str(), "Run: 7", &error));
    ASSERT_TRUE(AddAHeaderLine(path.c_str(), "Stopped by: user", &error));
    EXPECT_EQ(GetNLines(path.c_str(), &error), 3);  // header lines are not counted as lines
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
    EXPECT_EQ(ReadFile(path), "Experiment A\r\nRun: 7\r\nStopped by: user\r\ntime\tcells\r\n1\t10\r\n");
}

// A log on a drive that is not there (an experiment folder on a removed
// data drive) is written to the same path on drive C, the public documents
// folder here; the header lines go into that file too, above the marked line.
TEST_F(CachedLogTest, ALogOnAMissingDriveGoesToDriveCHeaderLinesIncluded) {
    // The other drive's folder maps below the file system's root, which only
    // root could make: there the fallback is never taken.
    if (geteuid() == 0) GTEST_SKIP() << "root can make the other drive's folder";
    const std::string path = "D:\\Users\\Public\\Documents\\fb\\capture.log";
    const std::filesystem::path onDriveC = std::filesystem::path(platform::PublicDocumentsFolder()) / "fb" / "capture.log";
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "Experiment A", &error));
    ASSERT_TRUE(AddALine(path.c_str(), "time\tcells", &error, true));
    ASSERT_TRUE(AddALine(path.c_str(), "1\t10", &error));
    ASSERT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str();
    EXPECT_EQ(ReadFile(onDriveC.string()), "Experiment A\r\ntime\tcells\r\n1\t10\r\n");

    ASSERT_TRUE(AddAHeaderLine(path.c_str(), "Run: 7", &error));
    ASSERT_TRUE(AddALine(path.c_str(), "2\t12", &error));
    EXPECT_TRUE(CachedLogging::Release(path.c_str(), &error)) << error.c_str();
    EXPECT_EQ(ReadFile(onDriveC.string()), "Experiment A\r\nRun: 7\r\ntime\tcells\r\n1\t10\r\n2\t12\r\n");
    EXPECT_FALSE(RecordExists(path));
    EXPECT_FALSE(std::filesystem::exists(platform::NativePath(path)));
}

struct HeaderCase {
    const char* name;
    int32_t insertPos;
    bool ok;
    std::string file;
    std::string afterMore;  // after one more header line and one more line
};

// Shown in the test's output by its name, not by its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderInsertionTest : public logtest::LogTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderInsertionTest, HeaderLinesGoAtTheMarkedLine) {
    const HeaderCase& c = GetParam();
    CachedLog log;
    log.fileName = Path("capture.log");
    for (const char* line : {"L1", "L2", "L3", "L4", "L5"}) {
        log.AppendLine(line);
    }
    log.headerInsertPos = c.insertPos;
    log.headerLines = {"H1", "H2"};
    Tovanix::String error;
    EXPECT_EQ(log.Save(&error), c.ok);
    EXPECT_EQ(ReadFile(log.fileName), c.file);
    if (!c.ok) {
        EXPECT_STREQ(error.c_str(), "CachedLog::SaveHeaderLines() Did not find the insert line position.");
        // Once the position is right, the header goes in and the lines that
        // are already on disk are not appended a second time.
        log.headerInsertPos = 2;
        EXPECT_TRUE(log.Save(&error));
        EXPECT_EQ(ReadFile(log.fileName), "L1\r\nL2\r\nH1\r\nH2\r\nL3\r\nL4\r\nL5\r\n");
    } else {
        // Later header lines go below the earlier ones.
        log.headerLines = {"H3"};
        log.AppendLine("L6");
        EXPECT_TRUE(log.Save(&error));
        EXPECT_EQ(ReadFile(log.fileName), c.afterMore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderInsertionTest,
    ::testing::Values(HeaderCase{"MarkedAtTwo", 2, true, "L1\r\nL2\r\nH1\r\nH2\r\nL3\r\nL4\r\nL5\r\n",
                                 "L1\r\nL2\r\nH1\r\nH2\r\nH3\r\nL3\r\nL4\r\nL5\r\nL6\r\n"},
                      HeaderCase{"MarkedAtTheStart", 0, true, "H1\r\nH2\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\n",
                                 "H1\r\nH2\r\nH3\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\n"},
                      HeaderCase{"MarkedPastTheEnd", 7, false, "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n", ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The failure box of a save: the writer shows it and goes on, whether or
// not anyone answers. Nobody answers here: a writer that waited for the
// answer would stop the cycles that save every other log, so the test steps
// the writer from a thread of its own and lets the answers go at its end.
TEST_F(CachedLogTest, AFailedSaveIsShownOnceInABoxThatHoldsBackNoLogWhileNobodyAnswersIt) {
    platform::ScriptedUiBridge boxes;
    platform::ScopedUiBridge bridge(boxes);
    boxes.HoldAnswers();
    struct AnsweredAtTheEnd {
        platform::ScriptedUiBridge& boxes;
        ~AnsweredAtTheEnd() { boxes.LetAnswersGo(); }
    } answeredAtTheEnd{boxes};

    const std::string other = Path("other.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(other.c_str(), "first", &error));
    clock.Step();  // saved: its next save is one interval (30 s) from here
    ASSERT_EQ(ReadFile(other), "first\r\n");

    logtest::WriteFile(Path("not-a-folder"), "a plain file");
    const std::string unwritable = Path("not-a-folder/sub/run.log");
    ASSERT_TRUE(AddALine(unwritable.c_str(), "lost?", &error));
    ASSERT_TRUE(AddALine(other.c_str(), "second", &error));
    std::atomic<int> cycles{0};
    std::atomic<bool> stepped{false};
    std::thread writerCycles([&] {
        for (; cycles < 33 && ReadFile(other) == "first\r\n"; ++cycles) clock.Step();
        stepped = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stepped && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool held = !stepped;
    const int cyclesBeforeTheAnswer = cycles;
    boxes.LetAnswersGo();
    writerCycles.join();
    ASSERT_FALSE(held) << "the writer waited for the box's answer after " << cyclesBeforeTheAnswer << " cycles";
    // Saved at its interval, while the box was still unanswered.
    EXPECT_EQ(ReadFile(other), "first\r\nsecond\r\n");
    EXPECT_LE(cycles, 32);
    EXPECT_EQ(boxes.WaitingBoxes(), 0u);

    // Releasing the log does not drop the lines it could not write.
    EXPECT_TRUE(CachedLogging::Release(unwritable.c_str(), &error));
    EXPECT_TRUE(RecordExists(unwritable));
    for (int cycle = 0; cycle < 4; ++cycle) clock.Step();

    // The failure lasts: shown and logged once by the writer (the release
    // logs its own row), not at every cycle.
    const std::string noFolder = "Can't create directory: " + Path("not-a-folder/sub") + " : " + std::strerror(ENOTDIR);
    ASSERT_EQ(boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(boxes.ShownBoxes()[0].text, noFolder);
    EXPECT_TRUE(boxes.ShownBoxes()[0].posted);
    EXPECT_EQ(Count(ErrorRows(), "\t" + noFolder), 1u);
    EXPECT_EQ(Count(ErrorRows(), "\tCachedLogging::Release() : " + noFolder), 1u);

    // Once the folder can be made, the kept lines reach their file.
    std::filesystem::remove(Path("not-a-folder"));
    clock.Step();
    EXPECT_EQ(ReadFile(unwritable), "lost?\r\n");
    EXPECT_TRUE(CachedLogging::Release(unwritable.c_str(), &error));
    EXPECT_FALSE(RecordExists(unwritable));
    ASSERT_TRUE(CachedLogging::Release(other.c_str(), &error));
}

// Once the exit has begun, the writer's failed saves are reported nowhere:
// the exit takes down the logs' sources and the message boxes' bridge next.
TEST_F(CachedLogTest, AWriterWhoseSaveFailsAfterTheExitHasBegunReportsNothing) {
    platform::ScriptedUiBridge boxes;
    platform::ScopedUiBridge bridge(boxes);
    logtest::WriteFile(Path("not-a-folder"), "a plain file");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(Path("not-a-folder/sub/run.log").c_str(), "lost?", &error));

    CachedLogging::EndWriter();
    // What the exit does next: the sources change under the writer.
    const std::filesystem::path later = root / "later";
    std::filesystem::create_directories(later / "LOG");
    CString laterRoot = later.c_str();
    SetAppLogSources({&laterRoot, &fileVersion, &displayName, &iniPath});
    clock.Release();  // the writer's next cycle
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(boxes.ShownBoxes().empty());
    EXPECT_TRUE(std::filesystem::is_empty(later / "LOG"));
    SetAppLogSources({&dataRoot, &fileVersion, &displayName, &iniPath});
}

// A log that can never be saved stands ahead of one that can: the one
// behind is saved in the same cycle. Each failure is logged and shown once
// per log and reason until that log is saved again; the failures new in a
// cycle share one box.
TEST_F(CachedLogTest, ASaveThatFailsHoldsBackNoOtherLogAndIsReportedOncePerReason) {
    platform::ScriptedUiBridge boxes;
    platform::ScopedUiBridge bridge(boxes);
    logtest::WriteFile(Path("blocked"), "a plain file, not a folder");
    const std::string unmade = Path("blocked/sub/first.log");
    const std::string piped = Path("piped.log");
    ASSERT_EQ(mkfifo(piped.c_str(), 0600), 0);
    const std::string behind = Path("behind.log");
    Tovanix::String error;
    for (const std::string& path : {unmade, piped, behind}) ASSERT_TRUE(AddALine(path.c_str(), "row", &error));

    clock.Step();
    EXPECT_EQ(ReadFile(behind), "row\r\n");
    const std::string noFolder = "Can't create directory: " + Path("blocked/sub") + " : " + std::strerror(ENOTDIR);
    const std::string isPipe = "Can't open file for appending: " + piped +
                               " : it is a named pipe, and a log is only ever written to a regular file";
    ASSERT_EQ(boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(boxes.ShownBoxes()[0].text, noFolder + "\n" + isPipe);

    // Both fail at every cycle, while the log behind them is saved at its
    // interval: neither is reported again.
    ASSERT_TRUE(AddALine(behind.c_str(), "next", &error));
    for (int s = 0; s < 40 && ReadFile(behind) == "row\r\n"; ++s) clock.Step();
    EXPECT_EQ(ReadFile(behind), "row\r\nnext\r\n");
    EXPECT_EQ(Count(ErrorRows(), noFolder), 1u);
    EXPECT_EQ(Count(ErrorRows(), isPipe), 1u);
    EXPECT_EQ(boxes.ShownBoxes().size(), 1u);

    // Another reason for the same log is reported.
    std::filesystem::remove(Path("blocked"));
    std::filesystem::create_directories(unmade);
    const std::string isFolder = "Can't open file for appending: " + unmade +
                                 " : it is a folder, and a log is only ever written to a regular file";
    clock.Step();
    EXPECT_EQ(Count(ErrorRows(), isFolder), 1u);
    ASSERT_EQ(boxes.ShownBoxes().size(), 2u);
    EXPECT_EQ(boxes.ShownBoxes()[1].text, isFolder);

    // Once saved, the log's next failure is reported again, even for a
    // reason reported before.
    std::filesystem::remove(unmade);
    clock.Step();
    EXPECT_EQ(ReadFile(unmade), "row\r\n");
    ASSERT_TRUE(AddALine(unmade.c_str(), "again", &error));
    std::filesystem::remove(unmade);
    std::filesystem::create_directories(unmade);
    for (int s = 0; s < 40 && Count(ErrorRows(), isFolder) < 2; ++s) clock.Step();
    EXPECT_EQ(Count(ErrorRows(), isFolder), 2u);
    EXPECT_EQ(Count(ErrorRows(), isPipe), 1u);
    EXPECT_EQ(boxes.ShownBoxes().size(), 3u);

    std::filesystem::remove(unmade);
    Forget(unmade);
    Forget(piped);
    ASSERT_TRUE(CachedLogging::Release(behind.c_str(), &error));
}

// The null device is a log that discards its lines, header lines included,
// without a box or an error row, when a user names the log; every other
// device stays refused, and so do a link to the null device in a log's
// place and the null device in the place of a log the program keeps (a
// capture log).
TEST_F(CachedLogTest, TheNullDeviceTakesLinesWithoutAWordAndOtherDevicesStayRefused) {
    platform::ScriptedUiBridge boxes;
    platform::ScopedUiBridge bridge(boxes);
    Tovanix::String error;
    NamedByAUser("/dev/null");
    ASSERT_TRUE(AddALine("/dev/null", "column line", &error, true));
    ASSERT_TRUE(AddAHeaderLine("/dev/null", "header", &error));
    EXPECT_TRUE(CachedLogging::SaveNow("/dev/null", &error)) << error.c_str();

    const std::string behind = Path("behind.log");
    ASSERT_TRUE(AddALine("/dev/null", "a line to discard", &error));
    ASSERT_TRUE(AddALine(behind.c_str(), "kept", &error));
    clock.Step();
    EXPECT_EQ(ReadFile(behind), "kept\r\n");
    EXPECT_EQ(GetNLines("/dev/null", &error), 2);
    EXPECT_TRUE(boxes.ShownBoxes().empty());
    EXPECT_EQ(Count(ErrorRows(), "/dev/null"), 0u);
    Forget("/dev/null");

    const std::string link = Path("null-link.log");
    std::filesystem::create_symlink("/dev/null", link);
    const std::string device = " : it is a device, and a log is only ever written to a regular file";
    const struct {
        std::string path;
        std::string reason;
    } refused[] = {
        {"/dev/null", device},
        {"/dev/zero", device},
        {"/dev/full", device},
        {link, " : it is a symbolic link, and a log is never written through one"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        if (!std::filesystem::exists(std::filesystem::symlink_status(c.path))) continue;
        RowsMustReachAFile(c.path);
        ASSERT_TRUE(AddALine(c.path.c_str(), "row", &error));
        EXPECT_FALSE(CachedLogging::SaveNow(c.path.c_str(), &error));
        EXPECT_EQ(std::string(error.c_str()), "Can't open file for appending: " + c.path + c.reason);
        Forget(c.path);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    ASSERT_TRUE(CachedLogging::Release(behind.c_str(), &error));
}

}  // namespace
