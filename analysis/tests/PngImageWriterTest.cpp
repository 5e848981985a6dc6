#include "analysis/PngImageWriter.h"

#include "analysis/tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Tovanix::test::TestFolder;

namespace {

// Noise over the type's whole range, or a flat level with a few specks, whose
// long runs reach across the bands.
cv::Mat Picture(int rows, int cols, int type, bool flat)
{
    cv::Mat image(rows, cols, type);
    const double top = CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 256.0;
    if (flat) {
        image.setTo(cv::Scalar::all(top / 3));
        for (int i = 0; i < 40; ++i)
            image.row((i * 7919) % rows).col((i * 104729) % cols).setTo(cv::Scalar(top - 1, 1, top / 2));
    } else {
        cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(top));
    }
    return image;
}

void ExpectSamePixels(const cv::Mat& expected, const cv::Mat& read)
{
    ASSERT_FALSE(read.empty());
    ASSERT_EQ(read.type(), expected.type());
    ASSERT_EQ(read.size(), expected.size());
    cv::Mat differs;
    cv::compare(expected.reshape(1), read.reshape(1), differs, cv::CMP_NE);
    EXPECT_EQ(cv::countNonZero(differs), 0);
}

// Sizes chosen around how the rows are shared out: one row (one band, wider
// than a band's usual size), one column (many rows to a band), odd widths
// whose rows do not fill the bands evenly, and a view into a wider image
// whose rows are not contiguous, as the montage's finished part is.
TEST(PngImageWriterTest, FileReadsBackAsExactlyTheImage)
{
    const fs::path folder = TestFolder();
    const struct {
        int rows, cols;
        bool flat;
        bool view;
    } sizes[] = {
        {1, 1, false, false},       {1, 100001, false, false}, {300001, 1, false, false}, {777, 1001, false, false},
        {777, 1001, true, false},   {3, 5, false, false},      {513, 333, false, true},  {1220, 2937, true, true},
    };
    const int types[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3, CV_8UC4, CV_16UC4};
    for (int type : types) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(cv::typeToString(type) + " " + std::to_string(size.rows) + " x " +
                         std::to_string(size.cols) + (size.flat ? " flat" : "") + (size.view ? " view" : ""));
            const cv::Mat whole = Picture(size.rows, size.cols + (size.view ? 37 : 0), type, size.flat);
            const cv::Mat image = size.view ? whole.colRange(20, 20 + size.cols) : whole;
            const std::string path = (folder / "picture.png").string();
            ASSERT_TRUE(WritePngImage(path, image));
            ExpectSamePixels(image, cv::imread(path, cv::IMREAD_UNCHANGED));
        }
    }
}

// The same compression as the image library's writer: files no larger than
// its own, but for a few bytes where the bands meet.
TEST(PngImageWriterTest, FileIsNoLargerThanTheImageLibrarysOwn)
{
    const fs::path folder = TestFolder();
    for (bool flat : {false, true}) {
        const cv::Mat image = Picture(1220, 2937, CV_8UC3, flat);
        ASSERT_TRUE(WritePngImage((folder / "ours.png").string(), image));
        ASSERT_TRUE(cv::imwrite((folder / "theirs.png").string(), image));
        const double ours = static_cast<double>(fs::file_size(folder / "ours.png"));
        const double theirs = static_cast<double>(fs::file_size(folder / "theirs.png"));
        EXPECT_LE(ours, theirs * 1.01 + 2048) << ours << " against " << theirs;
    }
}

TEST(PngImageWriterTest, FailedWriteIsReported)
{
    const fs::path folder = TestFolder();
    fs::create_directories(folder / "in the way.png");
    for (int type : {CV_8UC3, CV_16UC1, CV_8UC4}) {
        SCOPED_TRACE(cv::typeToString(type));
        const cv::Mat image = Picture(600, 700, type, false);
        EXPECT_FALSE(WritePngImage((folder / "missing" / "picture.png").string(), image));
        EXPECT_FALSE(WritePngImage((folder / "in the way.png").string(), image));
        // Opens, but no byte can be written.
        EXPECT_FALSE(WritePngImage("/dev/full", image));
    }
    // Nothing to write.
    EXPECT_FALSE(WritePngImage((folder / "empty.png").string(), cv::Mat()));
}

}  // namespace
