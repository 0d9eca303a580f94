#pragma once
// The limits and modes of one search request.

#include "core/types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Search {

struct SearchOptions
{
    enum OpeningRule : uint8_t { NONE = 0, SWAP1 = 1, SWAP2 = 2 };

    enum BalanceMode : int32_t {
        BALANCE_NONE = 0,  // play the best move
        BALANCE_ONE  = 1,  // play the move whose value is nearest balanceBias
        BALANCE_TWO  = 2,  // play a move and the opponent's reply; root moves are pairs
    };

    Rule        rule               = FREESTYLE;
    OpeningRule openingRule        = NONE;
    bool        swapable           = false;
    bool        disableOpeningMove = false;
    bool        pondering          = false;
    bool        timeLimit          = false;
    uint8_t     showDetail         = 0;  // bit 0: REALTIME lines, bit 1: INFO lines
    int64_t     turnTime           = 0;  // milliseconds
    int64_t     matchTime          = 0;  // milliseconds
    int64_t     timeLeft           = 0;  // milliseconds
    uint64_t    maxNodes           = 0;  // over all threads, 0 for no limit
    int64_t     maxMemory          = 0;  // KB
    int32_t     maxDepth           = 99;
    int32_t     startDepth         = 2;
    uint16_t    multiPV            = 1;
    uint16_t    strength           = 100;  // per cent
    BalanceMode balanceMode        = BALANCE_NONE;
    int32_t     balanceBias        = 0;  // from the root side to move's view
    int32_t     maxMoves           = 2147483647;
    int32_t     drawResult         = 0;  // 0 draw, 1 Black wins, 2 White wins
    std::vector<Pos> blockMoves;
    // now() when the request arrived; the turn's clock runs from there. Unset: from the start
    // of the search.
    std::optional<int64_t> requestTime;
};

}  // namespace Search
