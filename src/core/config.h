#pragma once
// Process-wide settings and classic evaluation tables. Every value here is constant-initialised,
// so no dynamic initialiser of another unit can run before or wipe them.

#include "core/types.h"

#include <cstdint>

namespace Config {

enum class MsgMode : uint8_t { NONE, BRIEF, NORMAL, UCILIKE };

constexpr int PATTERN_COMBO_NB = 2380;
constexpr int THREAT_NB        = 2048;

// Classic evaluation tables, indexed by rule side and PatternCombo code / threat mask.
// The pattern-table start-up writes bits 28-31 of the score entries, the configuration bits 0-27.
inline int16_t       PatternComboEvals[RULE_SIDE_NB][PATTERN_COMBO_NB]  = {};
inline Pattern4Score PatternComboScores[RULE_SIDE_NB][PATTERN_COMBO_NB] = {};
inline int16_t       ThreatEvals[RULE_SIDE_NB][THREAT_NB]               = {};
inline double        ScalingFactor    = 200.0;
inline double        InvScalingFactor = 1.0 / 200.0;

inline void setScalingFactor(double factor)
{
    ScalingFactor    = factor;
    InvScalingFactor = 1.0 / factor;
}

// Network evaluator settings: zero until a configuration with an evaluator table is loaded,
// which stores its own defaults for missing keys.
inline double EvaluatorWlrMateValue        = 0.0;
inline double EvaluatorMarginWinLossScale  = 0.0;
inline double EvaluatorMarginWinLossExp    = 0.0;
inline double EvaluatorMarginScale         = 0.0;
inline double EvaluatorDrawBlackWinRate    = 0.0;
inline double EvaluatorDrawRatio           = 0.0;

// General settings.
inline bool                ReloadConfigEachMove       = false;
inline bool                ClearHashAfterConfigLoaded = true;
inline uint64_t            DefaultThreadNum           = 1;
inline MsgMode             MessageMode                = MsgMode::BRIEF;
inline CoordConversionMode IOCoordMode                = CoordConversionMode::NONE;
inline CandidateRange      DefaultCandidateRange      = CandidateRange::SQUARE3_LINE4;
inline uint64_t            MemoryReservedMB           = 20;
inline int64_t             DefaultTTSizeKB            = -1;  // negative: keep the table's size

// Search settings.
inline bool                AspirationWindow        = true;
inline bool                FilterSymmetryRootMoves = true;
inline int                 MaxSearchDepth          = 99;
inline int                 NumIterationAfterMate   = 6;
inline int                 NumIterationAfterSingularRoot = 4;

// Time control.
inline int   TurnTimeReserved               = 30;
inline float MatchSpace                     = 22.0f;
inline float MatchSpaceMin                  = 7.0f;
inline float AverageBranchFactor            = 1.7f;
inline float AdvancedStopRatio              = 0.9f;
inline int   MoveHorizon                    = 64;
inline float TimeDivisorScale               = 0.02f;
inline float TimeDivisorBias                = 1.25f;
inline float TimeDivisorDepthPow            = 1.4f;
inline float FallingFactorScale             = 0.0032f;
inline float FallingFactorBias              = 0.544f;
inline float BestmoveStableReductionScale   = 0.0125f;
inline float BestmoveStablePrevReductionPow = 0.528f;

}  // namespace Config
