// Margins and tables of the node searches whose arithmetic is not visible from a search result.

#include "search/ab/searchparams.h"

#include <gtest/gtest.h>

using namespace Search::AB;

TEST(SearchParams, PruningMarginsAtTheirEdges)
{
    // Razoring: 0.169 x^2 + 26 x + 26 below 3.77, never negative, off from 3.77 on.
    EXPECT_EQ(razorMargin(0.0f), 26);
    EXPECT_EQ(razorMargin(1.0f), 52);
    EXPECT_EQ(razorMargin(3.76f), 126);
    EXPECT_EQ(razorMargin(3.77f), 32767);
    EXPECT_EQ(razorMargin(-2.0f), 0);

    // Null move: never below depth 9.75, 26 per whole ply less from there, capped at 370.
    EXPECT_EQ(nullMoveMargin(9.74f), 32767);
    EXPECT_EQ(nullMoveMargin(9.75f), 254);
    EXPECT_EQ(nullMoveMargin(14.0f), 124);
    EXPECT_EQ(nullMoveMargin(15.0f), 118);
    EXPECT_EQ(nullMoveMargin(60.0f), 118);
    EXPECT_FLOAT_EQ(nullMoveDepth(10.0f), 3.6f);

    // Internal iterative deepening at FREESTYLE depth 13 lowers the node to 12.07 and searches
    // far below it; a table move, or a shallower node, keeps the depth.
    float depth = 13.0f;
    EXPECT_TRUE(startsInternalDeepening<FREESTYLE>(depth, Pos::NONE));
    EXPECT_FLOAT_EQ(depth, 12.07f);
    EXPECT_FLOAT_EQ(iidSearchDepth(depth), -1.3478003f);
    depth = 13.0f;
    EXPECT_FALSE(startsInternalDeepening<FREESTYLE>(depth, Pos(7, 7)));
    depth = 12.85f;
    EXPECT_FALSE(startsInternalDeepening<FREESTYLE>(depth, Pos::NONE));
    EXPECT_EQ(depth, 12.85f);
    depth = 12.12f;
    EXPECT_TRUE(startsInternalDeepening<STANDARD>(depth, Pos::NONE));

    EXPECT_EQ(futilityMargin(3.0f, false), 165);
    EXPECT_EQ(futilityMargin(3.0f, true), 110);
    EXPECT_EQ(futilityMargin(0.5f, true), 0);

    // Four-only stand pat: 2526 at depth 0, 61 less per ply, never below 700.
    EXPECT_EQ(vcfStandPatMargin(0.0f), 2526);
    EXPECT_EQ(vcfStandPatMargin(-1.0f), 2465);
    EXPECT_EQ(vcfStandPatMargin(-29.0f), 757);
    EXPECT_EQ(vcfStandPatMargin(-30.0f), 700);
    EXPECT_EQ(vcfStandPatMargin(-100.0f), 700);
}

TEST(SearchParams, SingularSearchWindowAndDepth)
{
    // Non-PV on a PV line: sb = ttValue - int(1.95 depth), depth 0.47 depth + 1.
    EXPECT_EQ(singularBeta(false, 300, 10.0f, true), 300 - 19);
    EXPECT_FLOAT_EQ(singularSearchDepth(false, 10.0f, true), 5.7f);
    EXPECT_EQ(singularBeta(false, 300, 10.0f, false), 300 - 9);
    EXPECT_FLOAT_EQ(singularSearchDepth(false, 10.0f, false), 4.7f);
    EXPECT_EQ(singularBeta(true, 300, 10.0f, true), 300 - 9);
    EXPECT_FLOAT_EQ(singularSearchDepth(true, 10.0f, true), 4.7f);
    // A window at the losing edge is kept inside the value range.
    EXPECT_EQ(singularBeta(false, -29980, 20.0f, true), -30000);
    EXPECT_EQ(singularBeta(false, -29960, 20.0f, false), -29979);
}

