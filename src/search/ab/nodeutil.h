#pragma once
// Small pieces that the root search and the node searches share.

#include "core/board.h"
#include "core/types.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Search::AB {

// Chebyshev distance between two cells, -1 when either is not a cell (NONE or PASS).
inline int cellDistance(Pos a, Pos b)
{
    if (int(a) <= 0 || int(b) <= 0)
        return -1;
    const int dx = std::abs((int(a) & 31) - (int(b) & 31));
    const int dy = std::abs((int(a) >> 5) - (int(b) >> 5));
    return std::max(dx, dy);
}

// A mate found at a node is only real when the game lasts long enough to play it out.
inline bool mateWithinGame(const Board &board, int32_t maxMoves, int value, int ply)
{
    const int64_t endMove =
        int64_t(board.nonPassMoveCount()) + (VAL_MATE - std::abs(value) - ply);
    return endMove <= int64_t(maxMoves);
}

// Both sides' Pattern4 at the cell of the move about to be searched.
inline void setMoveP4(StackEntry *ss, const Board &board, Pos m)
{
    ss->moveP4[BLACK] = board.cell(m).pattern4[BLACK];
    ss->moveP4[WHITE] = board.cell(m).pattern4[WHITE];
}

// The table's entry for a node key; the fields keep their defaults on a miss.
struct TableProbe
{
    int   value = VAL_NONE, eval = VAL_NONE, depth = 0;
    bool  isPv  = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos::NONE;
    bool  hit;

    TableProbe(uint64_t key, int ply)
        : hit(globalHashTable.probe(key, value, eval, isPv, bound, move, depth, ply))
    {}
};

}  // namespace Search::AB
