#pragma once
// The alpha-beta searcher: iterative deepening with time control over the root search.

#include "search/ab/printer.h"
#include "search/ab/searchdata.h"
#include "search/ab/timecontrol.h"
#include "search/searcher.h"

#include <cstdint>

namespace Search::AB {

class ABSearcher : public Searcher
{
public:
    static constexpr int REDUCTION_TABLE_SIZE = AB::REDUCTION_TABLE_SIZE;

    ABSearcher();

    std::unique_ptr<SearchData> createSearchData() override;
    void                        clear(ThreadPool &pool, bool clearAll) override;
    void                        runMainSearch(MainSearchThread &th) override;
    void                        search(SearchThread &th) override;
    // The hard limit holds only once thread 0 has completed an iteration: a reply always
    // comes from a searched depth.
    bool isTimeUp() override { return iterationCompleted && timeControl.isTimeUp(); }

    TimeControl     timeControl;
    ProgressPrinter printer;
    float           previousTimeReduction = 1.0f;
    int32_t         previousBestValue     = VAL_NONE;
    float           reductions[REDUCTION_TABLE_SIZE] = {};
    // Thread 0 has completed a depth in the current request.
    bool            iterationCompleted = false;
};

}  // namespace Search::AB
