#include "platform/Cpu.h"

#include <sched.h>

#include <thread>

namespace platform {

int UsableCores() {
    // A set sized for the machine's possible CPUs, so machines with more
    // than CPU_SETSIZE of them are counted whole.
    const unsigned machine = std::thread::hardware_concurrency();
    const int possible = machine > CPU_SETSIZE ? static_cast<int>(machine) : CPU_SETSIZE;
    cpu_set_t* set = CPU_ALLOC(possible);
    if (set) {
        const size_t bytes = CPU_ALLOC_SIZE(possible);
        CPU_ZERO_S(bytes, set);
        const int cores = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (cores > 0) return cores;
    }
    // No affinity to read: the machine's cores are the best figure left.
    return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace platform
