// What the cached logs ask the system to sync. This test program wraps
// fsync and fdatasync, so a test sees each sync the code under test makes,
// with the path of the file or folder it synced.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/CachedLog.h"
#include "support/tests/LogTestSupport.h"

namespace {

std::mutex g_syncsMutex;
std::vector<std::string>* g_syncs = nullptr;  // null while no test records

void NoteSync(const char* call, int fd) {
    std::lock_guard<std::mutex> lock(g_syncsMutex);
    if (!g_syncs) return;
    char path[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    g_syncs->push_back(std::string(call) + " " + (length > 0 ? std::string(path, static_cast<size_t>(length)) : "?"));
}

using SyncCall = int (*)(int);
SyncCall NextSyncCall(const char* name) { return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fsync(int fd) {
    NoteSync("fsync", fd);
    static const SyncCall next = NextSyncCall("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    NoteSync("fdatasync", fd);
    static const SyncCall next = NextSyncCall("fdatasync");
    return next(fd);
}

namespace {

class CachedLogSyncTest : public logtest::LogTest {
protected:
    void TearDown() override {
        Stop();
        logtest::LogTest::TearDown();
    }
    // The syncs of `action`, in order.
    template <typename Action>
    std::vector<std::string> SyncsOf(Action action) {
        {
            std::lock_guard<std::mutex> lock(g_syncsMutex);
            recorded.clear();
            g_syncs = &recorded;
        }
        action();
        Stop();
        return recorded;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(g_syncsMutex);
        g_syncs = nullptr;
    }
    static std::string Real(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

    std::vector<std::string> recorded;
};

using Syncs = std::vector<std::string>;

// A log made by a save at the end of a step must survive a power cut with
// its folder entry: the first save-now syncs the folder as well as the
// lines, later ones only the lines, and ordinary saves nothing.
TEST_F(CachedLogSyncTest, SaveNowSyncsTheFolderOfTheFileItCreatedOnce) {
    std::filesystem::create_directories(Path("Run"));
    const std::string path = Path("Run/run.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "row 1", &error));
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str(); }),
              (Syncs{"fdatasync " + Real(path), "fsync " + Real(Path("Run"))}));

    ASSERT_TRUE(AddALine(path.c_str(), "row 2", &error));
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str(); }),
              Syncs{"fdatasync " + Real(path)});
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)); }), Syncs{})
        << "nothing new, nothing to sync";

    ASSERT_TRUE(AddALine(path.c_str(), "row 3", &error));
    const std::string other = Path("Run/other.log");
    ASSERT_TRUE(AddALine(other.c_str(), "line", &error));
    EXPECT_EQ(SyncsOf([&] {
                  EXPECT_TRUE(CachedLogging::Release(path.c_str(), &error));
                  EXPECT_TRUE(CachedLogging::SaveAll(&error));
              }),
              Syncs{});
    EXPECT_EQ(logtest::ReadFile(path), "row 1\r\nrow 2\r\nrow 3\r\n");
    EXPECT_EQ(logtest::ReadFile(other), "line\r\n");
    ASSERT_TRUE(CachedLogging::Release(other.c_str(), &error));
}

// The writer thread may write a step's rows, or make the file, between the
// rows being added and the step's save-now: that save then syncs what the
// writer left unsynced.
TEST_F(CachedLogSyncTest, SaveNowSyncsWhatTheWriterThreadWroteBeforeIt) {
    std::filesystem::create_directories(Path("Run"));
    const std::string path = Path("Run/run.log");
    Tovanix::String error;
    ASSERT_TRUE(AddALine(path.c_str(), "row 1", &error));
    EXPECT_EQ(SyncsOf([&] { clock.Step(); }), Syncs{});
    ASSERT_EQ(logtest::ReadFile(path), "row 1\r\n") << "the writer made the file";
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str(); }),
              (Syncs{"fdatasync " + Real(path), "fsync " + Real(Path("Run"))}));

    // Rows appended to the existing file by the writer: their lines only.
    ASSERT_TRUE(AddALine(path.c_str(), "row 2", &error));
    EXPECT_EQ(SyncsOf([&] {
                  for (int second = 0; second < 40 && logtest::ReadFile(path) == "row 1\r\n"; ++second) clock.Step();
              }),
              Syncs{});
    ASSERT_EQ(logtest::ReadFile(path), "row 1\r\nrow 2\r\n");
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)) << error.c_str(); }),
              Syncs{"fdatasync " + Real(path)});
    EXPECT_EQ(SyncsOf([&] { EXPECT_TRUE(CachedLogging::SaveNow(path.c_str(), &error)); }), Syncs{});
    ASSERT_TRUE(CachedLogging::Release(path.c_str(), &error));
}

}  // namespace
