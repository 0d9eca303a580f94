#pragma once
// Interface of the incremental network evaluators that the board calls, their value record and
// the policy buffer.

#include "core/types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

class Board;

namespace Evaluation {

// Value of a position for the side to move with its win, loss and draw probabilities.
struct EvalValue
{
    int32_t value;  // always within [-VAL_EVAL_MAX, VAL_EVAL_MAX]
    float   win;
    float   loss;
    float   draw;

    // With fromLogits the three inputs are logits and go through a softmax first.
    EvalValue(float win, float loss, float draw, bool fromLogits);

    // Moves the difference between the draw probability and d to win and loss in the ratio
    // r : (1 - r).
    EvalValue withDrawRate(float r, float d) const;
};

// Integer value of a win-loss difference on the engine's scale. A NaN difference (or scaling
// factor) gives 0 rather than an undefined conversion.
int32_t evaluationFromWinLoss(float win, float loss);

// x truncated toward zero into int16, saturating at both ends, and 0 for NaN: a network may
// hand back scores far outside int16, infinite or NaN, whose plain conversion is undefined.
inline int16_t saturatedInt16(float x)
{
    return std::isnan(x) ? int16_t(0) : int16_t(std::clamp(x, -32768.0f, 32767.0f));
}

// Per-cell policy scores for the cells whose flag is set; lives on the caller's stack.
struct PolicyScores
{
    static constexpr int MAX_CELLS = MAX_BOARD_SIZE * MAX_BOARD_SIZE;

    static constexpr float DEFAULT_BIAS = 300.0f;

    int32_t width;
    int32_t cellCount;
    float   bias;
    bool    computeFlag[MAX_CELLS];
    float   score[MAX_CELLS];

    PolicyScores(int width, int height);
    // Of no cells, every flag clear and every score zero; constant, so it can be a static.
    constexpr PolicyScores()
        : width(0)
        , cellCount(0)
        , bias(DEFAULT_BIAS)
        , computeFlag {}
        , score {}
    {}

    int  indexOf(Pos pos) const { return pos.y() * width + pos.x(); }
    // The cell's score on the move picker's scale, 32 to a unit of the network's score.
    int16_t scaledScore(Pos pos) const { return saturatedInt16(32 * score[indexOf(pos)]); }
    void markEmptyCells(const Board &board, bool flag);
    void markCandidateCells(const Board &board, bool flag);
    // Turns the flagged scores into probabilities; with no flagged cell nothing changes.
    void softmaxMarked();
};

class Evaluator
{
public:
    Evaluator(int boardSize, Rule rule) : boardSize(boardSize), rule(rule) {}
    virtual ~Evaluator() = default;

    // The board was cleared for a new game, or a resync begins.
    virtual void onEmptyBoard(const Board &board) = 0;
    // Before a stone is placed; the side to move is the stone's colour.
    virtual void onBeforeMove(const Board &, Pos) {}
    virtual void onAfterMove(const Board &, Pos) {}
    virtual void onBeforeUndo(const Board &, Pos) {}
    // After a stone is taken back; the side to move is again the stone's colour.
    virtual void onAfterUndo(const Board &, Pos) {}
    // Rebuilds the incremental state from scratch by replaying the board's history.
    virtual void resyncWithBoard(const Board &board);

    virtual EvalValue computeValue(const Board &board) = 0;
    // Writes the score of every flagged cell for the board's side to move.
    virtual void computePolicy(const Board &board, PolicyScores &policy) = 0;

    const int32_t boardSize;
    const Rule    rule;
};

}  // namespace Evaluation
