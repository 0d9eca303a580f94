#pragma once
// Runs the node searches of thread 0 of the global pool on the test's own thread, on a board
// copy bound to that thread, with a fresh table and fresh history for every harness.

#include "config/internal_config.h"
#include "config/loader.h"
#include "core/board.h"
#include "database/dbclient.h"
#include "eval/staticeval.h"
#include "position.h"
#include "search/ab/search.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace testsearch {

using namespace Search;
using namespace Search::AB;

// The built-in configuration's classic tables: the search is degenerate on all-zero tables.
// Loaded by every test that needs them, since each test starts from the initial settings.
inline void loadBuiltinConfig()
{
    std::istringstream text {std::string(Config::InternalConfig)};
    ASSERT_TRUE(Config::loadConfig(text, false));
}

class SearchHarness
{
public:
    SearchHarness(Rule rule, const std::string &stones, Color toMove, int size = 15)
        : rule(rule)
    {
        loadBuiltinConfig();
        ThreadPool &pool = globalThreadPool;
        if (pool.size() != 1)
            pool.setNumThreads(1);
        pool.clear(true);  // table, history and the reduction factors
        thread                = pool.main();
        thread->searchOptions = SearchOptions {};
        thread->searchOptions.rule = rule;
        thread->dbClient.reset();

        source        = testpos::makeBoard(rule, stones, toMove, size);
        thread->board = std::make_unique<Board>(*source, thread);
        data().rootDepth = 0;
        data().rootDelta = 2 * VAL_INF;
        stack = std::make_unique<SearchStack>(256, Evaluation::staticEvaluate(board(), rule));
    }
    ~SearchHarness()
    {
        globalThreadPool.stopThinking = false;
        thread->dbClient.reset();
        thread->board.reset();
    }

    Board            &board() { return *thread->board; }
    ABSearchData     &data() { return static_cast<ABSearchData &>(*thread->searchData); }
    SearchOptions    &options() { return thread->searchOptions; }
    StackEntry       *entry(int ply) { return stack->entry(ply); }
    uint64_t          nodes() const { return thread->numNodes.load(); }

    // Full-window PV search from ply `ply` (the root entry by default), as the root would call it.
    int pv(float depth, int alpha = -VAL_INF, int beta = VAL_INF, int ply = 0)
    {
        takeRequest();
        data().rootDepth = int(depth);
        entry(ply)->pv[0] = Pos::NONE;
        entry(ply)->dbValueDepth = -32768;
        switch (rule) {
        case FREESTYLE: return search<FREESTYLE, PV>(board(), entry(ply), alpha, beta, depth);
        case STANDARD: return search<STANDARD, PV>(board(), entry(ply), alpha, beta, depth);
        default: return search<RENJU, PV>(board(), entry(ply), alpha, beta, depth);
        }
    }

    int nonPV(float depth, int alpha, int ply = 0, bool cutNode = false)
    {
        takeRequest();
        data().rootDepth = int(depth);
        const int beta   = alpha + 1;
        switch (rule) {
        case FREESTYLE:
            return search<FREESTYLE, NonPV>(board(), entry(ply), alpha, beta, depth, cutNode);
        case STANDARD:
            return search<STANDARD, NonPV>(board(), entry(ply), alpha, beta, depth, cutNode);
        default: return search<RENJU, NonPV>(board(), entry(ply), alpha, beta, depth, cutNode);
        }
    }

    int vcf(NodeType nt, int alpha, int beta, int ply = 0, float depth = 0.0f)
    {
        return fourOnly<false>(nt, alpha, beta, ply, depth);
    }
    int vcfDefence(NodeType nt, int alpha, int beta, int ply = 0, float depth = 0.0f)
    {
        return fourOnly<true>(nt, alpha, beta, ply, depth);
    }

    int staticValue(int alpha, int beta)
    {
        switch (rule) {
        case FREESTYLE: return Evaluation::staticEvaluate<FREESTYLE>(board(), alpha, beta);
        case STANDARD: return Evaluation::staticEvaluate<STANDARD>(board(), alpha, beta);
        default: return Evaluation::staticEvaluate<RENJU>(board(), alpha, beta);
        }
    }

    // A whole request through the pool on one thread, to a fixed depth: iterative deepening
    // and the root search over the node searches.
    struct Result
    {
        int              value;
        std::vector<Pos> pv;
        uint64_t         nodes;
    };
    Result think(int maxDepth)
    {
        ThreadPool   &pool = globalThreadPool;
        SearchOptions opts;
        opts.rule               = rule;
        opts.maxDepth           = maxDepth;
        opts.disableOpeningMove = true;
        const auto savedMode    = Config::MessageMode;
        Config::MessageMode     = Config::MsgMode::NONE;
        pool.startThinking(*source, opts, false);
        pool.waitForIdle();
        Config::MessageMode = savedMode;
        const RootMove &best = pool.main()->rootMoves.at(0);
        return {best.value, best.pv, pool.nodesSearched()};
    }

    std::vector<Pos> pvLine(int ply = 0)
    {
        std::vector<Pos> line;
        for (const Pos *p = entry(ply)->pv; *p != Pos::NONE; p++)
            line.push_back(*p);
        return line;
    }

    const Rule        rule;
    MainSearchThread *thread;

private:
    // The thread's own copy of the options, as a search of the pool would take it.
    void takeRequest()
    {
        const auto &searcher = static_cast<ABSearcher &>(*globalThreadPool.currentSearcher());
        data().takeRequest(options(), searcher.reductions);
    }

    template <bool Defend>
    int fourOnly(NodeType nt, int alpha, int beta, int ply, float depth)
    {
        takeRequest();
        entry(ply)->pv[0] = Pos::NONE;
        switch (rule) {
        case FREESTYLE: return fourOnlyOf<FREESTYLE, Defend>(nt, alpha, beta, ply, depth);
        case STANDARD: return fourOnlyOf<STANDARD, Defend>(nt, alpha, beta, ply, depth);
        default: return fourOnlyOf<RENJU, Defend>(nt, alpha, beta, ply, depth);
        }
    }
    template <Rule R, bool Defend>
    int fourOnlyOf(NodeType nt, int alpha, int beta, int ply, float depth)
    {
        Board      &b  = board();
        StackEntry *ss = entry(ply);
        if constexpr (Defend)
            return nt == Root ? vcfDefend<R, Root>(b, ss, alpha, beta, depth)
                   : nt == PV ? vcfDefend<R, PV>(b, ss, alpha, beta, depth)
                              : vcfDefend<R, NonPV>(b, ss, alpha, beta, depth);
        else
            return nt == Root ? vcfSearch<R, Root>(b, ss, alpha, beta, depth)
                   : nt == PV ? vcfSearch<R, PV>(b, ss, alpha, beta, depth)
                              : vcfSearch<R, NonPV>(b, ss, alpha, beta, depth);
    }

    std::unique_ptr<Board>       source;  // the position; the thread searches a bound copy
    std::unique_ptr<SearchStack> stack;
};

}  // namespace testsearch
