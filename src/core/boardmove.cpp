// Moves, undos and new games, one instance per rule and move kind.

#include "core/board.h"

#include "core/candidates.h"
#include "core/combofacts.h"

#include "core/evaluator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include <immintrin.h>

namespace {

// The bits of x selected by mask, packed towards bit 0 in their order.
[[gnu::always_inline]] inline uint64_t extractBits(uint64_t x, uint64_t mask)
{
#if defined(__BMI2__)
    return _pext_u64(x, mask);
#else
    uint64_t out = 0;
    for (uint64_t bit = 1; mask; mask &= mask - 1, bit <<= 1)
        if (x & mask & -mask)
            out |= bit;
    return out;
#endif
}

// Black's combination row of rule R; White's lies WHITE_ROW<R> bytes after it.
template <Rule R>
[[gnu::always_inline]] inline const char *comboRows()
{
    const char *rows =
        reinterpret_cast<const char *>(ComboFactsTable[ruleSideIndex(R, BLACK)][BLACK]);
    // An opaque register value: White's row is then reached by a displacement from it, not by
    // an address of its own that would take one more register in the walk.
    asm("" : "+r"(rows));
    return rows;
}
template <Rule R>
inline constexpr std::ptrdiff_t WHITE_ROW =
    (2 * ruleSideIndex(R, WHITE) + WHITE - 2 * ruleSideIndex(R, BLACK) - BLACK)
    * std::ptrdiff_t(PATTERN_COMBO_NB * sizeof(ComboFacts));

// A cell's facts from its four pattern bytes, laid out like the cell (see ComboFacts): the sum
// of its Black and White entries, the score bias taken off.
template <Rule R>
[[gnu::always_inline]] inline __m128i comboFacts(const char *rows, uint32_t patterns)
{
    const __m128i sum = _mm_add_epi32(
        _mm_load_si128(reinterpret_cast<const __m128i *>(
            rows + PatternComboOffsets[extractBits(patterns, 0x0f0f0f0f)])),
        _mm_load_si128(reinterpret_cast<const __m128i *>(
            rows + WHITE_ROW<R> + PatternComboOffsets[extractBits(patterns, 0xf0f0f0f0)])));
    constexpr int16_t BIAS = 2 * COMBO_SCORE_BIAS;
    return _mm_sub_epi16(sum, _mm_setr_epi16(0, 0, BIAS, BIAS, 0, 0, 0, 0));
}

// The cell old with its pattern bytes replaced and its Pattern4 pair and scores, and with
// WithValue its value, taken from facts.
template <bool WithValue>
[[gnu::always_inline]] inline __m128i withFacts(__m128i old, uint32_t patterns, __m128i facts)
{
#if defined(__SSE4_1__)
    return _mm_blend_epi16(_mm_insert_epi32(old, int(patterns), 3), facts,
                           WithValue ? 0x3e : 0x0e);
#else
    const __m128i fromFacts = WithValue ? _mm_setr_epi16(0, -1, -1, -1, -1, -1, 0, 0)
                                        : _mm_setr_epi16(0, -1, -1, -1, 0, 0, 0, 0);
    const __m128i fromPatterns = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i kept         = _mm_andnot_si128(_mm_or_si128(fromFacts, fromPatterns), old);
    return _mm_or_si128(_mm_or_si128(kept, _mm_and_si128(fromFacts, facts)),
                        _mm_and_si128(fromPatterns, _mm_set1_epi32(int(patterns))));
#endif
}

[[gnu::always_inline]] inline __m128i loadCell(const Cell &q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&q));
}

[[gnu::always_inline]] inline void storeCell(void *q, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
}

// The cells a move visits: in each direction d, the 2H cells at N = -H..-1, 1..H, slot
// s = d * 2H + i for the i-th of them. Each reads its line key from its direction's window, a
// line word rotated so that bits 0-1 hold the cell 2H before the move: the key's 2H + 1 cells
// start 2 (N + H) bits up, own pair left out. The walk runs over all slots in one loop, so that
// only its end, not each direction's, is a branch that cannot be predicted.
template <int H>
struct WindowSlots
{
    static constexpr int COUNT = 8 * H;

