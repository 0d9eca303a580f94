#include "search/ab/timecontrol.h"

#include "core/config.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

void TimeControl::init(int64_t turnTime, int64_t timeLeft, int32_t ply, int32_t emptyCells)
{
    startTime = clock();

    const float e = float(std::max(emptyCells, 1));
    const int64_t matchLimit = int64_t(float(timeLeft) / std::min(e, Config::MatchSpaceMin));
    maximumTime = std::max<int64_t>(0, std::min(matchLimit, turnTime) - Config::TurnTimeReserved);
    turnTimeOnly = int64_t(std::min(emptyCells, Config::MoveHorizon)) * turnTime < timeLeft;
    optimumTime  = int64_t(float(maximumTime) * Config::AdvancedStopRatio);
    if (turnTimeOnly)
        return;

    const int64_t matchShare = int64_t(float(timeLeft) / std::min(e, Config::MatchSpace));
    // Early in the game a larger share of the maximum may be spent.
    const float plyFactor =
        std::max(0.01f,
                 powf64(expf64((float(ply) - 50) * 0.125f) + 1, -0.08f)
                     + 0.1f * expf64(-0.04f * float(ply)));
    const int64_t branchShare =
        int64_t(float(maximumTime) / Config::AverageBranchFactor * plyFactor);
    optimumTime = std::min({optimumTime, matchShare, branchShare});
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

    const int64_t depthLimit = int64_t(
        float(maximumTime)
        / (Config::TimeDivisorScale * powf64(float(info.rootDepth), Config::TimeDivisorDepthPow)
           + Config::TimeDivisorBias));
    const int64_t valueLimit =
        int64_t(fallingEval * (reduction * (instability * float(optimumTime))));
    return elapsed() >= std::min(depthLimit, valueLimit);
}

}  // namespace Search::AB
