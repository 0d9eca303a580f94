/*
 * Passes calls on to the global thread pool and the global hash table, so callers need not include
 * their headers. The functions hold no state of their own; isPondering and thinkResult also cope
 * with a pool that has no threads.
 */
#include "command/search_link.h"

#include "core/evaluator.h"
#include "database/dbstorage.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

namespace Command::SearchLink {

void clearHashTable()
{
    Search::globalHashTable.clear();
}

void resizeHashTable(uint64_t sizeKB, bool inBackground)
{
    using Making = Search::HashTable::PageMaking;
    Search::globalHashTable.resize(sizeKB, inBackground ? Making::InBackground : Making::Wait);
}

void raiseStopFlag()
{
    Search::globalThreadPool.stopThinking = true;
}

void waitForIdle()
{
    Search::globalThreadPool.waitForIdle(true);
}

void endSearchThreads()
{
    // A pool of size 0 makes isPondering return false and thinkResult return its defaults.
    Search::globalThreadPool.setNumThreads(0);
}

size_t numThreads()
{
    return Search::globalThreadPool.size();
}

void setNumThreads(size_t n)
{
    Search::globalThreadPool.setNumThreads(n);
}

void clearPool(bool clearAll)
{
    Search::globalThreadPool.clear(clearAll);
}

void setDatabaseStorage(std::unique_ptr<Database::DBStorage> storage)
{
    Search::globalThreadPool.setDatabaseStorage(std::move(storage));
}

void prepareEvaluators(int boardSize, Rule rule)
{
    Search::globalThreadPool.setupEvaluators(boardSize, rule);
}

void startThinking(const Board &board, const Search::SearchOptions &options, bool pondering)
{
    Search::globalThreadPool.startThinking(board, options, pondering);
}

bool isPondering()
{
    // The size test comes first because main() is dereferenced right after it.
    return Search::globalThreadPool.size() > 0 && Search::globalThreadPool.main()->inPonder;
}

// Copies the result out without waiting, so a caller who wants the final answer calls waitForIdle
// first.
ThinkResult thinkResult()
{
    auto &pool = Search::globalThreadPool;
    if (pool.size() == 0)
        return {};
    const Search::MainSearchThread &th = *pool.main();
    ThinkResult                     result;
    result.action            = th.resultAction;
    result.bestMove          = th.bestMove;
    result.ponderAfterSearch = th.ponderAfterSearch;
    // front() needs an element; without root moves pv stays empty.
    if (!th.rootMoves.empty())
        result.pv = th.rootMoves.front().pv;
    return result;
}

}  // namespace Command::SearchLink
