#pragma once
// The numpy side of the npy and npz tests, and the value pattern that both sides fill arrays with.

#include "../util/stream_test_support.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace npy_test {

inline const std::string Oracle = "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/tuning/npy_oracle.py ";

// Element i of a test array, the same formula as pattern() in npy_oracle.py.
template <typename T>
T patternValue(int64_t i)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(i * 0.25 - 3.0);
    else if constexpr (std::is_signed_v<T>)
        return static_cast<T>((i * 7919) % 65536 - 32768);
    else
        return static_cast<T>((i * 37 + 11) % (int64_t(1) << (8 * sizeof(T))));
}

template <typename T>
std::vector<T> pattern(size_t count)
{
    std::vector<T> values(count);
    for (size_t i = 0; i < count; i++)
        values[i] = patternValue<T>(int64_t(i));
    return values;
}

}  // namespace npy_test
