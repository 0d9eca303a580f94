/*
 * Keeps one OS thread per search thread parked in an idle loop between searches. The flag
 * searching, changed under the mutex and signalled through one condition variable, carries both
 * messages: beginSearch sets it to wake the loop, and the loop clears it to report that it is
 * idle. Thread 0 runs the whole request and checks its limits, while the others run only the
 * searcher's search.
 */
#include "search/searchthread.h"

#include "core/board.h"
#include "core/evaluator.h"
#include "database/dbclient.h"
#include "search/threadpool.h"
#include "util/numa.h"

#include <algorithm>

namespace Search {

// Starts no OS thread, so that a derived class can do so from its own constructor body, when its
// members exist.
SearchThread::SearchThread(ThreadPool &pool, int id, NoStart)
    : id(id)
    , searching(false)
    , exit(false)
    , pool(&pool)
    , numNodes(0)
    , selDepth(0)
{}

SearchThread::SearchThread(ThreadPool &pool, int id, bool bindGroup)
    : SearchThread(pool, id, NoStart {})
{
    start(bindGroup);
}

void SearchThread::start(bool bindGroup)
{
    searching = true;  // cleared by the idle loop once it runs
    osThread  = std::thread(&SearchThread::threadLoop, this, bindGroup);
    waitUntilSearchDone();
}

SearchThread::~SearchThread()
{
    stopThread();
}

void SearchThread::stopThread()
{
    // The loop waits on searching alone, so exit needs that flag set too. After a join the thread
    // is no longer joinable, which makes the base destructor's second call harmless.
    if (osThread.joinable()) {
        {
            std::lock_guard lock(mutex);
            exit      = true;
            searching = true;
        }
        cv.notify_one();
        osThread.join();
    }
}

void SearchThread::threadLoop(bool bindGroup)
{
    if (bindGroup)
        bindThreadToGroup(size_t(id));

    for (;;) {
        std::unique_lock lock(mutex);
        searching = false;
        cv.notify_all();
        cv.wait(lock, [this] { return searching.load(std::memory_order_relaxed); });
        if (exit)
            return;
        lock.unlock();
        search();
    }
}

void SearchThread::waitUntilSearchDone()
{
    // The acquire load makes the finished search's writes visible even when the mutex is not
    // taken.
    if (!searching.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return !searching.load(std::memory_order_relaxed); });
}

// Call this only while the thread is idle, because the loop clears searching when a search ends.
void SearchThread::beginSearch()
{
    {
        std::lock_guard lock(mutex);
        searching = true;
    }
    cv.notify_one();
}

void SearchThread::clear()
{
    if (searchData)
        searchData->clear();
    rootMoves.clear();
    balance2Moves.clear();
    numNodes = 0;
    selDepth = 0;
}

void SearchThread::search()
{
    pool->currentSearcher()->search(*this);
}

MainSearchThread::MainSearchThread(ThreadPool &pool, bool bindGroup)
    : SearchThread(pool, 0, NoStart {})
{
    start(bindGroup);
}

// The OS thread must be gone before this class's members are.
MainSearchThread::~MainSearchThread()
{
    stopThread();
}

void MainSearchThread::clear()
{
    SearchThread::clear();
    resultAction      = PLAY_MOVE;
    bestMove          = Pos::NONE;
    previousBestMove  = Pos::NONE;
    // Zero makes the next checkStopConditions call do a full check and set a new interval.
    callsCnt          = 0;
    ponderAfterSearch = false;
    inPonder          = false;
}

void MainSearchThread::search()
{
    pool->currentSearcher()->runMainSearch(*this);
}

void MainSearchThread::startOtherThreads()
{
    for (size_t i = 1; i < pool->size(); i++)
        pool->at(i)->beginSearch();
}

bool MainSearchThread::checkStopConditions()
{
    if (callsCnt-- > 0 && !clockCheckDue.load(std::memory_order_relaxed))
        return false;
    const uint64_t maxNodes = searchOptions.maxNodes;
    // A limit of 100000 nodes gives 97, so 97 calls return early before the next full check; below
    // 1024 nodes every call checks.
    callsCnt = maxNodes ? int32_t(std::min<uint64_t>(maxNodes / 1024, 1024)) : 1024;

    if (inPonder)
        return false;
    if ((maxNodes && pool->nodesSearched() >= maxNodes)
        || (searchOptions.timeLimit && pool->currentSearcher()->isTimeUp())) {
        if (searchOptions.pondering && !inPonder)
            ponderAfterSearch = true;
        pool->stopThinking = true;
    }
    return pool->stopThinking.load(std::memory_order_relaxed);
}

void MainSearchThread::allowPonderAfterSearch()
{
    if (searchOptions.pondering && !inPonder)
        ponderAfterSearch = true;
}

}  // namespace Search
