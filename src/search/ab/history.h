#pragma once
// Move-ordering history: the depth bonus, the saturating update of one entry, and the tracker
// that every node keeps of the moves it searched so it can reward the best and punish the rest.

#include "core/types.h"
#include "search/ab/searchdata.h"
#include "search/ab/searchstack.h"

#include <cstdint>
#include <cstdlib>

class Board;

namespace Search::AB {

// History entries decay towards zero in proportion to each update, so they never leave
// [-HISTORY_LIMIT, HISTORY_LIMIT].
constexpr int HISTORY_LIMIT     = 10692;
constexpr int HISTORY_BONUS_MAX = 10077;

// Bonus of a node of the given depth (in whole plies, truncated toward zero).
constexpr int historyBonus(int depth)
{
    const float d = float(depth);
    const int   b = int(37.0f * d * d + 141.0f * d - 157.0f);
    return b < HISTORY_BONUS_MAX ? b : HISTORY_BONUS_MAX;
}

constexpr void updateHistory(int16_t &entry, int bonus)
{
    const int h = entry;
    entry       = int16_t(h + bonus - h * (bonus < 0 ? -bonus : bonus) / HISTORY_LIMIT);
}

// Built on the stack of every root, PV and non-PV node.
class HistoryTracker
{
public:
    static constexpr int MAX_THREAT_MOVES = 48;
    static constexpr int MAX_QUIET_MOVES  = 192;

    HistoryTracker(const Board &board, ABSearchData &data, StackEntry *ss)
        : board(&board)
        , data(&data)
        , ss(ss)
    {}

    // A searched move that did not become the best; ss->moveP4 still describes it.
    void addSearchedMove(Pos move, Pos bestMove);
    // The node ended with bestMove (its cell is empty again).
    void updateOnBestMove(float depth, Pos bestMove);
    // A non-PV node cut off on a transposition-table value.
    void updateOnTTCutoff(float depth, Pos ttMove, int ttValue, int beta);

private:
    bool opponentThreatens() const;  // has a five or an open-four point
    void updateKillers(Pos bestMove);

    const Board  *board;
    ABSearchData *data;
    StackEntry   *ss;
    int32_t       threatCount = 0;
    int32_t       quietCount  = 0;
    Pos           threatMoves[MAX_THREAT_MOVES];
    Pos           quietMoves[MAX_QUIET_MOVES];
};

}  // namespace Search::AB
