/*
 * Pins down the thresholds at which formatDuration and formatCount change unit, and checks that
 * now does not run backwards.
 */
#include "util/clock.h"
#include "util/format.h"

#include <gtest/gtest.h>

namespace {

// Values are cut, not rounded: 10999 ms gives 10s, and 359999999 / 60000 gives 5999min.
TEST(Format, DurationUnitBoundaries)
{
    const std::pair<int64_t, const char *> cases[] = {
        {-5, "-5ms"},           {0, "0ms"},
        {9999, "9999ms"},       {10000, "10s"},
        {10999, "10s"},         {999999, "999s"},
        {1000000, "16min"},     {359999999, "5999min"},
        {360000000, "100h"},    {INT64_MAX, "2562047788015h"},
    };
    for (auto [ms, text] : cases)
        EXPECT_EQ(formatDuration(ms), text) << ms;
}

// Plain numbers and K stop at 9999, M and G at 99999.
TEST(Format, CountUnitBoundaries)
{
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0"},
        {9999, "9999"},
        {10000, "10K"},
        {9999999, "9999K"},
        {10000000, "10M"},
        {99999999999ULL, "99999M"},
        {100000000000ULL, "100G"},
        {99999999999999ULL, "99999G"},
        {100000000000000ULL, "100T"},
        {UINT64_MAX, "18446744T"},
    };
    for (auto [n, text] : cases)
        EXPECT_EQ(formatCount(n), text) << n;
}

// Equal readings in a row are fine; a smaller one fails.
TEST(Clock, NeverGoesBack)
{
    int64_t last = now();
    for (int i = 0; i < 1000; i++) {
        const int64_t t = now();
        EXPECT_GE(t, last);
        last = t;
    }
}

}  // namespace