    uint64_t keyMask[COUNT];        // by slot
    int16_t  offset[COUNT];         // from the move in bytes of cells
    uint32_t otherPatterns[COUNT];  // the pattern bytes of the other three directions
    uint8_t  shift[COUNT];          // 8 * direction: of its pattern byte, of its window in bytes
    uint8_t  threatOrder[COUNT];    // 4 * i + d, the place in the order N = -H..H, direction 0..3
    uint64_t emptyCells;            // in a window, the low bit of every visited cell's pair
};

template <int H>
constexpr WindowSlots<H> makeWindowSlots()
{
    constexpr uint64_t SPAN = (uint64_t(1) << (4 * H + 2)) - 1;
    constexpr uint64_t OWN  = uint64_t(3) << (2 * H);
    WindowSlots<H>     t {};
    int                i = 0;
    for (int n = -H; n <= H; n++) {
        if (n == 0)
            continue;
        t.emptyCells |= uint64_t(1) << (2 * (n + 2 * H));
        for (int d = 0; d < 4; d++) {
            const int s      = d * 2 * H + i;
            t.keyMask[s]       = (SPAN & ~OWN) << (2 * (n + H));
            t.offset[s]        = int16_t(LINE_STEPS[d] * n * int(sizeof(Cell)));
            t.otherPatterns[s] = ~(uint32_t(0xff) << (8 * d));
            t.shift[s]         = uint8_t(8 * d);
            t.threatOrder[s]   = uint8_t(4 * i + d);
        }
        i++;
    }
    return t;
}
template <int H>
inline constexpr WindowSlots<H> WINDOW_SLOTS = makeWindowSlots<H>();

// Bit d * 2H + i set when that slot holds an empty cell. Read from the windows (an empty pair is
// 11), so the walk runs over set bits instead of branching on up to 40 cells whose pattern
// varies per move.
template <int H>
[[gnu::always_inline]] inline uint64_t emptySlots(const uint64_t *window)
{
    uint64_t m = 0;
    for (int d = 0; d < 4; d++)
        m |= extractBits(window[d] & window[d] >> 1, WINDOW_SLOTS<H>.emptyCells) << (2 * H * d);
    return m;
}

// The pattern byte of the cell in slot s of its window.
template <Rule R>
[[gnu::always_inline]] inline uint32_t windowLinePattern(uint64_t window, int s)
{
    return LinePatternTable[R][extractBits(window, WINDOW_SLOTS<halfWindow(R)>.keyMask[s])];
}

[[gnu::always_inline]] inline Cell &cellAt(Cell *center, int byteOffset)
{
    return *reinterpret_cast<Cell *>(reinterpret_cast<char *>(center) + byteOffset);
}

// The pattern bytes of the cell in slot s after the move: its own, with the byte of the slot's
// direction read anew from the window.
template <Rule R>
[[gnu::always_inline]] inline uint32_t movedPatterns(Cell *center, const uint64_t *window, int s)
{
    constexpr int H     = halfWindow(R);
    const int     shift = WINDOW_SLOTS<H>.shift[s];
    uint64_t      lineWindow;
    std::memcpy(&lineWindow, reinterpret_cast<const char *>(window) + shift, 8);
    uint32_t patterns;
    std::memcpy(&patterns, cellAt(center, WINDOW_SLOTS<H>.offset[s]).pattern, 4);
    return (patterns & WINDOW_SLOTS<H>.otherPatterns[s])
           | windowLinePattern<R>(lineWindow, s) << shift;
}

// Standard and Renju read 20-bit line keys from a table of 1 MB, mostly out of L2; their walks
// look all the keys up first, in a short loop that keeps many lookups in flight. Freestyle's
// 64 KB table answers fast enough that the extra loop costs more than it hides.
template <Rule R>
inline constexpr bool PATTERNS_FIRST = halfWindow(R) == 5;

// Every window cell, visited or not, kept in slot order: a fixed copy that the undo reverses
// with no walk over the visited slots (stones and walls come back unchanged). The row's slots
// (direction 0) are two runs of H cells on either side of the move, each copied whole.
template <int H>
[[gnu::always_inline]] inline void saveWindowCells(UndoRecord *rec, Cell *center)
{
    static_assert(LINE_STEPS[0] == 1 && WINDOW_SLOTS<H>.offset[H] == int(sizeof(Cell)));
    std::memcpy(&rec[0], center - H, H * sizeof(Cell));
    std::memcpy(&rec[H], center + 1, H * sizeof(Cell));
#pragma GCC unroll 40
    for (int s = 2 * H; s < WINDOW_SLOTS<H>.COUNT; s++)
        std::memcpy(&rec[s], &cellAt(center, WINDOW_SLOTS<H>.offset[s]), sizeof(Cell));
}

