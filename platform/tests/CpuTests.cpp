#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testsupport/PinnedCores.h"

// The count follows the affinity, for the thread that pinned itself and for
// the threads it starts, and comes back with the affinity.
TEST(UsableCores, AreTheCoresOfTheAffinityNotOfTheMachine) {
    const int before = platform::UsableCores();
    ASSERT_GE(before, 1);
    for (const int cores : {1, 2}) {
        SCOPED_TRACE(cores);
        platformtest::PinnedCores pinned(cores);
        if (!pinned.Pinned()) GTEST_SKIP() << "this process may use fewer than " << cores << " cores";
        EXPECT_EQ(platform::UsableCores(), cores);
        int started = 0;
        std::thread([&started] { started = platform::UsableCores(); }).join();
        EXPECT_EQ(started, cores);
    }
    EXPECT_EQ(platform::UsableCores(), before);
}
