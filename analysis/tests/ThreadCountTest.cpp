// The analyses' thread sets in a process limited to two cores: sized from
// those two, as the image library's own pool is, not from the machine's.

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <cstdlib>

#include "analysis/OrderedSearch.h"
#include "platform/Cpu.h"
#include "platform/testsupport/PinnedCores.h"

namespace {

TEST(ThreadCount, PinnedToTwoCoresTheThreadSetsAreSizedFromThem)
{
    platformtest::PinnedCores pinned(2);
    if (!pinned.Pinned())
        GTEST_SKIP() << "this process may use fewer than two cores";
    EXPECT_EQ(platform::UsableCores(), 2);

    // The image library counts its cores once per process, so it is asked in
    // a process started pinned, before anything else asks it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(cv::getNumberOfCPUs()), testing::ExitedWithCode(2), "");

    // The ordered search tests a batch of candidates at once, one per core,
    // before it reads the batch in order.
    std::atomic<int> tested{0};
    EXPECT_EQ(FindFirstInOrder(20,
                               [&](int i) {
                                   ++tested;
                                   return i == 0;
                               }),
              0);
    EXPECT_EQ(tested.load(), 2);
}

}  // namespace
