/*
 * Tests the channel geometry routines on small images with known values. They cover shifting and
 * rotating about a centre, gain with truncation and saturation, and loading an image with crop,
 * rotation and gain together. They also cover column mean profiles and quadratic fits, per-column
 * normalisation, cross-fade joining, normalised template matching limited to the left third, and
 * finding the split line from cartridge templates. The split line tests use a fixture that gives
 * each test its own data root, writes templates there and builds a channel image with or without
 * marks. Most cases trace a few pixels, or a table of inputs, to exact expected values.
 */
#include "analysis/ChannelGeometry.h"

#include "analysis/tests/ImageTestSupport.h"
#include "analysis/tests/SplitLineFixture.h"
#include "app/tests/AppTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;
using Tovanix::test::TestFolder;
using Tovanix::test::ImageFromRows;
using Tovanix::test::RowsOf;

namespace {

// A 16-bit image whose pixel (r, c) is 100 * c + r.
cv::Mat Ramp(int rows, int cols)
{
    // Each pixel holds a distinct value, so a test can tell which source column and row landed
    // where; e.g. (2, 3) holds 302.
    cv::Mat image(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<uint16_t>(r, c) = static_cast<uint16_t>(100 * c + r);
    return image;
}

}  // namespace

TEST(RotateImageAboutCentre, ShiftWithoutAngleMovesRightAndRepeatsTheFirstColumn)
{
    cv::Mat image = Ramp(4, 12);
    const cv::Mat original = image.clone();
    // Angle 0 about centre (6, 2) with shift 5: only the shift acts. Output column c holds source
    // column c - 5, e.g. column 7 holds column 2, and columns 0..4 all hold column 0.
    RotateImageAboutCentre(image, 0.0, 6.0, 2.0, 5);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(image.at<uint16_t>(r, c), original.at<uint16_t>(r, std::max(c - 5, 0))) << r << "," << c;
    }
}

TEST(RotateImageAboutCentre, QuarterTurnAboutTheCentre)
{
    // A single bright pixel right of the centre goes above it for a positive
    // (counter-clockwise on screen) angle.
    cv::Mat image = cv::Mat::zeros(21, 21, CV_16UC1);
    image.at<uint16_t>(10, 15) = 1000;
    // acos(0) is a quarter turn, so the pixel 5 columns right of the centre (10, 10) ends 5 rows
    // above it, at x 10, y 5.
    RotateImageAboutCentre(image, std::acos(0.0), 10.0, 10.0, 0);
    cv::Point brightest;
    cv::minMaxLoc(image, nullptr, nullptr, nullptr, &brightest);
    EXPECT_EQ(brightest, cv::Point(10, 5));
}

TEST(ApplyGain, TruncatesAndSaturatesOrRefuses)
{
    // One constant image per case: its type, pixel value and gain, the expected return, and the
    // value every pixel should hold after the call.
    struct Case {
        int type;
        double value;
        double gain;
        bool result;
        double expected;
    } cases[] = {
        {CV_8UC1, 255, 0.5, true, 127},
        {CV_8UC1, 100, 3.0, true, 255},
        {CV_8UC1, 7, 1.0, true, 7},
        {CV_16UC1, 40000, 2.0, true, 65535},
        {CV_16UC1, 40001, 0.5, true, 20000},
        {CV_16UC1, 3, 1e300, true, 65535},  // no overflow of the int conversion
        {CV_16UC1, 500, 0.0, false, 500},
        {CV_16UC1, 500, -2.0, false, 500},
        {CV_16UC1, 500, std::numeric_limits<double>::quiet_NaN(), false, 500},
        {CV_32FC1, 500, 2.0, false, 500},
    };
    // 255 x 0.5 = 127.5 and 40001 x 0.5 = 20000.5 truncate to 127 and 20000, and products above
    // the type's maximum saturate. Gains of zero, negative or NaN, and a float image, are refused
    // with the pixels unchanged.
    for (const Case& c : cases) {
        cv::Mat image(2, 3, c.type, cv::Scalar(c.value));
        EXPECT_EQ(ApplyGain(image, c.gain), c.result) << c.value << " x " << c.gain;
        // NORM_INF of the difference is 0 only when every pixel equals the expected value.
        EXPECT_EQ(cv::norm(image, cv::Mat(2, 3, c.type, cv::Scalar(c.expected)), cv::NORM_INF), 0.0)
            << c.value << " x " << c.gain;
    }
}

