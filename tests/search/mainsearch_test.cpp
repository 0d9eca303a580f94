// Whole requests through the global thread pool, on one and on four threads.

#include "core/config.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/threadpool.h"
#include "position.h"
#include "request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

using namespace Search;
using testpos::cellAt;
using testpos::makeBoard;
using testreq::Result;
using testreq::depthLimited;
using testreq::runRequest;

namespace {

// Black's closed vertical three h8-h10 and the pair i11 j11: h11 makes a four and an open
// three at once.
const char *FOUR_THREE = "Xh8 Oh7 Xh9 Oa1 Xh10 Oo1 Xi11 Oa15 Xj11";
// An open three of Black that White must stop.
const char *OPEN_THREE = "Xh8 Oa1 Xh9 Oo15 Xh10";
// A quiet opening position.
const char *QUIET = "Xh8 Oi9 Xi8 Oj9 Xg9";

}  // namespace

class MainSearchTest : public testreq::RequestTest<::testing::TestWithParam<size_t>>
{
protected:
    size_t threads() const { return GetParam(); }
};

TEST_P(MainSearchTest, ForcedWinIsFoundAndPlayed)
{
    auto board = makeBoard(FREESTYLE, FOUR_THREE, BLACK);
    const Result r = runRequest(*board, depthLimited(8), threads());
    EXPECT_EQ(r.bestMove, cellAt("h11"));
    EXPECT_EQ(r.action, PLAY_MOVE);
    EXPECT_GE(r.value(), VAL_MATE_RANGE);
    EXPECT_EQ(r.rootMoves[0].pv[0], r.bestMove);
}

TEST_P(MainSearchTest, ThreatIsDefended)
{
    auto board = makeBoard(FREESTYLE, OPEN_THREE, WHITE);
    const Result r = runRequest(*board, depthLimited(8), threads());
    EXPECT_TRUE(r.bestMove == cellAt("h7") || r.bestMove == cellAt("h11")) << r.bestMove;
    EXPECT_GT(r.value(), -VAL_MATE_RANGE);

    // After the answer Black has no forced win left.
    board->makeMove(FREESTYLE, r.bestMove);
    const Result after = runRequest(*board, depthLimited(8), threads());
    EXPECT_LT(after.value(), VAL_MATE_RANGE);
}

TEST_P(MainSearchTest, MultiPvGivesDistinctSortedLines)
{
    auto          board = makeBoard(FREESTYLE, QUIET, WHITE);
    SearchOptions opts  = depthLimited(6);
    opts.multiPV        = 3;
    const Result r      = runRequest(*board, opts, threads());
    ASSERT_EQ(r.numPv, 3u);
    std::set<int> moves;
    for (int i = 0; i < 3; i++) {
        const RootMove &rm = r.rootMoves[i];
        EXPECT_NE(rm.value, VAL_NONE) << i;
        EXPECT_FALSE(rm.pv.empty());
        moves.insert(rm.pv[0]);
        if (i > 0) {
            EXPECT_LE(rm.value, r.rootMoves[i - 1].value);
        }
    }
    EXPECT_EQ(moves.size(), 3u);
    EXPECT_EQ(r.bestMove, r.rootMoves[0].pv[0]);
}

TEST_P(MainSearchTest, DepthAndNodeLimitsHold)
{
    auto board = makeBoard(FREESTYLE, QUIET, WHITE);
    for (int maxDepth : {3, 6}) {
        const Result r = runRequest(*board, depthLimited(maxDepth), threads());
        EXPECT_EQ(r.completedDepth, maxDepth);
        EXPECT_EQ(r.rootMoves[0].pv[0], r.bestMove);
    }

    SearchOptions opts;
    opts.maxNodes  = 20000;
    const Result r = runRequest(*board, opts, threads());
    EXPECT_GE(r.nodes, opts.maxNodes);
    // Thread 0 checks every few nodes; the others stop within their current child search, but
    // they also search on for as long as thread 0 waits for a processor on a busy machine.
    // Unlimited, the request would search millions of nodes.
    EXPECT_LT(r.nodes, threads() == 1 ? opts.maxNodes + 5000 : 20 * opts.maxNodes);
    EXPECT_NE(r.bestMove, Pos::NONE);
}

