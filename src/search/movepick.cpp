#include "search/movepick.h"

#include "core/board.h"
#include "core/evaluator.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

#include <immintrin.h>

namespace Search {

namespace {

    // The 5x5 square around the last own stone and the cells at distance 3 and 4 on its lines,
    // as (dy * 32 + dx), row by row.
    constexpr int16_t VCF_NEIGHBOURHOOD[] = {
        -4 * 32 - 4, -4 * 32 + 0, -4 * 32 + 4,  //
        -3 * 32 - 3, -3 * 32 + 0, -3 * 32 + 3,  //
        -2 * 32 - 2, -2 * 32 - 1, -2 * 32 + 0, -2 * 32 + 1, -2 * 32 + 2,
        -1 * 32 - 2, -1 * 32 - 1, -1 * 32 + 0, -1 * 32 + 1, -1 * 32 + 2,
        -4, -3, -2, -1, 1, 2, 3, 4,
        1 * 32 - 2, 1 * 32 - 1, 1 * 32 + 0, 1 * 32 + 1, 1 * 32 + 2,
        2 * 32 - 2, 2 * 32 - 1, 2 * 32 + 0, 2 * 32 + 1, 2 * 32 + 2,
        3 * 32 - 3, 3 * 32 + 0, 3 * 32 + 3,  //
        4 * 32 - 4, 4 * 32 + 0, 4 * 32 + 4,
    };
    static_assert(std::size(VCF_NEIGHBOURHOOD) == 40);

    // Four-making candidate cells of the side around a, at or above minLevel. The counts cover
    // every empty cell: once as many such cells are met as there are, the walk stops. Which
    // cells qualify follows no pattern, so each step writes its entry and moves on only past a
    // kept one.
    MoveEntry *genFoursAround(const Board &board, MoveEntry *out, Pos a, Pattern4 minLevel)
    {
        const Color side  = board.sideToMove();
        const int   total = board.p4CountFrom(side, minLevel);
        int         found = 0;
        for (int16_t offset : VCF_NEIGHBOURHOOD) {
            if (found == total)
                break;
            const Pos   pos  = a + offset;
            const Cell &c    = board.cell(pos);
            const bool  four = (c.piece == EMPTY) & (c.pattern4[side] >= minLevel);
            found += four;
            *out = {pos, 0, 0};
            out += four & (board.candidateCounter(pos) > 0);
        }
        return out;
    }

    MoveEntry *genVCFMoves(const Board &board, MoveEntry *out, Pos a)
    {
        const Color side = board.sideToMove();
        if (board.p4Count(side, P4_FOUR) + board.p4Count(side, P4_FOUR_PLUS)
                + board.p4Count(side, P4_FOUR_THREE)
            == 0)
            return out;
        return genFoursAround(board, out, a, P4_FOUR);
    }

    MoveEntry *genVCFStrongMoves(const Board &board, MoveEntry *out, Pos a)
    {
        const Color side = board.sideToMove();
        if (board.p4Count(side, P4_FOUR_PLUS) + board.p4Count(side, P4_FOUR_THREE) == 0)
            return out;
        return genFoursAround(board, out, a, P4_FOUR_PLUS);
    }

    MoveEntry *genFourThreeDefencesOf(Rule rule, Board &board, MoveEntry *out)
    {
        switch (rule) {
        case FREESTYLE: return genFourThreeDefences<FREESTYLE>(board, out);
        case STANDARD: return genFourThreeDefences<STANDARD>(board, out);
        default: return genFourThreeDefences<RENJU>(board, out);
        }
    }

    // Renju lets Black answer only a four-three whose three can still become an open four.
    bool fourThreeIsThreat(Rule rule, Board &board)
    {
        return rule != RENJU || isBlackFourThreeReal(board);
    }

    constexpr int SHORT_LIST    = 121;  // at most this many: insertion sort of the non-negatives

}  // namespace

namespace {

