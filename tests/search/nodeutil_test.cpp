// Helpers that the root search and the node searches share: PV lines and the threat terms of a
// late move's reduction.

#include "search/ab/nodeutil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Search::AB;

TEST(NodeUtil, PvIsTheMoveThenTheChildLine)
{
    Pos node[6], child[5] = {Pos(3, 4), Pos(5, 6), Pos(7, 8), Pos::NONE, Pos(1, 1)};
    StackEntry ss[2] {};
    ss[0].pv = node;
    ss[1].pv = child;

    updatePv(&ss[0], Pos(9, 9));
    EXPECT_EQ(pvLength(node), 4u);
    const Pos expected[] = {Pos(9, 9), Pos(3, 4), Pos(5, 6), Pos(7, 8), Pos::NONE};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(node[i], expected[i]) << i;

    child[0] = Pos::NONE;  // a leaf child leaves the move alone
    updatePv(&ss[0], Pos(2, 2));
    EXPECT_EQ(node[0], Pos(2, 2));
    EXPECT_EQ(node[1], Pos::NONE);

    // A root move keeps its leading moves and takes the child line after them.
    std::vector<Pos> rootPv = {Pos(4, 4), Pos(5, 5), Pos(6, 6)};
    const Pos        line[] = {Pos(8, 8), Pos(9, 8), Pos::NONE};
    rootPv.resize(2 + pvLength(line));
    EXPECT_EQ(copyPvLine(rootPv.data() + 2, line), rootPv.data() + rootPv.size());
    EXPECT_EQ(rootPv, (std::vector<Pos> {Pos(4, 4), Pos(5, 5), Pos(8, 8), Pos(9, 8)}));
}

TEST(NodeUtil, ThreatTermsOfTheReduction)
{
    struct Case
    {
        bool     oppoThreat;
        Pattern4 ownBefore, own, opp;  // ownBefore: the side's previous move, two plies up
        int      dist1, dist2;
        float    delta;
    };
    const Case cases[] = {
        // Keeping up the own attack reduces one ply less.
        {false, P4_THREE, P4_THREE, P4_NONE, 7, 7, -1.0f},
        {false, P4_THREE, P4_DOUBLE_TWO, P4_NONE, 7, 4, -1.0f},
        {false, P4_THREE, P4_DOUBLE_TWO, P4_NONE, 7, 5, 0.0f},
        {false, P4_THREE, P4_TWO, P4_NONE, 1, 1, 0.0f},
        {false, P4_CLOSED_THREE_PLUS, P4_FOUR, P4_NONE, 1, 1, 0.0f},
        // Under a threat a move far from the last two reduces more, unless it blocks a four.
        {true, P4_NONE, P4_NONE, P4_DOUBLE_THREE, 5, 5, 3.0f},
        {true, P4_NONE, P4_NONE, P4_NONE, 5, 4, 2.0f},
        {true, P4_NONE, P4_NONE, P4_NONE, 4, 6, 1.0f},
        {true, P4_NONE, P4_NONE, P4_NONE, -1, -1, 0.0f},
        {true, P4_NONE, P4_NONE, P4_FOUR, 9, 9, 0.0f},
        {true, P4_THREE, P4_THREE, P4_NONE, 1, 1, 0.0f},
    };
    for (const Case &c : cases) {
        StackEntry ss[3] {};
        ss[0].moveP4[BLACK] = c.ownBefore;
        ss[2].moveP4[BLACK] = c.own;
        ss[2].moveP4[WHITE] = c.opp;
        MoveTraits mv {};
        mv.own   = c.own;
        mv.opp   = c.opp;
        mv.dist1 = c.dist1;
        mv.dist2 = c.dist2;
        EXPECT_EQ(threatReductionTerms<FREESTYLE>(0.5f, &ss[2], BLACK, c.oppoThreat, mv),
                  0.5f + c.delta)
            << c.oppoThreat << " " << int(c.ownBefore) << " " << int(c.own) << " "
            << int(c.opp) << " " << c.dist1 << " " << c.dist2;
    }

    // Renju: a point forbidden to Black reduces one ply less, whoever is to move.
    StackEntry ss[3] {};
    ss[2].moveP4[BLACK] = P4_FORBID;
    MoveTraits mv {};
    mv.own = P4_NONE;
    mv.opp = P4_FORBID;
    EXPECT_EQ(threatReductionTerms<RENJU>(0.5f, &ss[2], WHITE, false, mv), -0.5f);
    EXPECT_EQ(threatReductionTerms<FREESTYLE>(0.5f, &ss[2], WHITE, false, mv), 0.5f);
}
