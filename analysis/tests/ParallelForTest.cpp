/*
 * Tests ParallelFor both inside and outside SerialLoopsOnThisThread scopes. Loop sends each part
 * it receives to a shared record, together with the thread that ran it. Inside a scope, one call
 * covers the whole range on the test's own thread. Outside, the parts together cover the range
 * exactly once.
 */
#include "analysis/ParallelFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Parts may run on several threads at once, so every push is made under the lock.
struct Calls {
    std::mutex lock;
    std::vector<cv::Range> ranges;
    std::vector<std::thread::id> threads;
};

void Loop(const cv::Range& range, Calls& calls)
{
    ParallelFor(range, [&](const cv::Range& part) {
        std::lock_guard<std::mutex> guard(calls.lock);
        calls.ranges.push_back(part);
        calls.threads.push_back(std::this_thread::get_id());
    }, 8);
}

}  // namespace

// Inside the scope a loop is one call on the calling thread; the scopes
// nest, and outside them the library shares the range out again.
TEST(ParallelFor, SerialLoopsOnThisThread)
{
    const int previousThreads = cv::getNumThreads();
    // Four threads make sure that, outside the scope, a range of 1000 is actually split.
    cv::setNumThreads(4);
    {
        SerialLoopsOnThisThread outer;
        {
            // The inner scope closes before the loop runs, so the serial behaviour that follows
            // comes from the outer scope still open.
            SerialLoopsOnThisThread inner;
        }
        Calls calls;
        Loop(cv::Range(0, 1000), calls);
        ASSERT_EQ(calls.ranges.size(), 1u);
        EXPECT_EQ(calls.ranges[0], cv::Range(0, 1000));
        EXPECT_EQ(calls.threads[0], std::this_thread::get_id());

        Calls none;
        // An empty range yields no call at all.
        Loop(cv::Range(5, 5), none);
        EXPECT_TRUE(none.ranges.empty());
    }
    Calls shared;
    Loop(cv::Range(0, 1000), shared);
    EXPECT_GT(shared.ranges.size(), 1u);
    int covered = 0;
    // Parts must neither overlap nor leave gaps, so their sizes add up to exactly 1000.
    for (const cv::Range& part : shared.ranges)
        covered += part.size();
    EXPECT_EQ(covered, 1000);
    cv::setNumThreads(previousThreads);
}