    // Sorts by score, highest first, ties in list order. The score and the list index make a
    // unique key, and an entry's place is the number of keys above its own: for the lists met
    // here, up to a few hundred entries, counting them is cheaper than a comparison sort, as
    // it runs many keys at a time and never branches on the data.
    void stableSortByScore(MoveEntry *first, MoveEntry *last)
    {
        constexpr int LANES = 16;
        const int     n     = int(last - first);
        const int     count = (n + LANES - 1) / LANES * LANES;
        alignas(64) int32_t keys[MAX_MOVES + LANES];
        for (int i = 0; i < n; i++)
            keys[i] = int32_t(first[i].score) * 65536 + (MAX_MOVES - i);
        std::fill(keys + n, keys + count, INT32_MIN);  // below every key: never counted

        MoveEntry sorted[MAX_MOVES];
        for (int i = 0; i < n; i++) {
            const int32_t key   = keys[i];
            int           place = 0;
            for (int j = 0; j < count; j++)
                place += keys[j] > key;
            sorted[place] = first[i];
        }
        std::copy_n(sorted, n, first);
    }

}  // namespace

void sortMoves(MoveEntry *first, MoveEntry *last)
{
    const long count = last - first;

    if (count <= SHORT_LIST) {
        if (count == 0)
            return;
        MoveEntry *sortedEnd = first;
        for (MoveEntry *p = first + 1; p < last; p++) {
            if (p->score < 0)
                continue;
            const MoveEntry tmp = *p;
            *p                  = *++sortedEnd;
            MoveEntry *q        = sortedEnd;
            for (; q != first && (q - 1)->score < tmp.score; q--)
                *q = *(q - 1);
            *q = tmp;
        }
    }
    else
        stableSortByScore(first, last);
}

void MoveOrder::start(MoveEntry *begin, MoveEntry *last)
{
    first = cur = begin;
    end         = last;
    picks       = 0;
    if (last - begin > SHORT_LIST) {
        frontEnd = last;
        for (int i = 0; i < int(last - begin); i++)
            frontScores[i] = begin[i].score;
    }
    else if (begin < last) {
        // The tail comes out as the short-list sort leaves it: each entry that joins the front
        // changes place with the first entry behind the front.
        frontScores[0] = begin->score;
        MoveEntry *frontLast = begin;
        for (MoveEntry *p = begin + 1; p < last; p++)
            if (p->score >= 0) {
                std::swap(*++frontLast, *p);
                frontScores[frontLast - begin] = frontLast->score;
            }
        frontEnd = frontLast + 1;
    }
    else
        frontEnd = last;
    std::fill_n(frontScores + (frontEnd - begin), SCORE_PAD, INT16_MIN);
}

namespace {

