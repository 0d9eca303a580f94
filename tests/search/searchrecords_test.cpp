/*
 * Builds the search's per-ply stack, its root moves and its per-thread data directly, with no pool
 * and no running search, and checks their layout, starting values and sort orders. The stack tests
 * walk the entries together with the shared buffer that their principal variations are cut from.
 * The ordering tests give each root move its own x coordinate on row 0, so a sorted list can be
 * compared as a plain list of numbers. The last test dirties the per-thread data and checks which
 * fields a clear resets and which one it leaves.
 */
#include "search/ab/searchdata.h"
#include "search/ab/searchstack.h"
#include "search/rootmove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace Search;
using namespace Search::AB;

TEST(SearchStack, Geometry)
{
    constexpr int maxPly = 256;
    SearchStack   ss(maxPly, 123);
    // Four sentinels before the root, plies 0 to 256 and one entry past the last ply: 4 + 257 + 1
    // = 262.
    EXPECT_EQ(ss.numEntries(), 262u);
    // The slices shrink by one per ply, from 257 elements down to 1, and 257 x 258 / 2 = 33153.
    EXPECT_EQ(ss.pvBufferSize(), 33153u);
    EXPECT_EQ(ss.rootEntry(), ss.entry(0));

    // Slices follow each other without gaps or overlap and end at the buffer's end.
    const Pos *next = ss.entry(0)->pv;
    for (int ply = 0; ply <= maxPly; ply++) {
        ASSERT_EQ(ss.entry(ply)->pv, next) << ply;
        // A line that starts at this ply can hold at most maxPly - ply moves, plus one element for
        // the closing Pos::NONE.
        next += maxPly + 1 - ply;
    }
    EXPECT_EQ(next, ss.entry(0)->pv + ss.pvBufferSize());
    EXPECT_EQ(ss.entry(maxPly)->pv + 1, next);  // one element for the last ply
    EXPECT_EQ(*ss.entry(maxPly)->pv, Pos::NONE);
    EXPECT_EQ(ss.entry(maxPly + 1)->pv, nullptr);

    for (int ply = -4; ply <= maxPly + 1; ply++) {
        const StackEntry &e = *ss.entry(ply);
        EXPECT_EQ(e.ply, ply);
        // The value given to the constructor goes to the root and the sentinels before it; later
        // plies start at 0 until a node fills them in.
        EXPECT_EQ(e.staticEval, ply <= 0 ? 123 : 0) << ply;
        if (ply < 0) {
            EXPECT_EQ(e.pv, nullptr);
        }
        EXPECT_EQ(e.moveCount, 0);
        EXPECT_EQ(e.currentMove, Pos::NONE);
        EXPECT_EQ(e.killers[1], Pos::NONE);
        EXPECT_FALSE(e.ttPv);
    }
    // A node at ply 0..2 reads two and four plies back into the sentinels.
    EXPECT_EQ((ss.entry(2) - 4)->staticEval, 123);
    EXPECT_EQ((ss.rootEntry() - 4)->ply, -4);
}

TEST(SearchStack, SmallStack)
{
    SearchStack ss(3, -5);
    // The same sums by hand for 3 plies: 4 + 4 + 1 = 9 entries and 4 + 3 + 2 + 1 = 10 buffer
    // elements.
    EXPECT_EQ(ss.numEntries(), 9u);
    EXPECT_EQ(ss.pvBufferSize(), 10u);
    EXPECT_EQ(ss.entry(3)->pv - ss.entry(0)->pv, 4 + 3 + 2);
}

RootMove rootMove(int x, int value, int previousValue)
{
    RootMove m(Pos(x, 0));
    m.value         = value;
    m.previousValue = previousValue;
    return m;
}

std::vector<int> order(const std::vector<RootMove> &moves)
{
    std::vector<int> xs;
    for (const RootMove &m : moves)
        xs.push_back(m.pv[0].x());
    return xs;
}