TEST(LoadAnalysisImage, CropsAndAppliesGainInOneCall)
{
    const cv::Mat ramp = Ramp(10, 8);
    const std::string path = (TestFolder() / "frame.png").string();
    // A 16-bit PNG keeps the ramp's values, so the loaded image can be compared exactly.
    ASSERT_TRUE(cv::imwrite(path, ramp));

    cv::Mat image;
    // After the path come first and end column, first and end row, shift, angle, centre x and y,
    // and gain; here the shift 3 has no effect because the angle is 0.
    LoadAnalysisImage(image, path, 0, 8, 0, 10, 3, 0.0, 4, 5, 1.0);
    EXPECT_EQ(RowsOf(image), RowsOf(ramp)) << "whole range, no angle: the shift is not applied";

    // Columns 2..5 and rows 1..4, end exclusive, give the 3 x 3 block at (2, 1).
    LoadAnalysisImage(image, path, 2, 5, 1, 4, 0, 0.0, 0, 0, 1.0);
    EXPECT_EQ(RowsOf(image), RowsOf(ramp(cv::Rect(2, 1, 3, 3))));

    LoadAnalysisImage(image, path, 0, 8, 0, 10, 0, 0.0, 0, 0, 0.0);
    EXPECT_EQ(RowsOf(image), RowsOf(ramp)) << "gain 0 leaves the values";

    const cv::Mat bright(2, 2, CV_16UC1, cv::Scalar(40000));
    const std::string brightPath = (TestFolder() / "bright.png").string();
    ASSERT_TRUE(cv::imwrite(brightPath, bright));
    // 40000 x 2 = 80000 saturates to 65535.
    LoadAnalysisImage(image, brightPath, 0, 2, 0, 2, 0, 0.0, 0, 0, 2.0);
    EXPECT_EQ(RowsOf(image), (std::vector<std::vector<int>>{{65535, 65535}, {65535, 65535}}));

    // An unreadable path leaves the output empty rather than keeping the previous image.
    LoadAnalysisImage(image, (TestFolder() / "missing.png").string(), 0, 8, 0, 10, 0, 0.0, 0, 0, 2.0);
    EXPECT_TRUE(image.empty());
}

TEST(LoadAnalysisImage, RotatesWithTheNegatedShift)
{
    const cv::Mat ramp = Ramp(6, 10);
    const std::string path = (TestFolder() / "frame.png").string();
    ASSERT_TRUE(cv::imwrite(path, ramp));
    cv::Mat loaded;
    // Shift 2 with angle 0.01 about (5, 3) must match rotating the whole image with shift -2.
    LoadAnalysisImage(loaded, path, 0, 10, 0, 6, 2, 0.01, 5, 3, 1.0);
    cv::Mat expected = ramp.clone();
    RotateImageAboutCentre(expected, 0.01, 5, 3, -2);
    EXPECT_EQ(RowsOf(loaded), RowsOf(expected));
}

