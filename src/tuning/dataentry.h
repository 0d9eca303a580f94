#pragma once
// The records that the training tools pass between datasets, writers and the tuner.

#include "core/types.h"

#include <cstdint>
#include <vector>

namespace Tuning {

// One training position: the board after all of moves.
struct DataEntry
{
    std::vector<Pos> moves;         // stones from the empty board, Black first, no passes
    uint8_t          boardSize = 0;
    uint8_t          rule      = 0;  // a Rule
    uint8_t          result    = 0;  // for the side to move: 0 loss, 1 draw, 2 win
    Pos              bestMove {};    // Pos(boardSize, boardSize) when there is none
    // Target distribution indexed y * boardSize + x; empty when the entry has none, otherwise
    // exactly boardSize² values.
    std::vector<float> policy;
};

// One finished game.
struct GameEntry
{
    std::vector<Pos> moves;             // every move, Black first
    int32_t          openingMoves = 0;  // leading moves that yield no entries; negative counts as 0
    uint8_t          boardSize    = 0;
    uint8_t          rule         = 0;  // a Rule
    uint8_t          result       = 0;  // from Black's view: 0 Black lost, 1 draw, 2 Black won
};

}  // namespace Tuning
