// The opening database around whole requests: moves it dictates, records the root writes back,
// skip labels, and caches that must not outlive a request.

#include "database/dbkey.h"
#include "database/dbrecord.h"
#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "search/ab/bestthread.h"
#include "position.h"
#include "request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace Search;
using namespace Database;
using testpos::cellAt;
using testpos::makeBoard;
using testreq::depthLimited;
using testreq::Result;
using testreq::runRequest;

namespace {

// Three black stones and two white ones, so White is to move.
const char *QUIET = "Xh8 Oi9 Xi8 Oj9 Xg9";

class SearchDatabaseTest : public testreq::RequestTest<>
{
protected:
    // The base class loads the model first; the database and the board come on top of it.
    void SetUp() override
    {
        testreq::RequestTest<>::SetUp();
        savedReadonly = Config::DatabaseReadonlyMode;
        // The process id keeps test processes that run at the same time from sharing one file.
        path          = std::filesystem::temp_directory_path()
               / ("korvi_rootsearch_" + std::to_string(getpid()) + ".db");
        auto owned = std::make_unique<YXDBStorage>(path, false, false, 0, false);
        // The pool takes ownership below; this raw pointer lets the tests plant and read records
        // directly. It must not be used after TearDown detaches the storage.
        storage    = owned.get();
        globalThreadPool.setDatabaseStorage(std::move(owned));
        board = makeBoard(FREESTYLE, QUIET, WHITE);
    }

    // Undoes SetUp in reverse: the storage is detached before its file is removed, and the base
    // class comes last.
    void TearDown() override
    {
        globalThreadPool.setDatabaseStorage(nullptr);
        Config::DatabaseReadonlyMode = savedReadonly;
        std::filesystem::remove(path);
        testreq::RequestTest<>::TearDown();
    }

    static DBKey keyOf(const Board &b)
    {
        DBKey key;
        constructDBKey(key, b, FREESTYLE);
        return key;
    }

    // Works on a copy, so the root board stays as it is. Records about a move are stored under the
    // position after that move.
    std::unique_ptr<Board> childOf(Pos move) const
    {
        auto child = std::make_unique<Board>(*board, nullptr);
        child->makeMove(FREESTYLE, move);
        return child;
    }

    // Writes straight to the storage, past anything the search threads have cached, and MASK_ALL
    // replaces the whole record rather than single fields.
    void put(const Board &b, char label, int value, int depth = 10, Bound bound = BOUND_EXACT)
    {
        DBRecord r;
        r.label      = label;
        r.value      = int16_t(value);
        r.depthBound = DBRecord::packDepthBound(depth, bound);
        storage->set(keyOf(b), r, MASK_ALL);
    }

    bool get(const Board &b, DBRecord &out) { return storage->get(keyOf(b), out, MASK_ALL); }

    // A root move the search does not choose by itself.
    Pos otherMove()
    {
        // A shallow request of its own, with the last root move taken as the unlikely one. Call it
        // before planting records, which would influence its result.
        const Result r = runRequest(*board, depthLimited(4), 1);
        return r.rootMoves.back().pv[0];
    }

    std::filesystem::path  path;
    YXDBStorage           *storage = nullptr;
    std::unique_ptr<Board> board;
    bool                   savedReadonly;
};

}  // namespace

TEST_F(SearchDatabaseTest, WinningChildRecordIsPlayed)
{
    const Pos m = otherMove();
    // 'w': the player who made the last move, the side to move here, wins.
    put(*childOf(m), 'W', -100);
    for (size_t threads : {size_t(1), size_t(4)}) {
        const Result r = runRequest(*board, depthLimited(6), threads);
        EXPECT_EQ(r.bestMove, m) << threads;
        EXPECT_EQ(r.rootMoves[0].pv[0], m);
        // The label decides the value here, not the -100 stored with it.
        EXPECT_EQ(r.value(), VAL_MATE_RANGE);
        EXPECT_GT(r.nodes, 0u);
    }
}

TEST_F(SearchDatabaseTest, PlayLabelIsPlayedWithoutSearchUnlessBlocked)
{
    const Pos m = otherMove();
    put(*childOf(m), '!', 50);
    Result r = runRequest(*board, depthLimited(6), 1);
    EXPECT_EQ(r.bestMove, m);
    // No nodes at all: the label answers the request. A 'W' record in the test above still leaves
    // a search to run.
    EXPECT_EQ(r.nodes, 0u);

    SearchOptions opts = depthLimited(6);
    opts.blockMoves    = {m};
    r                  = runRequest(*board, opts, 1);
    EXPECT_NE(r.bestMove, m);
    EXPECT_GT(r.nodes, 0u);
}

TEST_F(SearchDatabaseTest, RequestAnsweredFromTheDatabaseKeepsNoStaleRecord)
{
    const Pos m = otherMove();
    auto child = childOf(m);
    put(*child, '!', 50);
    Result r = runRequest(*board, depthLimited(6), 1);
    // Both checks are needed first: they prove that the record was really read, and so could have
    // been cached.
    ASSERT_EQ(r.bestMove, m);
    ASSERT_EQ(r.nodes, 0u);

    // The record goes; the next request must see the storage, not thread 0's cache.
    storage->del(keyOf(*child));
    r = runRequest(*board, depthLimited(6), 1);
    EXPECT_GT(r.nodes, 0u);
}