// The rotation is worked out only as far as the kept part reaches; what is
// kept is exactly the crop of the whole rotated image, on an image large
// enough to be rotated in several parts and threads.
TEST(LoadAnalysisImage, KeepsTheCropOfTheWholeRotation)
{
    // Uniform noise over the full 16-bit range makes any misplaced pixel show up as a difference.
    cv::Mat noise(240, 320, CV_16UC1);
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 65536);
    // Crops at various edges and angles; the last case reaches past the 320 x 240 image (end 400
    // and 300), which the expected crop clamps with min.
    const struct {
        double angle;
        int firstColumn, endColumn, firstRow, endRow;
    } cases[] = {
        {0.004, 0, 320, 60, 190},  {-0.03, 45, 320, 60, 190}, {0.2, 45, 271, 0, 240},
        {0.2, 0, 320, 130, 240},   {-0.03, 0, 17, 0, 9},      {0.004, 0, 400, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " columns " << c.firstColumn << ".." << c.endColumn
                                        << " rows " << c.firstRow << ".." << c.endRow);
        cv::Mat whole = noise.clone();
        RotateImageAboutCentre(whole, c.angle, 150, 110, -4);
        const cv::Mat expected = whole(cv::Range(c.firstRow, std::min(c.endRow, whole.rows)),
                                       cv::Range(c.firstColumn, std::min(c.endColumn, whole.cols)));
        cv::Mat loaded;
        // Here the image itself is passed rather than a path; shift 4 pairs with -4 in the
        // expected rotation.
        LoadAnalysisImage(loaded, noise, c.firstColumn, c.endColumn, c.firstRow, c.endRow, 4, c.angle, 150, 110, 1.0);
        ASSERT_EQ(loaded.size(), expected.size());
        // loaded != expected gives a mask that is nonzero where pixels differ, so a count of zero
        // means an exact match.
        EXPECT_EQ(cv::countNonZero(loaded != expected), 0);
    }
}

TEST(ColumnProfile, MeansAndQuadraticFit)
{
    // Each entry is the mean of its column: (1 + 2) / 2 = 1.5, (10 + 20) / 2 = 15, and 65535 stays
    // 65535.
    EXPECT_EQ(ComputeColumnMeanProfile(ImageFromRows({{1, 10, 65535}, {2, 20, 65535}})),
              (std::vector<double>{1.5, 15.0, 65535.0}));

    std::vector<double> x, y;
    for (int i = 0; i < 10; ++i) {
        x.push_back(i);
        // The points lie exactly on 2 x squared + 3 x + 1, so the quadratic fit must reproduce
        // them to within rounding.
        y.push_back(2.0 * i * i + 3.0 * i + 1.0);
    }
    MontageWork work;
    std::vector<double> fitted;
    // Argument order is work, output, y, then x; the call returns a reference to the output and
    // also leaves a copy in work.fitted.
    const std::vector<double>& returned = FitQuadraticProfile(work, fitted, y, x);
    EXPECT_EQ(&returned, &fitted);
    ASSERT_EQ(fitted.size(), y.size());
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_NEAR(fitted[i], y[i], 1e-9 * y[i]) << i;
    EXPECT_EQ(work.fitted, fitted);

    EXPECT_EQ(SumQuadraticTerms({1, 2}, {10, 20}, 0.5), (std::vector<double>{11.5, 22.5}));
}

TEST(ColumnProfile, TooFewDistinctPointsGiveFiniteValues)
{
    MontageWork work;
    std::vector<double> fitted;
    // Only two distinct x values leave a quadratic underdetermined; the result must still be
    // finite and give 4 at x 1 and 6 at x 2.
    FitQuadraticProfile(work, fitted, {4.0, 6.0, 4.0, 6.0}, {1.0, 2.0, 1.0, 2.0});
    ASSERT_EQ(fitted.size(), 4u);
    for (double value : fitted)
        EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(fitted[0], 4.0, 1e-9);
    EXPECT_NEAR(fitted[1], 6.0, 1e-9);
}

TEST(NormaliseColumnsByProfile, ScalesEachColumnByItsLevel)
{
    const cv::Mat source = ImageFromRows({{100, 100, 40000, 100, 100}, {7, 8, 9, 10, 11}});
    cv::Mat result;
    // Every level equals the reference 200, so the factor is 1 and the result equals the source.
    NormaliseColumnsByProfile(200.0, result, {200, 200, 200, 200, 200}, source);
    EXPECT_EQ(RowsOf(result), RowsOf(source));

    // Half the reference doubles (and clamps); a zero or missing level leaves the column.
    NormaliseColumnsByProfile(200.0, result, {200, 100, 100, 0}, source);
    // The factor is reference / level per column. Column 1 doubles 100 and 8 to 200 and 16, and
    // column 2 doubles 40000 to 80000, clamped to 65535, and 9 to 18. Column 3's level 0 and
    // column 4's absent level leave 100 and 10, and 100 and 11.
    EXPECT_EQ(RowsOf(result), (std::vector<std::vector<int>>{{100, 200, 65535, 100, 100}, {7, 16, 18, 10, 11}}));
    EXPECT_EQ(RowsOf(source)[0][1], 100) << "the source is not changed";

    cv::Mat colour;
    // The row expanded to three channels checks that every channel of a column is scaled: level 1
    // against reference 2 doubles 100 to 200.
    cv::Mat gray = ImageFromRows({{100, 100}});
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    NormaliseColumnsByProfile(2.0, result, {2.0, 1.0}, colour);
    ASSERT_EQ(result.channels(), 3);
    EXPECT_EQ((result.at<cv::Vec<uint16_t, 3>>(0, 1)), (cv::Vec<uint16_t, 3>(200, 200, 200)));
}

