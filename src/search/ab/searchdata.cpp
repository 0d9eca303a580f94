/*
 * Resets one search thread's counters and history tables, and copies in the request options and
 * reduction table its nodes read.
 */
#include "search/ab/searchdata.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Search::AB {

void ABSearchData::clear()
{
    numPv        = 1;
    pvIdx        = 0;
    rootDepth    = 0;
    singularRoot = false;
    completedDepth.store(0, std::memory_order_relaxed);
    bestMoveChanges.store(0, std::memory_order_relaxed);
    std::memset(mainHistory, 0, sizeof(mainHistory));
    for (auto &row : counterMoves)
        std::fill(std::begin(row), std::end(row), CounterMove {});
}

void ABSearchData::takeRequest(const SearchOptions &opts, const float *searcherReductions)
{
    options = {opts.maxMoves, opts.drawResult, opts.multiPV, opts.balanceMode};
    // Exactly REDUCTION_TABLE_SIZE floats are read, so the pointer must cover that many.
    std::copy(searcherReductions, searcherReductions + REDUCTION_TABLE_SIZE, reductions);
}

}  // namespace Search::AB
