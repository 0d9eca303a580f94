#pragma once
// Small pieces that the root search and the node searches share.

#include "core/board.h"
#include "core/types.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

    // After an internal deepening search: takes the new entry's value and move and returns
    // whether there is one. Bound, depth, eval and PV flag stay those of the first probe.
    bool reprobe(uint64_t key, int ply)
    {
        const TableProbe again(key, ply);
        value = again.value;
        move  = again.move;
        return again.hit;
    }

    // A PV line expects to fail low when a deep enough upper bound lies not far above alpha.
    bool failLowLikely(float nodeDepth, int alpha) const
    {
        return hit && (bound & BOUND_UPPER) && float(depth) >= nodeDepth
               && value < alpha + int(49 * nodeDepth) + 87;
    }
};

// std::log(float(1 + sum)) for the sums two sides' counts reach on the largest board, computed
// by the same call so that the bits are the same.
inline constexpr int SMALL_LOG_SUMS = 1024;
extern const std::array<float, SMALL_LOG_SUMS> smallLogOnePlus;

// Threat complexity of the position: ln(1 + the Pattern4 counts from P4_TWO to P4_FOUR_PLUS of
// both sides), the counts summed in 16 bits.
inline float threatComplexity(const Board &board)
{
    uint16_t sum = 0;
    for (Color c : {BLACK, WHITE})
        for (int k = P4_TWO; k <= P4_FOUR_PLUS; k++)
            sum = uint16_t(sum + board.p4Count(c, Pattern4(k)));
    return sum < SMALL_LOG_SUMS ? smallLogOnePlus[sum] : std::log(float(1 + sum));
}

// What the extension, pruning and reduction rules read of a move, before it is made.
struct MoveTraits
{
    Pattern4 own, opp;     // the move's cell for the side to move and for the opponent
    bool     quiet;        // neither side has a pattern there
    bool     important;    // a threat of either side, or a point forbidden to Black
    int      dist1, dist2; // to the previous move and to the side's own previous move
    bool     far;          // far from both
};

// Traits of m, whose Pattern4 setMoveP4 has put into ss.
template <Rule R>
inline MoveTraits moveTraits(const StackEntry *ss, Color self, Pos m)
{
    MoveTraits t;
    t.own       = ss->moveP4[self];
    t.opp       = ss->moveP4[~self];
    t.quiet     = t.own == P4_NONE && t.opp == P4_NONE;
    t.important = t.own > P4_CLOSED_THREE || t.opp >= P4_THREE
                  || (R == RENJU && ss->moveP4[BLACK] == P4_FORBID);
    t.dist1     = cellDistance(m, (ss - 1)->currentMove);
    t.dist2     = cellDistance(m, (ss - 2)->currentMove);
    t.far       = t.dist1 >= 5 && t.dist2 >= 5;
    return t;
}

// The late-move reduction terms that look at the threats around the move: keeping up the side's
// own attack reduces less, leaving the opponent's threat far away more, and a point forbidden
// to Black less.
template <Rule R>
inline float threatReductionTerms(float r, const StackEntry *ss, Color self, bool oppoThreat,
                                  const MoveTraits &mv)
{
    if (!oppoThreat) {
        if ((ss - 2)->moveP4[self] >= P4_THREE
            && (mv.own >= P4_THREE || (mv.dist2 <= 4 && mv.own >= P4_DOUBLE_TWO)))
            r -= 1.0f;
    }
    else if (mv.opp <= P4_DOUBLE_THREE)
        r += float((mv.dist1 >= 5 ? 2 : 0) + (mv.dist2 >= 5 ? 1 : 0));

    if (R == RENJU && ss->moveP4[BLACK] == P4_FORBID)
        r -= 1.0f;
    return r;
}

// Number of moves of a PV line before its Pos::NONE.
inline size_t pvLength(const Pos *line)
{
    size_t n = 0;
    while (line[n] != Pos::NONE)
        n++;
    return n;
}

// Copies a PV line up to its Pos::NONE to dst, which has room for it; returns the end of the copy.
inline Pos *copyPvLine(Pos *dst, const Pos *line)
{
    for (; *line != Pos::NONE; line++)
        *dst++ = *line;
    return dst;
}

// The node's PV becomes m followed by the child's PV.
inline void updatePv(StackEntry *ss, Pos m)
{
    ss->pv[0]                            = m;
    *copyPvLine(ss->pv + 1, (ss + 1)->pv) = Pos::NONE;
}

}  // namespace Search::AB
