/*
 * Tests the calls that workers post to the user-interface thread. The first test checks that
 * posted calls run on the main thread, in the order they were posted, only once events are served.
 * The second test checks that a call whose context object is gone is dropped. It also checks that
 * a waiting worker gets true and sees what the call wrote.
 */
#include "platform/ui/UiThreadCalls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/QtTestApplication.h"

namespace {

using testsupport::ProcessEventsUntil;

class UiThreadCallsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApplication(); }
    // The thread the fixture is made on, which serves the events and so runs every posted call.
    const std::thread::id m_uiThread = std::this_thread::get_id();
};

// What a worker captured reaches the user-interface thread whole, in the
// order the worker posted it.
TEST_F(UiThreadCallsTest, PostedCallsRunOnTheUiThreadInOrder) {
    QObject context;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        const std::string first = "first";
        // The string is captured by value, so the call still has it after the worker's local goes
        // out of scope.
        platform::PostToUiThread(&context, [&, first] {
            ran.push_back(first);
            threads.push_back(std::this_thread::get_id());
        });
        platform::PostToUiThread(&context, [&] { ran.push_back("second"); });
        platform::PostToUiThread(&context, [&] {
            ran.push_back("last");
            threads.push_back(std::this_thread::get_id());
        });
    });
    worker.join();
    // Nothing has run yet: the calls wait for this thread to serve events.
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(ProcessEventsUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "last"}));
    for (auto id : threads) EXPECT_EQ(id, m_uiThread);
}

// A call whose object went first is dropped; a waiting worker gets its
// answer once the call ran.
TEST_F(UiThreadCallsTest, ACallForAnObjectDestroyedFirstIsDroppedAndAWaiterGetsTheResult) {
    auto context = std::make_unique<QObject>();
    bool ranForGone = false;
    // Posted from another thread, while the target is still alive.
    std::thread poster([&, target = context.get()] { platform::PostToUiThread(target, [&] { ranForGone = true; }); });
    poster.join();
    context.reset();
    QObject other;
    bool later = false;
    // Posted after the dropped call, and calls run in order, so once this one has run the dropped
    // call has had its turn.
    platform::PostToUiThread(&other, [&] { later = true; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return later; }));
    EXPECT_FALSE(ranForGone);

    std::atomic<int> waited{0};  // 1: false, 2: true
    QObject alive;
    int value = 0;
    int seen = 0;
    waited = 0;
    std::thread second([&] {
        waited = platform::RunOnUiThreadAndWait(&alive, [&] { value = 42; }) ? 2 : 1;
        seen = value;
    });
    // The worker blocks until this thread runs its call, so events must be served here before the
    // join.
    ASSERT_TRUE(ProcessEventsUntil([&] { return waited.load() != 0; }));
    second.join();
    EXPECT_EQ(waited.load(), 2);
    EXPECT_EQ(seen, 42);
}

}  // namespace
