// The montage and the video of an experiment recorded on the virtual
// instrument: the pipelines complete, the pictures show the plug where the
// instrument put it with the split line across, and the engine state is
// reset afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "analysis/AnalysisEngineState.h"
#include "analysis/ExperimentVideo.h"
#include "analysis/MontagePipeline.h"
#include "imaging/tests/RecordedExperimentFixture.h"

namespace {

namespace fs = std::filesystem;

// The split row of a crop with 100 rows of margin, for pump 2's share of the
// flow: the split lies f of the channel height above the lower wall, where
// 3 f^2 - 2 f^3 is that share.
double ExpectedSplitRow(double pump1, double pump2, int channelRows)
{
    const double share = pump2 / (pump1 + pump2);
    double low = 0, high = 1;
    for (int i = 0; i < 60; ++i) {
        const double f = (low + high) / 2;
        (3 * f * f - 2 * f * f * f < share ? low : high) = f;
    }
    return (1 - low) * channelRows + 100;
}

// Mean level of the montage's channel rows in a column.
double ColumnLevel(const cv::Mat& montage, int column)
{
    cv::Mat grey;
    cv::extractChannel(montage.col(column).rowRange(120, montage.rows - 120), grey, 1);
    return cv::mean(grey)[0];
}

// The middle of the dark band (a meniscus, some columns wide) within `reach`
// of `around`: the mean of the columns darker than halfway between the
// darkest and the brightest column there.
double DarkBandMiddle(const cv::Mat& montage, int around, int reach)
{
    const int first = std::max(0, around - reach);
    const int last = std::min(montage.cols - 1, around + reach);
    std::vector<double> levels;
    for (int x = first; x <= last; ++x)
        levels.push_back(ColumnLevel(montage, x));
    const auto [darkest, brightest] = std::minmax_element(levels.begin(), levels.end());
    const double halfway = (*darkest + *brightest) / 2;
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] < halfway) {
            sum += first + static_cast<int>(i);
            ++count;
        }
    }
    return sum / count;
}

using RecordedExperimentOutputsTest = recordedtest::RecordedExperimentFixture;

