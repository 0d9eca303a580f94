#include "core/board.h"
#include "core/evaluator.h"
#include "search/threadpool.h"
#include "search/ab/searchdata.h"
#include "position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

using namespace Search;

namespace {

// A searcher that only counts nodes and honours the stop flag and the node limit, so the pool's
// own mechanics are visible without the real search.
class CountingSearcher : public Searcher
{
public:
    std::unique_ptr<SearchData> createSearchData() override
    {
        return std::make_unique<AB::ABSearchData>();
    }
    void clear(ThreadPool &, bool) override { clears++; }
    void runMainSearch(MainSearchThread &th) override
    {
        mainRuns++;
        // The helpers start before the main loop and have no limit of their own; they spin until
        // the stop flag is raised below.
        th.startOtherThreads();
        for (uint64_t i = 0; i < mainNodeBudget && !th.pool->stopThinking; i++) {
            // The node is counted before the check, so a limit of 500 that is tested at every node
            // stops at exactly 500.
            th.numNodes++;
            th.checkStopConditions();
        }
        // The flag must be raised before the wait: when the budget runs out nothing else stops the
        // helpers, and the wait would never return.
        th.pool->stopThinking = true;
        // This runs on the main thread, which is itself still busy, so the wait must cover the
        // helpers alone.
        th.pool->waitForIdle(false);
        // The list is empty when every move is blocked, and front() on an empty vector is
        // undefined.
        th.bestMove = th.rootMoves.empty() ? Pos::NONE : th.rootMoves.front().pv.front();
    }
    void search(SearchThread &th) override
    {
        // Counted before the flag is looked at, so a helper that wakes after the stop still adds
        // to the total.
        helperRuns++;
        while (!th.pool->stopThinking)
            th.numNodes++;
    }
    bool isTimeUp() override { return false; }

    // Ends a request that has no node limit, or one too high to be reached.
    uint64_t         mainNodeBudget = 100000;
    // Several helpers may add to their counter at the same moment, hence the atomics.
    std::atomic<int> mainRuns {0}, helperRuns {0}, clears {0};
};

class NullEvaluator : public Evaluation::Evaluator
{
public:
    using Evaluator::Evaluator;
    void onEmptyBoard(const Board &) override {}
    void resyncWithBoard(const Board &) override { resyncs++; }
    Evaluation::EvalValue computeValue(const Board &) override { return {0, 0, 1, false}; }
    void computePolicy(const Board &, Evaluation::PolicyScores &) override {}
    // Shared by all instances and never reset by them, so a test has to zero it before it counts.
    inline static std::atomic<int> resyncs {0};
};

struct PoolFixture : ::testing::Test
{
    // Declared before the pool because the pool's initializer takes this pointer. It stays usable
    // for as long as the pool keeps the searcher.
    CountingSearcher *searcher = new CountingSearcher;  // owned by the pool
    ThreadPool        pool {std::unique_ptr<Searcher>(searcher)};

    void run(const Board &board, const SearchOptions &options, bool inPonder = false)
    {
        pool.startThinking(board, options, inPonder);
        // Thread state may be read only after this wait, since startThinking returns while the
        // request is still running.
        pool.waitForIdle();
    }

    std::vector<Pos> rootMoveList(size_t thread = 0) const
    {
        std::vector<Pos> moves;
        for (const RootMove &rm : pool.at(thread)->rootMoves)
            moves.push_back(rm.pv.front());
        return moves;
    }
};

TEST_F(PoolFixture, ThreadsStartStopAndChangeCount)
{
    auto board = testpos::makeBoard(FREESTYLE, "Xh8 Oi9", BLACK);
    for (size_t n : {1u, 4u, 2u, 0u, 3u}) {
        pool.setNumThreads(n);
        ASSERT_EQ(pool.size(), n);
        // With no threads there is no main thread to hand a request to.
        if (n == 0)
            continue;
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(pool.at(i)->id, int(i));
            EXPECT_NE(pool.at(i)->searchData, nullptr);
        }
        for (int r = 0; r < 3; r++)
            run(*board, SearchOptions {});
        for (size_t i = 0; i < n; i++)
            EXPECT_FALSE(pool.at(i)->isSearching());
    }
    // Four of the five counts are above zero, with 3 requests each, which makes 12 main runs.
    // Helpers number one less than the threads, so 4, 2 and 3 threads give 3 x (3 + 1 + 2) = 18.
    EXPECT_EQ(searcher->mainRuns, 3 * 4);
    EXPECT_EQ(searcher->helperRuns, 3 * (0 + 3 + 1 + 2));
}

TEST_F(PoolFixture, CountIsCutToTheAdvertisedMaximum)
{
    pool.setNumThreads(1000);
    EXPECT_EQ(pool.size(), ThreadPool::MaxThreads);
    EXPECT_EQ(ThreadPool::MaxThreads, 256u);  // what YXSHOWINFO tells the front-end
    pool.setNumThreads(0);
}

