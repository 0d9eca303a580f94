// Threat-answer move generators. They read the board's threat bookkeeping (Pattern4 counts,
// remembered threat cells, line Patterns, defence masks) and list only the moves that can
// matter. Remembered cells may be stale, so every cell is checked before it is written.

#include "core/movegen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>

#include <immintrin.h>

namespace {

// Candidate cells of the current rectangle in ascending Pos order that `keep` accepts. When
// `total` empty cells anywhere on the board are known to be accepted, the scan ends with the
// row where the last of them is met, candidate or not.
template <typename Keep>
MoveEntry *scanCandidates(const Board &board, MoveEntry *list, Keep &&keep,
                          int total = std::numeric_limits<int>::max())
{
    // Every cell is written and the end moves on only past the kept ones: which cells are
    // candidates follows no pattern a branch could learn.
    const CandidateRect r     = board.currentState().candArea;
    int                 found = 0;
    for (int y = r.y0; y <= r.y1 && found < total; y++) {
        Pos            pos(r.x0, y);
        const Cell    *cell = &board.cell(pos);
        const uint8_t *cand = board.candidateCounters() + pos;
        for (int n = r.x1 - r.x0; n >= 0; n--, cell++, cand++, pos += 1) {
            const bool kept = (cell->piece == EMPTY) & keep(*cell);
            found += kept;
            list->pos = pos;
            list += kept & (*cand > 0);
        }
    }
    return list;
}

Pos firstCandidateWith(const Board &board, Color c, Pattern4 p4)
{
    const CandidateRect r = board.currentState().candArea;
    for (int y = r.y0; y <= r.y1; y++)
        for (int x = r.x0; x <= r.x1; x++) {
            const Pos pos(x, y);
            if (board.isCandidate(pos) && board.cell(pos).pattern4[c] == p4)
                return pos;
        }
    return Pos::NONE;
}

// The remembered cell if it still holds the threat, else the first one the scan finds.
Pos threatCell(const Board &board, Color c, Pattern4 p4)
{
    const Pos remembered = board.currentState().lastPattern4Cell[c][p4 - P4_FOUR_THREE];
    if (board.isEmpty(remembered) && board.cell(remembered).pattern4[c] == p4)
        return remembered;
    return firstCandidateWith(board, c, p4);
}

// The first empty cell past c's stones running from `from` in steps of `step`, within four
// cells; NONE when the run ends on anything else or is four stones long.
Pos runEnd(const Board &board, Pos from, int step, Color c)
{
    Pos q = from;
    for (int i = 0; i < 4; i++) {
        q += step;
        const Color piece = board.cell(q).piece;
        if (piece == EMPTY)
            return q;
        if (piece != c)
            break;
    }
    return Pos::NONE;
}

bool isRealForbidden(Board &board, Pos pos, Color c)
{
    return board.cell(pos).pattern4[c] == P4_FORBID && board.isForbidden(pos);
}

// Sorted, unique, and without the side to move's own four moves (the picker adds those).
MoveEntry *finishDefences(const Board &board, MoveEntry *begin, MoveEntry *end)
{
    const Color self = board.sideToMove();
    std::sort(begin, end, [](const MoveEntry &a, const MoveEntry &b) { return a.pos < b.pos; });
    end = std::unique(begin, end,
                      [](const MoveEntry &a, const MoveEntry &b) { return a.pos == b.pos; });
    return std::remove_if(begin, end, [&](const MoveEntry &e) {
        return board.cell(e.pos).pattern4[self] > P4_DOUBLE_THREE;
    });
}

// g is a cell where oppo would make an open four in direction d. Besides g, the other
// open-four point of the line when there is a playable one, else both ends of the run.
MoveEntry *addLineEnds(Board &board, Pos g, int d, Color oppo, MoveEntry *list)
{
    (list++)->pos = g;
    const Pos e1 = runEnd(board, g, -LINE_STEPS[d], oppo);
    const Pos e2 = runEnd(board, g, LINE_STEPS[d], oppo);
    auto isOpenFourPoint = [&](Pos e) {
        return e != Pos::NONE && board.cell(e).patternOf(oppo, d) == F4
               && !isRealForbidden(board, e, oppo);
    };
    if (isOpenFourPoint(e1))
        (list++)->pos = e1;
    else if (isOpenFourPoint(e2))
        (list++)->pos = e2;
    else {
        if (e1 != Pos::NONE)
            (list++)->pos = e1;
        if (e2 != Pos::NONE)
            (list++)->pos = e2;
    }
    return list;
}

// g is a cell where oppo would make two fours. Besides g, the four points of oppo's runs
// through g within a four-stone span.
MoveEntry *addFourPoints(const Board &board, Pos g, Color oppo, MoveEntry *list)
{
    (list++)->pos = g;
    for (int d = 0; d < 4; d++) {
        const int u = LINE_STEPS[d];
        int       k = 0;
        Pos       q = g - u;
        while (k < 4 && board.cell(q).piece == oppo)
            k++, q -= u;
        if (k == 4)
            continue;
        if (board.isEmpty(q) && board.cell(q).patternOf(oppo, d) >= B4)
            (list++)->pos = q;

        int f = 0;
        q     = g + u;
        while (f < 3 - k && board.cell(q).piece == oppo)
            f++, q += u;
        if (board.isEmpty(q) && board.cell(q).patternOf(oppo, d) > F3S)
            (list++)->pos = q;
    }
    return list;
}

// From the opponent's stone m, the nearest cell along `step` (within four cells, over oppo
// stones and empty cells) where oppo would make a straight open four in direction d.
Pos openFourHit(const Board &board, Pos m, int step, int d, Color oppo)
{
    Pos q = m;
    for (int i = 0; i < 4; i++) {
        q += step;
        const Cell &cell = board.cell(q);
        if (cell.piece == EMPTY) {
            if (cell.patternOf(oppo, d) == F4 && cell.pattern4[oppo] == P4_OPEN_FOUR)
                return q;
        }
        else if (cell.piece != oppo)
            break;
    }
    return Pos::NONE;
}

// The open-four threat came from two fours meeting at one cell, through the closed three that
// m made in some direction. Returns nullptr when no direction leads to that cell.
MoveEntry *doubleFourDefences(Board &board, Pos m, Color oppo, MoveEntry *list)
{
    for (int d = 0; d < 4; d++) {
        if (board.cell(m).patternOf(oppo, d) != B3)
            continue;
        const int u = LINE_STEPS[d];

        MoveEntry *found = nullptr;
        auto       test  = [&](Pos q) {
            const Cell &cell = board.cell(q);
            if (cell.pattern4[oppo] != P4_OPEN_FOUR && cell.pattern4[oppo] != P4_FIVE)
                return false;
            const Pattern p = cell.patternOf(oppo, d);
            if (p == B4)
                found = addFourPoints(board, q, oppo, list);
            else if (p == F4)
                found = addLineEnds(board, q, d, oppo, list);
            return found != nullptr;
        };

        int  reach       = 4;
        bool seenEmpty   = false;
        bool skipForward = false;
        for (int i = 1; i <= 4; i++) {
            const Pos   q    = m - u * i;
            const Color piece = board.cell(q).piece;
            if (piece == oppo) {
                skipForward = i == 4;
                continue;
            }
            if (piece == EMPTY && !seenEmpty) {
                seenEmpty = true;
                if (test(q))
                    return found;
                skipForward = i == 4;
                continue;
            }
            reach = i;
            break;
        }
        if (skipForward)
            continue;
        for (int i = 1; i <= 5 - reach; i++) {
            const Pos   q     = m + u * i;
            const Color piece = board.cell(q).piece;
            if (piece == EMPTY) {
                if (test(q))
                    return found;
            }
            else if (piece != oppo)
                break;
        }
    }
    return nullptr;
}

template <bool Root>
MoveEntry *openFourDefences(Board &board, MoveEntry *const begin)
{
    const Color oppo = ~board.sideToMove();
    const Pos   m    = board.currentState().lastOpenFourMove[oppo];
    if (m == Pos::NONE)
        return finishDefences(board, begin, genFourMovesOf(board, oppo, begin));

    // The three that m made; m's bytes still describe its lines before the stone.
    MoveEntry *list = begin;
    bool       hit  = false;
    for (int d = 0; d < 4; d++) {
        const Pattern p = board.cell(m).patternOf(oppo, d);
        if (p != F3 && p != F3S)
            continue;
        Pos g = openFourHit(board, m, -LINE_STEPS[d], d, oppo);
        if (g == Pos::NONE)
            g = openFourHit(board, m, LINE_STEPS[d], d, oppo);
        if (g == Pos::NONE)
            continue;
        // Open fours threatened in two lines by one stone: no single defence stops both,
        // only the side to move's own fours, which the picker adds.
        if (!Root && hit)
            return begin;
        hit  = true;
        list = addLineEnds(board, g, d, oppo, list);
    }

    if (!hit) {
        MoveEntry *end = doubleFourDefences(board, m, oppo, list);
        list           = end ? end : genFourMovesOf(board, oppo, list);
    }
    return finishDefences(board, begin, list);
}

// The empty cell that completes the four oppo would make at c in direction d.
template <Rule R>
Pos fourCompletion(Board &board, Pos c, int d, Color oppo)
{
    const int u = LINE_STEPS[d];
    // Renju also takes a Black cell that is forbidden only because of this line's shape.
    auto isFourPoint = [&](Pos q) {
        const Cell &cell = board.cell(q);
        if (cell.patternOf(oppo, d) == B4)
            return true;
        if constexpr (R == RENJU)
            return cell.pattern4[oppo] == P4_FORBID
                   && Pattern(LinePatternStandard[board.lineKeyAt<RENJU>(q, d)] & 0xf) >= B4;
        return false;
    };
    // With overlines breaking fives, the backward cell counts only if c then makes five.
    auto makesFiveAtC = [&](Pos q) {
        board.flipSide();
        board.makeMove<R, MoveKind::NO_VALUE>(q);
        const bool five = board.cell(c).patternOf(oppo, d) == F5;
        board.undoMove<R, MoveKind::NO_VALUE>();
        board.flipSide();
        return five;
    };

    int k, f;
    Pos q = board.pastRun(c, -u, oppo, 4, k);
    if (k < 4 && board.isEmpty(q) && isFourPoint(q) && (R == FREESTYLE || makesFiveAtC(q)))
        return q;

    q = board.pastRun(c, u, oppo, 3 - k, f);
    if (board.isEmpty(q) && isFourPoint(q))
        return q;
    return Pos::NONE;
}

// Cells near o, off direction d, from which the side to move could make a four at o, so that
// blocking the four there gains the move back.
template <Rule R>
MoveEntry *addCounterFourCells(const Board &board, Pos o, int d, Color self, MoveEntry *list)
{
    // Black may not block at a forbidden point; any stone near it may change that.
    const bool blockForbidden =
        R == RENJU && self == BLACK && board.cell(o).pattern4[BLACK] == P4_FORBID;
    for (int d2 = 0; d2 < 4; d2++) {
        if (d2 == d)
            continue;
        for (int step : {-LINE_STEPS[d2], int(LINE_STEPS[d2])}) {
            Pos q = o;
            for (int i = 0; i < 4; i++) {
                q += step;
                const Cell &cell = board.cell(q);
                if (cell.piece == self)
                    continue;
                if (cell.piece != EMPTY || (!blockForbidden && cell.patternOf(self, d2) < B3))
                    break;
                (list++)->pos = q;
            }
        }
    }
    return list;
}

// Renju, White against Black's three at c: the breaking cells, and where a breaking cell on
// one side is forbidden for Black, a further cell on the other side.
MoveEntry *renjuWhiteThreeDefences(Board &board, Pos c, int d, MoveEntry *list)
{
    const int     u    = LINE_STEPS[d];
    const uint8_t mask = DefenceMaskRenju[board.lineKeyAt<RENJU>(c, d)][BLACK];
    board.flipSide();
    board.makeMove<RENJU, MoveKind::NO_VALUE>(c);

    bool blocked[2] = {false, false};
    Pos  extra[2]   = {Pos::NONE, Pos::NONE};
    for (int s = 0; s < 2; s++) {
        const int sign    = s == 0 ? -1 : 1;
        auto      bitOf   = [&](int dist) { return s == 0 ? 4 - dist : 3 + dist; };
        auto      isMask  = [&](int dist) { return (mask >> bitOf(dist)) & 1; };
        int       nearest = 0, farthest = 0;
        for (int dist = 1; dist <= 4; dist++) {
            if (!isMask(dist))
                continue;
            const Pos q = c + sign * u * dist;
            (list++)->pos = q;
            if (!blocked[s] && board.isForbidden(q))
                blocked[s] = true;
            nearest  = nearest ? nearest : dist;
            farthest = dist;
        }
        if (!farthest)
            continue;
        for (int dist = farthest + 1; dist <= 4 && extra[s] == Pos::NONE; dist++)
            if (board.isEmpty(c + sign * u * dist))
                extra[s] = c + sign * u * dist;
        for (int dist = nearest + 1; dist < farthest && extra[s] == Pos::NONE; dist++)
            if (!isMask(dist) && board.isEmpty(c + sign * u * dist))
                extra[s] = c + sign * u * dist;
    }
    if (blocked[0] && extra[1] != Pos::NONE)
        (list++)->pos = extra[1];
    if (blocked[1] && extra[0] != Pos::NONE)
        (list++)->pos = extra[0];

    board.undoMove<RENJU, MoveKind::NO_VALUE>();
    board.flipSide();
    return list;
}

}  // namespace