TEST(RootMove, Construction)
{
    RootMove m(Pos(3, 4));
    EXPECT_EQ(m.value, VAL_NONE);
    EXPECT_EQ(m.previousValue, VAL_NONE);
    EXPECT_EQ(m.selDepth, 0);
    EXPECT_EQ(m.numNodes, 0u);
    EXPECT_EQ(m.pv, std::vector<Pos> {Pos(3, 4)});
    EXPECT_EQ(m.previousPv, m.pv);

    RootMove pair(Pos(1, 1), Pos(2, 2));
    EXPECT_EQ(pair.pv, (std::vector<Pos> {Pos(1, 1), Pos(2, 2)}));
    EXPECT_EQ(pair.previousPv, pair.pv);
}

TEST(RootMove, DefaultOrder)
{
    // The move at x 1 has the highest previous value, 50, yet it must end last: the current value
    // is compared first, and VAL_NONE ranks below every value here.
    std::vector<RootMove> moves = {rootMove(0, 10, 0),
                                   rootMove(1, VAL_NONE, 50),
                                   rootMove(2, 30, 0),
                                   rootMove(3, 10, 20),
                                   rootMove(4, 10, 0)};
    // The sort must be stable, since x 0 and x 4 tie on both values and their order is part of the
    // expected result.
    std::stable_sort(moves.begin(), moves.end());
    // Higher value first; equal values by the higher previous value; full ties keep their order.
    EXPECT_EQ(order(moves), (std::vector<int> {2, 3, 0, 4, 1}));
}

TEST(RootMove, BalanceOrder)
{
    std::vector<RootMove> moves = {rootMove(0, 80, 0),
                                   rootMove(1, -30, 0),
                                   rootMove(2, 40, 100),
                                   rootMove(3, 40, 45),
                                   rootMove(4, 65, 0)};
    auto byTarget = [&](int t) {
        // Each target sorts its own copy, so both start from the same order.
        std::vector<RootMove> sorted = moves;
        std::stable_sort(sorted.begin(), sorted.end(), [t](const RootMove &a, const RootMove &b) {
            return balanceMoveLess(t, a, b);
        });
        return order(sorted);
    };
    // Distances from 50 are 30, 80, 10, 10 and 15 for x 0 to 4. The tie at 10 goes to x 3, whose
    // previous value 45 lies nearer to 50 than 100 does.
    EXPECT_EQ(byTarget(50), (std::vector<int> {3, 2, 4, 0, 1}));
    EXPECT_EQ(byTarget(0), (std::vector<int> {1, 3, 2, 4, 0}));
}

TEST(ABSearchData, FreshAndCleared)
{
    auto data = std::make_unique<ABSearchData>();
    EXPECT_EQ(data->numPv, 0u);
    EXPECT_EQ(data->rootDelta, 0);
    EXPECT_EQ(data->completedDepth.load(), 0);
    EXPECT_EQ(data->mainHistory[WHITE][GRID_CELL_COUNT - 1][QUIET_HISTORY], 0);
    EXPECT_EQ(data->counterMoves[BLACK][0].move, Pos::NONE);

    data->numPv        = 3;
    data->pvIdx        = 2;
    data->rootDepth    = 9;
    data->rootDelta    = 77;
    data->singularRoot = true;
    data->completedDepth  = 8;
    data->bestMoveChanges = 5;
    data->mainHistory[BLACK][100][THREAT_HISTORY] = -300;
    data->mainHistory[WHITE][1023][QUIET_HISTORY] = 12;
    data->counterMoves[WHITE][483]                = {Pos(21, 21), P4_FOUR, 0};
    data->clear();

    // Clear does not restore the constructed state exactly: a fresh object has numPv 0, a cleared
    // one has 1.
    EXPECT_EQ(data->numPv, 1u);
    EXPECT_EQ(data->pvIdx, 0u);
    EXPECT_EQ(data->rootDepth, 0);
    EXPECT_EQ(data->rootDelta, 77);  // rewritten by every root search, so clear leaves it
    EXPECT_FALSE(data->singularRoot);
    EXPECT_EQ(data->completedDepth.load(), 0);
    EXPECT_EQ(data->bestMoveChanges.load(), 0);
    EXPECT_EQ(data->mainHistory[BLACK][100][THREAT_HISTORY], 0);
    EXPECT_EQ(data->mainHistory[WHITE][1023][QUIET_HISTORY], 0);
    EXPECT_EQ(data->counterMoves[WHITE][483].move, Pos::NONE);
    EXPECT_EQ(data->counterMoves[WHITE][483].p4, P4_NONE);
}

}  // namespace