template <int H>
[[gnu::always_inline]] inline void restoreWindowCells(Cell *center, const UndoRecord *rec)
{
    std::memcpy(center - H, &rec[0], H * sizeof(Cell));
    std::memcpy(center + 1, &rec[H], H * sizeof(Cell));
#pragma GCC unroll 40
    for (int s = 2 * H; s < WINDOW_SLOTS<H>.COUNT; s++)
        std::memcpy(&cellAt(center, WINDOW_SLOTS<H>.offset[s]), &rec[s], sizeof(Cell));
}

// Pattern4 count changes of a move, gathered in registers rather than by read-modify-writes of
// the PlyState counters: a chain of those through the same counter is what bounded a move.
// Each cell adds or takes away its Pattern4 pair, read from bytes 2 and 3 of its cell layout.
#if defined(__AVX2__)
// counts = from + delta, delta holding Black's change of counter k in byte k of its low half
// and White's in byte k of its high half. At most 41 changes of each sign per counter, so the
// signed byte lanes cannot overflow. Black's 14 counters take the low half's lanes 0-13,
// White's the high half's: counters 0-15 are Black's lanes with White's 0 and 1 above them,
// counters 12-27 White's lanes two up (its 0 and 1 land on 14 and 15 there, which lo
// overwrites).
[[gnu::always_inline]] inline void applyCountDelta(__m256i delta, const uint16_t *from,
                                                   uint16_t *counts)
{
    const __m128i black = _mm256_castsi256_si128(delta);
    const __m128i white = _mm256_extracti128_si256(delta, 1);
    const __m256i lo    = _mm256_add_epi16(
        _mm256_loadu_si256((const __m256i *)from),
        _mm256_cvtepi8_epi16(_mm_or_si128(black, _mm_slli_si128(white, 14))));
    const __m256i hi = _mm256_add_epi16(_mm256_loadu_si256((const __m256i *)(from + 12)),
                                        _mm256_cvtepi8_epi16(_mm_slli_si128(white, 2)));
    // hi holds counters 12-15 unchanged; lo, stored last, holds them updated.
    _mm256_storeu_si256((__m256i *)(counts + 12), hi);
    _mm256_storeu_si256((__m256i *)counts, lo);
}
#endif

#if defined(__AVX512BW__) && defined(__AVX512VBMI__)
class CountDelta
{
public:
    // A cell's Pattern4 pair going from old's to now's: one byte permute spreads the four
    // Pattern4 bytes over the four quarters of a vector, which a compare makes one-hot.
    void change(__m128i old, __m128i now)
    {
        const __m512i spread = _mm512_permutex2var_epi8(_mm512_zextsi128_si512(old), spread4(),
                                                        _mm512_zextsi128_si512(now));
        seen = _mm512_mask_sub_epi8(seen, _mm512_cmpeq_epi8_mask(spread, iota()), seen,
                                    _mm512_set1_epi8(-1));
    }
    void remove(__m128i cell)
    {
        const __mmask64 taken = 0xffffffff;
        const __m512i   spread =
            _mm512_maskz_permutexvar_epi8(taken, spread4(), _mm512_zextsi128_si512(cell));
        seen = _mm512_mask_sub_epi8(seen, _mm512_mask_cmpeq_epi8_mask(taken, spread, iota()),
                                    seen, _mm512_set1_epi8(-1));
    }

    // Lanes 0-31 count the pairs taken away, lanes 32-63 the pairs put in.
    void apply(const uint16_t *from, uint16_t *counts) const
    {
        applyCountDelta(_mm256_sub_epi8(_mm512_maskz_extracti64x4_epi64(0xff, seen, 1),
                                        _mm512_maskz_extracti64x4_epi64(0xff, seen, 0)),
                        from, counts);
    }

private:
    // Quarters: old Black's Pattern4 (byte 2), old White's (byte 3), now Black's, now White's.
    static __m512i spread4()
    {
        return _mm512_set_epi64(0x4343434343434343, 0x4343434343434343, 0x4242424242424242,
                                0x4242424242424242, 0x0303030303030303, 0x0303030303030303,
                                0x0202020202020202, 0x0202020202020202);
    }
    static __m512i iota()
    {
        return _mm512_set_epi64(0x0f0e0d0c0b0a0908, 0x0706050403020100, 0x0f0e0d0c0b0a0908,
                                0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x0706050403020100,
                                0x0f0e0d0c0b0a0908, 0x0706050403020100);
    }
    __m512i seen = _mm512_setzero_si512();
};
#elif defined(__AVX2__)
class CountDelta
{
public:
    void change(__m128i old, __m128i now)
    {
        remove(old);
        delta = _mm256_sub_epi8(delta, pairLanes(now));
    }
    void remove(__m128i cell) { delta = _mm256_add_epi8(delta, pairLanes(cell)); }

