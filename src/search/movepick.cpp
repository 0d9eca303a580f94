#include "search/movepick.h"

#include "core/board.h"
#include "core/evaluator.h"
#include "search/hashtable.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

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
    first = begin;
    end   = last;
    picks = 0;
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
    cur       = frontEnd;
    frontLeft = int(frontEnd - begin);
    std::fill_n(taken, (frontLeft + 63) / 64, 0);
    std::fill_n(frontScores + frontLeft, SCORE_PAD, INT16_MIN);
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
    const int size = int(frontEnd - first);
    if (picks == LAZY_PICKS) {
        // Deep enough into the list that ordering the rest at once is cheaper. The entries
        // left close up behind the front in their order, and are sorted there.
        MoveEntry *kept = frontEnd;
        for (int i = size - 1; i >= 0; i--)
            if (!isTaken(i))
                *--kept = first[i];
        stableSortByScore(kept, frontEnd);
        frontLeft = 0;
        cur       = kept;
        return cur++;
    }
    picks++;
    frontLeft--;
    // The first of the highest scores goes first. A taken entry has the lowest score, so it
    // can be the first of the highest only when every entry left has the lowest score too.
    int best = firstHighest(frontScores, size);
    if (frontScores[best] == INT16_MIN)
        while (isTaken(best))
            best++;
    taken[best / 64] |= uint64_t(1) << (best % 64);
    frontScores[best] = INT16_MIN;
    return first + best;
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

    // What a list's scores are made of, besides the moves themselves.
    struct ListScoring
    {
        const Cell               *cells;    // the board's, by Pos
        const int16_t            *history;  // the side's, by Pos and kind
        Color                     side;
        CounterMove               counter;  // move Pos::NONE when there is none
        Evaluation::PolicyScores *policy;   // null when the raw score is the cell's
    };

    static_assert(THREAT_HISTORY == 0 && QUIET_HISTORY == 1);
    static_assert(offsetof(Cell, pattern4) == 2 && offsetof(Cell, score) == 4);
    static_assert(sizeof(MoveEntry) == 6 && offsetof(MoveEntry, score) == 2
                  && offsetof(MoveEntry, rawScore) == 4);

