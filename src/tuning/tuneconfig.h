/*
 * Plain values that Tuner copies at construction; they decide which positions are kept, which
 * tables become parameters and how those are fitted.
 */
#pragma once
// Settings of one tuning run and the value-loss selector.

#include "core/types.h"

#include <cstdint>

namespace Tuning {

enum LossType : int32_t { L1 = 0, L2 = 1, BCE = 2 };

struct TuneConfig
{
    uint64_t batchSize          = 8192;
    uint64_t maxEntries         = 4294967295ULL;
    double   learningRate       = 0.01;
    double   weightDecay        = 0.0;
    double   moveScoreLossGamma = 0.0;
    double   moveScoreScale     = 24.0;
    double   moveScoreBias      = 24.0;
    int16_t  moveScoreMin       = -999;
    int16_t  moveScoreMax       = 999;
    int32_t  lossType           = BCE;
    bool     shuffle            = false;
    bool     tuneEval           = true;
    bool     tuneMoveScore      = false;
    bool     randomInit         = false;
    bool     rules[RULE_NB]     = {};
    uint8_t  minBoardSize       = 5;
    uint8_t  maxBoardSize       = 22;
    uint16_t minPly             = 1;
    // An entry needs at least this many empty cells left: with 50 on a 15 x 15 board, ply 175 is
    // kept and 176 is dropped.
    uint16_t minPlyBeforeFull   = 50;
    bool     fixScalingFactor   = false;
    int32_t  numIteration       = 10;
    int32_t  numSteps           = 10;
    // Bounds of the scaling factor, whose reciprocal K is searched: 100 to 400 means K from 0.01
    // down towards 0.0025.
    double   lowerBound         = 100.0;
    double   upperBound         = 400.0;
    uint64_t recomputeInterval  = 0;
};

}  // namespace Tuning
