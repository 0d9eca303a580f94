#pragma once
// Search threads: each waits idle on its own condition variable until a search is requested.

#include "core/types.h"
#include "search/resultaction.h"
#include "search/rootmove.h"
#include "search/searcher.h"
#include "search/searchoptions.h"
#include "util/deadline_timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class Board;
namespace Evaluation {
class Evaluator;
}
namespace Database {
class DBClient;
}

namespace Search {

class ThreadPool;

// Move pair of a balance-two root move: first move in the low 16 bits, reply in the high 16 bits.
inline int32_t balanceTwoKey(Pos move, Pos reply)
{
    return int32_t(uint32_t(uint16_t(int16_t(move))) | uint32_t(uint16_t(int16_t(reply))) << 16);
}

class SearchThread
{
public:
    SearchThread(ThreadPool &pool, int id, bool bindGroup);
    virtual ~SearchThread();
    SearchThread(const SearchThread &)            = delete;
    SearchThread &operator=(const SearchThread &) = delete;

    virtual void clear();
    virtual void search();

    void waitUntilSearchDone();
    void beginSearch();
    bool isSearching() const { return searching.load(std::memory_order_acquire); }

    const int32_t id;

private:
    void threadLoop(bool bindGroup);

    // Written under mutex; read without it by the quick test of waitUntilSearchDone.
    std::atomic<bool>       searching;
    bool                    exit;
    std::mutex              mutex;
    std::condition_variable cv;
    std::thread             osThread;

public:
    ThreadPool                             *pool;
    std::unique_ptr<Board>                  board;
    std::unique_ptr<Evaluation::Evaluator>  evaluator;
    std::unique_ptr<Database::DBClient>     dbClient;
    std::unique_ptr<SearchData>             searchData;
    std::vector<RootMove>                   rootMoves;
    std::unordered_map<int32_t, size_t>     balance2Moves;
    // On a line of its own: written at every node, read by thread 0 for the node limit.
    alignas(64) std::atomic<uint64_t>       numNodes;
    int32_t                                 selDepth;

    // Only this thread writes the counter, so a plain load and store stand in for the locked
    // read-modify-write.
    void countNode()
    {
        numNodes.store(numNodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

protected:
    // Derived threads start the OS thread only once their own members are built.
    struct NoStart {};
    SearchThread(ThreadPool &pool, int id, NoStart);
    void start(bool bindGroup);
    void stopThread();
};

class MainSearchThread : public SearchThread
{
public:
    MainSearchThread(ThreadPool &pool, bool bindGroup);
    ~MainSearchThread() override;

    void clear() override;
    void search() override;

    void startOtherThreads();
    // Called by the node search of thread 0 at every node. The limits are tested every so
    // many nodes, and at every node once the hard time limit's deadline has passed. True when
    // the limits were tested and the search is to stop.
    bool checkStopConditions();
    void allowPonderAfterSearch();

    SearchOptions     searchOptions;
    ResultAction      resultAction     = PLAY_MOVE;
    Pos               bestMove         = Pos::NONE;
    Pos               previousBestMove = Pos::NONE;
    // Counted down at every node of thread 0: kept off the lines that other threads read.
    alignas(64) int32_t callsCnt       = 0;
    // Raised by deadlineTimer when the request's hard time limit is reached.
    std::atomic<bool> clockCheckDue {false};
    DeadlineTimer     deadlineTimer {clockCheckDue};
    std::atomic<bool> ponderAfterSearch {false};
    std::atomic<bool> inPonder {false};
};

}  // namespace Search