TEST(SearchParams, ReducedDepthStaysBetweenOnePlyAndOnePastNewDepth)
{
    struct Case { float newDepth, r; int moveCount; float expected; };
    const Case cases[] = {
        {6.0f, 2.5f, 7, 3.5f},    {6.0f, 9.0f, 7, 1.0f},  {0.5f, 0.2f, 7, 1.0f},
        {6.0f, -0.5f, 3, 6.0f},   {6.0f, -1.5f, 4, 7.0f}, {6.0f, -3.0f, 4, 7.0f},
        {6.0f, -1.5f, 5, 6.0f},   {6.25f, -1.01f, 2, 7.25f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(reducedDepth(c.newDepth, c.r, c.moveCount), c.expected)
            << c.newDepth << " " << c.r << " " << c.moveCount;
}

TEST(SearchParams, TableMoveDepthCutAndExtension)
{
    // Depth 10 with a table depth of 4 goes on at 10 - 6 x 0.426; the cut is capped and never
    // raises the depth.
    EXPECT_FLOAT_EQ(10.0f - ttMoveDepthCut(10.0f, 4), 7.444f);
    EXPECT_EQ(ttMoveDepthCut(30.0f, 4), 3.4f);
    EXPECT_EQ(ttMoveDepthCut(5.0f, 8), 0.0f);

    struct Case { Pattern4 own; int dist2; float pv, nonPv; };
    const Case cases[] = {
        {P4_DOUBLE_THREE, 1, 0.2f, 0.08f},  {P4_FOUR, -1, 0.39f, 0.26999998f},
        {P4_FOUR, 4, 0.39f, 0.26999998f},   {P4_FOUR_THREE, 5, 0.25f, 0.13f},
        {P4_FIVE, 6, 0.25f, 0.13f},         {P4_FOUR, 7, 0.2f, 0.08f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ttMoveExtension(true, c.own, c.dist2), c.pv) << int(c.own) << " " << c.dist2;
        EXPECT_EQ(ttMoveExtension(false, c.own, c.dist2), c.nonPv) << int(c.own) << " " << c.dist2;
    }
}

// The root rounds some products on their own where the nodes use one fma; both are kept exact.
TEST(SearchParams, RootAndNodeRoundTheirOwnWay)
{
    EXPECT_EQ(rootIidSearchDepth(12.07f), -1.3478012f);
    EXPECT_EQ(iidSearchDepth(12.07f), -1.3478003f);

    EXPECT_EQ(rootPolicyReduction<FREESTYLE>(60), 3.1956248f);
    EXPECT_EQ(policyReduction<FREESTYLE>(60), 3.195625f);
    EXPECT_EQ(rootPolicyReduction<STANDARD>(101), 3.9899998f);
    EXPECT_EQ(policyReduction<STANDARD>(101), 3.99f);
    // Capped for low scores, never negative for high ones.
    EXPECT_EQ(policyReduction<RENJU>(0), 4.047f);
    EXPECT_EQ(rootPolicyReduction<RENJU>(0), 4.047f);
    EXPECT_EQ(policyReduction<FREESTYLE>(500), 0.0f);
    EXPECT_EQ(rootPolicyReduction<FREESTYLE>(500), 0.0f);
    EXPECT_EQ(policyReduction<FREESTYLE>(415), 0.069406204f);
}

TEST(SearchParams, MoveCountTable)
{
    EXPECT_EQ(moveCountTable[0], 0);
    EXPECT_EQ(moveCountTable[1], 4);
    EXPECT_EQ(moveCountTable[5], 12);  // FREESTYLE depth 5.5, improving: prune from move 12
    EXPECT_EQ(moveCountTable[6], 15);
    EXPECT_EQ(moveCountTable[100], 605);
    EXPECT_EQ(moveCountTable[484], 5397);
}

TEST(SearchParams, ExcludedMoveChangesTheNodeKey)
{
    EXPECT_EQ(excludedMoveKey(Pos::NONE), 0u);
    EXPECT_EQ(excludedMoveKey(Pos::PASS), 0xbbb38751aad20222ULL);  // sign-extended -1
    EXPECT_EQ(excludedMoveKey(Pos(7, 7)), 0xb2cb31916ea83aebULL);
}