    void apply(const uint16_t *from, uint16_t *counts) const
    {
        applyCountDelta(delta, from, counts);
    }

private:
    // All ones at lane p4B of the low half and at lane p4W of the high half.
    static __m256i pairLanes(__m128i cell)
    {
        const __m256i both = _mm256_broadcastsi128_si256(cell);
        const __m256i pick = _mm256_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                              3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3);
        const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(both, pick), iota);
    }
    __m256i delta = _mm256_setzero_si256();
};
#else
class CountDelta
{
public:
    void change(__m128i old, __m128i now)
    {
        bump(old, -1);
        bump(now, 1);
    }
    void remove(__m128i cell) { bump(cell, -1); }

    void apply(const uint16_t *from, uint16_t *counts) const
    {
        for (int k = 0; k < 2 * PATTERN4_NB; k++)
            counts[k] = uint16_t(from[k] + delta[k]);
    }

private:
    void bump(__m128i cell, int d)
    {
        const uint32_t head = uint32_t(_mm_cvtsi128_si32(cell));
        delta[head >> 16 & 0xff] += d;
        delta[PATTERN4_NB + (head >> 24)] += d;
    }
    int delta[2 * PATTERN4_NB] = {};
};
#endif

// The reach of a range: the half-side of the square that holds its cells.
constexpr int rangeReach(CandidateOffsets::RangeShape s)
{
    return s.line > s.square ? s.line : s.square;
}

// The counter changes of row Dy of a range, starting its reach left of the move's column: Delta
// at each of its cells, 0 elsewhere and at the move's own cell.
template <CandidateOffsets::RangeShape S, int Delta, int Dy>
inline constexpr auto ROW_DELTA = [] {
    constexpr int          R   = rangeReach(S);
    constexpr auto         abs = [](int v) { return v < 0 ? -v : v; };
    std::array<int8_t, 16> row {};
    for (int dx = -R; dx <= R; dx++) {
        const bool inSquare = abs(dx) <= S.square && abs(Dy) <= S.square;
        const bool onLine   = S.line > S.square && (dx == 0 || abs(dx) == S.line)
                            && (Dy == 0 || abs(Dy) == S.line);
        if ((dx || Dy) && (inSquare || onLine))
            row[dx + R] = int8_t(Delta);
    }
    return row;
}();

template <CandidateOffsets::RangeShape S, int Delta, int Dy>
[[gnu::always_inline]] inline void bumpRow(uint8_t *center)
{
    const __m128i delta = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
        ROW_DELTA<S, Delta, Dy>.data()));
    __m128i *row = reinterpret_cast<__m128i *>(center + Dy * GRID_SIZE - rangeReach(S));
    _mm_storeu_si128(row, _mm_add_epi8(_mm_loadu_si128(row), delta));
}

// Adds Delta to the counters of the range's cells around center, one vector add per row of the
// square of its reach.
template <CandidateOffsets::RangeShape S, int Delta>
[[gnu::always_inline]] inline void bumpRange(uint8_t *center)
{
    static_assert(2 * rangeReach(S) + 1 <= 16);
    [&]<int... I>(std::integer_sequence<int, I...>) {
        (bumpRow<S, Delta, I - rangeReach(S)>(center), ...);
    }(std::make_integer_sequence<int, 2 * rangeReach(S) + 1>());
}

// The offset count identifies the range; FULL_BOARD has none.
template <int Delta>
inline void bumpCandidates(uint8_t *center, int count)
{
    using namespace CandidateOffsets;
    switch (count) {
    case offsetCount(CAND_SHAPES[0]): bumpRange<CAND_SHAPES[0], Delta>(center); break;
    case offsetCount(CAND_SHAPES[1]): bumpRange<CAND_SHAPES[1], Delta>(center); break;
    case offsetCount(CAND_SHAPES[2]): bumpRange<CAND_SHAPES[2], Delta>(center); break;
    case offsetCount(CAND_SHAPES[3]): bumpRange<CAND_SHAPES[3], Delta>(center); break;
    case offsetCount(CAND_SHAPES[4]): bumpRange<CAND_SHAPES[4], Delta>(center); break;
    default: break;
    }
}