#if defined(__AVX512BW__) && defined(__AVX512VL__)

    // Eight entries of a list, read and written at once. They are 24 words, the positions at
    // 3j, the scores at 3j + 1 and the raw scores at 3j + 2; in the registers each move's
    // values are the low words of dwords.
    class EightEntries
    {
    public:
        EightEntries(MoveEntry *first, int i, int n)
            : at(first + i)
            , count(std::min(8, n - i))
            , words(_mm512_maskz_loadu_epi16(__mmask32((1u << 3 * count) - 1), at))
        {}

        __mmask8 active() const { return __mmask8((1u << count) - 1); }
        // Lanes past the end take the first move, so that every load stays in its table.
        __m256i positions(Pos firstPos) const
        {
            return _mm256_mask_blend_epi32(active(), _mm256_set1_epi32(firstPos),
                                           positionWords());
        }

        void store(__m256i scores, __m256i raws) const
        {
            alignas(64) static constexpr int16_t OUT[32] = {0,  0, 32, 0,  2,  34, 0, 4,
                                                             36, 0, 6,  38, 0,  8,  40, 0,
                                                             10, 42, 0, 12, 44, 0,  14, 46};
            const __mmask32 scoreWords = 0xdb6db6;  // 3j + 1 and 3j + 2
            _mm512_mask_storeu_epi16(
                at, scoreWords & __mmask32((1u << 3 * count) - 1),
                _mm512_permutex2var_epi16(_mm512_castsi256_si512(scores), _mm512_load_si512(OUT),
                                          _mm512_castsi256_si512(raws)));
        }

        // The policy's indexes of the positions, kept for setting their flags.
        __m256i storeIndexes(__m256i pos, int width)
        {
            const __m256i index = _mm256_sub_epi32(
                _mm256_add_epi32(
                    _mm256_mullo_epi32(_mm256_srli_epi32(pos, 5), _mm256_set1_epi32(width)),
                    _mm256_and_si256(pos, _mm256_set1_epi32(31))),
                _mm256_set1_epi32(BOARD_PADDING * (width + 1)));
            _mm256_store_si256(reinterpret_cast<__m256i *>(indexes), index);
            return index;
        }
        void setFlags(bool *flags, bool value) const
        {
            for (int j = 0; j < count; j++)
                flags[indexes[j]] = value;
        }

    private:
        // Word 3j of every entry.
        __m256i positionWords() const
        {
            alignas(64) static constexpr int16_t PICK[32] = {0, 0, 3,  0, 6,  0, 9,  0,
                                                              12, 0, 15, 0, 18, 0, 21, 0};
            return _mm512_maskz_extracti64x4_epi64(
                0xf, _mm512_maskz_permutexvar_epi16(0x5555, _mm512_load_si512(PICK), words), 0);
        }

        MoveEntry          *at;
        int                 count;
        __m512i             words;
        alignas(32) int32_t indexes[8];
    };

    // As Evaluation::saturatedInt16, eight at a time.
    __m256i saturatedInt16x8(__m256 x)
    {
        // A NaN lane comes out of the clamp as -32768; the ordered mask then makes it 0.
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)),
                                             _mm256_set1_ps(32767.0f));
        const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
        return _mm256_and_si256(_mm256_cvttps_epi32(clamped), _mm256_castps_si256(ordered));
    }

    // scoreList with a policy, eight moves at a time: the loads of each move's cell, history
    // and policy score are independent, and gathered they overlap instead of waiting on a
    // chain of scalar steps. That pays while the loads miss, as they do after the network's
    // policy has taken the cache; on cells in the cache plain loads are quicker.
    int scoreEightAtATime(MoveEntry *first, MoveEntry *last, const ListScoring &in)
    {
        const int     n           = int(last - first);
        const __m256i byteMask    = _mm256_set1_epi32(0xff);
        const __m128i p4Shift     = _mm_cvtsi32_si128(16 + 8 * in.side);
        const __m256i counterMove = _mm256_set1_epi32(int(in.counter.move));
        const __m256i counterP4   = _mm256_set1_epi32(in.counter.p4);
        __m256i       high        = _mm256_set1_epi32(-16384);

        for (int i = 0; i < n; i += 8) {
            EightEntries  entries(first, i, n);
            const __m256i pos    = entries.positions(first->pos);
            const __m256i cellAt = _mm256_slli_epi32(pos, 4);
            const __m256i p4     = _mm256_and_si256(
                _mm256_srl_epi32(
                    _mm256_i32gather_epi32(reinterpret_cast<const int *>(in.cells), cellAt, 1),
                    p4Shift),
                byteMask);
            const __mmask8 threat = _mm256_cmpgt_epi32_mask(p4, _mm256_set1_epi32(P4_THREE - 1));

            // The history term divided by 128 or 256, truncating toward zero.
            const __m256i kinds = _mm256_i32gather_epi32(
                reinterpret_cast<const int *>(in.history), _mm256_slli_epi32(pos, 2), 1);
            const __m256i h =
                _mm256_mask_blend_epi32(threat, _mm256_srai_epi32(kinds, 16),
                                        _mm256_srai_epi32(_mm256_slli_epi32(kinds, 16), 16));
            const __m256i below = _mm256_and_si256(
                _mm256_srai_epi32(h, 31),
                _mm256_mask_blend_epi32(threat, byteMask, _mm256_set1_epi32(0x7f)));
            const __m256i historyTerm = _mm256_srav_epi32(
                _mm256_add_epi32(h, below),
                _mm256_mask_blend_epi32(threat, _mm256_set1_epi32(8), _mm256_set1_epi32(7)));

            const __m256i index  = entries.storeIndexes(pos, in.policy->width);
            const __m256  scaled = _mm256_mul_ps(_mm256_set1_ps(32.0f),
                                                 _mm256_i32gather_ps(in.policy->score, index, 4));
            const __m256i raw    = saturatedInt16x8(_mm256_add_ps(
                _mm256_set1_ps(in.policy->bias), _mm256_cvtepi32_ps(saturatedInt16x8(scaled))));
            high = _mm256_mask_max_epi32(high, entries.active(), high, raw);
            entries.setFlags(in.policy->computeFlag, false);  // clear again for the next call

            // A stored reply counts only while it threatens at least as much as when it was
            // found.
            const __mmask8 counterHit = _mm256_cmpeq_epi32_mask(pos, counterMove)
                                        & _mm256_cmple_epi32_mask(counterP4, p4);
            const __m256i score = _mm256_add_epi32(raw, historyTerm);
            entries.store(_mm256_mask_add_epi32(score, counterHit, score, _mm256_set1_epi32(21)),
                          raw);
        }
        high = _mm256_max_epi32(high, _mm256_permute2x128_si256(high, high, 1));
        high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0x4e));
        high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0xb1));
        return _mm256_cvtsi256_si32(high);
    }

