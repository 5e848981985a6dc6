/*
 * Checks that FindRingCandidates reports, at every block width in RingBlockWidths, exactly the
 * quantile values that sorting the samples would give. It runs with and without the threshold
 * flags and covers both the synthetic cell image and a noise image of few grey levels. For each
 * tested row it builds pointer arrays into the ring, inner and outer circles and compares the
 * returned candidates, in column order, against SortedSamples. Every column it leaves out must be
 * shown, from the sorted values, to fail at least one of the filter's tests.
 */
#include "analysis/RingFilterBlocks.h"
#include "analysis/RingFilter.h"
#include "analysis/testsupport/SyntheticCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Reads the 16-bit values at each offset around (x, y) and returns them in ascending order; there
// is no bounds check, so callers keep x and y at least reach pixels from every edge.
std::vector<uint16_t> SortedSamples(const cv::Mat& image, int x, int y, const SampleOffsets& offsets)
{
    std::vector<uint16_t> values;
    for (const SampleOffset& o : offsets)
        values.push_back(image.at<uint16_t>(y + o.dy, x + o.dx));
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

// Every block width the processor runs (not only the widest, which the ring
// filter takes) reports the columns that may respond with the sorted values
// of their quantiles, and leaves out only columns that cannot respond.
TEST(RingFilterBlocks, EveryWidthReportsTheSortedValuesOfEachColumnThatMayRespond)
{
    SyntheticCellSpec spec;
    spec.size = cv::Size(173, 71);
    spec.cellCount = 8;
    spec.ringRadius = 6.0;
    spec.margin = 12;
    spec.minSpacing = 20;
    spec.noise = 500;
    const cv::Mat cells = MakeSyntheticCellImage(spec).image;
    cv::Mat levels(71, 173, CV_16UC1);
    // Values of 0 to 2 only, so ties between and within rings are everywhere.
    cv::RNG(11).fill(levels, cv::RNG::UNIFORM, 0, 3);
    struct Case {
        const cv::Mat* image;
        int samples, threshold;
        bool useInnerRing;
    };
    const Case cases[] = {
        {&cells, 16, 0, true}, {&cells, 16, 9000, false}, {&cells, 8, 0, false}, {&cells, 12, 8500, true},
        {&cells, 24, 0, true}, {&cells, 32, 0, true},     {&levels, 16, 0, true}, {&levels, 8, 1, false},
    };
    const double radius = 6.0;
    for (const Case& c : cases) {
        const cv::Mat& image = *c.image;
        const RingSampleOffsets offsets = MakeRingSampleOffsets(radius, c.samples);
        ASSERT_TRUE(HasRingBlocks(c.samples));
        const int n = c.samples;
        // Indices of the two sorted values each quantile lies between: for 16 samples the ring
        // pair is 3 and 4 and the upper pair 11 and 12; for 8 samples they are 1, 2 and 5, 6.
        const int r0 = (n - 1) / 4, r1 = std::min(r0 + 1, n - 1);
        const int u0 = 3 * (n - 1) / 4, u1 = std::min(u0 + 1, n - 1);
        RingBlockSettings settings;
        settings.samples = n;
        settings.useInnerRing = c.useInnerRing;
        settings.threshold = c.threshold;
        // Columns and rows whose three rings lie inside the image.
        const int reach = 9;  // outer radius 6 + 3
        cv::Mat atThreshold;
        // Made once per case and shared by every width; they are passed only in the withFlags
        // runs.
        MakeRingThresholdFlags(image, c.threshold, atThreshold);
        int reported = 0;
        for (int lanes : RingBlockWidths()) {
          // With a threshold, also with the flags that let blocks be passed over.
          for (bool withFlags : {false, true}) {
            if (withFlags && c.threshold <= 0)
                continue;
            SCOPED_TRACE(testing::Message() << n << " samples, threshold " << c.threshold
                                            << (c.useInnerRing ? ", inner ring" : "") << ", " << lanes
                                            << " columns a block" << (withFlags ? ", flags" : ""));
            for (int y = reach; y < image.rows - reach; y += 3) {
                std::vector<const uint16_t*> ring, inner, outer;
                std::vector<const uint8_t*> flags;
                for (int k = 0; k < n; ++k) {
                    // Each pointer is shifted by its sample's dx within row y + dy, so entry x of
                    // pointer k is column x's k-th sample, the same pixel SortedSamples reads
                    // below.
                    ring.push_back(image.ptr<uint16_t>(y + offsets.ring[k].dy) + offsets.ring[k].dx);
                    inner.push_back(image.ptr<uint16_t>(y + offsets.inner[k].dy) + offsets.inner[k].dx);
                    outer.push_back(image.ptr<uint16_t>(y + offsets.outer[k].dy) + offsets.outer[k].dx);
                    flags.push_back(atThreshold.ptr<uint8_t>(y + offsets.ring[k].dy) + offsets.ring[k].dx);
                }
                // Starting at reach plus 0 to 4 moves the first column across block alignments
                // from row to row.
                const int x0 = reach + y % 5, x1 = image.cols - reach;
                std::vector<RingCandidate> found;
                const RingSampleRows rows{ring.data(), inner.data(), outer.data(),
                                          withFlags ? flags.data() : nullptr};
                const int end = FindRingCandidates(rows, settings, x0, x1, found, lanes);
                // FindRingCandidates handles whole blocks only: it returns the column after the
                // last block, which must stay within one block of x1.
                ASSERT_EQ((end - x0) % lanes, 0);
                ASSERT_LE(end, x1);
                ASSERT_LT(x1 - end, lanes);
                size_t next = 0;
                for (int x = x0; x < end; ++x) {
                    const std::vector<uint16_t> r = SortedSamples(image, x, y, offsets.ring);
                    const std::vector<uint16_t> i = SortedSamples(image, x, y, offsets.inner);
                    const std::vector<uint16_t> o = SortedSamples(image, x, y, offsets.outer);
                    // Candidates must come in ascending column order, so one index walks them
                    // alongside x.
                    if (next < found.size() && found[next].x == x) {
                        const RingCandidate& f = found[next++];
                        // The ring gives its lower pair, and the inner and outer circles give
                        // their upper pairs.
                        EXPECT_EQ(f.ring[0], r[r0]) << x << ", " << y;
                        EXPECT_EQ(f.ring[1], r[r1]) << x << ", " << y;
                        if (c.useInnerRing) {
                            EXPECT_EQ(f.inner[0], i[u0]) << x << ", " << y;
                            EXPECT_EQ(f.inner[1], i[u1]) << x << ", " << y;
                        }
                        EXPECT_EQ(f.outer[0], o[u0]) << x << ", " << y;
                        EXPECT_EQ(f.outer[1], o[u1]) << x << ", " << y;
                        ++reported;
                        continue;
                    }
                    // Left out: the pixel must fail one of the tests of the
                    // filter, judged from the sorted values.
                    int pairs = 0;
                    for (int k = 0; k < n; ++k)
                        pairs += image.at<uint16_t>(y + offsets.inner[k].dy, x + offsets.inner[k].dx) >=
                                 image.at<uint16_t>(y + offsets.ring[k].dy, x + offsets.ring[k].dx);
                    // These are bounds from the sorted pairs. The 0.25 quantile is at most r[r1],
                    // so it misses the threshold when r[r1] does. The 0.75 quantile is at least
                    // i[u0] or o[u0], so it beats the ring when either exceeds r[r1]. The pair
                    // count applies the inner-ring test directly.
                    const bool fails = (c.useInnerRing && pairs > n / 4) || r[r1] < c.threshold ||
                                       (c.useInnerRing && i[u0] > r[r1]) || o[u0] > r[r1];
                    EXPECT_TRUE(fails) << "column " << x << ", row " << y << " left out";
                }
                // Every candidate must have been matched to a column below end.
                ASSERT_EQ(next, found.size()) << "columns reported out of order or past the blocks";
            }
          }
        }
        // Summed over all widths and flag runs of the case.
        EXPECT_GT(reported, 0);  // the case tells something
    }
    EXPECT_FALSE(HasRingBlocks(7));
    EXPECT_FALSE(HasRingBlocks(0));
}
