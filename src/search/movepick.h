#pragma once
// The staged move picker of one node: it hands out the moves of a position one at a time,
// best first, answering the opponent's threats before anything else.

#include "core/movegen.h"
#include "core/types.h"
#include "search/history.h"

#include <bit>
#include <cstdint>

class Board;

namespace Search {

// Hands out a scored list in the order sortMoves gives it, doing only the work that the moves
// taken need: most nodes cut after a few moves, and move-count pruning discards the tail.
class MoveOrder
{
public:
    // Short lists are split at once into their front (the first entry and the non-negative
    // scores, to be ordered) and their tail (kept as it is); long lists are all front.
    void start(MoveEntry *begin, MoveEntry *last);
    // The list as it stands, in that order.
    void startUnordered(MoveEntry *begin, MoveEntry *last)
    {
        first = cur = frontEnd = begin;
        end                    = last;
        frontLeft              = 0;
    }

    // The next entry in order, or null at the end.
    MoveEntry *next()
    {
        if (frontLeft > 0)
            return nextOfFront();
        return cur < end ? cur++ : nullptr;
    }

    // Takes all the remaining entries at once without ordering them: the number of those that
    // `valid` accepts, and in `last` the one of them that would have come last (null if none).
    template <class Valid>
    int takeRest(Valid valid, const MoveEntry *&last);

private:
    static constexpr int LAZY_PICKS = 24;  // picks by selection before the rest is sorted
    static constexpr int SCORE_PAD  = 16;  // scores compared at a time
    static constexpr int MASK_WORDS = (MAX_MOVES + 63) / 64;

    MoveEntry *nextOfFront();
    bool       isTaken(int i) const { return taken[i / 64] >> (i % 64) & 1; }

    // The front [first, frontEnd) is picked from in place: a picked entry stays where it is,
    // marked as taken, and the others keep their order. Moving them up instead would copy a
    // good part of the front at each pick, as the best entry is anywhere in it.
    MoveEntry *first     = nullptr;
    MoveEntry *cur       = nullptr;  // the next entry in list order once the front is done
    MoveEntry *frontEnd  = nullptr;
    MoveEntry *end       = nullptr;
    int        frontLeft = 0;  // entries of the front not yet handed out
    int        picks     = 0;
    uint64_t   taken[MASK_WORDS];
    // The front's scores by place in the list, the lowest score for a taken entry, followed by
    // the lowest score: the highest is sought sixteen at a time instead of entry by entry.
    alignas(32) int16_t frontScores[MAX_MOVES + SCORE_PAD];
};

template <class Valid>
int MoveOrder::takeRest(Valid valid, const MoveEntry *&last)
{
    int count = 0;
    last      = nullptr;
    // The tail comes out last, in list order.
    for (MoveEntry *m = cur; m < end; m++)
        if (valid(*m)) {
            count++;
            last = m;
        }
    // In order, the front's remaining entries come out lowest score last, ties in list order;
    // which of them is last matters only when the tail gives none. The taken entries are few,
    // and were the highest when they were taken: the loops pass over them, and their part is
    // taken out afterwards.
    const int frontSize = frontLeft > 0 ? int(frontEnd - first) : 0;
    if (last)
        for (int i = 0; i < frontSize; i++)
            count += valid(first[i]);
    else {
        int lowest = INT16_MAX;
        int at     = -1;
        for (int i = 0; i < frontSize; i++)
            if (valid(first[i])) {
                count++;
                if (first[i].score <= lowest) {
                    lowest = first[i].score;
                    at     = i;
                }
            }
        // It is also the last of the lowest that are not taken, unless it is taken itself.
        if (at >= 0 && isTaken(at)) {
            lowest = INT16_MAX;
            at     = -1;
            for (int i = 0; i < frontSize; i++)
                if (!isTaken(i) && valid(first[i]) && first[i].score <= lowest) {
                    lowest = first[i].score;
                    at     = i;
                }
        }
        if (at >= 0)
            last = first + at;
    }
    for (int w = 0; w < (frontSize + 63) / 64; w++)
        for (uint64_t bits = taken[w]; bits; bits &= bits - 1)
            count -= valid(first[w * 64 + std::countr_zero(bits)]);
    cur       = end;
    frontLeft = 0;
    return count;
}

class MoveSelector
{
public:
    enum Stage : uint8_t {
        MAIN_TTMOVE,
        MAIN_GEN,
        DEFEND_FIVE_TTMOVE,
        DEFEND_FIVE_GEN,
        DEFEND_OPEN_FOUR_TTMOVE,
        DEFEND_OPEN_FOUR_GEN,
        DEFEND_FOUR_THREE_TTMOVE,
        DEFEND_FOUR_THREE_GEN,
        VCF_TTMOVE,
        VCF_GEN,
        PICK,
    };

