// How much more memory this process may take, for the checks that refuse a
// job before it allocates what it could not hold.
#pragma once

#include <cstdint>
#include <string>

namespace process_memory {

// The memory the process may still take: the smallest of the machine's
// physical memory and its control group's limit, each less what the
// process holds (its resident memory), and of its address-space and data
// limits, each less what the process has of that kind already.
uint64_t room();

// The memory limit of the process's control group: for cgroup v2 the
// smallest memory.max from its group up to the root of the mounted
// hierarchy, for cgroup v1 the memory controller's hierarchical limit.
// 0 when there is none. Every file is read under `root` ("" for the real
// /proc and /sys).
uint64_t cgroupLimit(const std::string& root = std::string());

} // namespace process_memory
