#pragma once

// The bound of the analyses that read recorded frames: every file decoded
// once, as the analyses decode frames, on the image library's threads.

#include "analysis/ParallelFor.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace bench {

// One file per task.
inline void DecodeOnce(const std::vector<std::string>& paths)
{
    const int count = static_cast<int>(paths.size());
    ParallelFor(
        cv::Range(0, count),
        [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                benchmark::DoNotOptimize(
                    cv::imread(paths[static_cast<size_t>(i)], cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE).data);
        },
        count);
}

}  // namespace bench
