/*
 * Checks three camera helpers without any hardware. The tests cover which driver
 * CreateCameraForType builds for a type name and how ApplyFrameFlips mirrors a 16-bit frame. They
 * also check when PrepareFrameBuffer keeps a frame's existing memory for a driver to write into,
 * and when it gives the frame fresh memory instead.
 */
#include "devices/CameraFactory.h"
#include "devices/CameraFrame.h"
#include "devices/Pixelink_Camera.h"
#include "devices/Pylon_Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(CameraSelectionTest, OnlyTheExactNamePixelinkSelectsThePixelinkDriver) {
    struct Case {
        const char* cameraType;
        bool pixelink;
    };
    // Other letter case, a trailing blank, an empty name and a null type all give the Pylon
    // driver. Only "Pixelink", byte for byte, selects the Pixelink one.
    for (const Case& c : {Case{"Pixelink", true}, Case{"pixelink", false}, Case{"PIXELINK", false}, Case{"", false},
                          Case{nullptr, false}, Case{"Basler", false}, Case{"Pixelink ", false}}) {
        std::unique_ptr<Camera> camera(CreateCameraForType(c.cameraType));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(dynamic_cast<Pixelink_Camera*>(camera.get()) != nullptr, c.pixelink)
            << (c.cameraType ? c.cameraType : "(missing)");
        EXPECT_EQ(dynamic_cast<Pylon_Camera*>(camera.get()) != nullptr, !c.pixelink);
        // Creating a camera must leave it uninitialised.
        EXPECT_FALSE(camera->IsInitialized()) << "creating a camera opens nothing";
    }
}

TEST(CameraFrameTest, FlipsMirrorRowsThenColumnsAndBothTurnTheFrame) {
    cv::Mat original(3, 4, CV_16UC1);
    // Fills the values 0 to 11 in row order, so i = 6 lands at row 1, column 2, and every row and
    // column is distinct.
    for (int i = 0; i < 12; ++i) original.at<uint16_t>(i / 4, i % 4) = static_cast<uint16_t>(i);

    cv::Mat vertical = original.clone();
    ApplyFrameFlips(vertical, true, false);
    EXPECT_EQ(cv::norm(vertical.row(0), original.row(2), cv::NORM_INF), 0.0) << "top row becomes bottom row";

    cv::Mat horizontal = original.clone();
    ApplyFrameFlips(horizontal, false, true);
    EXPECT_EQ(cv::norm(horizontal.col(0), original.col(3), cv::NORM_INF), 0.0) << "left column becomes right column";

    cv::Mat both = original.clone();
    ApplyFrameFlips(both, true, true);
    cv::Mat turned;
    cv::rotate(original, turned, cv::ROTATE_180);
    // Flipping both ways must equal a half turn, so the 0 at the top left ends up at the bottom
    // right.
    EXPECT_EQ(cv::norm(both, turned, cv::NORM_INF), 0.0);
}

// A driver may write into the prepared frame: its memory is the frame's own
// only when nothing else can see it.
TEST(CameraFrameTest, PreparedFrameKeepsOnlyMemoryItAloneHolds) {
    struct Case {
        const char* what;
        bool kept;
    };
    // Only a 3×4 buffer that nothing else refers to is kept. A wrong size, a shared header, a view
    // into a larger matrix and memory the matrix does not own are all replaced.
    const Case cases[] = {{"empty", false},        {"alone, right size", true}, {"alone, other size", false},
                          {"copy held", false},    {"view of a larger", false}, {"foreign memory", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        std::vector<uint16_t> foreign(12, 7);
        cv::Mat frame, other;
        if (what == "alone, right size") frame = cv::Mat(3, 4, CV_16UC1, cv::Scalar(5));
        if (what == "alone, other size") frame = cv::Mat(4, 4, CV_16UC1, cv::Scalar(5));
        if (what == "copy held") {
            frame = cv::Mat(3, 4, CV_16UC1, cv::Scalar(5));
            other = frame;
        }
        if (what == "view of a larger") {
            other = cv::Mat(6, 4, CV_16UC1, cv::Scalar(5));
            frame = other.rowRange(0, 3);
        }
        // Wraps the vector's memory without copying it, so the matrix does not own that memory.
        if (what == "foreign memory") frame = cv::Mat(3, 4, CV_16UC1, foreign.data());
        const uchar* before = frame.data;

        PrepareFrameBuffer(frame, 3, 4);
        ASSERT_EQ(frame.size(), cv::Size(4, 3));
        ASSERT_EQ(frame.type(), CV_16UC1);
        ASSERT_TRUE(frame.isContinuous());
        // Comparing the data pointer before and after tells reuse apart from reallocation.
        EXPECT_EQ(frame.data == before, c.kept);
        frame.setTo(9);
        // Writing 9 into the prepared frame must not reach another holder's pixels or the foreign
        // vector.
        if (!other.empty()) EXPECT_EQ(cv::countNonZero(other != 5), 0) << "the other holder's pixels stay";
        EXPECT_EQ(std::count(foreign.begin(), foreign.end(), 7), 12);
    }
}

}  // namespace