MoveEntry *genWinningMove(const Board &board, MoveEntry *list)
{
    const Color self = board.sideToMove();
    for (Pattern4 p4 : {P4_FIVE, P4_OPEN_FOUR}) {
        if (!board.p4Count(self, p4))
            continue;
        // A count the scan cannot confirm yields no move rather than a made-up one.
        const Pos pos = firstCandidateWith(board, self, p4);
        if (pos != Pos::NONE) {
            (list++)->pos = pos;
            break;
        }
    }
    return list;
}

MoveEntry *genBlockFiveMove(const Board &board, MoveEntry *list)
{
    const Pos pos = threatCell(board, ~board.sideToMove(), P4_FIVE);
    if (pos != Pos::NONE)
        (list++)->pos = pos;
    return list;
}

MoveEntry *genFourMoves(const Board &board, MoveEntry *list)
{
    // The counts cover every empty cell: without a four cell there is nothing to scan for.
    const Color self  = board.sideToMove();
    const int   total = board.p4CountFrom(self, P4_FOUR);
    if (total == 0)
        return list;
    return scanCandidates(
        board, list, [self](const Cell &c) { return c.pattern4[self] > P4_DOUBLE_THREE; }, total);
}

#if defined(__AVX512VBMI2__) && defined(__AVX512BW__)
// Writes the positions first + i for the set bits i of kept (at most a row, 22 of them) into
// the list in order, scores untouched: packed in registers and written in two masked stores
// rather than one store per cell, as the list's lines are often out of the cache.
[[gnu::always_inline]] inline MoveEntry *writeEntries(MoveEntry *list, Pos first, uint32_t kept)
{
    static_assert(sizeof(MoveEntry) == 6 && offsetof(MoveEntry, pos) == 0);
    static_assert(MAX_BOARD_SIZE <= 22, "two 64-byte parts hold the 22 entries of a row");
    // For word w of 64-byte part c: the kept position j it takes when word 32c + w is 3j.
    alignas(64) static constexpr auto SPREAD = [] {
        std::array<std::array<int16_t, 32>, 2> t {};
        for (int c = 0; c < 2; c++)
            for (int w = 0; w < 32; w++)
                t[c][w] = int16_t((32 * c + w) / 3);
        return t;
    }();
    constexpr __mmask32 POS_WORDS[2] = {0x49249249, 0x92492492};
    alignas(64) static constexpr auto IOTA = [] {
        std::array<int16_t, 32> t {};
        for (int i = 0; i < 32; i++)
            t[i] = int16_t(i);
        return t;
    }();
    const __m512i positions = _mm512_add_epi16(_mm512_set1_epi16(int16_t(first)),
                                               _mm512_load_si512(IOTA.data()));
    const __m512i packed    = _mm512_maskz_compress_epi16(kept, positions);
    const int     count     = std::popcount(kept);
    for (int c = 0; c < 2; c++) {
        const int words = std::clamp(3 * count - 32 * c, 0, 32);
        _mm512_mask_storeu_epi16(
            reinterpret_cast<int16_t *>(list) + 32 * c,
            __mmask32(_bzhi_u64(0xffffffff, words)) & POS_WORDS[c],
            _mm512_permutexvar_epi16(_mm512_load_si512(SPREAD[c].data()), packed));
    }
    return list + count;
}
#endif

