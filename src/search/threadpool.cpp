/*
 * Holds the search threads and gets them ready to search a position. startThinking is the centre:
 * it waits out the previous search, clears the threads, sets up evaluators, lists the root moves
 * on thread 0, copies board and list to the other threads and wakes thread 0. The setters exchange
 * one shared part and drop what the threads built from it, to be built again later. Per-thread
 * state is changed without a lock, so these functions first wait until the threads are idle.
 */
#include "search/threadpool.h"

#include "core/board.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/dbstorage.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/opening.h"
#include "util/output.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace Search {

ThreadPool::ThreadPool(std::unique_ptr<Searcher> searcher)
{
    // The table must not free memory that a search still reads.
    HashTable::waitForIdleHook = [] { globalThreadPool.waitForIdle(true); };
    // Captures nothing and names the global pool, so the count is the one at the time of the call.
    HashTable::numThreadsHook  = [] { return globalThreadPool.size(); };
    // No threads exist yet, so this passes a count of zero on to setNumThreads and the pool starts
    // empty.
    setSearcher(std::move(searcher));
}

// Threads go first: their database clients write back into the storage that is still here.
ThreadPool::~ThreadPool()
{
    setNumThreads(0);
    dbStorage.reset();
    searcher.reset();
}

uint64_t ThreadPool::nodesSearched() const
{
    // Counters of running threads move on during the loop, so the sum is exact only while the
    // threads are idle.
    uint64_t nodes = 0;
    for (const auto &th : threads)
        nodes += th->numNodes.load(std::memory_order_relaxed);
    return nodes;
}

void ThreadPool::setNumThreads(size_t n)
{
    for (auto &th : threads)
        th->waitUntilSearchDone();
    // All old threads go, even when the count merely grows. Their boards, evaluators and database
    // clients go with them, and startThinking sets up new ones.
    while (!threads.empty())
        threads.pop_back();
    if (n == 0)
        return;
    n = std::min(n, MaxThreads);

    // Nine threads or more are spread over the NUMA nodes; fewer are left to the scheduler.
    const bool bindGroup = n > 8;
    // The system may refuse threads: search with those that could be made.
    try {
        // Thread 0 must be the MainSearchThread, because main() casts the front element to that
        // type.
        threads.push_back(std::make_unique<MainSearchThread>(*this, bindGroup));
        for (size_t i = 1; i < n; i++)
            threads.push_back(std::make_unique<SearchThread>(*this, int(i), bindGroup));
    } catch (const std::system_error &e) {
        ERRORL("Failed to create " << n << " search threads (" << e.what() << "), using "
                                   << threads.size() << ".");
    }

    if (searcher)
        for (auto &th : threads)
            th->searchData = searcher->createSearchData();
}

void ThreadPool::setSearcher(std::unique_ptr<Searcher> newSearcher)
{
    waitForIdle();
    searcher = std::move(newSearcher);
    // Making the threads anew gives each one search data from the new searcher.
    setNumThreads(threads.size());
}

void ThreadPool::setDatabaseStorage(std::unique_ptr<Database::DBStorage> storage)
{
    waitForIdle();
    // Clients are built on the old storage, so they go before it does. After the swap the
    // parameter owns the old storage and frees it.
    for (auto &th : threads)
        th->dbClient.reset();
    std::swap(dbStorage, storage);
}

void ThreadPool::setEvaluatorMaker(EvaluatorMaker maker)
{
    evaluatorMaker = std::move(maker);
    waitForIdle();
    for (auto &th : threads) {
        // A board is built with a raw pointer to its thread's evaluator, so it goes first, here
        // and in setupEvaluators.
        th->board.reset();
        th->evaluator.reset();
    }
}

void ThreadPool::setupEvaluators(const Board &board, Rule rule)
{
    setupEvaluators(board.size(), rule);
}

void ThreadPool::setupEvaluators(int size, Rule rule)
{
    waitForIdle();
    for (auto &th : threads)
        th->board.reset();

    auto dropAll = [this] {
        for (auto &th : threads)
            th->evaluator.reset();
    };
    if (!evaluatorMaker || threads.empty()) {
        dropAll();
        return;
    }

    auto builtFor = [&](const SearchThread &th) {
        return th.evaluator && th.evaluator->boardSize == size && th.evaluator->rule == rule;
    };
    // Evaluators of another size or rule go only once their successors are built: a weight
    // file that both use then stays in the weight cache instead of being read again.
    std::vector<std::unique_ptr<Evaluation::Evaluator>> replaced;
    if (threads.front()->evaluator && !builtFor(*threads.front()))
        for (auto &th : threads)
            replaced.push_back(std::move(th->evaluator));

    for (auto &th : threads) {
        if (builtFor(*th))
            continue;
        th->evaluator = evaluatorMaker(size, rule);
        if (!th->evaluator) {
            // One null from the maker empties every thread, so the pool is not left with
            // evaluators in some threads only.
            dropAll();
            return;
        }
    }
}

