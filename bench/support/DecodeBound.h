#pragma once

// The bound of the analyses that read recorded frames: every file decoded
// once, the way the analyses decode a frame (analysis/PngFrameReader: the
// direct 16-bit PNG decoding, the image library for anything else), one file
// per task on the image library's threads (8 in these benchmarks).

#include "analysis/ParallelFor.h"
#include "analysis/PngFrameReader.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace bench {

inline void DecodeOnce(const std::vector<std::string>& paths)
{
    const int count = static_cast<int>(paths.size());
    ParallelFor(
        cv::Range(0, count),
        [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                benchmark::DoNotOptimize(
                    ReadFrameAnyDepth(paths[static_cast<size_t>(i)], cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE).data);
        },
        count);
}

}  // namespace bench