TEST(CrossFadeJoin, BlendsTheOverlap)
{
    cv::Mat left(3, 100, CV_8UC3), right(3, 100, CV_8UC3);
    for (int c = 0; c < 100; ++c) {
        left.col(c).setTo(cv::Scalar(c, 2 * c, 200));
        right.col(c).setTo(cv::Scalar(250 - c, 0, 20));
    }
    const cv::Mat originalLeft = left.clone(), originalRight = right.clone();
    MontageWork work;
    // With overlap 20, right's column 0 lines up with left's column 80, so the joined image,
    // written back into left, is 100 + 100 - 20 = 180 columns wide.
    work.overlap = 20;
    CrossFadeJoin(work, right, left);

    ASSERT_EQ(left.cols, 180);
    // Column 80 starts the blend with full left weight, so it matches the left image.
    EXPECT_EQ(left.at<cv::Vec3b>(1, 80), originalLeft.at<cv::Vec3b>(1, 80));
    // Last blended column: 1/20 of the left's column 99, 19/20 of the right's column 19.
    const cv::Vec3b last = left.at<cv::Vec3b>(1, 99);
    EXPECT_EQ(last[0], 223);  // (int)(99 x 0.05) + 231 x 0.95, truncated
    EXPECT_NEAR(last[2], 200 * 0.05 + 20 * 0.95, 1.0);
    // Past the overlap the right image continues from its column 20.
    EXPECT_EQ(left.at<cv::Vec3b>(1, 100), originalRight.at<cv::Vec3b>(1, 20));
    EXPECT_EQ(left.at<cv::Vec3b>(1, 179), originalRight.at<cv::Vec3b>(1, 99));
    // Columns before the overlap are the left image unchanged.
    EXPECT_EQ(left.at<cv::Vec3b>(1, 79), originalLeft.at<cv::Vec3b>(1, 79));
}

TEST(MatchTemplateNormed, SearchesOnlyTheLeftThird)
{
    cv::RNG rng(7);
    cv::Mat image(40, 90, CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 0, 60);
    cv::Mat mark(8, 8, CV_8UC1);
    rng.fill(mark, cv::RNG::UNIFORM, 100, 255);
    // The searched columns are 0..30 (columns / 3): one copy ends at column 30,
    // another lies far right.
    mark.copyTo(image(cv::Rect(23, 12, 8, 8)));
    mark.copyTo(image(cv::Rect(70, 20, 8, 8)));
    double score = 0;
    int x = -1, y = -1;
    // The copy at x 23 spans columns 23..30, inside the searched part, so it is found with a
    // normalised score of 1.
    MatchTemplateNormed(image, mark, score, x, y);
    EXPECT_NEAR(score, 1.0, 1e-4);
    EXPECT_EQ(x, 23);
    EXPECT_EQ(y, 12);

    cv::Mat onlyRight(40, 90, CV_8UC1);
    rng.fill(onlyRight, cv::RNG::UNIFORM, 0, 60);
    mark.copyTo(onlyRight(cv::Rect(24, 12, 8, 8)));  // one column past the searched part
    // Moved one column, the copy at 24 reaches column 31, outside the searched part, so the best
    // position stays at or left of 23 and scores below 0.9.
    MatchTemplateNormed(onlyRight, mark, score, x, y);
    EXPECT_LE(x, 23);
    EXPECT_LT(score, 0.9);
}

