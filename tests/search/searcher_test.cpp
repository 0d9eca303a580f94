// The searcher's tables, the strength settings and the vote among threads.

#include "search/ab/bestthread.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/ab/strength.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

using namespace Search;
using namespace Search::AB;

TEST(ABSearcher, ReductionTableFollowsTheThreadCount)
{
    // Oracle values: (ln k + 0.1 ln n) * 0.7161148740394329.
    struct Case
    {
        size_t threads;
        float  expected[5];
    };
    const int  ks[5]    = {2, 3, 10, 100, 484};
    // For k 2 and one thread, ln 2 = 0.693147 times 0.716115 gives 0.496373; four threads add 0.1
    // ln 4 = 0.138629 before the product, which gives 0.595648.
    const Case cases[] = {{1, {0.496373f, 0.786733f, 1.648915f, 3.297831f, 4.427083f}},
                          {4, {0.595648f, 0.886007f, 1.748190f, 3.397105f, 4.526358f}}};

    ABSearcher fresh;  // usable before any clear: the one-thread table
    // The formula has no value for k 0, since ln 0 is undefined, so that entry is held at 0 and
    // checked apart from the rest.
    EXPECT_EQ(fresh.reductions[0], 0.0f);
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(fresh.reductions[ks[i]], cases[0].expected[i], 1e-6f);

    for (const Case &c : cases) {
        // The count must be set before clear, because the table read below has to be the one built
        // for this number of threads.
        globalThreadPool.setNumThreads(c.threads);
        globalThreadPool.clear(false);
        auto &searcher = static_cast<ABSearcher &>(*globalThreadPool.currentSearcher());
        EXPECT_EQ(searcher.reductions[0], 0.0f);
        EXPECT_EQ(searcher.previousBestValue, VAL_NONE);
        EXPECT_EQ(searcher.previousTimeReduction, 1.0f);
        for (int i = 0; i < 5; i++)
            EXPECT_NEAR(searcher.reductions[ks[i]], c.expected[i], 1e-6f)
                << c.threads << " threads, k " << ks[i];
    }
    // The pool is global and outlives this test, so it goes back to one thread for whatever runs
    // next in the process.
    globalThreadPool.setNumThreads(1);
}

TEST(StrengthControl, SettingsByStrength)
{
    struct Case
    {
        uint16_t strength;
        int      depthCap, minLines;
        double   noise;
    };
    const Case cases[] = {{0, 4, 6, 0.9},   {25, 7, 5, 0.7},   {50, 11, 4, 0.5},
                          {75, 13, 3, 0.3}, {90, 15, 2, 0.18}, {99, 15, 2, 0.108}};
    for (const Case &c : cases) {
        const StrengthControl sc(c.strength);
        EXPECT_EQ(sc.depthCap, c.depthCap) << c.strength;
        EXPECT_EQ(sc.minLines(), c.minLines) << c.strength;
        EXPECT_NEAR(sc.noise, c.noise, 1e-12) << c.strength;
    }
}

TEST(StrengthControl, PicksAmongTheSearchedLines)
{
    globalThreadPool.setNumThreads(1);
    // The root moves are written straight into the idle thread and no search runs. The x
    // coordinate doubles as the rank: x 0 holds value 100, x 5 holds 50.
    auto &rootMoves = globalThreadPool.threads[0]->rootMoves;
    rootMoves.clear();
    for (int i = 0; i < 6; i++) {
        rootMoves.emplace_back(Pos(i, 0));
        rootMoves.back().value = 100 - 10 * i;
    }
    const StrengthControl weak(0);
    // A single pick could fall inside the limit by luck, so it is repeated. With 4 lines only x 0
    // to 3 may come back, although x 4 and 5 hold values too.
    for (int trial = 0; trial < 50; trial++) {
        const Pos m = weak.pickMove(globalThreadPool, 4);
        EXPECT_LT(m.x(), 4);
        EXPECT_EQ(m.y(), 0);
    }
    // With a line count of 0 the pick falls back to the first root move, even at strength 0.
    EXPECT_EQ(weak.pickMove(globalThreadPool, 0), Pos(0, 0));
    // Unsearched lines still yield one of them.
    for (auto &rm : rootMoves)
        rm.value = VAL_NONE;
    EXPECT_EQ(weak.pickMove(globalThreadPool, 3).y(), 0);
}

namespace {

struct Vote
{
    Pos     move;
    int     value;
    int32_t completedDepth;
};

// Plants one finished result per thread, without starting a search, and returns the index of the
// thread that wins the vote. The ids follow the order of the vector, so a case can name its winner
// by position.
int runVote(const std::vector<Vote> &threads)
{
    globalThreadPool.setNumThreads(threads.size());
    for (size_t i = 0; i < threads.size(); i++) {
        SearchThread &t = *globalThreadPool.threads[i];
        t.rootMoves.clear();
        t.rootMoves.emplace_back(threads[i].move);
        t.rootMoves[0].value = threads[i].value;
        static_cast<ABSearchData &>(*t.searchData).completedDepth = threads[i].completedDepth;
    }
    SearchThread *best = pickBestThread(globalThreadPool);
    return best->id;
}

}  // namespace

TEST(PickBestThread, VotesWeighValueAndDepth)
{
    const Pos a(7, 7), b(8, 8), c(9, 9);
    struct Case
    {
        std::vector<Vote> threads;
        int               expected;
    };
    // The figures below fit a vote of (value - lowest value + 15) x depth, summed over the threads
    // that share a move: 40 against a minimum of 20 weighs 35, and the minimum itself still weighs
    // 15.
    const Case cases[] = {
        // minValue 20: a gets 35 * 10 = 350, b 15 * 12 = 180.
        {{{a, 40, 10}, {b, 20, 12}}, 0},
        {{{b, 20, 12}, {a, 40, 10}}, 1},
        // Two weak votes for b outweigh one for a (300 > 250); the thread that tips it wins.
        {{{a, 30, 10}, {b, 20, 10}, {b, 20, 10}}, 2},
        // A mate of either sign wins over any other result.
        {{{a, 40, 20}, {b, 29990, 5}}, 1},
        {{{a, 40, 20}, {b, -29990, 5}}, 1},
        // Among mates the higher value wins.
        {{{a, 29980, 20}, {b, 29990, 5}, {c, 29985, 30}}, 1},
        // A thread with an unsearched line never becomes the best by votes.
        {{{a, 40, 2}, {b, VAL_NONE, 30}}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(runVote(c.threads), c.expected) << c.threads.size() << " threads";
    globalThreadPool.setNumThreads(1);
}
