// The process's own peak resident memory, as the kernel keeps it.
#pragma once

#include <cstdio>

// VmHWM of /proc/self/status in KB, or -1 when it cannot be read.
inline long peakRssKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    }
    std::fclose(status);
    return kb;
}
