/*
 * Tests the false-colour composition: mapping 16-bit levels onto 8-bit colour components, adding
 * the fluorescence channels into green and red, choosing the video frames from the log rows before
 * and during a pumping run, and deriving reference contrast levels from one frame of the run. Most
 * cases build one-row images or ExperimentDataSet values in memory. The last test writes small
 * flat PNG frames under the VELLORA_TEST_ROOT folder, so the levels it expects can be read
 * straight off the frame numbers.
 */
#include "analysis/FalseColourFrames.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Bright field maps 1000..3000 onto 0..180, and each channel maps 0..1000 onto 0..150. The tests
// below compute their expected pixels from these numbers.
FalseColourLevels Levels()
{
    // Fields not set here keep their defaults.
    FalseColourLevels levels;
    levels.brightFieldLow = 1000;
    levels.brightFieldHigh = 3000;
    levels.brightFieldMax = 180;
    levels.channel1Low = 0;
    levels.channel1High = 1000;
    levels.channel1Max = 150;
    levels.channel2Low = 0;
    levels.channel2High = 1000;
    levels.channel2Max = 150;
    return levels;
}

// Copies the values into the matrix, so the image still owns its pixels after the vector goes. The
// vector gives an N x 1 column, and reshape(1, 1) turns it into a single one-channel row.
cv::Mat Row(std::vector<uint16_t> values) { return cv::Mat(values, true).reshape(1, 1); }

TEST(FalseColourFramesTest, LevelsMapLinearlyAndAreLimited)
{
    // Each value with the grey it should give. 2000 is halfway from 1000 to 3000, so it gives half
    // of 180, which is 90. 5000 would give 360 and is limited to 255. 500 would be negative and is
    // limited to 0.
    struct Case {
        uint16_t value;
        uint8_t grey;
    } const cases[] = {{500, 0}, {1000, 0}, {2000, 90}, {3000, 180}, {5000, 255}};
    std::vector<uint16_t> values;
    for (const Case& c : cases)
        values.push_back(c.value);
    cv::Mat picture;
    // No channel images are given, so the bright field alone sets the three components equally.
    ASSERT_TRUE(ComposeFalseColourFrame(Levels(), Row(values), cv::Mat(), cv::Mat(), picture));
    ASSERT_EQ(picture.type(), CV_8UC3);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(picture.at<cv::Vec3b>(0, static_cast<int>(i)), cv::Vec3b::all(cases[i].grey)) << cases[i].value;
}

TEST(FalseColourFramesTest, ChannelsAddIntoGreenAndRed)
{
    FalseColourLevels levels = Levels();
    levels.brightFieldMax = 128;
    levels.useChannel1 = true;
    levels.useChannel2 = true;
    cv::Mat picture;
    // Both bright-field pixels sit at the high level, so each gives 128. The first adds channel
    // 1's full 150 to green. The second adds half of 150, 75, to red: 128 + 75 = 203. The
    // components are in OpenCV's blue, green, red order.
    ASSERT_TRUE(ComposeFalseColourFrame(levels, Row({3000, 3000}), Row({1000, 0}), Row({0, 500}), picture));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 255, 128)) << "128 + 150 is limited to 255";
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 1), cv::Vec3b(128, 128, 203));

    // An enabled channel without an image cannot be composed.
    EXPECT_FALSE(ComposeFalseColourFrame(levels, Row({3000}), cv::Mat(), Row({0}), picture));
    // A missing bright-field image is refused in the same way.
    EXPECT_FALSE(ComposeFalseColourFrame(levels, cv::Mat(), Row({0}), Row({0}), picture));
}

TEST(FalseColourFramesTest, EqualLevelsGiveAStepInsteadOfADivisionByZero)
{
    FalseColourLevels levels = Levels();
    levels.brightFieldLow = levels.brightFieldHigh = 65535;  // no reference image
    cv::Mat picture;
    // With low equal to high, values below the level give 0 and a value at the level gives the
    // whole 180, a step with no slope to divide by.
    ASSERT_TRUE(ComposeFalseColourFrame(levels, Row({0, 65534, 65535}), cv::Mat(), cv::Mat(), picture));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b::all(0));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 1), cv::Vec3b::all(0));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 2), cv::Vec3b::all(180));
}

// Log rows 0 to rows-1 each name a bright-field file with exposure 100 plus the row number, and
// odd rows also name a green file. Only rows from start onward are copied into the run's frames.
// No files exist on disk: the directory is only a prefix for the paths.
ExperimentDataSet RowsWithRunAt(int start, int rows)
{
    ExperimentDataSet data;
    data.directory = "/data/exp";
    for (int i = 0; i < rows; ++i) {
        FrameRecord row;
        row.brightFieldFile = "bf_" + std::to_string(i) + ".png";
        row.brightFieldExposure = 100 + i;
        if (i % 2)
            row.channel1File = "g_" + std::to_string(i) + ".png";
        data.logRows.push_back(row);
        if (i >= start)
            data.frames.push_back(row);
    }
    return data;
}

