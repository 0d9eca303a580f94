/*
 * Picks the unit by size and lets integer division drop the remainder.
 */
#include "util/format.h"

std::string formatDuration(int64_t ms)
{
    // Negative durations also end here, as plain milliseconds.
    if (ms <= 9999)
        return std::to_string(ms) + "ms";
    if (ms <= 999999)
        return std::to_string(ms / 1000) + "s";
    // The first value to get here is 1000000: divided by 60000 it gives 16, so "16min".
    if (ms <= 359999999)
        return std::to_string(ms / 60000) + "min";
    return std::to_string(ms / 3600000) + "h";
}

std::string formatCount(uint64_t n)
{
    if (n <= 9999)
        return std::to_string(n);
    if (n <= 9999999)
        return std::to_string(n / 1000) + "K";
    if (n <= 99999999999ULL)
        return std::to_string(n / 1000000) + "M";
    if (n < 100000000000000ULL)
        return std::to_string(n / 1000000000ULL) + "G";
    return std::to_string(n / 1000000000000ULL) + "T";
}
