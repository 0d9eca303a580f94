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
    bool                        isTimeUp() override { return timeControl.isTimeUp(); }

    TimeControl     timeControl;
    ProgressPrinter printer;
    float           previousTimeReduction = 1.0f;
    int32_t         previousBestValue     = VAL_NONE;
    float           reductions[REDUCTION_TABLE_SIZE] = {};
};

}  // namespace Search::AB
