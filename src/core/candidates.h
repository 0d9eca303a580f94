#pragma once
// Candidate ranges around a move, shared by the board's construction and its moves.

#include "core/types.h"

namespace CandidateOffsets {

// The cells a range adds around a move: the square of half-side `square` (the move's own cell
// left out) plus, when `line` reaches beyond it, the eight line cells at distance `line`.
struct RangeShape
{
    int square, line;
};

constexpr int offsetCount(RangeShape s)
{
    return (2 * s.square + 1) * (2 * s.square + 1) - 1 + (s.line > s.square ? 8 : 0);
}

inline constexpr RangeShape CAND_SHAPES[]      = {{2, 0}, {2, 3}, {3, 0}, {3, 4}, {4, 0}};
inline constexpr int        CAND_AREA_GROWTH[] = {2, 3, 3, 3, 4};

// A move tells the ranges apart by their offset counts.
static_assert(offsetCount(CAND_SHAPES[0]) == 24 && offsetCount(CAND_SHAPES[1]) == 32
              && offsetCount(CAND_SHAPES[2]) == 48 && offsetCount(CAND_SHAPES[3]) == 56
              && offsetCount(CAND_SHAPES[4]) == 80);

}  // namespace CandidateOffsets
