// Renju forbidden points. The pattern tables mark every cell that may be forbidden for Black;
// overlines and double fours are certain from the line Patterns, while a double three needs
// trial moves to see whether each three can still become a straight four.

#include "core/board.h"

namespace {

// The first empty cell past the Black stones that run from pos in steps of `step`, within four
// cells; NONE when the run ends on a White stone or a wall, or is four stones long.
Pos completionCell(const Board &board, Pos pos, int step)
{
    int       run;
    const Pos q = board.pastRun(pos, step, BLACK, 4, run);
    return run < 4 && board.isEmpty(q) ? q : Pos::NONE;
}

}  // namespace

bool Board::isForbidden(Pos pos)
{
    const Cell &cell = cells[pos];
    if (cell.pattern4[BLACK] != P4_FORBID)
        return false;

    int fours = 0;
    for (int d = 0; d < 4; d++) {
        const Pattern p = cell.patternOf(BLACK, d);
        if (p == OVERLINE)
            return true;
        if ((p == B4 || p == F4) && ++fours >= 2)
            return true;
    }

    // Two or more threes: each is real when one of its completion cells makes a straight four
    // that Black may play. Completion cells are judged with the trial stone in place.
    const Color savedSide = currentSide;
    currentSide           = BLACK;
    makeMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>(pos);

    auto isRealFourPoint = [this](Pos g) {
        if (g == Pos::NONE)
            return false;
        const Pattern4 p4 = cells[g].pattern4[BLACK];
        return p4 == P4_OPEN_FOUR || (p4 == P4_FORBID && !isForbidden(g));
    };

    int realThrees = 0;
    for (int d = 0; d < 4 && realThrees < 2; d++) {
        // pos keeps its bytes from before the stone, so this is the shape the stone made.
        const Pattern p = cells[pos].patternOf(BLACK, d);
        if (p != F3 && p != F3S)
            continue;
        const int step = LINE_STEPS[d];
        if (isRealFourPoint(completionCell(*this, pos, -step))
            || isRealFourPoint(completionCell(*this, pos, step)))
            realThrees++;
    }

    undoMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>();
    currentSide = savedSide;
    return realThrees >= 2;
}
