#pragma once

// Timing a piece of the program against its peer or bound in one process:
// one untimed warm-up of each, then rounds that run the two in turns, so a
// busy machine slows both alike. The figures go to the benchmark's counters
// beside each other, with their ratio and the machine's one-minute load.

#include "analysis/ParallelFor.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double SecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each benchmark iteration is one round (ours, then the bound); the
// iteration's time is ours alone.
inline void RunPaired(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& bound,
                      const char* boundName = "bound")
{
    ours();
    bound();
    double oursTotal = 0.0, boundTotal = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        const double o = SecondsOf(ours);
        state.SetIterationTime(o);
        oursTotal += o;
        boundTotal += SecondsOf(bound);
        ++rounds;
    }
    if (rounds == 0)
        return;
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["ours_ms"] = 1000.0 * oursTotal / rounds;
    state.counters[std::string(boundName) + "_ms"] = 1000.0 * boundTotal / rounds;
    state.counters["ratio"] = boundTotal > 0.0 ? oursTotal / boundTotal : 0.0;
    state.counters["load1"] = load[0];
}

// The decode bound: every file read once as the analyses read frames, on the
// image library's threads (one file per task).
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