    // Index of the first of the highest of the n scores at s; s[n..n + 15] are readable and
    // no higher than any of them.
    int firstHighest(const int16_t *s, int n)
    {
#if defined(__AVX2__)
        __m256i high = _mm256_set1_epi16(INT16_MIN);
        for (int i = 0; i < n; i += 16)
            high = _mm256_max_epi16(high, _mm256_loadu_si256((const __m256i *)(s + i)));
        high = _mm256_max_epi16(high, _mm256_permute2x128_si256(high, high, 1));
        high = _mm256_max_epi16(high, _mm256_shuffle_epi32(high, 0x4e));
        high = _mm256_max_epi16(high, _mm256_shuffle_epi32(high, 0xb1));
        high = _mm256_max_epi16(high, _mm256_srli_epi32(high, 16));
        high = _mm256_shuffle_epi8(high, _mm256_set1_epi16(0x0100));
        for (int i = 0;; i += 16) {
            const uint32_t at = uint32_t(_mm256_movemask_epi8(
                _mm256_cmpeq_epi16(_mm256_loadu_si256((const __m256i *)(s + i)), high)));
            if (at)
                return i + std::countr_zero(at) / 2;
        }
#else
        int best = 0;
        for (int i = 1; i < n; i++)
            best = s[i] > s[best] ? i : best;
        return best;
#endif
    }

}  // namespace

MoveEntry *MoveOrder::nextOfFront()
{
    if (picks == LAZY_PICKS) {
        // Deep enough into the list that ordering the rest at once is cheaper.
        stableSortByScore(cur, frontEnd);
        frontEnd = cur;
        return cur++;
    }
    picks++;
    // The first of the highest scores goes first; the others keep their order behind it.
    const int       from   = int(cur - first);
    const int       best   = from + firstHighest(frontScores + from, int(frontEnd - cur));
    const MoveEntry chosen = first[best];
    std::memmove(cur + 1, cur, size_t(best - from) * sizeof(MoveEntry));
    std::memmove(frontScores + from + 1, frontScores + from, size_t(best - from) * sizeof(int16_t));
    *cur = chosen;
    return cur++;
}

MoveSelector::MoveSelector(Rule rule, const Board &constBoard)
    // The threat tests below make trial moves and take them back.
    : board(const_cast<Board *>(&constBoard))
    , history(nullptr)
    , counters(nullptr)
    , stage(PICK)
    , rule(rule)
    , ttMove(Pos::NONE)
    , allFours(false)
{
    const Color side = board->sideToMove();
    const Color oppo = ~side;

    MoveEntry *last;
    if (board->p4Count(side, P4_FIVE) > 0)
        last = genWinningMove(*board, buffer);
    else if (board->p4Count(oppo, P4_FIVE) > 0)
        last = genBlockFiveMove(*board, buffer);
    else if (board->p4Count(side, P4_OPEN_FOUR) > 0)
        last = genWinningMove(*board, buffer);
    else if (board->p4Count(oppo, P4_OPEN_FOUR) > 0) {
        last = genOpenFourDefencesRoot(*board, buffer);
        last = genFourMoves(*board, last);
    }
    else if (board->p4Count(oppo, P4_FOUR_THREE) > 0 && fourThreeIsThreat(rule, *board)) {
        last = genFourThreeDefencesOf(rule, *board, buffer);
        last = last != buffer ? genFourMoves(*board, last) : genAllMoves(*board, buffer);
    }
    else
        last = genAllMoves(*board, buffer);

    cur = buffer;
    end = last;
    clearScores();
    order.startUnordered(cur, end);
}

MoveSelector::MoveSelector(Rule rule, Board &board, const MainSearchArgs &args)
    : board(&board)
    , history(args.history)
    , counters(args.counters)
    , rule(rule)
    , ttMove(args.ttMove)
    , allFours(false)
    , cur(buffer)
    , end(buffer)
{
    const Color side = board.sideToMove();
    const Color oppo = ~side;
    if (ttMove < 0 || ttMove >= GRID_CELL_COUNT)
        ttMove = Pos::NONE;

    if (board.p4Count(oppo, P4_FIVE) > 0) {
        if (board.cell(ttMove).pattern4[oppo] == P4_FIVE)
            stage = DEFEND_FIVE_TTMOVE;
        else {
            stage  = DEFEND_FIVE_GEN;
            ttMove = Pos::NONE;
        }
    }
    else if (board.p4Count(oppo, P4_OPEN_FOUR) > 0) {
        // A table move that makes a four, or a point Black may not take, is worth trying first.
        const Cell &c = board.cell(ttMove);
        if (c.pattern4[BLACK] > P4_DOUBLE_THREE || c.pattern4[BLACK] == P4_FORBID
            || c.pattern4[WHITE] >= P4_FOUR)
            stage = DEFEND_OPEN_FOUR_TTMOVE;
        else {
            stage  = DEFEND_OPEN_FOUR_GEN;
            ttMove = Pos::NONE;
        }
    }
    else if (board.p4Count(oppo, P4_FOUR_THREE) > 0 && fourThreeIsThreat(rule, board))
        stage = DEFEND_FOUR_THREE_TTMOVE;
    else
        stage = MAIN_TTMOVE;

    validateTTMove();
}

MoveSelector::MoveSelector(Rule rule, Board &board, const VCFSearchArgs &args)
    : board(&board)
    , history(nullptr)
    , counters(nullptr)
    , rule(rule)
    , ttMove(args.ttMove)
    , allFours(args.depth >= -1 || (args.p4Back2 >= P4_FOUR_PLUS && args.p4Back4 >= P4_FOUR_PLUS))
    , cur(buffer)
    , end(buffer)
{
    const Color side = board.sideToMove();
    const Color oppo = ~side;
    if (ttMove < 0 || ttMove >= GRID_CELL_COUNT)
        ttMove = Pos::NONE;

    const Cell &c = board.cell(ttMove);
    if (board.p4Count(oppo, P4_FIVE) > 0)
        stage = c.pattern4[oppo] == P4_FIVE ? DEFEND_FIVE_TTMOVE : DEFEND_FIVE_GEN;
    else
        stage = c.pattern4[side] >= P4_FOUR ? VCF_TTMOVE : VCF_GEN;

    // A table move that is not played first must not hide the block of a five.
    if (!isTTStage())
        ttMove = Pos::NONE;
    validateTTMove();
}

bool MoveSelector::isTTStage() const
{
    return stage < PICK && stage % 2 == 0;
}

bool MoveSelector::isForbiddenForSide(Pos pos) const
{
    // Only a cell the tables mark for Black can be forbidden: the test is skipped without a call.
    return rule == RENJU && board->sideToMove() == BLACK
           && board->cell(pos).pattern4[BLACK] == P4_FORBID && board->isForbidden(pos);
}

void MoveSelector::validateTTMove()
{
    // A table move may come from another position with the same key; an occupied cell (the
    // NONE wall included) or a forbidden point must never be played.
    if (isTTStage() && (!board->isEmpty(ttMove) || isForbiddenForSide(ttMove))) {
        stage  = Stage(stage + 1);
        ttMove = Pos::NONE;
    }
}

namespace {

