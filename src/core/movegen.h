#pragma once
// Threat-answer move generators. Each writes moves (pos only; the picker scores them) from
// `list` on and returns the end of what it wrote. A buffer of MAX_MOVES entries always suffices.

#include "core/board.h"

struct MoveEntry
{
    Pos     pos;
    int16_t score;
    int16_t rawScore;
};

constexpr int MAX_MOVES = MAX_BOARD_SIZE * MAX_BOARD_SIZE;

// The side to move's five, else its open-four move; nothing when it has neither.
MoveEntry *genWinningMove(const Board &board, MoveEntry *list);
// The opponent's five point.
MoveEntry *genBlockFiveMove(const Board &board, MoveEntry *list);
// Candidates where the side to move makes a four or five.
MoveEntry *genFourMoves(const Board &board, MoveEntry *list);
MoveEntry *genAllMoves(const Board &board, MoveEntry *list);
// Candidates where c makes a four or five, including Black's forbidden four points.
MoveEntry *genFourMovesOf(const Board &board, Color c, MoveEntry *list);

// Answers to the opponent's open-four threat, sorted, unique and without the side to move's
// own four moves. The staged version gives up (empty list) when one stone threatens open fours
// in two lines; the root version lists the defences of every line.
MoveEntry *genOpenFourDefences(Board &board, MoveEntry *list);
MoveEntry *genOpenFourDefencesRoot(Board &board, MoveEntry *list);

// Answers to the opponent's four-three threat, sorted, unique and without the side to move's
// own four moves. Empty when blocking the four gives the side to move a four of its own.
template <Rule R>
MoveEntry *genFourThreeDefences(Board &board, MoveEntry *list);

// Renju: whether Black's four-three threat still holds when White is to move, that is, whether
// its three becomes an open four.
bool isBlackFourThreeReal(Board &board);
