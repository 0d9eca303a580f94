#pragma once
// What the front-end does with the result of a finished search.

#include <cstdint>

namespace Search {

enum ResultAction : int32_t {
    PLAY_MOVE      = 0,
    PLAY_TWO_MOVES = 1,  // the move and its reply, after a balance-two search
    SWAP           = 2,
    BALANCE_TWO_CONTINUE = 3,  // understood by the protocol; the search never produces it
};

}  // namespace Search