// The rectangle grown to hold the square of half-side growth around (x, y), clipped to the
// board: its four bytes at once.
[[gnu::always_inline]] inline void growRect(CandidateRect &r, int x, int y, int growth, int size)
{
#if defined(__SSE4_1__)
    static_assert(sizeof(CandidateRect) == 4);
    const uint32_t around = (uint32_t(x - growth) & 0xff) | (uint32_t(y - growth) & 0xff) << 8
                            | uint32_t(x + growth) << 16 | uint32_t(y + growth) << 24;
    const __m128i  square = _mm_min_epi8(_mm_max_epi8(_mm_cvtsi32_si128(int(around)),
                                                      _mm_setzero_si128()),
                                         _mm_set1_epi8(char(size - 1)));
    uint32_t bytes;
    std::memcpy(&bytes, &r, 4);
    const __m128i old   = _mm_cvtsi32_si128(int(bytes));
    const __m128i grown = _mm_blend_epi16(_mm_min_epi8(old, square), _mm_max_epi8(old, square), 2);
    bytes               = uint32_t(_mm_cvtsi128_si32(grown));
    std::memcpy(&r, &bytes, 4);
#else
    r.x0 = int8_t(std::min<int>(r.x0, std::max(x - growth, 0)));
    r.y0 = int8_t(std::min<int>(r.y0, std::max(y - growth, 0)));
    r.x1 = int8_t(std::max<int>(r.x1, std::min(x + growth, size - 1)));
    r.y1 = int8_t(std::max<int>(r.y1, std::min(y + growth, size - 1)));
#endif
}

static_assert(sizeof(UndoRecord) == sizeof(Cell));

}  // namespace

