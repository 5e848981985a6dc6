#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Jobs run off the posting thread, one at a time and in order; what a job
// was handed and what it leaves behind are seen by the other side without a
// lock of the test's own (the thread checker reports it otherwise).
TEST(WorkerThread, RunsJobsInOrderOffThePostingThreadAndWaitsForThem) {
    platform::WorkerThread worker;
    std::vector<std::string> ran;
    std::thread::id ranOn;
    // The first job holds the thread, so the others wait in the queue.
    worker.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    for (int i = 0; i < 20; ++i) {
        auto text = std::make_shared<std::string>("job " + std::to_string(i) + ", long enough for the heap");
        worker.Post([&ran, &ranOn, text] {
            ran.push_back(*text);
            ranOn = std::this_thread::get_id();
        });
    }
    worker.WaitForDone();
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], "job " + std::to_string(i) + ", long enough for the heap");
    EXPECT_NE(ranOn, std::this_thread::get_id());

    // Waiting with nothing posted returns at once; a later post still runs.
    worker.WaitForDone();
    worker.Post([&ran] { ran.push_back("later"); });
    worker.WaitForDone();
    EXPECT_EQ(ran.back(), "later");
}

TEST(WorkerThread, EndsAfterRunningWhatIsQueued) {
    std::vector<int> ran;
    {
        platform::WorkerThread worker;
        worker.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
        for (int i = 0; i < 3; ++i) worker.Post([&ran, i] { ran.push_back(i); });
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // One that never got a job ends without a thread.
    platform::WorkerThread idle;
}

}  // namespace
