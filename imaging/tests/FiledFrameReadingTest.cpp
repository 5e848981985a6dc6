// Frames as the program files them (each with its XMP text chunk right
// after the header) are read by the direct decoding, not handed to the image
// library: alone, and in each analysis that reads a recorded experiment's
// frames through the frame reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "analysis/AnalysisEngineState.h"
#include "analysis/ExperimentFrameCache.h"
#include "analysis/FractionationPipeline.h"
#include "analysis/ImageAnalysisRun.h"
#include "analysis/MontagePipeline.h"
#include "analysis/PngFrameReader.h"
#include "imaging/tests/RecordedExperimentFixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The recording's frames, in name order.
std::vector<fs::path> FiledFrames(const fs::path& folder)
{
    std::vector<fs::path> frames;
    for (const auto& entry : fs::directory_iterator(folder / "Images"))
        if (entry.path().extension() == ".png")
            frames.push_back(entry.path());
    std::sort(frames.begin(), frames.end());
    return frames;
}

// What the frame reader and the frame caches did during a piece of work.
struct Reads {
    size_t direct = 0;
    size_t fallback = 0;
    size_t cacheDecodes = 0;
};

template <class Work>
Reads ReadsOf(Work work)
{
    const FrameReadCounts before = FrameReadsInProcess();
    const size_t decodesBefore = ExperimentFrameCache::DecodesInProcess();
    work();
    const FrameReadCounts after = FrameReadsInProcess();
    return {after.direct - before.direct, after.fallback - before.fallback,
            ExperimentFrameCache::DecodesInProcess() - decodesBefore};
}

class FiledFrameReadingTest : public recordedtest::RecordedExperimentFixture {
protected:
    void TearDown() override
    {
        ResetMeniscusSearches();
        ResetFlowGeometry();
        ResetFractionationState();
        SetImageAnalysisWorkerCount(0);
        RecordedExperimentFixture::TearDown();
    }
};

TEST_F(FiledFrameReadingTest, FiledFramesAreDecodedDirectlyAsTheImageLibraryReadsThem)
{
    recordedtest::RecordingPlan plan;
    plan.framesBeforeFlow = 1;
    plan.flowingFrames = 2;
    plan.fluorescence = true;
    const auto recorded = Record(plan);
    if (HasFatalFailure()) return;

    const std::vector<fs::path> frames = FiledFrames(recorded.folder);
    ASSERT_EQ(frames.size(), 6u);  // bright field and green of each step
    for (const fs::path& frame : frames) {
        SCOPED_TRACE(frame.filename().string());
        std::vector<uint8_t> bytes = FileBytes(frame);
        // The filing's XMP packet stands right after the 33 bytes of the
        // signature and the header chunk.
        ASSERT_GT(bytes.size(), 41u);
        ASSERT_EQ(std::string(bytes.begin() + 37, bytes.begin() + 41), "iTXt");

        const cv::Mat expected = cv::imread(frame.string(), cv::IMREAD_ANYDEPTH);
        ASSERT_EQ(expected.type(), CV_16UC1);
        cv::Mat direct;
        ASSERT_TRUE(DecodeGrey16Png(bytes.data(), bytes.size(), direct));
        EXPECT_EQ(cv::norm(direct, expected, cv::NORM_INF), 0.0);

        cv::Mat read;
        const Reads reads = ReadsOf([&] { read = ReadFrameAnyDepth(frame.string()); });
        EXPECT_EQ(reads.direct, 1u);
        EXPECT_EQ(reads.fallback, 0u);
        EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
    }
}

// Each analysis of a recording decodes the frames it reads on the direct
// path, each once.
TEST_F(FiledFrameReadingTest, EveryAnalysisOfARecordingDecodesItsFramesDirectly)
{
    recordedtest::RecordingPlan plan;
    plan.fluorescence = true;
    const auto recorded = Record(plan);
    if (HasFatalFailure()) return;
    const std::vector<fs::path> frames = FiledFrames(recorded.folder);
    const std::string folder = recorded.folder.string();

    std::string error;
    const Reads fractionation = ReadsOf([&] {
        double top = 0, bottom = 0;
        EXPECT_TRUE(FractionationAnalysis(nullptr, folder, "Fractions", top, bottom, &error)) << error;
    });
    const Reads montage =
        ReadsOf([&] { EXPECT_TRUE(CreateMontage(nullptr, folder, 0, 0, "Montage", &error)) << error; });

    auto run = std::make_shared<ImageAnalysisRun>();
    for (const fs::path& frame : frames)
        run->fileNames.Add(frame.filename().string().c_str());
    run->imageDir = (recorded.folder / "Images").string().c_str();
    SetImageAnalysisWorkerCount(2);
    const Reads batch = ReadsOf([&] { ImageAnalysisThread(run); });
    EXPECT_TRUE(run->Snapshot().messages.empty());

    struct Case {
        const char* name;
        Reads reads;
    };
    for (const Case& c : {Case{"fractionation", fractionation}, Case{"montage", montage}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reads.fallback, 0u);
        EXPECT_GT(c.reads.direct, 0u);
        // Every decode is one of the run's frame cache, and none repeats.
        EXPECT_EQ(c.reads.direct, c.reads.cacheDecodes);
        EXPECT_LE(c.reads.cacheDecodes, frames.size());
    }
    EXPECT_EQ(batch.fallback, 0u);
    EXPECT_EQ(batch.direct, frames.size());
}

}  // namespace
