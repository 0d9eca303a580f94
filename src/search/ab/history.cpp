/*
 * Turns the moves a node has searched into ordering statistics. Beaten moves are collected while
 * the move loop runs, and their entries are lowered once the best move is known and raised.
 * Threats and quiet moves are kept apart: quiet entries and killers stay untouched while the
 * opponent has a five or open-four point.
 */
#include "search/ab/history.h"

#include "core/board.h"

namespace Search::AB {

bool HistoryTracker::opponentThreatens() const
{
    const Color oppo = ~board->sideToMove();
    return board->p4Count(oppo, P4_FIVE) > 0 || board->p4Count(oppo, P4_OPEN_FOUR) > 0;
}

void HistoryTracker::updateKillers(Pos bestMove)
{
    // Storing the move of slot 0 again would fill both slots with it and lose the second killer.
    if (ss->killers[0] != bestMove) {
        ss->killers[1] = ss->killers[0];
        ss->killers[0] = bestMove;
    }
}

void HistoryTracker::addSearchedMove(Pos move, Pos bestMove)
{
    if (move == bestMove)
        return;

    if (ss->moveP4[board->sideToMove()] >= P4_THREE) {
        if (threatCount < MAX_THREAT_MOVES)
            threatMoves[threatCount++] = move;
    }
    else if (!opponentThreatens()) {
        if (quietCount < MAX_QUIET_MOVES)
            quietMoves[quietCount++] = move;
    }
}

void HistoryTracker::updateOnBestMove(float depth, Pos bestMove)
{
    const Color    side    = board->sideToMove();
    // Depth 10.9 counts as 10 and gives 3700 + 1410 - 157 = 4953.
    const int      bonus   = historyBonus(int(depth));
    const Pattern4 p4      = board->cell(bestMove).pattern4[side];
    auto          &history = data->mainHistory[side];

    if (p4 >= P4_THREE)
        updateHistory(history[bestMove][THREAT_HISTORY], bonus);
    else if (!opponentThreatens()) {
        updateHistory(history[bestMove][QUIET_HISTORY], bonus);
        updateKillers(bestMove);
        for (int i = 0; i < quietCount; i++)
            updateHistory(history[quietMoves[i]][QUIET_HISTORY], -bonus);
    }

    // Beaten threats are lowered whatever kind of move was best, beaten quiet moves only when a
    // quiet one was.
    for (int i = 0; i < threatCount; i++)
        updateHistory(history[threatMoves[i]][THREAT_HISTORY], -bonus);

    const Pos last = board->lastMove();
    if (board->p4Count(~side, P4_FIVE) == 0 && board->isInBoard(last))
        data->counterMoves[~side][last.x() + MAX_BOARD_SIZE * last.y()] = {bestMove, p4};
}

void HistoryTracker::updateOnTTCutoff(float depth, Pos ttMove, int ttValue, int beta)
{
    // The range test must come first, because isEmpty and the history table are indexed with the
    // move.
    if (ttMove < 0 || ttMove >= GRID_CELL_COUNT || !board->isEmpty(ttMove) || opponentThreatens())
        return;

    const Color side = board->sideToMove();
    if (board->cell(ttMove).pattern4[side] >= P4_THREE)
        return;

    const int bonus = historyBonus(int(depth));
    int16_t  &entry = data->mainHistory[side][ttMove][QUIET_HISTORY];
    if (ttValue < beta)
        updateHistory(entry, -bonus);
    else {
        updateHistory(entry, bonus);
        updateKillers(ttMove);
    }
}

}  // namespace Search::AB
