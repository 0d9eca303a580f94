#include "search/ab/timecontrol.h"

#include "core/config.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Search::AB {

namespace {

// exp and pow run in double precision on float arguments, rounded back to float.
float expf64(float x)
{
    return float(std::exp(double(x)));
}

float powf64(float x, float y)
{
    return float(std::pow(double(x), double(y)));
}

// Float to int64, truncating. Beyond the range (a huge clock, or a zero divisor from the
// configuration) saturates; NaN (0 / 0) is no time.
int64_t toMillis(float x)
{
    if (!(x == x))
        return 0;
    if (x >= 0x1p63f)
        return std::numeric_limits<int64_t>::max();
    if (x < -0x1p63f)
        return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// The share of the clock for a number of moves. A move count the configuration set to 0 (or
// below) would divide by zero; it gives what the float quotient would: no limit, or no time.
int64_t shareOf(int64_t timeLeft, float moves)
{
    if (!(moves > 0))
        return timeLeft > 0 ? std::numeric_limits<int64_t>::max()
                            : timeLeft < 0 ? std::numeric_limits<int64_t>::min() : 0;
    return toMillis(float(timeLeft) / moves);
}

int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t saturatingMul(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    return r;
}

}  // namespace

void TimeControl::init(int64_t turnTime, int64_t timeLeft, int32_t ply, int32_t emptyCells,
                       std::optional<int64_t> startedAt)
{
    startTime = startedAt ? *startedAt : clock();

    const float e = float(std::max(emptyCells, 1));
    const int64_t matchLimit = shareOf(timeLeft, std::min(e, Config::MatchSpaceMin));
    maximumTime  = std::max<int64_t>(
        0, saturatingSub(std::min(matchLimit, turnTime), Config::TurnTimeReserved));
    turnTimeOnly =
        saturatingMul(int64_t(std::min(emptyCells, Config::MoveHorizon)), turnTime) < timeLeft;
    optimumTime  = toMillis(float(maximumTime) * Config::AdvancedStopRatio);
    if (turnTimeOnly)
        return;

    const int64_t matchShare = shareOf(timeLeft, std::min(e, Config::MatchSpace));
    // Early in the game a larger share of the maximum may be spent.
    const float plyFactor =
        std::max(0.01f,
                 powf64(expf64((float(ply) - 50) * 0.125f) + 1, -0.08f)
                     + 0.1f * expf64(-0.04f * float(ply)));
    const int64_t branchShare =
        toMillis(float(maximumTime) / Config::AverageBranchFactor * plyFactor);
    optimumTime = std::min({optimumTime, matchShare, branchShare});
}

int64_t TimeControl::hardDeadline() const
{
    int64_t r;
    if (__builtin_add_overflow(startTime, maximumTime, &r))
        return std::numeric_limits<int64_t>::max();
    return r;
}

bool TimeControl::checkStop(const checkStopInfo &info, float &timeReduction) const
{
    if (turnTimeOnly)
        return elapsed() >= optimumTime;

    const float fallingEval = std::clamp(std::fma(float(info.previousBestValue - info.bestValue),
                                                  Config::FallingFactorScale,
                                                  Config::FallingFactorBias),
                                         0.5f,
                                         1.5f);
    timeReduction = 1 + float(info.rootDepth - info.lastBestMoveChangeDepth)
                            * Config::BestmoveStableReductionScale;
    const float reduction =
        powf64(info.previousTimeReduction, Config::BestmoveStablePrevReductionPow) / timeReduction;
    const float instability = 1 + 2 * info.bestMoveChangesAverage;

    const int64_t depthLimit = toMillis(
        float(maximumTime)
        / (Config::TimeDivisorScale * powf64(float(info.rootDepth), Config::TimeDivisorDepthPow)
           + Config::TimeDivisorBias));
    const int64_t valueLimit =
        toMillis(fallingEval * (reduction * (instability * float(optimumTime))));
    return elapsed() >= std::min(depthLimit, valueLimit);
}

}  // namespace Search::AB
