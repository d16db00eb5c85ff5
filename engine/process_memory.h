// How much more memory this process may take, for the checks that refuse a
// job before it allocates what it could not hold.
#pragma once

#include <cstdint>
#include <string>

namespace process_memory {

// What the process holds, as each limit counts it.
struct Usage {
    uint64_t addressSpace = 0; // VmSize: what RLIMIT_AS counts
    uint64_t data = 0;         // VmData: what RLIMIT_DATA counts
    uint64_t resident = 0;     // VmRSS: what physical memory and a control group count
};
Usage usage();

// How much more of any of them the process took from `before` to `after`.
uint64_t growth(const Usage& before, const Usage& after);

// The limits on the memory a process may take.
enum class Limit {
    Machine,      // the machine's physical memory
    ControlGroup, // the memory limit of the process's control group
    AddressSpace, // RLIMIT_AS, as `ulimit -v` sets it
    Data,         // RLIMIT_DATA, as `ulimit -d` sets it
};

// The memory the process may still take, and the limit that leaves it.
struct Room {
    uint64_t bytes = 0;
    Limit limit = Limit::Machine; // the limit that leaves the least
    uint64_t limitBytes = 0;      // that limit's own size
};

// The memory the process may still take: the smallest of the machine's
// physical memory and its control group's limit, each less what the
// process holds (its resident memory), and of its address-space and data
// limits, each less what the process has of that kind already.
Room available();
uint64_t room();

// The memory limit of the process's control group: for cgroup v2 the
// smallest memory.max from its group up to the root of the mounted
// hierarchy, for cgroup v1 the memory controller's hierarchical limit.
// 0 when there is none. Every file is read under `root` ("" for the real
// /proc and /sys).
uint64_t cgroupLimit(const std::string& root = std::string());

// Under an address-space limit (RLIMIT_AS, as `ulimit -v` or a container
// sets one), lets the process's threads share two heaps of the C library
// instead of each new thread setting one aside: 64 MiB of address space
// each, which the limit counts although they hold little (with the threads
// of the model's runtime, OpenCV, the decoder and the encoder, gigabytes).
// For the start of the program, before it starts threads; without such a
// limit it does nothing.
void shareHeapsUnderAnAddressSpaceLimit();

// The address space each new thread takes for its stack.
uint64_t threadStack();

} // namespace process_memory
