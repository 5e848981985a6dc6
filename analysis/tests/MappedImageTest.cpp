#include "analysis/MappedImage.h"

#include <gtest/gtest.h>

// Mapped images start at 0 in every pixel, whatever their size and type,
// behave as any image (views, copies, writes) and are let go with their last
// header; a kept header made again with create() gets the same kind.
TEST(MappedImage, ZerosOfAnySizeThatBehaveAsImages)
{
    for (const auto& [size, type] : {std::pair{cv::Size(2448, 2048), CV_16UC1}, std::pair{cv::Size(1, 1), CV_8UC1},
                                     std::pair{cv::Size(37, 3), CV_32FC3}, std::pair{cv::Size(0, 0), CV_16UC1}}) {
        SCOPED_TRACE(testing::Message() << size << " type " << type);
        cv::Mat image = MappedImage(size, type);
        ASSERT_EQ(image.size(), size);
        ASSERT_EQ(image.type(), type);
        if (image.empty())
            continue;
        EXPECT_TRUE(image.isContinuous());
        EXPECT_EQ(cv::countNonZero(image.reshape(1, 1)), 0);
        image.setTo(cv::Scalar::all(7));
        const cv::Mat copy = image.clone();
        image.release();
        EXPECT_EQ(cv::norm(copy, cv::Mat(size, type, cv::Scalar::all(7)), cv::NORM_INF), 0.0);
    }

    cv::Mat kept;
    kept.allocator = MappedImageAllocator();
    kept.create(100, 200, CV_16UC1);
    EXPECT_EQ(cv::countNonZero(kept), 0);
    kept.at<uint16_t>(99, 199) = 5;
    const cv::Mat view = kept(cv::Rect(190, 90, 10, 10));
    kept.create(300, 10, CV_8UC1);  // another size: a new mapping; the view keeps the old one
    EXPECT_EQ(cv::countNonZero(kept), 0);
    EXPECT_EQ(view.at<uint16_t>(9, 9), 5);
}
