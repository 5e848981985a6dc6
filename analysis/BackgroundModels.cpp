#include "analysis/BackgroundModels.h"

#include "analysis/AnalysisEngineState.h"
#include "analysis/MappedImage.h"
#include "analysis/ParallelFor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr int kMedianStrips = 5;

// The per-pixel work on a whole strip runs in bands of this many pixels on
// several threads. A multiple of every vector width, so that each band is
// worked out with the same vector and scalar steps as the whole image in one
// call: the results are the same to the bit however the image is split.
constexpr int kBandPixels = 64 * 1024;

// body(first, end) for bands of the values 0 .. total - 1, each starting at a
// multiple of kBandPixels.
void ForEachBand(size_t total, const std::function<void(int, int)>& body)
{
    const int bands = static_cast<int>((total + kBandPixels - 1) / kBandPixels);
    ParallelFor(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            body(b * kBandPixels, static_cast<int>(std::min(total, static_cast<size_t>(b + 1) * kBandPixels)));
    });
}

// The values first .. end - 1 of a continuous image, as one row of one channel.
cv::Mat Pixels(const cv::Mat& image, int first, int end)
{
    return image.reshape(1, 1).colRange(first, end);
}

// The middle of five values with a fixed exchange network (no allocation,
// no branches on the data's order beyond the compares).
inline uint16_t MedianOfFive(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e)
{
    auto order = [](uint16_t& x, uint16_t& y) {
        if (y < x)
            std::swap(x, y);
    };
    order(a, b);
    order(d, e);
    order(a, d);  // a is now the smallest of a, b, d, e
    order(b, e);  // e is the largest of a, b, d, e
    // The median of five is the median of c and the two middle ones of
    // {a, b, d, e} once the smallest and largest are dropped.
    order(b, c);
    order(c, d);
    order(b, c);
    return c;
}

}  // namespace

void ComputeMaximumPixelBackground()
{
    FractionationState& state = g_FractionationState;
    if (state.frames.empty())
        throw std::invalid_argument("no strips for the maximum background");
    const cv::Mat& first = state.frames.front();
    state.maximumBackground = cv::Mat::zeros(first.size(), CV_16UC1);
    for (const cv::Mat& strip : state.frames)
        cv::max(state.maximumBackground, strip, state.maximumBackground);
}

void ComputeMedianPixelBackground(int32_t n)
{
    FractionationState& state = g_FractionationState;
    const int32_t first = n - kMedianStrips;
    if (first < 0 || static_cast<size_t>(n) > state.frames.size())
        throw std::invalid_argument("the median background needs " + std::to_string(kMedianStrips) +
                                    " strips, there are " + std::to_string(n));
    const cv::Mat* strips[kMedianStrips];
    for (int i = 0; i < kMedianStrips; ++i) {
        strips[i] = &state.frames[static_cast<size_t>(first + i)];
        if (strips[i]->size() != strips[0]->size() || strips[i]->type() != CV_16UC1)
            throw std::invalid_argument("the strips of the median background differ in size or type");
    }
    cv::Mat median(strips[0]->size(), CV_16UC1);
    ParallelFor(cv::Range(0, median.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint16_t* s0 = strips[0]->ptr<uint16_t>(y);
            const uint16_t* s1 = strips[1]->ptr<uint16_t>(y);
            const uint16_t* s2 = strips[2]->ptr<uint16_t>(y);
            const uint16_t* s3 = strips[3]->ptr<uint16_t>(y);
            const uint16_t* s4 = strips[4]->ptr<uint16_t>(y);
            uint16_t* out = median.ptr<uint16_t>(y);
            for (int x = 0; x < median.cols; ++x)
                out[x] = MedianOfFive(s0[x], s1[x], s2[x], s3[x], s4[x]);
        }
    });
    state.medianBackground = median;
}

void ComputeNoiseFreeMaximumPixelBackground()
{
    FractionationState& state = g_FractionationState;
    if (state.maximumBackground.size() != state.medianBackground.size() ||
        state.maximumBackground.type() != state.medianBackground.type()) {
        cv::Mat excess;
        cv::subtract(state.maximumBackground, state.medianBackground, excess);  // raises the image library's error
    }
    const auto continuous = [](const cv::Mat& image) { return image.isContinuous() ? image : image.clone(); };
    const cv::Mat maximum16 = continuous(state.maximumBackground);
    const cv::Mat median = continuous(state.medianBackground);
    const size_t total = maximum16.total() * static_cast<size_t>(maximum16.channels());
    const int floats = CV_MAKETYPE(CV_32F, maximum16.channels());
    cv::Mat excess = MappedImage(maximum16.size(), maximum16.type());
    cv::Mat maximum = MappedImage(maximum16.size(), floats);
    cv::Mat root = MappedImage(maximum16.size(), floats);
    ForEachBand(total, [&](int first, int end) {
        cv::subtract(Pixels(maximum16, first, end), Pixels(median, first, end),
                     Pixels(excess, first, end));  // saturates at 0
        cv::Mat band = Pixels(maximum, first, end);
        Pixels(maximum16, first, end).convertTo(band, CV_32F);
        cv::Mat rootBand = Pixels(root, first, end);
        cv::sqrt(band, rootBand);
    });
    state.maximumRoot = root;
    const double rootSum = cv::sum(state.maximumRoot)[0];
    // An all-black maximum has no roots to scale: leave it unchanged.
    const double k = rootSum > 0.0 ? cv::sum(excess)[0] / rootSum : 0.0;
    cv::Mat background = MappedImage(maximum16.size(), floats);
    ForEachBand(total, [&](int first, int end) {
        cv::Mat band = Pixels(background, first, end);
        cv::scaleAdd(Pixels(root, first, end), -k, Pixels(maximum, first, end), band);
    });
    state.noiseFreeBackground = background;
}