namespace {

class FindSplitLineTest : public apptest::DataRootTest {
protected:
    // Writes split line templates for the comma-separated cartridge types into this test's data
    // root.
    void WriteTemplates(const std::string& types) { WriteSplitLineTemplates(dataRoot, types); }
    // withMarks chooses whether the channel image carries the marks the templates should match.
    static cv::Mat Channel(bool withMarks) { return SplitLineChannel(withMarks); }
};

}  // namespace

TEST_F(FindSplitLineTest, FindsTheLineAndTheRotation)
{
    WriteTemplates("ABC,DEF");
    cv::Mat image = Channel(true);
    int offset = -1;
    double rotation = -1, centreX = -1, centreY = -1;
    ASSERT_TRUE(FindSplitLine(image, 10.0, 100.0, 201.0, "DEF", offset, rotation, centreX, centreY));
    // Middle row 150; the mark's centre row is 152.
    EXPECT_EQ(offset, 2);
    EXPECT_NEAR(rotation, std::atan(4.0 / 370.0), 1e-12);
    EXPECT_EQ(centreX, 50.0);
    EXPECT_EQ(centreY, 140.0);
}

TEST_F(FindSplitLineTest, CartridgeTypeMustBeAWholeEntry)
{
    WriteTemplates("ABC,DEF");
    const struct {
        const char* type;
        bool found;
    } cases[] = {{"ABC", true}, {"DEF", true}, {"AB", false}, {"ABCD", false}, {"abc", false}, {"", false}};
    for (const auto& c : cases) {
        cv::Mat image = Channel(true);
        int offset = -1;
        double rotation = -1, centreX = -1, centreY = -1;
        EXPECT_EQ(FindSplitLine(image, 10.0, 100.0, 201.0, c.type, offset, rotation, centreX, centreY), c.found)
            << c.type;
        // A failed search sets every output to zero, overwriting the -1 start values.
        if (!c.found) {
            EXPECT_EQ(offset, 0);
            EXPECT_EQ(rotation, 0.0);
            EXPECT_EQ(centreX, 0.0);
            EXPECT_EQ(centreY, 0.0);
        }
    }
}

TEST_F(FindSplitLineTest, WeakMatchOrNoTemplatesGiveZeros)
{
    int offset = -1;
    double rotation = -1, centreX = -1, centreY = -1;
    cv::Mat image = Channel(true);
    // No templates have been written yet, so the folder is absent and the call returns false.
    EXPECT_FALSE(FindSplitLine(image, 10.0, 100.0, 201.0, "ABC", offset, rotation, centreX, centreY))
        << "no template folder";

    WriteTemplates("ABC");
    image = Channel(false);
    offset = -1;
    rotation = centreX = centreY = -1;
    // Templates are present but the image has no marks: the call succeeds yet reports all zeros,
    // as for a weak match.
    EXPECT_TRUE(FindSplitLine(image, 10.0, 100.0, 201.0, "ABC", offset, rotation, centreX, centreY));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(rotation, 0.0);
    EXPECT_EQ(centreX, 0.0);
    EXPECT_EQ(centreY, 0.0);
}

TEST_F(FindSplitLineTest, UnreadableScaleIsTheCallersError)
{
    const fs::path folder = dataRoot / "Templates" / "splitline-templates";
    fs::create_directories(folder);
    // A tab-separated table whose ImagePixelsPermm column holds "ten", which is not a number.
    std::ofstream(folder / "t.txt") << "CartridgeType\tImagePixelsPermm\tTemplateImage\nABC\tten\tSplitline.png\n";
    cv::Mat image = Channel(true);
    int offset = 0;
    double rotation = 0, centreX = 0, centreY = 0;
    // An unparsable scale throws std::invalid_argument instead of returning false.
    EXPECT_THROW(FindSplitLine(image, 10.0, 100.0, 201.0, "ABC", offset, rotation, centreX, centreY),
                 std::invalid_argument);
}
