#pragma once

// The bound of the analyses that read recorded frames: every file decoded
// once, the way the analyses decode a frame (analysis/PngFrameReader: the
// direct 16-bit PNG decoding, the image library for anything else), one file
// per task on the image library's threads (8 in these benchmarks).
// DecodeCount tells how close a pipeline's own decoding comes to that.

#include "analysis/ExperimentFrameCache.h"
#include "analysis/ParallelFor.h"
#include "analysis/PngFrameReader.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <functional>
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

// Whether every frame read so far in the process took the direct decoding
// (none was handed to the image library).
inline bool AllReadsDirect()
{
    const FrameReadCounts reads = FrameReadsInProcess();
    return reads.direct > 0 && reads.fallback == 0;
}

// How often the runs of a pipeline decode their frames, from the frame
// caches' count: one decode of each file per run is the bound's work.
class DecodeCount {
public:
    void Run(const std::function<void()>& pipeline)
    {
        const size_t before = ExperimentFrameCache::DecodesInProcess();
        pipeline();
        m_decodes += ExperimentFrameCache::DecodesInProcess() - before;
        ++m_runs;
    }
    // Decodes per run and file, over all runs so far.
    double PerFile(size_t files) const
    {
        return m_runs > 0 && files > 0 ? static_cast<double>(m_decodes) / static_cast<double>(m_runs * files) : 0.0;
    }

private:
    size_t m_decodes = 0;
    size_t m_runs = 0;
};

}  // namespace bench
