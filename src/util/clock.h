#pragma once
// The millisecond clock behind every time limit and rate.

#include <chrono>
#include <cstdint>

// Milliseconds of the steady clock; only differences of two values mean anything.
inline int64_t now()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000000;
}