TEST_F(RecordedExperimentOutputsTest, MontageStitchesThePlugAndMarksTheSplitLine)
{
    const recordedtest::RecordingPlan plan;
    const auto recorded = Record(plan);
    if (HasFatalFailure()) return;

    g_FlowGeometry.splitRow = 1;  // left by an earlier run
    std::string error;
    ASSERT_TRUE(CreateMontage(nullptr, recorded.folder.string(), 0, 0, "Montage", &error)) << error;
    EXPECT_EQ(g_FlowGeometry.splitRow, 0.0);
    EXPECT_EQ(g_FlowGeometry.pixelShiftPerFrame, 0.0);
    EXPECT_TRUE(g_LeadMeniscusSearch.templateFiles.empty());
    EXPECT_TRUE(g_TrailMeniscusSearch.templateFiles.empty());

    const cv::Mat montage = cv::imread((recorded.folder / "Montage.png").string(), cv::IMREAD_COLOR);
    const cv::Mat small = cv::imread((recorded.folder / "Montage.small.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(montage.empty());
    ASSERT_FALSE(small.empty());
    const int channelRows = recordedtest::ChannelLastRow() + 1 - recordedtest::ChannelFirstRow();
    EXPECT_EQ(montage.rows, channelRows + 200);
    EXPECT_EQ(small.cols, montage.cols / 4);
    EXPECT_EQ(small.rows, montage.rows / 4);

    // The lead frame's view (frame 4 of the run: the last of the first
    // quarter that shows the lead meniscus), 300 new columns from each frame
    // up to the trail frame (10), and the trail frame's part right of its
    // meniscus.
    const auto& lead = recorded.truth[static_cast<size_t>(plan.framesBeforeFlow) + 4];
    const auto& trail = recorded.truth[static_cast<size_t>(plan.framesBeforeFlow) + 10];
    const int shift = 300;
    const int trailPart = static_cast<int>(std::lround(2448 - trail.trailColumn + 80));
    EXPECT_NEAR(montage.cols, 2448 - shift + 6 * shift + trailPart, 2);
    EXPECT_NEAR(DarkBandMiddle(montage, static_cast<int>(lead.leadColumn), 20), lead.leadColumn, 3);
    const double trailInMontage = montage.cols - (2448 - trail.trailColumn);
    EXPECT_NEAR(DarkBandMiddle(montage, static_cast<int>(trailInMontage), 20), trailInMontage, 3);

    // The split line is drawn blue across the whole montage; elsewhere the
    // bright-field montage is grey.
    const int splitRow = static_cast<int>(ExpectedSplitRow(plan.pump1UlPerMin, plan.pump2UlPerMin, channelRows));
    for (int x : {0, montage.cols / 2, montage.cols - 1})
        EXPECT_EQ(montage.at<cv::Vec3b>(splitRow, x), cv::Vec3b(255, 0, 0)) << x;
    const cv::Vec3b plain = montage.at<cv::Vec3b>(splitRow - 40, montage.cols / 3);
    EXPECT_EQ(plain[0], plain[1]);
    EXPECT_EQ(plain[1], plain[2]);
}

TEST_F(RecordedExperimentOutputsTest, VideoShowsTheFramesBeforeAndDuringTheFlow)
{
    recordedtest::RecordingPlan plan;
    plan.framesBeforeFlow = 10;
    plan.flowingFrames = 12;
    plan.fluorescence = true;
    const auto recorded = Record(plan);
    if (HasFatalFailure()) return;

    std::string error;
    ASSERT_TRUE(CreateExperimentVideo(nullptr, recorded.folder.string(), 1, 0, 0, "Video", &error)) << error;
    EXPECT_TRUE(g_MontageDisplaySettings.useChannel1);
    EXPECT_EQ(g_MontageDisplaySettings.brightFieldMax, 128);

    cv::VideoCapture video((recorded.folder / "Video.mp4").string());
    ASSERT_TRUE(video.isOpened());
    int frames = 0;
    cv::Mat last;
    for (cv::Mat frame; video.read(frame); ++frames)
        last = frame.clone();
    // Rows 3 to 6 of the ten standing ones, then the twelve flowing frames.
    EXPECT_EQ(frames, 4 + 12);
    EXPECT_EQ(last.cols, 2448);
    // MPEG-4 frames have even sides: an odd crop loses its last margin row.
    const int cropRows = recordedtest::ChannelLastRow() + 1 - recordedtest::ChannelFirstRow() + 200;
    EXPECT_EQ(last.rows, cropRows & ~1);

    // A folder without a capture log makes no video, and says why.
    const fs::path empty = root / "Empty";
    fs::create_directories(empty);
    error.clear();
    EXPECT_FALSE(CreateExperimentVideo(nullptr, empty.string(), 0, 0, 0, "Video", &error));
    EXPECT_EQ(error, "Create Video: the experiment folder has no capture log (*.log)");
    EXPECT_FALSE(fs::exists(empty / "Video.mp4"));

    // Copies of the recording, each broken in one way.
    const auto copyOf = [&](const char* name) {
        const fs::path copy = root / name;
        fs::copy(recorded.folder, copy, fs::copy_options::recursive);
        return copy;
    };
    // The pumps started before ten frames stood still: no frames to show.
    const fs::path early = copyOf("EarlyFlow");
    for (const auto& entry : fs::directory_iterator(early)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text, line;
        while (std::getline(in, line)) {
            bool standing = false;
            for (int index = 0; index < 6; ++index)
                standing = standing || line.find("_000" + std::to_string(index) + ".png\t") != std::string::npos;
            if (!standing) text += line + "\n";
        }
        in.close();
        std::ofstream(entry.path(), std::ios::binary) << text;
    }
    EXPECT_FALSE(CreateExperimentVideo(nullptr, early.string(), 1, 0, 0, "Video", &error));
    EXPECT_EQ(error, "error in getting images for video creation.");
    // The first frame shown has lost its picture.
    const fs::path lost = copyOf("LostFrame");
    for (const auto& entry : fs::directory_iterator(lost / "Images")) {
        if (entry.path().filename().string().find("Brightfield_0003.png") != std::string::npos)
            fs::remove(entry.path());
    }
    EXPECT_FALSE(CreateExperimentVideo(nullptr, lost.string(), 1, 0, 0, "Video", &error));
    EXPECT_EQ(error, "Error in performing auto-contrast.");
}

}  // namespace
