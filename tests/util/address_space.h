#pragma once
// Limits for death-test children that must not reach for more memory than a test may use.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace memory_test {

// The sanitizers reserve terabytes of address space for their shadow memory: a cap is no use
// under them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool CAN_LIMIT_ADDRESS_SPACE = true;
#else
inline constexpr bool CAN_LIMIT_ADDRESS_SPACE = false;
#endif

// Caps the address space a little above what the process already uses, so that only part of
// a large request can be had. Status lines go to stderr, where the death test reads them.
inline void limitAddressSpace(uint64_t headroomMB)
{
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1)
        std::_Exit(10);
    std::fclose(statm);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * uint64_t(sysconf(_SC_PAGESIZE)) + (headroomMB << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(11);
    dup2(2, 1);
}

// Resident memory now, in MB.
inline uint64_t residentMB()
{
    unsigned long size = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%lu %lu", &size, &resident) != 2)
        std::_Exit(10);
    std::fclose(statm);
    return resident * uint64_t(sysconf(_SC_PAGESIZE)) >> 20;
}

// The most resident memory the process has had, in MB.
inline uint64_t peakResidentMB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) >> 10;
}

}  // namespace memory_test