    // The thread's policy buffer. Its flags are all clear between calls, so each call sets and
    // clears only those of its own moves instead of building a whole buffer.
    constinit thread_local Evaluation::PolicyScores threadPolicy;

}  // namespace

Evaluation::PolicyScores &MoveSelector::computePolicy(Evaluation::Evaluator &evaluator)
{
    Evaluation::PolicyScores &policy = threadPolicy;
    policy.width                     = board->size();
    policy.cellCount                 = board->size() * board->size();
    policy.bias                      = Evaluation::PolicyScores::DEFAULT_BIAS;
    for (MoveEntry *m = cur; m < end; m++)
        policy.computeFlag[policy.indexOf(m->pos)] = true;
    evaluator.computePolicy(*board, policy);
    return policy;
}

template <bool CounterMoveBonus>
void MoveSelector::scoreMoves()
{
    const Color side = board->sideToMove();
    const Color oppo = ~side;

    CounterMove counter {};
    const Pos   last = board->lastMove();
    if (CounterMoveBonus && board->isInBoard(last))
        counter = (*counters)[oppo][last.x() + MAX_BOARD_SIZE * last.y()];

    // One pass over the moves: the raw score comes from rawScoreOf, the rest from the cell.
    const auto &sideHistory = (*history)[side];
    const auto  score       = [&](auto rawScoreOf) {
        for (MoveEntry *m = cur; m < end; m++) {
            const Cell   &cell = board->cell(m->pos);
            const int16_t raw  = rawScoreOf(m->pos, cell);
            m->rawScore        = raw;
            const Pattern4 p4     = cell.pattern4[side];
            const int      threat = p4 >= P4_THREE;
            // The history term divided by 128 or 256, truncating toward zero, without a branch:
            // which applies follows no pattern.
            static_assert(THREAT_HISTORY == 0 && QUIET_HISTORY == 1);
            const int h     = sideHistory[m->pos][1 - threat];
            const int shift = 8 - threat;
            int       s     = raw + ((h + ((h >> 31) & (0xff >> threat))) >> shift);
            // A stored reply counts only while it threatens at least as much as when it was
            // found.
            s += (counter.move == m->pos && counter.p4 <= p4) ? 21 : 0;
            m->score = int16_t(s);
        }
    };

    // Only a search thread's board has an evaluator. Without one the raw score is the cell's.
    if (Evaluation::Evaluator *evaluator = board->evaluator()) {
        Evaluation::PolicyScores &policy = computePolicy(*evaluator);
        const float               bias   = policy.bias;
        int16_t                   high   = -16384;
        score([&](Pos pos, const Cell &) {
            const int i           = policy.indexOf(pos);
            policy.computeFlag[i] = false;  // clear again for the next call
            const int16_t raw = Evaluation::saturatedInt16(bias + float(policy.scaledScore(pos)));
            high              = std::max(high, raw);
            return raw;
        });
        hasPolicy      = true;
        maxPolicyScore = high;
    }
    else
        score([&](Pos, const Cell &cell) { return cell.score[side]; });
}

void MoveSelector::clearScores()
{
    for (MoveEntry *m = cur; m < end; m++)
        m->score = m->rawScore = 0;
}

void MoveSelector::scoreVCFMoves()
{
    const Color side = board->sideToMove();
    for (MoveEntry *m = cur; m < end; m++)
        m->rawScore = m->score = board->cell(m->pos).score[side];
}

Pos MoveSelector::nextMove()
{
    switch (stage) {
    case MAIN_TTMOVE:
    case DEFEND_FIVE_TTMOVE:
    case DEFEND_OPEN_FOUR_TTMOVE:
    case DEFEND_FOUR_THREE_TTMOVE:
    case VCF_TTMOVE:
        stage = Stage(stage + 1);
        return ttMove;

    case MAIN_GEN:
        end = genAllMoves(*board, cur);
        scoreMoves<true>();
        order.start(cur, end);
        stage = PICK;
        return nextMove();

    case DEFEND_FIVE_GEN:
        // A table move here is the block itself.
        if (ttMove == Pos::NONE)
            end = genBlockFiveMove(*board, cur);
        clearScores();
        order.startUnordered(cur, end);
        stage = PICK;
        return nextMove();

    case DEFEND_OPEN_FOUR_GEN:
        end = genOpenFourDefences(*board, cur);
        end = genFourMoves(*board, end);
        scoreMoves<false>();
        order.start(cur, end);
        stage = PICK;
        return nextMove();

    case DEFEND_FOUR_THREE_GEN:
        end = genFourThreeDefencesOf(rule, *board, cur);
        if (end == cur) {
            // Blocking the four would give us a four ourselves: no real threat to answer.
            stage = MAIN_GEN;
            return nextMove();
        }
        end = genFourMoves(*board, end);
        scoreMoves<false>();
        order.start(cur, end);
        stage = PICK;
        return nextMove();

    case VCF_GEN: {
        const Pos a = board->lastMoveOf(board->sideToMove());
        if (a != Pos::NONE)
            end = allFours ? genVCFMoves(*board, cur, a) : genVCFStrongMoves(*board, cur, a);
        scoreVCFMoves();
        order.start(cur, end);
        stage = PICK;
        return nextMove();
    }

    case PICK:
        while (const MoveEntry *m = order.next()) {
            if (m->pos == ttMove || isForbiddenForSide(m->pos))
                continue;
            curScore    = m->score;
            curRawScore = m->rawScore;
            return m->pos;
        }
        return Pos::NONE;
    }
    return Pos::NONE;
}

int MoveSelector::takeRemainingMoves(Pos excluded, Pos &last)
{
    int count = 0;
    last      = Pos::NONE;
    if (stage != PICK) {
        for (Pos m; (m = nextMove()) != Pos::NONE;)
            if (m != excluded) {
                count++;
                last = m;
            }
        return count;
    }
    const MoveEntry *lastEntry;
    count = order.takeRest(
        [&](const MoveEntry &m) {
            return m.pos != ttMove && m.pos != excluded && !isForbiddenForSide(m.pos);
        },
        lastEntry);
    if (lastEntry)
        last = lastEntry->pos;
    return count;
}

}  // namespace Search
