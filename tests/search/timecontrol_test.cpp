/*
 * Drives TimeControl from a clock the tests set by hand, so limits can be checked to the
 * millisecond without waiting. A test usually sets fakeNow, calls init, which records the start
 * and works out maximumTime and optimumTime, then moves fakeNow and asks checkStop or isTimeUp.
 * The limits also depend on process-wide Config values, so a test that changes one puts the old
 * value back.
 */
#include "core/config.h"
#include "search/ab/timecontrol.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Search::AB::checkStopInfo;
using Search::AB::TimeControl;

int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}

TEST(TimeControl, InitLimits)
{
    struct Case
    {
        int64_t turnTime, timeLeft;
        int32_t ply, emptyCells;
        int64_t maximum, optimum;
        bool    turnTimeOnly;
    };
    // With plenty of empty cells the maximum is the smaller of the turn time and a seventh of the
    // clock, less 30 and not below 0: 60000 / 7 = 8571 gives 8541, while a turn of 5000 gives
    // 4970. Where turnTimeOnly is true the optimum is nine tenths of the maximum: 0.9 * 4970 =
    // 4473.
    const Case cases[] = {
        {5000, 1000000000, 10, 200, 4970, 4473, true},
        {5000, 180000, 10, 200, 4970, 3117, false},  // 64 * 5000 is not below 180000
        {30000, 60000, 60, 150, 8541, 2727, false},
        {5000, 0, 10, 200, 0, 0, false},
        {5000, 100, 10, 0, 70, 63, true},  // a full board counts as one empty cell, except 0 < 100
        {10000, 600000, 0, 225, 9970, 6450, false},
        {2000, 50000, 120, 100, 1970, 576, false},
    };
    for (const Case &c : cases) {
        fakeNow = 1000;
        TimeControl tc(fakeClock);
        tc.init(c.turnTime, c.timeLeft, c.ply, c.emptyCells);
        SCOPED_TRACE(testing::Message() << c.turnTime << " " << c.timeLeft << " " << c.ply << " "
                                        << c.emptyCells);
        EXPECT_EQ(tc.startTime, 1000);
        EXPECT_EQ(tc.maximumTime, c.maximum);
        EXPECT_EQ(tc.optimumTime, c.optimum);
        EXPECT_EQ(tc.turnTimeOnly, c.turnTimeOnly);
    }
}

TEST(TimeControl, ExtremeClocksAndAZeroMatchSpaceSaturate)
{
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t Min = std::numeric_limits<int64_t>::min();
    struct Case
    {
        float   matchSpaceMin;
        int64_t turnTime, timeLeft;
        int32_t emptyCells;
        // Compared with a tolerance of one millionth of itself: 4970 allows less than 0.005, so
        // the whole number must match, and 0 allows nothing.
        int64_t maximum;
        bool    turnTimeOnly;
    };
    const Case cases[] = {
        {7.0f, 5000, Max, 1, 4970, true},  // no match limit on a nearly full board
        {7.0f, Max, 1000, 200, 112, false},
        {7.0f, Min, Min, 200, 0, false},
        {7.0f, Max, Max, 200, Max / 7 - 30, false},
        {0.0f, 5000, 100000, 200, 4970, false},  // a zero divisor is no match limit
        {0.0f, 5000, 0, 200, 0, false},    // and no time is still no time
    };
    const float saved = Config::MatchSpaceMin;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.matchSpaceMin << " " << c.turnTime << " "
                                        << c.timeLeft << " " << c.emptyCells);
        // Must be set before init, which works the limits out from it.
        Config::MatchSpaceMin = c.matchSpaceMin;
        TimeControl tc(fakeClock);
        tc.init(c.turnTime, c.timeLeft, 10, c.emptyCells);
        // The largest case goes through float: equal to its few significant digits.
        EXPECT_NEAR(double(tc.maximumTime), double(c.maximum), double(c.maximum) * 1e-6);
        EXPECT_LE(tc.optimumTime, tc.maximumTime);
        EXPECT_EQ(tc.turnTimeOnly, c.turnTimeOnly);
    }
    Config::MatchSpaceMin = saved;
}