TEST_P(MainSearchTest, TimeLimitedRequestReturnsWithinItsMaximumTime)
{
    auto          board = makeBoard(FREESTYLE, QUIET, WHITE);
    SearchOptions opts;
    opts.timeLimit = true;
    opts.turnTime  = 400;  // maximum time 370 ms
    opts.timeLeft  = 1000000000;
    const auto start = std::chrono::steady_clock::now();
    const Result r   = runRequest(*board, opts, threads());
    const auto   ms  = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 370 + 1500);  // loose: the machine is shared
    EXPECT_NE(r.bestMove, Pos::NONE);
    EXPECT_GT(r.completedDepth, 0);
}

TEST_P(MainSearchTest, BalanceModesPlayTheMoveNearestTheTarget)
{
    auto board = makeBoard(FREESTYLE, QUIET, WHITE);
    for (auto mode : {SearchOptions::BALANCE_ONE, SearchOptions::BALANCE_TWO}) {
        SearchOptions opts = depthLimited(5);
        opts.balanceMode   = mode;
        const Result r     = runRequest(*board, opts, threads());
        ASSERT_FALSE(r.rootMoves.empty());
        const int best = std::abs(r.value());
        EXPECT_LT(best, VAL_MATE_RANGE);
        for (const RootMove &rm : r.rootMoves) {
            if (rm.value != VAL_NONE) {
                EXPECT_LE(best, std::abs(rm.value)) << rm.pv[0];
            }
        }
        EXPECT_EQ(r.bestMove, r.rootMoves[0].pv[0]);

        if (mode == SearchOptions::BALANCE_TWO) {
            EXPECT_EQ(r.action, PLAY_TWO_MOVES);
            ASSERT_GE(r.rootMoves[0].pv.size(), 2u);
            const Pos reply = r.rootMoves[0].pv[1];
            EXPECT_TRUE(board->isEmpty(reply));
            EXPECT_NE(reply, r.bestMove);
        }
        else
            EXPECT_EQ(r.action, PLAY_MOVE);
    }
}

TEST_P(MainSearchTest, WeakenedStrength)
{
    auto          board = makeBoard(FREESTYLE, QUIET, WHITE);
    SearchOptions opts;
    opts.strength  = 50;
    const Result r = runRequest(*board, opts, threads());
    EXPECT_EQ(r.numPv, 4u);
    EXPECT_LE(r.completedDepth, 11);
    EXPECT_EQ(r.bestMove, r.rootMoves[0].pv[0]);

    // A cap below the start depth: nothing is searched and the first root move is played.
    opts.strength   = 0;
    opts.startDepth = 5;
    const Result none = runRequest(*board, opts, threads());
    EXPECT_EQ(none.completedDepth, 0);
    EXPECT_NE(none.bestMove, Pos::NONE);
    EXPECT_EQ(static_cast<AB::ABSearcher &>(*globalThreadPool.currentSearcher()).previousBestValue,
              -VAL_INF);
}

TEST_P(MainSearchTest, RequestsWithoutASearchableMove)
{
    Config::MessageMode = Config::MsgMode::UCILIKE;

    // Every move blocked: the first empty cell in row order.
    auto          board = makeBoard(FREESTYLE, "Xa1 Ob1 Xh8", WHITE);
    SearchOptions opts;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++)
            if (board->isEmpty(Pos(x, y)))
                opts.blockMoves.push_back(Pos(x, y));
    ::testing::internal::CaptureStdout();
    Result r = runRequest(*board, opts, threads());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MESSAGE depth 0-0 ev -M0 n 0 n/ms 0 tm 0 pv (NONE)\n");
    EXPECT_EQ(r.bestMove, cellAt("c1"));
    EXPECT_EQ(r.action, PLAY_MOVE);

    // Nothing on the board and everything blocked: the centre, silently.
    auto empty = makeBoard(FREESTYLE, "", BLACK);
    opts.disableOpeningMove = true;
    ::testing::internal::CaptureStdout();
    r = runRequest(*empty, opts, threads());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.bestMove, cellAt("h8"));

    // A full board has no answer at all.
    auto full = makeBoard(FREESTYLE,
                          "Xa1 Oc1 Xb1 Od1 Xe1 Oa2 Xc2 Ob2 Xd2 Oe2 Xa3 Oc3 Xb3 Od3 Xe3 Oa4 Xc4 "
                          "Ob4 Xd4 Oe4 Xa5 Oc5 Xb5 Od5 Xe5",
                          WHITE, 5);
    ASSERT_EQ(full->nonPassMoveCount(), full->cellCount());
    r = runRequest(*full, SearchOptions {}, threads());
    EXPECT_EQ(r.bestMove, Pos::NONE);
    EXPECT_TRUE(r.rootMoves.empty());
}

