#include "search/ab/quickwin.h"

#include "core/board.h"

#include <algorithm>

namespace Search::AB {

namespace {

    int fourMakingCells(const Board &board, Color c)
    {
        return board.p4Count(c, P4_FOUR) + board.p4Count(c, P4_FOUR_PLUS)
               + board.p4Count(c, P4_FOUR_THREE);
    }

    // Whether one of the side's four-three cells wins: the forced block of its four gives the
    // opponent no four, and under Renju the three still makes an open four.
    template <Rule R>
    bool fourThreeWins(Board &board, Color self)
    {
        const Color          oppo  = ~self;
        const CandidateRect &area  = board.currentState().candArea;
        int                  left  = board.p4Count(self, P4_FOUR_THREE);

        for (int y = area.y0; y <= area.y1; y++) {
            for (int x = area.x0; x <= area.x1; x++) {
                const Pos   pos {x, y};
                const Cell &c = board.cell(pos);
                if (!board.isCandidate(pos) || c.pattern4[self] != P4_FOUR_THREE)
                    continue;

                board.makeMove<R, MoveKind::NO_VALUE>(pos);
                const Pos  block      = board.currentState().lastPattern4Cell[self][2];
                const bool blockQuiet = board.cell(block).pattern4[oppo] < P4_FOUR;
                const bool threeReal  = R != RENJU || board.p4Count(self, P4_OPEN_FOUR) > 0;
                board.undoMove<R, MoveKind::NO_VALUE>();

                if (blockQuiet && threeReal)
                    return true;
                if (--left == 0)
                    return false;
            }
        }
        return false;
    }

}  // namespace

template <Rule R>
int fastWinCheck(Board &board, int ply, int beta)
{
    const Color self = board.sideToMove();
    const Color oppo = ~self;

    if (board.p4Count(self, P4_FIVE) > 0)
        return mateIn(ply + 1);

    const int oppoFives = board.p4Count(oppo, P4_FIVE);
    if (oppoFives > 0 || board.p4Count(self, P4_OPEN_FOUR) > 0) {
        if (oppoFives == 0)
            return mateIn(ply + 3);
        if (oppoFives >= 2)
            return matedIn(ply + 2);
        return 0;
    }

    if (R == RENJU && mateIn(ply + 5) < beta)
        return 0;

    if (board.p4Count(self, P4_FOUR_THREE) > 0) {
        const bool shortcut = R != RENJU || self == WHITE;
        if (shortcut && fourMakingCells(board, oppo) == 0)
            return mateIn(ply + 5);
        if (fourThreeWins<R>(board, self))
            return mateIn(ply + 5);
    }

    if (board.p4Count(self, P4_DOUBLE_THREE) > 0 && fourMakingCells(board, oppo) == 0
        && board.p4Count(oppo, P4_OPEN_FOUR) == 0)
        return mateIn(ply + 5);

    return 0;
}

template int fastWinCheck<FREESTYLE>(Board &, int, int);
template int fastWinCheck<STANDARD>(Board &, int, int);
template int fastWinCheck<RENJU>(Board &, int, int);

int finishedGameValue(const Board &board, int maxMoves, int drawResult, int ply)
{
    if (drawResult != 1 && drawResult != 2)
        return 0;

    // A full board ends the game as surely as the length limit does, so the distance to the end
    // never exceeds the empty cells and the value stays inside the value range.
    const int gameEnd = std::min(maxMoves, board.cellCount());
    const int e       = std::max(0, gameEnd - board.nonPassMoveCount()) + ply;
    const Color winner = drawResult == 1 ? BLACK : WHITE;
    return board.sideToMove() == winner ? VAL_MATE - e : e - VAL_MATE;
}

}  // namespace Search::AB
