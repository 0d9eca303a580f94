#include "search/ab/searchdata.h"

#include <algorithm>
#include <cstring>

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
    std::fill(&counterMoves[0][0], &counterMoves[0][0] + 2 * COUNTER_MOVE_CELLS, CounterMove {});
}

}  // namespace Search::AB