    struct MainSearchArgs
    {
        Pos                     ttMove;
        const MainHistory      *history;
        const CounterMoveTable *counters;
    };

    struct VCFSearchArgs
    {
        Pos      ttMove;
        float    depth;
        Pattern4 p4Back2;  // the side's own moveP4 two and four plies back
        Pattern4 p4Back4;
    };

    // Every legal move of the position at once, unscored (root moves and move listings).
    // Trial moves of the threat tests are taken back, so the board ends as it was.
    MoveSelector(Rule rule, const Board &board);
    MoveSelector(Rule rule, Board &board, const MainSearchArgs &args);
    // Four-only picker: the blocks of a five, else the side's fours around its last stone.
    MoveSelector(Rule rule, Board &board, const VCFSearchArgs &args);

    MoveSelector(const MoveSelector &)            = delete;  // cur and end point into buffer
    MoveSelector &operator=(const MoveSelector &) = delete;

    // The next move, or Pos::NONE when the list is exhausted.
    Pos nextMove();

    // Takes the move after the one last handed out from the list now, and starts fetching its
    // cell and the table line of its child, so that they have arrived when it is searched.
    void prefetchNextChild();

    // Takes the moves the list still holds without ordering them, for a node that will prune
    // them all: how many nextMove would still return (besides `excluded`), and in `last` the
    // one it would return last (Pos::NONE if none).
    int takeRemainingMoves(Pos excluded, Pos &last);

    // The stage the next call starts in.
    Stage currentStage() const { return stage; }

private:
    bool isTTStage() const;
    // The next entry of the order that may be played here, or null. The entry is valid until
    // the next call.
    const MoveEntry *nextPlayable();
    // Drops a table move that cannot be played here and skips its stage.
    void validateTTMove();
    bool isForbiddenForSide(Pos pos) const;

    template <bool CounterMoveBonus>
    void scoreMoves();
    void scoreVCFMoves();
    void clearScores();  // for the lists that are not ordered

    Board                  *board;
    const MainHistory      *history;
    const CounterMoveTable *counters;
    Stage                   stage;
    Rule                    rule;
    Pos                     ttMove;
    bool                    allFours;
    bool                    hasAhead   = false;  // ahead holds what the next pick hands out
    bool                    aheadValid = false;  // an entry, not the end of the list
    MoveEntry               ahead;

public:
    bool    hasPolicy      = false;  // the scores came from the evaluator's policy
    int16_t curScore       = 0;      // of the move last returned
    int16_t curRawScore    = 0;
    int16_t maxPolicyScore = -16384;  // largest raw policy score of the generated list

private:
    MoveEntry *cur;
    MoveEntry *end;
    MoveOrder  order;
    MoveEntry  buffer[MAX_MOVES];
};

// Orders by score, highest first. Short lists only bring the non-negative scores forward
// (ties keep their order); long lists are sorted whole, ties in list order.
void sortMoves(MoveEntry *first, MoveEntry *last);

}  // namespace Search
