#pragma once
// The process-wide pool of search threads, its searcher, evaluator maker and database storage.

#include "search/searcher.h"
#include "search/searchoptions.h"
#include "search/searchthread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Board;
namespace Evaluation {
class Evaluator;
}
namespace Database {
class DBStorage;
}

namespace Search {

using EvaluatorMaker = std::function<std::unique_ptr<Evaluation::Evaluator>(int boardSize, Rule rule)>;

class ThreadPool
{
public:
    explicit ThreadPool(std::unique_ptr<Searcher> searcher);
    ~ThreadPool();
    ThreadPool(const ThreadPool &)            = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // The most search threads a pool runs; a larger count is cut to it.
    static constexpr size_t MaxThreads = 256;

    void setNumThreads(size_t n);
    void setSearcher(std::unique_ptr<Searcher> newSearcher);
    void setDatabaseStorage(std::unique_ptr<Database::DBStorage> storage);
    void setEvaluatorMaker(EvaluatorMaker maker);
    void setupEvaluators(const Board &board, Rule rule);
    // Every thread gets an evaluator for size and rule (one already built for them stays), so
    // that a game whose size and rule are known loads its network before the first search.
    void setupEvaluators(int size, Rule rule);
    void startThinking(const Board &board, const SearchOptions &options, bool inPonder);
    void waitForIdle(bool includeMainThread = true);
    void clear(bool clearAll);

    size_t            size() const { return threads.size(); }
    SearchThread     *at(size_t i) const { return threads[i].get(); }
    MainSearchThread *main() const { return static_cast<MainSearchThread *>(threads.front().get()); }
    Searcher         *currentSearcher() const { return searcher.get(); }
    Database::DBStorage *databaseStorage() const { return dbStorage.get(); }
    bool              hasEvaluatorMaker() const { return bool(evaluatorMaker); }
    uint64_t          nodesSearched() const;

    std::vector<std::unique_ptr<SearchThread>> threads;
    std::atomic<bool>                          stopThinking {false};

private:
    void buildRootMoves(MainSearchThread &th);

    EvaluatorMaker                       evaluatorMaker;
    std::unique_ptr<Searcher>            searcher;
    std::unique_ptr<Database::DBStorage> dbStorage;
};

extern ThreadPool globalThreadPool;

}  // namespace Search
