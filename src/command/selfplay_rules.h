#pragma once
// The arithmetic of self-play: its random draws, node budgets, opening symmetries, the
// adjudication of a game after each move and the result of a finished game.

#include "core/hash.h"
#include "core/types.h"

#include <cstdint>

namespace Command {

// The mode's one random source; the draws are defined exactly so that runs are reproducible.
class SelfplayRandom
{
public:
    explicit SelfplayRandom(uint64_t seed) : engine(seed) {}

    uint64_t next() { return engine(); }
    uint64_t state() const { return engine.currentState(); }
    // Uniform integer in [a, b] by multiply-and-reject; one output is taken even when a == b.
    int64_t uniformInt(int64_t a, int64_t b);
    // Uniform real in [0, 1).
    double uniformReal();
    // Standard normal deviate by the polar method; the second deviate of a pair is kept.
    double normal();

private:
    SplitMix64 engine;
    bool       hasSpare = false;
    double     spare    = 0.0;
};

// The per-move node limit for a deviate z: z * sigma + mu truncated, capped at 10 * mu, and at
// least 1, since a limit of 0 would mean an unbounded search.
uint64_t nodeBudget(double z, double mean, double sigma);

// Cell (x, y) of a size x size board under board symmetry k in [0, 8).
Pos applySymmetry(Pos pos, int k, int size);

struct AdjudicationRules
{
    int32_t matePly          = 1;
    int32_t drawCount        = 7;
    int32_t drawValue        = 10;
    int32_t minDrawPly       = 100;
    int32_t forceDrawPly     = 0;
    int32_t forceDrawPlyLeft = 25;
};

struct AdjudicationState
{
    int32_t firstMatePly = -1;
    int32_t drawRun      = 0;
};

// Applies the rules after a move whose search value was value; ply and emptyCells describe
// the board after the move. True when the game is over.
bool adjudicate(const AdjudicationRules &rules, AdjudicationState &state, Value value,
                int ply, int emptyCells);

// The result from Black's view (0 loss, 1 draw, 2 win) of a game whose deciding value was
// outcome, as seen by the player who made the last move; toMove is the side to move at the end.
int gameResult(Value outcome, Color toMove);

}  // namespace Command
