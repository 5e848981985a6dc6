#pragma once

// Timing a piece of the program against its peer or bound in one process:
// one untimed warm-up of each, then rounds that run the two in turns (each
// first in every other round), so a busy machine slows both alike. The
// figures go to the benchmark's counters beside each other, with their ratio
// and the machine's one-minute load; the process's processor time of each
// (all threads) is given too, since on a busy machine it varies less than
// the wall time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <string>

namespace bench {

struct Spent {
    double wall = 0.0;
    double processor = 0.0;
};

inline Spent SecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processorStart = std::clock();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC};
}

// The machine's one-minute load average, 0 when it cannot be read.
inline double LoadOne()
{
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// Each benchmark iteration is one round (ours, then the bound); the
// iteration's time is ours alone.
inline void RunPaired(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& bound,
                      const char* boundName = "bound")
{
    ours();
    bound();
    Spent oursTotal, boundTotal;
    int rounds = 0;
    for (auto _ : state) {
        // Which goes first changes from round to round, so that what one
        // leaves behind (freed memory, warm caches) favours neither.
        const bool boundFirst = rounds % 2 == 1;
        Spent b;
        if (boundFirst)
            b = SecondsOf(bound);
        const Spent o = SecondsOf(ours);
        state.SetIterationTime(o.wall);
        if (!boundFirst)
            b = SecondsOf(bound);
        oursTotal.wall += o.wall;
        oursTotal.processor += o.processor;
        boundTotal.wall += b.wall;
        boundTotal.processor += b.processor;
        ++rounds;
    }
    if (rounds == 0)
        return;
    state.counters["ours_ms"] = 1000.0 * oursTotal.wall / rounds;
    state.counters[std::string(boundName) + "_ms"] = 1000.0 * boundTotal.wall / rounds;
    state.counters["ratio"] = boundTotal.wall > 0.0 ? oursTotal.wall / boundTotal.wall : 0.0;
    state.counters["cpu_ratio"] = boundTotal.processor > 0.0 ? oursTotal.processor / boundTotal.processor : 0.0;
    state.counters["load1"] = LoadOne();
}

}  // namespace bench