TEST_F(PoolFixture, StopFlagEndsARequestAndClearResets)
{
    pool.setNumThreads(3);
    // The budget is practically endless, so only the flag can end this request.
    searcher->mainNodeBudget = ~uint64_t(0);
    auto board               = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    pool.startThinking(*board, SearchOptions {}, false);
    pool.stopThinking = true;
    pool.waitForIdle();  // returns: the unbounded request ended on the flag

    pool.clear(false);
    // Exactly one call shows that neither the change of thread count nor the request itself
    // cleared the searcher.
    EXPECT_EQ(searcher->clears, 1);
    EXPECT_FALSE(pool.stopThinking);
    EXPECT_EQ(pool.nodesSearched(), 0u);
    EXPECT_TRUE(pool.at(0)->rootMoves.empty());
    EXPECT_EQ(pool.main()->bestMove, Pos::NONE);
}

TEST_F(PoolFixture, NodeLimitCountdown)
{
    pool.setNumThreads(1);
    auto board = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);

    // Below 1024 nodes the limit is tested at every node; above, every maxNodes / 1024 nodes
    // (at most 1024), so a limit may be overrun by less than one interval.
    struct Case
    {
        uint64_t maxNodes, minNodes, maxNodesSeen;
    };
    // For 5000 the interval is 5000 / 1024 = 4 nodes, so at most 3 extra nodes are possible. For
    // 10000000 the budget of 100000 ends the run first, and 0 means no limit, so it ends there
    // too.
    for (Case c : {Case {500, 500, 500}, Case {5000, 5000, 5004}, Case {10000000, 100000, 100000},
                   Case {0, 100000, 100000}}) {
        SearchOptions options;
        options.maxNodes = c.maxNodes;
        run(*board, options);
        EXPECT_GE(pool.nodesSearched(), c.minNodes) << c.maxNodes;
        EXPECT_LE(pool.nodesSearched(), c.maxNodesSeen) << c.maxNodes;
    }
}

TEST_F(PoolFixture, PonderingIgnoresLimitsAndLimitsAllowPonder)
{
    pool.setNumThreads(1);
    auto          board = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    SearchOptions options;
    options.maxNodes  = 300;
    options.pondering = true;

    run(*board, options, false);
    EXPECT_EQ(pool.nodesSearched(), 300u);
    EXPECT_TRUE(pool.main()->ponderAfterSearch);

    // The limit of 300 is still set, so reaching 5000 proves that a pondering request does not
    // apply it.
    searcher->mainNodeBudget = 5000;
    run(*board, options, true);
    EXPECT_EQ(pool.nodesSearched(), 5000u);
    EXPECT_FALSE(pool.main()->ponderAfterSearch);
}

TEST_F(PoolFixture, RootMovesSkipBlockedAndSymmetricMoves)
{
    pool.setNumThreads(2);
    // A lone centre stone: moves around it fall into symmetry classes.
    auto board = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    run(*board, SearchOptions {});
    const std::vector<Pos> filtered = rootMoveList();
    EXPECT_EQ(rootMoveList(1), filtered);

    Config::FilterSymmetryRootMoves = false;
    run(*board, SearchOptions {});
    const std::vector<Pos> all = rootMoveList();
    // The setting is global, so it is restored before the results are compared.
    Config::FilterSymmetryRootMoves = true;
    EXPECT_LT(filtered.size(), all.size());
    for (Pos m : filtered)
        EXPECT_NE(std::find(all.begin(), all.end(), m), all.end());

    SearchOptions blocked;
    blocked.blockMoves = all;
    run(*board, blocked);
    EXPECT_TRUE(rootMoveList().empty());

    blocked.blockMoves = {all.front()};
    // With the filter off the list can be compared with the full one, and blocking one move must
    // shorten it by exactly one.
    Config::FilterSymmetryRootMoves = false;
    run(*board, blocked);
    Config::FilterSymmetryRootMoves = true;
    const std::vector<Pos> unblocked = rootMoveList();
    EXPECT_EQ(unblocked.size(), all.size() - 1);
    EXPECT_EQ(std::find(unblocked.begin(), unblocked.end(), all.front()), unblocked.end());
}