MoveEntry *genAllMoves(const Board &board, MoveEntry *list)
{
#if defined(__BMI2__) && defined(__AVX2__)
    // A row's moves are the bits of one mask: its empty cells read from its line word, its
    // candidates from one compare of its counters.
    const CandidateRect r = board.currentState().candArea;
    if (r.isEmpty())
        return list;
    const int width = r.x1 - r.x0 + 1;
    for (int y = r.y0; y <= r.y1; y++) {
        const Pos      first(r.x0, y);
        const uint64_t word  = board.rowWord(first);
        const uint32_t empty = uint32_t(_pext_u64(word & word >> 1, 0x5555555555555555));
        const __m256i  counters =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(board.candidateCounters()
                                                                 + (first & ~31)));
        const uint32_t candidates = ~uint32_t(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(counters, _mm256_setzero_si256())));
        const uint32_t kept = (empty & candidates) >> (first & 31);
#if defined(__AVX512VBMI2__) && defined(__AVX512BW__)
        list = writeEntries(list, first, uint32_t(_bzhi_u32(kept, width)));
#else
        // Every cell is written, the end moving on only past the kept ones.
        for (int i = 0; i < width; i++) {
            list->pos = first + i;
            list += kept >> i & 1;
        }
#endif
    }
    return list;
