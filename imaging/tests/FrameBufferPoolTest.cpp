/*
 * Checks a pool that keeps up to a set number of frame buffers and hands one out through Take only
 * once no other cv::Mat still shares its memory; Give offers a buffer, and Take returns an empty
 * Mat when no kept buffer is free. Each returned buffer leaves the pool, so it is handed out once.
 */
#include "imaging/FrameBufferPool.h"

#include <gtest/gtest.h>

namespace {

cv::Mat Frame() { return cv::Mat(4, 6, CV_16UC1, cv::Scalar(3)); }

TEST(FrameBufferPoolTest, ABufferComesBackOnlyWhenNothingElseHoldsIt) {
    FrameBufferPool pool(2);
    EXPECT_TRUE(pool.Take().empty()) << "nothing kept yet";

    cv::Mat frame = Frame();
    const uchar* memory = frame.data;
    pool.Give(frame);  // the caller still holds it
    EXPECT_TRUE(pool.Take().empty()) << "a buffer someone still shows is not handed out";

    frame.release();
    cv::Mat again = pool.Take();
    EXPECT_EQ(again.data, memory) << "once the last user let go it is grabbed into again";
    EXPECT_TRUE(pool.Take().empty()) << "and handed out once";
}

TEST(FrameBufferPoolTest, HeldBuffersMakeRoomAndTheCapacityHolds) {
    FrameBufferPool pool(2);
    cv::Mat held = Frame();
    pool.Give(held);
    pool.Give(Frame());
    // The pool already keeps two buffers, one still held by the test, so this third Give evicts
    // the held one and both later Takes return the free buffers.
    pool.Give(Frame());  // full: the held buffer gives way
    cv::Mat first = pool.Take();
    cv::Mat second = pool.Take();
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_NE(first.data, held.data);
    EXPECT_NE(second.data, held.data);
    EXPECT_NE(first.data, second.data);
    EXPECT_TRUE(pool.Take().empty());

    pool.Give(cv::Mat());  // nothing to keep
    std::vector<uint16_t> foreign(24, 1);
    pool.Give(cv::Mat(4, 6, CV_16UC1, foreign.data()));  // memory the pool does not own
    EXPECT_TRUE(pool.Take().empty());
}

}  // namespace