TEST_F(PoolFixture, BalanceTwoPairsStayInsideTheEarlierArea)
{
    pool.setNumThreads(2);
    auto board = testpos::makeBoard(FREESTYLE, "Xh8 Oi9", BLACK);
    SearchOptions options;
    options.balanceMode = SearchOptions::BALANCE_TWO;
    run(*board, options);

    const Board &b0 = *pool.at(0)->board;
    const auto  &rm = pool.at(0)->rootMoves;
    ASSERT_FALSE(rm.empty());
    EXPECT_EQ(pool.at(0)->balance2Moves.size(), rm.size());
    std::set<int32_t> keys;
    for (size_t i = 0; i < rm.size(); i++) {
        ASSERT_EQ(rm[i].pv.size(), 2u);
        const Pos m = rm[i].pv[0], r = rm[i].pv[1];
        EXPECT_NE(m, r);
        // The reply was a candidate before the first move was made.
        EXPECT_TRUE(b0.isCandidate(r)) << m << " " << r;
        const int32_t key = balanceTwoKey(m, r);
        // The map leads from a packed pair back to its index in rootMoves, so it has to match the
        // order of that list.
        EXPECT_EQ(pool.at(0)->balance2Moves.at(key), i);
        keys.insert(key);
    }
    // A set drops duplicates, so equal sizes mean that no ordered pair was listed twice.
    EXPECT_EQ(keys.size(), rm.size());
    EXPECT_EQ(pool.at(1)->balance2Moves, pool.at(0)->balance2Moves);
    EXPECT_EQ(pool.at(1)->rootMoves.size(), rm.size());
}

TEST(BalanceTwoKey, PacksMoveLowAndReplyHigh)
{
    // Pos(0, 0) has the raw index 165 and its right neighbour 166, so the key is 165 + 166 x 65536
    // = 10879141.
    EXPECT_EQ(balanceTwoKey(Pos(0, 0), Pos(1, 0)), int32_t(165 | (166 << 16)));
    // PASS is -1 and must be cut to 16 bits; otherwise its sign bits would spill into the reply's
    // half.
    EXPECT_EQ(balanceTwoKey(Pos::PASS, Pos::NONE), 0xffff);
    EXPECT_NE(balanceTwoKey(Pos(3, 4), Pos(4, 3)), balanceTwoKey(Pos(4, 3), Pos(3, 4)));
}

TEST_F(PoolFixture, EvaluatorsAreReusedUntilSizeOrRuleChanges)
{
    int calls = 0;
    pool.setEvaluatorMaker([&](int size, Rule rule) {
        calls++;
        return std::make_unique<NullEvaluator>(size, rule);
    });
    pool.setNumThreads(3);
    auto          board = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    SearchOptions options;
    NullEvaluator::resyncs = 0;
    run(*board, options);
    run(*board, options);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(NullEvaluator::resyncs, 2 * 3);  // one resync per board copy

    // The board keeps its rule; the changed option alone calls for three new evaluators.
    options.rule = STANDARD;
    run(*board, options);
    EXPECT_EQ(calls, 6);

    auto small = testpos::makeBoard(STANDARD, "Xh8", WHITE, 13);
    run(*small, options);
    EXPECT_EQ(calls, 9);
    for (size_t i = 0; i < 3; i++) {
        ASSERT_NE(pool.at(i)->evaluator, nullptr);
        EXPECT_EQ(pool.at(i)->evaluator->boardSize, 13);
        EXPECT_EQ(pool.at(i)->board->evaluator(), pool.at(i)->evaluator.get());
    }

    // A maker that fails leaves every thread without an evaluator.
    pool.setEvaluatorMaker([&](int, Rule) { return std::unique_ptr<Evaluation::Evaluator> {}; });
    // Size and rule are those of the last run, so the evaluators can be gone only if a new maker
    // discards the ones already held.
    run(*small, options);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(pool.at(i)->evaluator, nullptr);
        EXPECT_EQ(pool.at(i)->board->evaluator(), nullptr);
    }
}

// A weight file held by the old evaluators stays in the weight cache while the new ones, which
// name the same file, are made: it is not read again.
TEST_F(PoolFixture, NewRuleEvaluatorsAreMadeBeforeTheOldOnesGo)
{
    struct Counted : NullEvaluator
    {
        Counted(int size, Rule rule, int &live) : NullEvaluator(size, rule), live(live) { live++; }
        ~Counted() override { live--; }
        int &live;
    };
    int              live = 0;
    std::vector<int> liveAtMake;
    pool.setEvaluatorMaker([&](int size, Rule rule) {
        liveAtMake.push_back(live);
        return std::make_unique<Counted>(size, rule, live);
    });
    pool.setNumThreads(2);
    auto board = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    pool.setupEvaluators(board->size(), FREESTYLE);
    // The first setup merely creates the evaluators to be replaced; what it recorded is dropped.
    liveAtMake.clear();
    pool.setupEvaluators(board->size(), RENJU);
    // The first new evaluator is made while both old ones live, the second while two old and one
    // new do. Releasing the old ones first would give {0, 1}, and swapping thread by thread {2,
    // 2}.
    EXPECT_EQ(liveAtMake, (std::vector<int> {2, 3}));
    EXPECT_EQ(live, 2);
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(pool.at(i)->evaluator->rule, RENJU);
    // The evaluators refer to the local counter, while the pool belongs to the fixture and
    // outlives this body. Removing the maker destroys them while the counter still exists.
    pool.setEvaluatorMaker({});
    EXPECT_EQ(live, 0);
}

}  // namespace
