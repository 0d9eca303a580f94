#pragma once
// The searcher that the thread pool runs, and the per-thread data it keeps.

#include <memory>

namespace Search {

class SearchThread;
class MainSearchThread;
class ThreadPool;

class SearchData
{
public:
    virtual ~SearchData() = default;
    virtual void clear()  = 0;
};

class Searcher
{
public:
    virtual ~Searcher() = default;

    // New per-thread data; the thread owns it.
    virtual std::unique_ptr<SearchData> createSearchData() = 0;
    // Forgets what earlier requests learnt; clearAll also empties the transposition table.
    virtual void clear(ThreadPool &pool, bool clearAll) = 0;
    // The whole request, run on thread 0.
    virtual void runMainSearch(MainSearchThread &th) = 0;
    // Iterative deepening of one thread; the helper threads run only this.
    virtual void search(SearchThread &th) = 0;
    // The request's hard time limit is used up.
    virtual bool isTimeUp() = 0;
};

}  // namespace Search
