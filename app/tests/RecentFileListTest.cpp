#include "app/RecentFileList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RecentFileListTest, KeepsTheLastFourPathsNewestFirstEachOnce) {
    using List = std::vector<std::string>;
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
}

}  // namespace