void ThreadPool::startThinking(const Board &board, const SearchOptions &options, bool inPonder)
{
    for (auto &th : threads)
        th->waitUntilSearchDone();
    for (auto &th : threads)
        th->clear();
    globalHashTable.adoptMadeTable();

    MainSearchThread &th0 = *main();
    th0.inPonder          = inPonder;
    th0.searchOptions     = options;
    stopThinking          = false;

    // A client that is still in place is kept; new threads and a changed storage leave gaps, which
    // are filled here.
    if (dbStorage)
        for (auto &th : threads)
            if (!th->dbClient)
                th->dbClient = std::make_unique<Database::DBClient>(
                    *dbStorage, Database::MASK_LABEL | Database::MASK_VALUE | Database::MASK_DEPTH_BOUND, Config::DatabaseCacheSize,
                    Config::DatabaseRecordCacheSize);

    setupEvaluators(board, options.rule);
    th0.board = std::make_unique<Board>(board, &th0, th0.evaluator.get());
    expandCandidatesNearEdges(*th0.board);
    buildRootMoves(th0);

    // The copies start from thread 0's board, not the caller's, so this has to follow
    // expandCandidatesNearEdges and buildRootMoves.
    for (size_t i = 1; i < threads.size(); i++) {
        SearchThread &th = *threads[i];
        th.board         = std::make_unique<Board>(*th0.board, &th, th.evaluator.get());
        th.rootMoves     = th0.rootMoves;
        if (options.balanceMode == SearchOptions::BALANCE_TWO)
            th.balance2Moves = th0.balance2Moves;
    }

    // Wakes thread 0 alone and returns without waiting for the result. Everything the other
    // threads need must be in place by now.
    th0.beginSearch();
}

// Appends to rootMoves and balance2Moves without emptying them, so both must be empty on entry.
void ThreadPool::buildRootMoves(MainSearchThread &th)
{
    const SearchOptions &options = th.searchOptions;
    Board               &board   = *th.board;
    const Rule           rule    = options.rule;
    auto isBlocked = [&](Pos m) {
        return std::find(options.blockMoves.begin(), options.blockMoves.end(), m)
               != options.blockMoves.end();
    };

    if (options.balanceMode == SearchOptions::BALANCE_TWO) {
        std::vector<Pos> area;
        MoveSelector     firstMoves(rule, board);
        for (Pos m; (m = firstMoves.nextMove()) != Pos::NONE;) {
            if (isBlocked(m))
                continue;
            area.clear();
            // The candidate cells are noted before m is played, so a reply that becomes a
            // candidate only through m is left out.
            const CandidateRect rect = board.currentState().candArea;
            for (int y = rect.y0; y <= rect.y1; y++)
                for (int x = rect.x0; x <= rect.x1; x++)
                    if (board.isCandidate(Pos(x, y)))
                        area.push_back(Pos(x, y));

            board.makeMove(rule, m);
            MoveSelector replies(rule, board);
            for (Pos r; (r = replies.nextMove()) != Pos::NONE;) {
                if (std::find(area.begin(), area.end(), r) == area.end())
                    continue;
                // The size before the append is the index of the new pair: the third pair stored
                // gets index 2.
                th.balance2Moves[balanceTwoKey(m, r)] = th.rootMoves.size();
                th.rootMoves.emplace_back(m, r);
            }
            board.undoMove(rule);
        }
        // Leaves before the symmetry filter, which would shift the indices kept in balance2Moves.
        return;
    }

    MoveSelector rootList(rule, board);
    for (Pos m; (m = rootList.nextMove()) != Pos::NONE;)
        if (!isBlocked(m))
            th.rootMoves.emplace_back(m);

    if (!Config::FilterSymmetryRootMoves)
        return;
    std::vector<Pos> moves;
    for (const RootMove &rm : th.rootMoves)
        moves.push_back(rm.pv.front());
    removeSymmetricMoves(board, moves);
    // Equal sizes mean that no move was dropped, which saves the search through the list for each
    // root move.
    if (moves.size() < th.rootMoves.size())
        std::erase_if(th.rootMoves, [&](const RootMove &rm) {
            return std::find(moves.begin(), moves.end(), rm.pv.front()) == moves.end();
        });
}

// With includeMainThread false, thread 0 can wait for the others without waiting for itself.
void ThreadPool::waitForIdle(bool includeMainThread)
{
    for (size_t i = includeMainThread ? 0 : 1; i < threads.size(); i++)
        threads[i]->waitUntilSearchDone();
}

void ThreadPool::clear(bool clearAll)
{
    waitForIdle();
    if (searcher)
        searcher->clear(*this, clearAll);
    for (auto &th : threads)
        th->clear();
    stopThinking = false;
}

}  // namespace Search