TEST(FalseColourFramesTest, VideoFramesSpreadOverTheRowsBeforeTheRun)
{
    std::vector<FrameChannelImages> frames;
    // 120 rows with the run at 50 give 44 frames before the run (rows 3 to 46, one per row) and
    // the 70 run rows 50 to 119.
    ASSERT_TRUE(ListVideoFrames(RowsWithRunAt(50, 120), frames));
    ASSERT_EQ(frames.size(), 44u + 70u);
    EXPECT_EQ(frames[0].brightField.file, "/data/exp/bf_3.png");
    EXPECT_EQ(frames[0].brightField.exposure, 103);
    EXPECT_EQ(frames[0].green.file, "/data/exp/g_3.png");
    EXPECT_EQ(frames[1].green.file, "") << "row 4 has no green image";
    EXPECT_EQ(frames[43].brightField.file, "/data/exp/bf_46.png");
    EXPECT_EQ(frames[44].brightField.file, "/data/exp/bf_50.png");
    EXPECT_EQ(frames.back().brightField.file, "/data/exp/bf_119.png");

    // A long wait before the run is thinned out to 97 frames.
    ASSERT_TRUE(ListVideoFrames(RowsWithRunAt(300, 310), frames));
    // 300 rows before the run are thinned to 97 frames, followed by the 10 run rows 300 to 309.
    EXPECT_EQ(frames.size(), 97u + 10u);

    // Too few rows before the run: the call fails and leaves the list empty.
    EXPECT_FALSE(ListVideoFrames(RowsWithRunAt(9, 40), frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(ListVideoFrames(RowsWithRunAt(39, 40), frames)) << "the run starts at the last row";
    EXPECT_FALSE(ListVideoFrames(ExperimentDataSet(), frames));
}

TEST(FalseColourFramesTest, ReferenceLevelsWithoutImagesStayAtTheTop)
{
    FalseColourLevels levels;
    // The files named by these rows are not on disk, so no image sets a bright-field level and
    // both stay at 65535.
    ASSERT_TRUE(ComputeReferenceContrastLevels(RowsWithRunAt(0, 5), levels));
    EXPECT_EQ(levels.brightFieldLow, 65535);
    EXPECT_EQ(levels.brightFieldHigh, 65535);
    EXPECT_EQ(levels.channel1Max, 150);
    EXPECT_EQ(levels.channel2Max, 150);
}

// A pumping run of `count` frames whose bright-field and green images are
// flat at levels that name the frame: 1000 (bright field) and 100 (green)
// times the frame's number plus one.
ExperimentDataSet RunOfFlatFrames(const std::filesystem::path& folder, int count)
{
    // Created first so that cv::imwrite has a folder to write the frames into.
    std::filesystem::create_directories(folder);
    ExperimentDataSet data;
    data.directory = folder.string();
    data.imageWidth = 64;
    data.imageHeight = 64;
    data.meanBrightFieldExposure = data.meanChannel1Exposure = 100;
    for (int i = 0; i < count; ++i) {
        FrameRecord row;
        row.brightFieldFile = "bf_" + std::to_string(i) + ".png";
        row.channel1File = "g_" + std::to_string(i) + ".png";
        row.brightFieldExposure = row.channel1Exposure = 100;
        // Flat 16-bit frames: with 14 frames the brightest is 14000, well inside the 16-bit range.
        cv::imwrite((folder / row.brightFieldFile).string(), cv::Mat(64, 64, CV_16UC1, cv::Scalar(1000 * (i + 1))));
        cv::imwrite((folder / row.channel1File).string(), cv::Mat(64, 64, CV_16UC1, cv::Scalar(100 * (i + 1))));
        data.logRows.push_back(row);
        data.frames.push_back(row);
    }
    return data;
}

TEST(FalseColourFramesTest, ReferenceLevelsComeFromTheEleventhFrameOrTheLastOfAShorterRun)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets its own folder named after the test, and each case a subfolder named by its
    // frame count, so cases never read each other's frames.
    const std::filesystem::path root = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) / test->name();
    // A run too short to reach an eleventh frame (a quick push, or a recording
    // stopped early) still gets levels, so its pictures are not black.
    const struct {
        int frames;
        int referenceFrame;
    } cases[] = {{14, 10}, {11, 10}, {6, 5}, {1, 0}};
    for (const auto& c : cases) {
        const ExperimentDataSet data = RunOfFlatFrames(root / std::to_string(c.frames), c.frames);
        FalseColourLevels levels;
        ASSERT_TRUE(ComputeReferenceContrastLevels(data, levels));
        // The frame used: 14 frames give frame 10, so 11000 and 1100; 6 frames give frame 5, so
        // 6000 and 600. Low and high come out equal because every frame is flat.
        const int brightField = 1000 * (c.referenceFrame + 1), green = 100 * (c.referenceFrame + 1);
        EXPECT_EQ(levels.brightFieldLow, brightField) << c.frames << " frames";
        EXPECT_EQ(levels.brightFieldHigh, brightField) << c.frames << " frames";
        EXPECT_EQ(levels.channel1Low, green) << c.frames << " frames";
        EXPECT_EQ(levels.channel1High, green) << c.frames << " frames";
        // The cap is 128 here, not the 180 of Levels(), because the reference frame has a green
        // image.
        EXPECT_EQ(levels.brightFieldMax, 128) << "a frame with a fluorescence image";
        EXPECT_EQ(levels.channel2Low, 65535) << "no red images";
    }
}

}  // namespace
