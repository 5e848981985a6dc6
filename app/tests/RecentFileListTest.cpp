#include "app/RecentFileList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"

namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;

TEST(RecentFileListTest, KeepsTheLastFourPathsNewestFirstEachOnce) {
    UseRecentFileStore("");
    const struct {
        const char* added;
        List after;
    } steps[] = {
        {"/d/a.png", {"/d/a.png"}},
        {"", {"/d/a.png"}},  // nothing to list
        {"/d/b.png", {"/d/b.png", "/d/a.png"}},
        {"/d/a.png", {"/d/a.png", "/d/b.png"}},  // moves to the head, listed once
        {"/d/c.png", {"/d/c.png", "/d/a.png", "/d/b.png"}},
        {"/d/d.png", {"/d/d.png", "/d/c.png", "/d/a.png", "/d/b.png"}},
        {"/d/e.png", {"/d/e.png", "/d/d.png", "/d/c.png", "/d/a.png"}},  // the oldest drops off
        {"/d/A.png", {"/d/A.png", "/d/e.png", "/d/d.png", "/d/c.png"}},  // another file on this platform
    };
    for (const auto& step : steps) {
        AddToRecentFileList(step.added);
        EXPECT_EQ(RecentFileList(), step.after) << step.added;
    }
    RemoveFromRecentFileList("/d/e.png");
    EXPECT_EQ(RecentFileList(), (List{"/d/A.png", "/d/d.png", "/d/c.png"}));
    RemoveFromRecentFileList("/d/not-listed.png");
    EXPECT_EQ(RecentFileList(), (List{"/d/A.png", "/d/d.png", "/d/c.png"}));
}

class RecentFileStoreTest : public apptest::DataRootTest {
protected:
    void TearDown() override {
        UseRecentFileStore("");
        apptest::DataRootTest::TearDown();
    }
};

// The list outlives the process: every change is written, and naming the
// store again (the next start) reads back what was written.
TEST_F(RecentFileStoreTest, ChangesAreWrittenAndReadBackOnTheNextStart) {
    const fs::path store = dataRoot / "RecentFiles.ini";
    UseRecentFileStore(store.string());
    EXPECT_TRUE(RecentFileList().empty()) << "no file yet: an empty list";
    AddToRecentFileList("/d/a.png");
    AddToRecentFileList("/d/b c.png");
    EXPECT_EQ(apptest::Bytes(store), "[Recent File List]\r\nFile1=/d/b c.png\r\nFile2=/d/a.png\r\n");

    UseRecentFileStore("");
    AddToRecentFileList("/d/memory-only.png");
    UseRecentFileStore(store.string());
    EXPECT_EQ(RecentFileList(), (List{"/d/b c.png", "/d/a.png"}));

    RemoveFromRecentFileList("/d/b c.png");
    EXPECT_EQ(apptest::Bytes(store), "[Recent File List]\r\nFile1=/d/a.png\r\n");
}

// A store edited by hand or written on another machine: Unix line ends,
// gaps, a repeated path and keys past the fourth.
TEST_F(RecentFileStoreTest, ReadsOnlyTheFourKeysSkippingGapsAndRepeats) {
    const fs::path store = dataRoot / "RecentFiles.ini";
    apptest::Put(store, "[Recent File List]\nFile1=/d/a.png\nFile3=/d/c.png\nFile4=/d/a.png\nFile5=/d/e.png\n");
    UseRecentFileStore(store.string());
    EXPECT_EQ(RecentFileList(), (List{"/d/a.png", "/d/c.png"}));
}

// A store that cannot be written keeps the change in memory and says so in
// the error-and-info log.
TEST_F(RecentFileStoreTest, AFailedWriteIsLoggedAndTheListStillChanges) {
    fs::create_directories(dataRoot / "LOG");
    const fs::path store = dataRoot / "missing-folder" / "RecentFiles.ini";
    UseRecentFileStore(store.string());
    AddToRecentFileList("/d/a.png");
    EXPECT_EQ(RecentFileList(), (List{"/d/a.png"}));
    EXPECT_FALSE(fs::exists(store));
    std::string log;
    for (const auto& entry : fs::directory_iterator(dataRoot / "LOG")) log += apptest::Bytes(entry.path());
    EXPECT_NE(log.find("unable to write the recent file list: " + store.string()), std::string::npos) << log;
}

}  // namespace
