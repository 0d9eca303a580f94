#pragma once
// Recognition of wins forced within five plies from the threat counts alone, and the value of
// a game ended by its length limit or a full board.

#include "core/types.h"

class Board;

namespace Search::AB {

// A mate value from the side to move's view, or 0 when nothing forced was recognised.
// Trial moves are value-less (no evaluator hook runs) and the board is left as it was.
// Only the Renju instance reads beta: it gives up when a win in five cannot reach it.
template <Rule R>
int fastWinCheck(Board &board, int ply, int beta);

// drawResult 0 draws, 1 wins for Black, 2 for White; the win counts as coming at the end of
// the game, which is reached at maxMoves stones or when the board is full.
int finishedGameValue(const Board &board, int maxMoves, int drawResult, int ply);

}  // namespace Search::AB
