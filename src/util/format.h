#pragma once
// Compact texts of durations and counts for the search output.

#include <cstdint>
#include <string>

// "9999ms", "999s", "5999min", "100h": each unit truncates, no blank before it.
std::string formatDuration(int64_t ms);

// "9999", "9999K", "99999M", "99999G", "100T": each unit truncates.
std::string formatCount(uint64_t n);