#endif

    void flagMoves(MoveEntry *first, MoveEntry *last, Evaluation::PolicyScores &policy)
    {
#if defined(__AVX512BW__) && defined(__AVX512VL__)
        for (int i = 0, n = int(last - first); i < n; i += 8) {
            EightEntries entries(first, i, n);
            entries.storeIndexes(entries.positions(first->pos), policy.width);
            entries.setFlags(policy.computeFlag, true);
        }
#else
        for (MoveEntry *m = first; m < last; m++)
            policy.computeFlag[policy.indexOf(m->pos)] = true;
#endif
    }

    // Writes the raw score and score of every move; returns the highest raw score (with a
    // policy) and clears the policy's flags.
    int scoreList(MoveEntry *first, MoveEntry *last, const ListScoring &in)
    {
#if defined(__AVX512BW__) && defined(__AVX512VL__)
        if (in.policy)
            return scoreEightAtATime(first, last, in);
#endif
        int high = -16384;
        for (MoveEntry *m = first; m < last; m++) {
            const Cell &cell = in.cells[m->pos];
            int16_t     raw;
            if (in.policy) {
                in.policy->computeFlag[in.policy->indexOf(m->pos)] = false;  // for the next call
                raw  = Evaluation::saturatedInt16(in.policy->bias
                                                  + float(in.policy->scaledScore(m->pos)));
                high = std::max(high, int(raw));
            }
            else
                raw = cell.score[in.side];
            m->rawScore = raw;

            // The history term divided by 128 or 256, truncating toward zero, without a branch:
            // which applies follows no pattern.
            const Pattern4 p4     = cell.pattern4[in.side];
            const int      threat = p4 >= P4_THREE;
            const int      h      = in.history[m->pos * HISTORY_KIND_NB + 1 - threat];
            const int      shift  = 8 - threat;
            int            s      = raw + ((h + ((h >> 31) & (0xff >> threat))) >> shift);
            // A stored reply counts only while it threatens at least as much as when it was
            // found.
            s += (in.counter.move == m->pos && in.counter.p4 <= p4) ? 21 : 0;
            m->score = int16_t(s);
        }
        return high;
    }

    // The thread's policy buffer. Its flags are all clear between calls, so each call sets and
    // clears only those of its own moves instead of building a whole buffer.
    constinit thread_local Evaluation::PolicyScores threadPolicy;

}  // namespace

template <bool CounterMoveBonus>
void MoveSelector::scoreMoves()
{
    const Color side = board->sideToMove();
    ListScoring in {&board->cell(Pos(0)), (*history)[side][0], side, {}, nullptr};
    const Pos   last = board->lastMove();
    if (CounterMoveBonus && board->isInBoard(last))
        in.counter = (*counters)[~side][last.x() + MAX_BOARD_SIZE * last.y()];

    // Only a search thread's board has an evaluator. Without one the raw score is the cell's.
    if (Evaluation::Evaluator *evaluator = board->evaluator()) {
        Evaluation::PolicyScores &policy = threadPolicy;
        policy.width                     = board->size();
        policy.cellCount                 = board->size() * board->size();
        policy.bias                      = Evaluation::PolicyScores::DEFAULT_BIAS;
        flagMoves(cur, end, policy);
        evaluator->computePolicy(*board, policy);
        in.policy = &policy;
    }
    const int high = scoreList(cur, end, in);
    if (in.policy) {
        hasPolicy      = true;
        maxPolicyScore = int16_t(high);
    }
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

    case PICK: {
        MoveEntry m;
        if (hasAhead) {
            if (!aheadValid)
                return Pos::NONE;
            m = ahead;
        }
        else if (const MoveEntry *e = nextPlayable())
            m = *e;
        else
            return Pos::NONE;
        hasAhead    = false;
        curScore    = m.score;
        curRawScore = m.rawScore;
        return m.pos;
    }
    }
    return Pos::NONE;
}

void MoveSelector::prefetchNextChild()
{
    if (stage != PICK || hasAhead)
        return;
    const MoveEntry *e = nextPlayable();
    hasAhead           = true;
    aheadValid         = e != nullptr;
    if (e) {
        ahead = *e;
        globalHashTable.prefetch(board->zobristKeyAfter(e->pos));
        // The move's own cell is the first thing read of it, before it is made.
        __builtin_prefetch(&board->cell(e->pos));
    }
}

const MoveEntry *MoveSelector::nextPlayable()
{
    while (const MoveEntry *m = order.next())
        if (m->pos != ttMove && !isForbiddenForSide(m->pos))
            return m;
    return nullptr;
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
    // The entry taken ahead comes before the rest.
    const bool aheadCounts = hasAhead && aheadValid && ahead.pos != excluded;
    hasAhead               = false;
    const MoveEntry *lastEntry;
    count = order.takeRest(
        [&](const MoveEntry &m) {
            return m.pos != ttMove && m.pos != excluded && !isForbiddenForSide(m.pos);
        },
        lastEntry);
    if (lastEntry)
        last = lastEntry->pos;
    else if (aheadCounts)
        last = ahead.pos;
    return count + aheadCounts;
}

}  // namespace Search
