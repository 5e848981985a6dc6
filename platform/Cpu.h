#pragma once

// How many cores this process may run on: the cores of its CPU affinity (a
// `taskset`, a container's CPU set), which the image library's thread pool
// counts too, not the cores the machine has. Every thread set of the program
// is sized from it, so a program limited to two cores starts two workers,
// not one per core of the machine.

namespace platform {

// The cores of the calling thread's affinity (which the threads it starts
// inherit); at least 1. Read at every call, so a changed affinity shows.
int UsableCores();

}  // namespace platform