TEST_F(SearchDatabaseTest, RootResultIsWrittenBackUnderTheWriteRules)
{
    struct Case
    {
        bool                      readonly;
        bool                      blocked;
        SearchOptions::BalanceMode balance;
        bool                      written;
    };
    const Case cases[] = {
        {false, false, SearchOptions::BALANCE_NONE, true},
        {true, false, SearchOptions::BALANCE_NONE, false},
        {false, true, SearchOptions::BALANCE_NONE, false},
        {false, false, SearchOptions::BALANCE_ONE, false},
    };
    for (const Case &c : cases) {
        // Each row starts without a root record; otherwise one written by an earlier row would
        // pass for a write of this one.
        storage->del(keyOf(*board));
        Config::DatabaseReadonlyMode = c.readonly;
        SearchOptions opts           = depthLimited(6);
        opts.balanceMode             = c.balance;
        if (c.blocked)
            opts.blockMoves = {cellAt("a1")};
        const Result r = runRequest(*board, opts, 1);

        DBRecord rec;
        ASSERT_EQ(get(*board, rec), c.written) << c.readonly << c.blocked << c.balance;
        if (c.written) {
            EXPECT_EQ(rec.label, char(LABEL_NONE));
            EXPECT_EQ(rec.bound(), BOUND_EXACT);
            EXPECT_EQ(rec.value, r.value());
            // The stored depth may be lower than the limit, but never above the 6 that was asked
            // for.
            EXPECT_GE(rec.depth(), 1);
            EXPECT_LE(rec.depth(), 6);
        }
    }
}

TEST_F(SearchDatabaseTest, ExistingRootRecordIsReplacedOnlyWhenTheOverwriteRuleAllows)
{
    // A user mark survives the rewrite; a much deeper record is not replaced at all.
    put(*board, 'a', 77, 100);
    // A search to depth 6 must not displace an exact record of depth 100.
    runRequest(*board, depthLimited(6), 1);
    DBRecord rec;
    ASSERT_TRUE(get(*board, rec));
    EXPECT_EQ(rec.value, 77);
    EXPECT_EQ(rec.depth(), 100);

    // A depth 1 upper bound is weak enough to be replaced: value and depth become those of the
    // search, while the label is kept.
    put(*board, 'a', 77, 1, BOUND_UPPER);
    const Result r = runRequest(*board, depthLimited(6), 1);
    ASSERT_TRUE(get(*board, rec));
    EXPECT_EQ(rec.label, 'a');
    EXPECT_EQ(rec.value, r.value());
    EXPECT_GT(rec.depth(), 1);
}

TEST_F(SearchDatabaseTest, SkipLabelOnTheRootDoesNotHangTheRequest)
{
    put(*board, 'x', 0);
    // Started by hand instead of through runRequest, whose wait would block forever if the search
    // never ended. The loop gives up after 30 seconds.
    globalThreadPool.setNumThreads(1);
    globalThreadPool.clear(true);
    globalThreadPool.startThinking(*board, depthLimited(6), false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (globalThreadPool.main()->isSearching() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must be read before the stop flag is raised, since the stop would also end a search that
    // hangs. The wait after it leaves the pool idle before the assertion can leave the test.
    const bool finished = !globalThreadPool.main()->isSearching();
    globalThreadPool.stopThinking = true;
    globalThreadPool.waitForIdle(true);
    ASSERT_TRUE(finished);

    MainSearchThread &th = *globalThreadPool.main();
    EXPECT_NE(th.bestMove, Pos::NONE);
    EXPECT_EQ(static_cast<AB::ABSearchData &>(*th.searchData).completedDepth, 6);
    EXPECT_NE(th.rootMoves[0].value, VAL_NONE);  // searched, not passed over
    // The mark stays for the user.
    DBRecord rec;
    ASSERT_TRUE(get(*board, rec));
    EXPECT_EQ(rec.label, 'x');
}

TEST_F(SearchDatabaseTest, SkippedChildIsNeverPlayed)
{
    // The search's own favourite is the move that gets the skip label, so avoiding it has to be
    // the label's doing.
    const Pos first = runRequest(*board, depthLimited(6), 1).bestMove;
    put(*childOf(first), 'x', 0);
    for (size_t threads : {size_t(1), size_t(4)}) {
        const Result r = runRequest(*board, depthLimited(6), threads);
        EXPECT_NE(r.bestMove, first) << threads;
        for (const RootMove &rm : r.rootMoves) {
            // The move may be absent from the list or still be in it; if it is there, it must have
            // no value.
            if (rm.pv[0] == first) {
                EXPECT_EQ(rm.value, VAL_NONE);
            }
        }
    }
}

TEST_F(SearchDatabaseTest, WritableDatabaseDisablesTheVote)
{
    // Gives both threads real root moves to compare; the depth hardly matters, because the second
    // thread's value is overwritten next.
    runRequest(*board, depthLimited(2), 2);
    SearchThread &other = *globalThreadPool.threads[1];
    other.rootMoves[0].value = 29990;  // a mate would win any vote
    EXPECT_EQ(AB::pickBestThread(globalThreadPool), globalThreadPool.threads[0].get());

    // With the same values, read-only mode lets the vote decide, and the second thread's mate in
    // 30000 - 29990 = 10 plies wins.
    Config::DatabaseReadonlyMode = true;
    EXPECT_EQ(AB::pickBestThread(globalThreadPool), &other);
}