TEST(TimeControl, CheckStopLimits)
{
    // Game clock of 60 s at ply 60, 150 empty cells: maximum 8541, optimum 2727.
    struct Case
    {
        checkStopInfo info;
        float         timeReduction;
        int64_t       limit;
    };
    // The expected reductions fit 1 + 0.0125 times the difference of the first two info fields: 30
    // - 10 gives 1.25, 8 - 7 gives 1.0125 and 4 - 4 gives 1.
    const Case cases[] = {
        // Deep and stable: 0.544 * 0.8 of the optimum.
        {{30, 10, 0, 0, 1.0f, 0.0f}, 1.25f, 1186},
        // Falling value and an unstable best move: the depth limit is the smaller one.
        {{8, 7, -50, 100, 1.3f, 0.75f}, 1.0125f, 5280},
        // A rising value clamps the falling factor at 0.5.
        {{4, 4, 500, 100, 0.8f, 0.0f}, 1.0f, 1211},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        fakeNow = 0;
        TimeControl tc(fakeClock);
        tc.init(30000, 60000, 60, 150);
        // An impossible value, so the check below proves that checkStop wrote the reduction even
        // though it answered false.
        float reduction = -1;
        // The clock started at 0, so fakeNow is the elapsed time. One millisecond short must go on
        // and the limit itself must stop, which pins the limit exactly.
        fakeNow = c.limit - 1;
        EXPECT_FALSE(tc.checkStop(c.info, reduction));
        EXPECT_FLOAT_EQ(reduction, c.timeReduction);
        fakeNow = c.limit;
        EXPECT_TRUE(tc.checkStop(c.info, reduction));
    }
}

TEST(TimeControl, TurnTimeOnlyStopsAtOptimum)
{
    fakeNow = 500;
    TimeControl tc(fakeClock);
    tc.init(5000, 1000000000, 10, 200);
    // An arbitrary mark: with turnTimeOnly set, checkStop must leave the reduction alone, so 7 is
    // still there at the end.
    float reduction = 7.0f;
    const checkStopInfo info {30, 10, 0, 0, 1.0f, 0.0f};
    fakeNow = 500 + 4472;
    EXPECT_FALSE(tc.checkStop(info, reduction));
    fakeNow = 500 + 4473;
    EXPECT_TRUE(tc.checkStop(info, reduction));
    EXPECT_EQ(reduction, 7.0f);
    // The optimum of 4473 has passed but the maximum of 4970 has not, so the two tests disagree
    // here.
    EXPECT_FALSE(tc.isTimeUp());
    fakeNow = 500 + 4970;
    EXPECT_TRUE(tc.isTimeUp());
}

TEST(TimeControl, NoTimeLeftStopsAtOnce)
{
    fakeNow = 42;
    TimeControl tc(fakeClock);
    tc.init(5000, 0, 10, 200);
    float reduction = 1.0f;
    // The clock has not moved since init: zero elapsed time already reaches a limit of zero.
    EXPECT_TRUE(tc.checkStop({2, 2, 0, VAL_NONE, 1.0f, 0.0f}, reduction));
    EXPECT_TRUE(tc.isTimeUp());
}

TEST(TimeControl, SettingsAreReadAtEachCall)
{
    const int saved = Config::TurnTimeReserved;
    Config::TurnTimeReserved = 1000;
    TimeControl tc(fakeClock);
    tc.init(5000, 1000000000, 10, 200);
    // Put back before the check, because the limit was fixed inside init: 5000 - 1000 = 4000.
    Config::TurnTimeReserved = saved;
    EXPECT_EQ(tc.maximumTime, 4000);
}

}  // namespace