template <Rule R, MoveKind K>
void Board::makeMove(Pos pos)
{
    constexpr int  H         = halfWindow(R);
    constexpr bool FULL      = K == MoveKind::FULL;

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onBeforeMove(*this, pos);

    const int b  = currentPly;
    PlyState &st = plyStates[b + 1];
    st           = plyStates[b];
    st.lastMove  = pos;
    currentPly   = b + 1;
    growRect(st.candArea, pos.x(), pos.y(), candAreaGrowth, boardSize);

    const Color c = currentSide;
    cells[pos].piece = c;
    currentZobristKey ^= ZobristCellKeys[c][pos];
    const int      gx    = pos & 31, gy = pos >> 5;
    const uint64_t stone = uint64_t(c + 1);
    rowKeys[gy] ^= stone << (2 * gx);
    columnKeys[gx] ^= stone << (2 * gy);
    diagonalKeys[gx + gy] ^= stone << (2 * gx);
    antiDiagonalKeys[gy - gx + GRID_SIZE - 1] ^= stone << (2 * gx);

    const uint16_t openBefore[2] = {st.pattern4Count[BLACK][P4_OPEN_FOUR],
                                    st.pattern4Count[WHITE][P4_OPEN_FOUR]};

    // Bits 0-1 of each window hold the cell H before the first visited cell.
    const uint64_t window[4] = {
        std::rotr(rowKeys[gy], 2 * (gx - 2 * H)),
        std::rotr(columnKeys[gx], 2 * (gy - 2 * H)),
        std::rotr(diagonalKeys[gx + gy], 2 * (gx - 2 * H)),
        std::rotr(antiDiagonalKeys[gy - gx + GRID_SIZE - 1], 2 * (gx - 2 * H)),
    };
    bumpCandidates<1>(&candCounters[pos], candOffsetCount);

    Cell       *center   = &cells[pos];
    saveWindowCells<H>(&undoRecords[size_t(b) * UNDO_ROW_SIZE], center);
    __m128i     valueSum = _mm_setzero_si128();  // in the value lane
    CountDelta  counts;
    // Threat cells are walked direction by direction; they are noted by their place in the
    // order N = -H..H, direction 0..3, and applied in that order after the walk.
    uint64_t threatCells = 0;
    uint32_t       threatHead[8 * H];  // the first field of the cell's facts
    const char    *rows    = comboRows<R>();
    const uint64_t visited = emptySlots<H>(window);
    uint32_t       newPatterns[8 * H];
    if constexpr (PATTERNS_FIRST<R>)
        for (uint64_t slots = visited; slots; slots &= slots - 1) {
            const int s    = std::countr_zero(slots);
            newPatterns[s] = movedPatterns<R>(center, window, s);
        }
    for (uint64_t slots = visited; slots; slots &= slots - 1) {
        const int s = std::countr_zero(slots);
        Cell     &q = cellAt(center, WINDOW_SLOTS<H>.offset[s]);

        const __m128i  old      = loadCell(q);
        const uint32_t patterns = PATTERNS_FIRST<R> ? newPatterns[s]
                                                    : movedPatterns<R>(center, window, s);
        const __m128i  facts    = comboFacts<R>(rows, patterns);
        if constexpr (FULL)
            valueSum = _mm_add_epi32(valueSum, _mm_sub_epi32(facts, old));
        counts.change(old, facts);
        storeCell(&q, withFacts<FULL>(old, patterns, facts));

        const uint32_t head = uint32_t(_mm_cvtsi128_si32(facts));
        if (head & THREAT_BITS) [[unlikely]] {
            const int t = WINDOW_SLOTS<H>.threatOrder[s];
            threatCells |= uint64_t(1) << t;
            threatHead[t] = head;
        }
    }
    // From here on the move is read back from the ply state, so that pos holds no register
    // through the walk.
    for (; threatCells; threatCells &= threatCells - 1) {
        const int      k       = std::countr_zero(threatCells);
        const int      slot    = k % 4 * 2 * H + k / 4;
        const Pos      cellPos = st.lastMove + WINDOW_SLOTS<H>.offset[slot] / int(sizeof(Cell));
        const uint32_t p4B = threatHead[k] >> 16 & 0xff, p4W = threatHead[k] >> 24;
        if (p4B >= P4_FOUR_THREE)
            st.lastPattern4Cell[BLACK][p4B - P4_FOUR_THREE] = cellPos;
        if (p4W >= P4_FOUR_THREE)
            st.lastPattern4Cell[WHITE][p4W - P4_FOUR_THREE] = cellPos;
    }

    if constexpr (FULL)
        st.value += _mm_cvtsi128_si32(_mm_shuffle_epi32(valueSum, 2)) - center->value;
    counts.remove(loadCell(*center));
    counts.apply(plyStates[b].pattern4Count[0], st.pattern4Count[0]);

    if constexpr (K != MoveKind::NO_VALUE_KEEP_SIDE)
        currentSide = ~currentSide;

    for (Color side : {BLACK, WHITE})
        if (!openBefore[side] && st.pattern4Count[side][P4_OPEN_FOUR])
            st.lastOpenFourMove[side] = st.lastMove;

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onAfterMove(*this, st.lastMove);
}

template <Rule R, MoveKind K>
void Board::undoMove()
{
    constexpr int  H         = halfWindow(R);
    constexpr bool FULL      = K == MoveKind::FULL;
    const Pos      pos       = plyStates[currentPly].lastMove;

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onBeforeUndo(*this, pos);

    if constexpr (K != MoveKind::NO_VALUE_KEEP_SIDE)
        currentSide = ~currentSide;
    const Color    c     = currentSide;
    const int      gx    = pos & 31, gy = pos >> 5;
    const uint64_t stone = uint64_t(c + 1);
    rowKeys[gy] ^= stone << (2 * gx);
    columnKeys[gx] ^= stone << (2 * gy);
    diagonalKeys[gx + gy] ^= stone << (2 * gx);
    antiDiagonalKeys[gy - gx + GRID_SIZE - 1] ^= stone << (2 * gx);
    currentZobristKey ^= ZobristCellKeys[c][pos];
    cells[pos].piece = EMPTY;
    currentPly--;

    restoreWindowCells<H>(&cells[pos], &undoRecords[size_t(currentPly) * UNDO_ROW_SIZE]);

    bumpCandidates<-1>(&candCounters[pos], candOffsetCount);

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onAfterUndo(*this, pos);
}

