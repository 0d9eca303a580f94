#pragma once
// Per-thread data of the alpha-beta searcher.

#include "core/types.h"
#include "search/history.h"
#include "search/searcher.h"
#include "search/searchoptions.h"

#include <atomic>
#include <cstdint>

namespace Search::AB {

constexpr int REDUCTION_TABLE_SIZE = 485;

// The fields of the request that the nodes read, under the names of Search::SearchOptions.
struct NodeOptions
{
    int32_t                    maxMoves    = 2147483647;
    int32_t                    drawResult  = 0;
    uint16_t                   multiPV     = 1;
    SearchOptions::BalanceMode balanceMode = SearchOptions::BALANCE_NONE;
};

// Made zero-filled (numPv 0 included); clear() sets the start of a request.
class ABSearchData : public SearchData
{
public:
    void clear() override;
    // Copies what every node reads of the request and of the searcher, so that no node
    // reaches into thread 0's options or the shared searcher.
    void takeRequest(const SearchOptions &opts, const float *searcherReductions);

    NodeOptions          options;
    float                reductions[REDUCTION_TABLE_SIZE] = {};

    uint32_t             numPv           = 0;
    uint32_t             pvIdx           = 0;
    int32_t              rootDepth       = 0;
    int32_t              rootDelta       = 0;  // left by clear(): rewritten at every root search
    bool                 singularRoot    = false;
    std::atomic<int32_t> completedDepth  = 0;
    std::atomic<int32_t> bestMoveChanges = 0;
    // [colour][raw Pos][kind]
    int16_t mainHistory[2][GRID_CELL_COUNT][HISTORY_KIND_NB] = {};
    // [colour of the previous mover][x + 22 y of the previous move]
    CounterMove counterMoves[2][COUNTER_MOVE_CELLS] = {};
};

}  // namespace Search::AB
