#include "analysis/ExperimentFrameCache.h"

#include "analysis/tests/ImageTestSupport.h"

#include "analysis/ChannelGeometry.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using Tovanix::test::TestFolder;

namespace {

// Random pixels over the whole range of the type, so every byte matters.
cv::Mat Noise(int type, uint64_t seed, cv::Size size = {37, 23})
{
    cv::Mat image(size, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return image;
}

bool Same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

}  // namespace

// Both reads give what the image library gives for the file and the flags,
// whatever kind of file it is; a band of rows is that band of the 8-bit read.
TEST(ExperimentFrameCache, ReadsEqualTheImageLibrarysReads)
{
    const fs::path folder = TestFolder();
    const struct {
        const char* name;
        int type;
    } files[] = {
        {"grey16.png", CV_16UC1}, {"grey8.png", CV_8UC1},   {"colour8.png", CV_8UC3},
        {"colour16.png", CV_16UC3}, {"grey16.tif", CV_16UC1}, {"missing.png", -1},
    };
    uint64_t seed = 1;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = (folder / file.name).string();
        if (file.type >= 0) {
            ASSERT_TRUE(cv::imwrite(path, Noise(file.type, seed++)));
        }
        ExperimentFrameCache cache;
        // Twice each: from the decode and from what was kept.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(Same(cache.ReadAnyDepth(path), cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE)));
            const cv::Mat eight = cv::imread(path, cv::IMREAD_GRAYSCALE);
            EXPECT_TRUE(Same(cache.Read8Bit(path), eight));
            if (file.type >= 0) {
                EXPECT_TRUE(Same(cache.Read8Bit(path, cv::Range(3, 9)), eight.rowRange(3, 9)));
            } else {
                EXPECT_THROW(cache.Read8Bit(path, cv::Range(3, 9)), cv::Exception) << "as rows of an empty image";
            }
        }
    }
}

TEST(ExperimentFrameCache, EachFileIsDecodedOnceAndTheEightBitCopyIsTheCallers)
{
    const fs::path folder = TestFolder();
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back((folder / ("f" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(cv::imwrite(paths.back(), Noise(CV_16UC1, 10 + i)));
    }
    ExperimentFrameCache cache;
    cache.Prefetch(paths);
    cache.Prefetch(paths);
    EXPECT_EQ(cache.Decodes(), paths.size());
    for (const std::string& path : paths) {
        cache.ReadAnyDepth(path);
        cv::Mat eight = cache.Read8Bit(path);
        eight.setTo(0);
        // The same file by another spelling of its path.
        cache.ReadAnyDepth((folder / "." / fs::path(path).filename()).string());
    }
    EXPECT_EQ(cache.Decodes(), paths.size());
    EXPECT_TRUE(Same(cache.Read8Bit(paths[0]), cv::imread(paths[0], cv::IMREAD_GRAYSCALE)))
        << "a caller's change to its 8-bit image stays its own";
}

// Past the budget nothing more is kept: reads stay right and decode again.
TEST(ExperimentFrameCache, KeepsNoMoreThanItsBudget)
{
    const fs::path folder = TestFolder();
    const cv::Size size(40, 25);
    const size_t frameBytes = size.area() * 2;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back((folder / ("f" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(cv::imwrite(paths.back(), Noise(CV_16UC1, 20 + i, size)));
    }
    ExperimentFrameCache cache(2 * frameBytes + frameBytes / 2);
    cache.Prefetch(paths);
    EXPECT_EQ(cache.KeptBytes(), 2 * frameBytes);
    EXPECT_EQ(cache.Decodes(), 2u) << "the prefetch stops where the budget ends";
    for (const std::string& path : paths)
        EXPECT_TRUE(Same(cache.ReadAnyDepth(path), cv::imread(path, cv::IMREAD_ANYDEPTH)));
    for (const std::string& path : paths)
        cache.ReadAnyDepth(path);
    EXPECT_EQ(cache.Decodes(), 2u + 2u * 3u) << "the three not kept are decoded at each read";
    EXPECT_EQ(cache.KeptBytes(), 2 * frameBytes);
}

// Loading from a kept frame rotates, crops and scales a copy: the kept pixels
// never change, and the result is that of loading the file.
TEST(ExperimentFrameCache, AnalysisImagesFromAKeptFrameLeaveItUntouched)
{
    const std::string path = (TestFolder() / "frame.png").string();
    ASSERT_TRUE(cv::imwrite(path, Noise(CV_16UC1, 5, {30, 20})));
    ExperimentDataSet data;
    data.frameCache = std::make_shared<ExperimentFrameCache>();
    const cv::Mat original = ReadExperimentImage(data, path).clone();
    const struct {
        double angle;
        int firstRow, endRow;
        double gain;
    } cases[] = {
        {0.0, 0, 20, 1.0}, {0.0, 0, 20, 1.5}, {0.0, 3, 12, 1.0}, {0.02, 0, 20, 1.0}, {0.02, 2, 18, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " rows " << c.firstRow << ".." << c.endRow
                                        << " gain " << c.gain);
        cv::Mat fromKept, fromFile;
        LoadAnalysisImage(fromKept, ReadExperimentImage(data, path), 0, 30, c.firstRow, c.endRow, 2, c.angle, 15, 10,
                          c.gain);
        LoadAnalysisImage(fromFile, path, 0, 30, c.firstRow, c.endRow, 2, c.angle, 15, 10, c.gain);
        EXPECT_TRUE(Same(fromKept, fromFile));
        fromKept.setTo(7);
        EXPECT_TRUE(Same(ReadExperimentImage(data, path), original));
    }
    EXPECT_EQ(data.frameCache->Decodes(), 1u);
}

// Reads made while the prefetch runs take its images or decode their own,
// never both; a cache given up early stops its prefetch.
TEST(ExperimentFrameCache, ReadsDuringABackgroundPrefetchDecodeNothingTwice)
{
    const fs::path folder = TestFolder();
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) {
        paths.push_back((folder / ("f" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(cv::imwrite(paths.back(), Noise(CV_16UC1, 40 + i, {300, 200})));
    }
    {
        ExperimentFrameCache cache;
        cache.StartPrefetch(paths);
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            EXPECT_TRUE(Same(cache.ReadAnyDepth(*it), cv::imread(*it, cv::IMREAD_ANYDEPTH)));
        cache.StartPrefetch(paths);  // waits for the first
        EXPECT_EQ(cache.Decodes(), paths.size());
    }
    auto abandoned = std::make_unique<ExperimentFrameCache>();
    abandoned->StartPrefetch(paths);
    abandoned.reset();  // must neither hang nor outlive its images
}
