/*
 * Drives the program's idle handler against its request queues and checks the order in which it
 * serves them. SetUp installs window callbacks that only record, in `served`, what each call
 * handed them; TearDown removes them and empties the global queues and the video flag so no case
 * leaks into the next. Requests are queued under the same semaphore the handler takes. RunIdle
 * calls OnIdle with a rising count until a call reports that it served nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/VelloraApp.h"
#include "program/IdleQueues.h"
#include "platform/Sync.h"

namespace {

class IdleQueuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        IdleWindows windows;
        windows.saveReferenceImage = [this](const char* path, CString&) {
            served.push_back(std::string("reference ") + path);
            return true;
        };
        windows.closeDocument = [this](const std::string& path) { served.push_back("close " + path); };
        windows.showVideoWindow = [this] { served.push_back("video"); };
        SetIdleWindows(windows);
    }
    void TearDown() override {
        SetIdleWindows({});
        g_ReferenceImageRequests.clear();
        g_CloseDocumentRequests.clear();
        g_ShowVideoDialogRequested = false;
    }

    // Idle calls until one serves nothing.
    int RunIdle() {
        // Counts only the calls that served something, so the final call that returns false is
        // left out and five queued items give 5.
        int calls = 0;
        while (theApp.OnIdle(calls)) ++calls;
        return calls;
    }

    static void Queue(std::vector<Tovanix::String>& list, const char* path) {
        // Waits up to 1000 ms for the semaphore that OnIdle also takes, so a queue is never
        // changed while the handler reads it.
        platform::SemaphoreLock lock(*g_IdleRequestSemaphore, 1000);
        ASSERT_TRUE(lock.Held());
        list.emplace_back(path);
    }

    std::vector<std::string> served;
};

TEST_F(IdleQueuesTest, OneItemPerCallReferencesNewestFirstThenClosesThenTheVideoWindow) {
    Queue(g_ReferenceImageRequests, "/d/A.png");
    Queue(g_ReferenceImageRequests, "/d/B.png");
    Queue(g_CloseDocumentRequests, "/d/X.png");
    Queue(g_ReferenceImageRequests, "/d/C.png");
    g_ShowVideoDialogRequested = true;
    g_ShowVideoDialogRequested = true;  // asked twice, shown once

    // Three references newest first (C, B, A), then the close, then the video window: five serving
    // calls, one item each.
    EXPECT_EQ(RunIdle(), 5);
    EXPECT_EQ(served, (std::vector<std::string>{"reference /d/C.png", "reference /d/B.png", "reference /d/A.png",
                                                "close /d/X.png", "video"}));
    EXPECT_TRUE(g_ReferenceImageRequests.empty());
    EXPECT_TRUE(g_CloseDocumentRequests.empty());
    EXPECT_FALSE(g_ShowVideoDialogRequested);
}

TEST_F(IdleQueuesTest, CloseWaitsForAReferenceQueuedAfterIt) {
    Queue(g_CloseDocumentRequests, "/d/A.png");
    Queue(g_ReferenceImageRequests, "/d/A.png");
    // The close was queued first, yet the first call serves the reference; the close keeps waiting
    // while any reference is queued, even one added later (B).
    ASSERT_TRUE(theApp.OnIdle(0));
    EXPECT_EQ(served, std::vector<std::string>{"reference /d/A.png"});
    Queue(g_ReferenceImageRequests, "/d/B.png");
    RunIdle();
    EXPECT_EQ(served, (std::vector<std::string>{"reference /d/A.png", "reference /d/B.png", "close /d/A.png"}));
}

TEST_F(IdleQueuesTest, ALockHeldElsewhereSkipsTheQueuesForThisCall) {
    Queue(g_ReferenceImageRequests, "/d/A.png");
    {
        platform::SemaphoreLock lock(*g_IdleRequestSemaphore, 1000);
        EXPECT_FALSE(theApp.OnIdle(0)) << "both waits time out after a second";
    }
    EXPECT_TRUE(served.empty());
    EXPECT_TRUE(theApp.OnIdle(0));
    EXPECT_EQ(served, std::vector<std::string>{"reference /d/A.png"});
}

TEST_F(IdleQueuesTest, WithoutWindowsARequestIsTakenAndDropped) {
    // With no callbacks installed, each call still takes one request off its queue and counts as
    // served, so the close and the video flag give 2.
    SetIdleWindows({});
    Queue(g_CloseDocumentRequests, "/d/A.png");
    g_ShowVideoDialogRequested = true;
    EXPECT_EQ(RunIdle(), 2);
    EXPECT_TRUE(g_CloseDocumentRequests.empty());
}

}  // namespace