TEST_P(MainSearchTest, SingleWinningMoveIsPlayedWithoutSearch)
{
    Config::MessageMode = Config::MsgMode::UCILIKE;
    auto board = makeBoard(FREESTYLE, "Xh8 Oh7 Xh9 Oa1 Xh10 Oo1 Xh11 Oa15", BLACK);
    ::testing::internal::CaptureStdout();
    const Result r = runRequest(*board, SearchOptions {}, threads());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MESSAGE depth 1-0 ev +M1 n 0 n/ms 0 tm 0 pv H12\n");
    EXPECT_EQ(r.bestMove, cellAt("h12"));
    EXPECT_EQ(r.value(), 29999);
    EXPECT_EQ(r.nodes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, MainSearchTest, ::testing::Values(size_t(1), size_t(4)),
                         [](const auto &info) { return std::to_string(info.param) + "Threads"; });

TEST_P(MainSearchTest, BalanceTwoSkipsFirstMovesWithoutPairs)
{
    // Blocked first moves have no pairs; searching them anyway would mark every pair as lost.
    auto          board = makeBoard(FREESTYLE, QUIET, WHITE);
    SearchOptions opts  = depthLimited(4);
    opts.balanceMode    = SearchOptions::BALANCE_TWO;
    opts.blockMoves     = {cellAt("h9"), cellAt("j8"), cellAt("g8"), cellAt("i10")};
    const Result r      = runRequest(*board, opts, threads());
    ASSERT_FALSE(r.rootMoves.empty());
    for (const RootMove &rm : r.rootMoves) {
        EXPECT_TRUE(rm.value == VAL_NONE || rm.value > -VAL_MATE_RANGE)
            << rm.pv[0] << ' ' << rm.pv[1];
        EXPECT_EQ(std::count(opts.blockMoves.begin(), opts.blockMoves.end(), rm.pv[0]), 0);
    }
}

TEST_P(MainSearchTest, LimitedRequestsStopSoonAfterAMateOrASingularRoot)
{
    // A mate first seen at depth 2 ends the request after depth 2 + 6.
    auto          win  = makeBoard(FREESTYLE, FOUR_THREE, BLACK);
    SearchOptions opts;
    opts.timeLimit = true;
    opts.turnTime  = 60000;
    opts.timeLeft  = 1000000000;
    Result r       = runRequest(*win, opts, threads());
    EXPECT_GE(r.value(), VAL_MATE_RANGE);
    EXPECT_EQ(r.completedDepth, 2 + Config::NumIterationAfterMate);

    // One reply only (the block of a four): the request ends four depths later, and a
    // request that may ponder is asked to.
    auto block        = makeBoard(FREESTYLE, "Xh8 Oh7 Xh9 Oa1 Xh10 Oo1 Xh11", WHITE);
    opts              = SearchOptions {};
    opts.maxNodes     = 1000000000;
    opts.pondering    = true;
    r                 = runRequest(*block, opts, threads());
    EXPECT_EQ(r.bestMove, cellAt("h12"));
    // Helpers searching deeper may find a mate behind the block, and the mate rule then ends
    // the request first, without pondering; one thread never gets that far.
    if (threads() == 1 || std::abs(r.value()) < VAL_MATE_RANGE) {
        EXPECT_EQ(r.completedDepth, 2 + Config::NumIterationAfterSingularRoot);
        EXPECT_TRUE(globalThreadPool.main()->ponderAfterSearch);
    }

    // Without a limit the same request goes to its depth.
    r = runRequest(*block, depthLimited(9), threads());
    EXPECT_EQ(r.completedDepth, 9);
}