#else
    return scanCandidates(board, list, [](const Cell &) { return true; });
#endif
}

MoveEntry *genFourMovesOf(const Board &board, Color c, MoveEntry *list)
{
    if (board.p4CountFrom(c, P4_FOUR) == 0 && board.p4Count(c, P4_FORBID) == 0)
        return list;
    return scanCandidates(board, list, [c](const Cell &cell) {
        if (cell.pattern4[c] > P4_DOUBLE_THREE)
            return true;
        if (cell.pattern4[c] != P4_FORBID)
            return false;
        for (int d = 0; d < 4; d++)
            if (cell.patternOf(BLACK, d) >= B4)
                return true;
        return false;
    });
}

MoveEntry *genOpenFourDefences(Board &board, MoveEntry *list)
{
    return openFourDefences<false>(board, list);
}

MoveEntry *genOpenFourDefencesRoot(Board &board, MoveEntry *list)
{
    return openFourDefences<true>(board, list);
}

template <Rule R>
MoveEntry *genFourThreeDefences(Board &board, MoveEntry *const begin)
{
    const Color self = board.sideToMove(), oppo = ~self;
    const Pos   c    = threatCell(board, oppo, P4_FOUR_THREE);
    if (c == Pos::NONE)
        return begin;

    MoveEntry *list = begin;
    (list++)->pos   = c;
    for (int d = 0; d < 4; d++) {
        const int     u = LINE_STEPS[d];
        const Pattern p = board.cell(c).patternOf(oppo, d);
        if (p == F3 || p == F3S) {
            if (R == RENJU && self == WHITE) {
                list = renjuWhiteThreeDefences(board, c, d, list);
                continue;
            }
            const uint8_t mask = DefenceMaskTable[R][board.lineKeyAt<R>(c, d)][oppo];
            for (int bit = 0; bit < 8; bit++)
                if ((mask >> bit) & 1)
                    (list++)->pos = bit < 4 ? c - u * (4 - bit) : c + u * (bit - 3);
        }
        else if (p == B4) {
            const Pos o = fourCompletion<R>(board, c, d, oppo);
            if (o == Pos::NONE)
                continue;
            // Blocking the four makes a four for the side to move: no real threat.
            if (board.cell(o).pattern4[self] > P4_DOUBLE_THREE)
                return begin;
            (list++)->pos = o;
            list          = addCounterFourCells<R>(board, o, d, self, list);
        }
    }
    return finishDefences(board, begin, list);
}

template MoveEntry *genFourThreeDefences<FREESTYLE>(Board &, MoveEntry *);
template MoveEntry *genFourThreeDefences<STANDARD>(Board &, MoveEntry *);
template MoveEntry *genFourThreeDefences<RENJU>(Board &, MoveEntry *);

bool isBlackFourThreeReal(Board &board)
{
    if (board.sideToMove() == BLACK)
        return true;
    const Pos c = threatCell(board, BLACK, P4_FOUR_THREE);
    if (c == Pos::NONE)
        return false;
    board.flipSide();
    board.makeMove<RENJU, MoveKind::NO_VALUE>(c);
    const bool real = board.p4Count(BLACK, P4_OPEN_FOUR) != 0;
    board.undoMove<RENJU, MoveKind::NO_VALUE>();
    board.flipSide();
    return real;
}
