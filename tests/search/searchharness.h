#pragma once
// Runs the node searches of thread 0 of the global pool on the test's own thread, on a board
// copy bound to that thread, with a fresh table and fresh history for every harness.

#include "core/board.h"
#include "eval/staticeval.h"
#include "position.h"
#include "search/ab/search.h"
#include "search/ab/searchdata.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

#include <memory>
#include <string>

namespace testsearch {

using namespace Search;
using namespace Search::AB;

class SearchHarness
{
public:
    SearchHarness(Rule rule, const std::string &stones, Color toMove, int size = 15)
        : rule(rule)
    {
        ThreadPool &pool = globalThreadPool;
        if (pool.size() != 1)
            pool.setNumThreads(1);
        pool.clear(true);  // table, history and the reduction factors
        thread                = pool.main();
        thread->searchOptions = SearchOptions {};
        thread->searchOptions.rule = rule;
        thread->dbClient.reset();

        auto source   = testpos::makeBoard(rule, stones, toMove, size);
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

    int vcf(NodeType nt, int alpha, int beta, int ply = 0)
    {
        entry(ply)->pv[0] = Pos::NONE;
#define KORVI_VCF(R)                                                                            \
    nt == Root ? vcfSearch<R, Root>(board(), entry(ply), alpha, beta, 0.0f)                     \
    : nt == PV ? vcfSearch<R, PV>(board(), entry(ply), alpha, beta, 0.0f)                       \
               : vcfSearch<R, NonPV>(board(), entry(ply), alpha, beta, 0.0f)
        switch (rule) {
        case FREESTYLE: return KORVI_VCF(FREESTYLE);
        case STANDARD: return KORVI_VCF(STANDARD);
        default: return KORVI_VCF(RENJU);
        }
#undef KORVI_VCF
    }

    int staticValue(int alpha, int beta)
    {
        switch (rule) {
        case FREESTYLE: return Evaluation::staticEvaluate<FREESTYLE>(board(), alpha, beta);
        case STANDARD: return Evaluation::staticEvaluate<STANDARD>(board(), alpha, beta);
        default: return Evaluation::staticEvaluate<RENJU>(board(), alpha, beta);
        }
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
    std::unique_ptr<SearchStack> stack;
};

}  // namespace testsearch
