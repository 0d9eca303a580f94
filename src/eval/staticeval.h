#pragma once
// Static evaluation: the classic value that the board keeps incrementally plus a threat term,
// replaced by the attached network's value when it lies near the search window; and the
// feature record that the tuner fits the classic tables on.

#include "core/board.h"
#include "core/config.h"

#include <cstdint>

namespace Evaluation {

struct EvalFeatures
{
    // Empty cells per PatternCombo: [0] Black and [1] White now, [2] Black and [3] White in
    // the position before the last move.
    int16_t comboCount[4][Config::PATTERN_COMBO_NB];
    uint8_t sideToMove;
    int32_t threatMask;
};

// Eleven bits telling which threat levels the side to move ("own") and its opponent have.
int threatMask(const Board &board);

// How far outside the window a classic value v may lie and still have the network asked.
int evaluatorMargin(int v);

// The leaf value for the side to move within [-VAL_EVAL_MAX, VAL_EVAL_MAX].
template <Rule R>
int staticEvaluate(const Board &board, int alpha, int beta);

// The same for a rule known at run time, with an infinite window; at ply 0 the classic value
// alone.
int staticEvaluate(const Board &board, Rule rule);

// Fills out from the current position and the one before the last move. The board is taken
// back one move and replayed, so it and its evaluator end where they started.
void collectEvalFeatures(EvalFeatures &out, Board &board, Rule rule);

}  // namespace Evaluation