template <Rule R>
void Board::resetGame()
{
    buildPatternTables(R);
    std::memset(cells, 0, sizeof(cells));
    std::memset(candCounters, 0, sizeof(candCounters));
    std::memset(rowKeys, 0, sizeof(rowKeys));
    std::memset(columnKeys, 0, sizeof(columnKeys));
    std::memset(diagonalKeys, 0, sizeof(diagonalKeys));
    std::memset(antiDiagonalKeys, 0, sizeof(antiDiagonalKeys));
    currentPly        = 0;
    passCount[BLACK]  = 0;
    passCount[WHITE]  = 0;
    currentSide       = BLACK;
    currentZobristKey = ZobristCellKeys[BLACK][GRID_CELL_COUNT - 1];

    for (int i = 0; i < GRID_CELL_COUNT; i++) {
        const Pos pos(i);
        if (isInBoard(pos)) {
            cells[i].piece = EMPTY;
            for (int d = 0; d < 4; d++)
                lineWordRef(pos, d) |= uint64_t(3) << (2 * lineCoord(pos, d));
        }
        else
            cells[i].piece = WALL;
    }

    PlyState &st = plyStates[0];
    st           = PlyState {};
    int         sum  = 0;
    const char *rows = comboRows<R>();
    for (int i = 0; i < GRID_CELL_COUNT; i++) {
        const Pos pos(i);
        if (!isInBoard(pos))
            continue;
        Cell    &c        = cells[i];
        uint32_t patterns = 0;
        for (int d = 0; d < 4; d++)
            patterns |= uint32_t(LinePatternTable[R][lineKeyAt<R>(pos, d)]) << (8 * d);
        storeCell(&c, withFacts<true>(loadCell(c), patterns, comboFacts<R>(rows, patterns)));
        st.pattern4Count[BLACK][c.pattern4[BLACK]]++;
        st.pattern4Count[WHITE][c.pattern4[WHITE]]++;
        sum += c.value;
    }
    st.value    = sum;
    st.candArea = CandidateRect::empty();

    if (candOffsetCount == 0)
        widenCandidateArea(centerPos(), boardSize / 2);
    if (boardEvaluator)
        boardEvaluator->onEmptyBoard(*this);
}

namespace {

using ResetFn = void (Board::*)();
using MoveFn  = void (Board::*)(Pos);
using UndoFn  = void (Board::*)();

constexpr ResetFn RESET_GAME[RULE_NB] = {&Board::resetGame<FREESTYLE>,
                                         &Board::resetGame<STANDARD>,
                                         &Board::resetGame<RENJU>};
constexpr MoveFn  MAKE_MOVE[RULE_NB]  = {&Board::makeMove<FREESTYLE, MoveKind::FULL>,
                                         &Board::makeMove<STANDARD, MoveKind::FULL>,
                                         &Board::makeMove<RENJU, MoveKind::FULL>};
constexpr UndoFn  UNDO_MOVE[RULE_NB]  = {&Board::undoMove<FREESTYLE, MoveKind::FULL>,
                                         &Board::undoMove<STANDARD, MoveKind::FULL>,
                                         &Board::undoMove<RENJU, MoveKind::FULL>};

}  // namespace

void Board::resetGame(Rule rule)
{
    const ResetFn fn = RESET_GAME[rule];
    (this->*fn)();
}

void Board::makeMove(Rule rule, Pos pos)
{
    const MoveFn fn = MAKE_MOVE[rule];
    (this->*fn)(pos);
}

void Board::undoMove(Rule rule)
{
    const UndoFn fn = UNDO_MOVE[rule];
    (this->*fn)();
}

template void Board::resetGame<FREESTYLE>();
template void Board::resetGame<STANDARD>();
template void Board::resetGame<RENJU>();
template void Board::makeMove<FREESTYLE, MoveKind::FULL>(Pos);
template void Board::makeMove<FREESTYLE, MoveKind::NO_VALUE>(Pos);
template void Board::makeMove<STANDARD, MoveKind::FULL>(Pos);
template void Board::makeMove<STANDARD, MoveKind::NO_VALUE>(Pos);
template void Board::makeMove<RENJU, MoveKind::FULL>(Pos);
template void Board::makeMove<RENJU, MoveKind::NO_VALUE>(Pos);
template void Board::makeMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>(Pos);
template void Board::undoMove<FREESTYLE, MoveKind::FULL>();
template void Board::undoMove<FREESTYLE, MoveKind::NO_VALUE>();
template void Board::undoMove<STANDARD, MoveKind::FULL>();
template void Board::undoMove<STANDARD, MoveKind::NO_VALUE>();
template void Board::undoMove<RENJU, MoveKind::FULL>();
template void Board::undoMove<RENJU, MoveKind::NO_VALUE>();
template void Board::undoMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>();
