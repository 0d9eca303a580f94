#pragma once
// The move-ordering memories of a search thread that the move picker reads: history scores per
// side, cell and kind, and the counter move of each previous move.

#include "core/types.h"

#include <cstdint>

namespace Search {

// Best reply found to a move, with the replying side's Pattern4 at the reply's cell.
struct CounterMove
{
    Pos      move  = Pos::NONE;
    Pattern4 p4    = P4_NONE;
    uint8_t  spare = 0;
};
static_assert(sizeof(CounterMove) == 4);

// History kind: threat moves (own Pattern4 of P4_THREE or higher) and the others.
enum HistoryKind : int { THREAT_HISTORY = 0, QUIET_HISTORY = 1, HISTORY_KIND_NB = 2 };

constexpr int COUNTER_MOVE_CELLS = MAX_BOARD_SIZE * MAX_BOARD_SIZE;

// [colour][raw Pos][kind]
using MainHistory = int16_t[2][GRID_CELL_COUNT][HISTORY_KIND_NB];
// [colour of the previous mover][x + 22 y of the previous move]
using CounterMoveTable = CounterMove[2][COUNTER_MOVE_CELLS];

}  // namespace Search
