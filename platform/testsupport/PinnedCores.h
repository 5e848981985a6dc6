#pragma once

// Test support: the calling thread (and every thread it starts meanwhile)
// limited to the first `cores` cores it may use now, as `taskset` limits a
// process; the affinity it had is restored at the end of the scope.

#include <sched.h>

namespace platformtest {

class PinnedCores {
public:
    explicit PinnedCores(int cores) {
        if (sched_getaffinity(0, sizeof m_previous, &m_previous) != 0 || CPU_COUNT(&m_previous) < cores) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &m_previous)) {
                CPU_SET(cpu, &pinned);
                ++taken;
            }
        }
        m_pinned = sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~PinnedCores() {
        if (m_pinned) sched_setaffinity(0, sizeof m_previous, &m_previous);
    }
    PinnedCores(const PinnedCores&) = delete;
    PinnedCores& operator=(const PinnedCores&) = delete;

    // False when the thread may use fewer cores than asked for (nothing changed).
    bool Pinned() const { return m_pinned; }

private:
    cpu_set_t m_previous{};
    bool m_pinned = false;
};

}  // namespace platformtest
