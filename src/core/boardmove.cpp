// Moves, undos and new games, one instance per rule and move kind.

#include "core/board.h"

#include "core/candidates.h"

#include "eval/evaluator.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

inline int signExtend14(uint32_t v)
{
    return int(v ^ 0x2000) - 0x2000;
}

// The cell facts that follow from its four pattern bytes.
struct CellFacts
{
    Pattern4 pattern4[2];
    int16_t  score[2];
    int32_t  value;
};

template <Rule R, bool WithValue>
[[gnu::always_inline]] inline CellFacts cellFacts(const uint8_t *pattern)
{
    constexpr int SIDE_B = ruleSideIndex(R, BLACK), SIDE_W = ruleSideIndex(R, WHITE);
    const int     comboB = PatternComboTable[pattern[0] & 0xf][pattern[1] & 0xf][pattern[2] & 0xf]
                                        [pattern[3] & 0xf];
    const int     comboW =
        PatternComboTable[pattern[0] >> 4][pattern[1] >> 4][pattern[2] >> 4][pattern[3] >> 4];
    const uint32_t eB = Config::PatternComboScores[SIDE_B][comboB].raw;
    const uint32_t eW = Config::PatternComboScores[SIDE_W][comboW].raw;

    CellFacts f;
    f.pattern4[BLACK] = Pattern4(eB >> 28);
    f.pattern4[WHITE] = Pattern4(eW >> 28);
    f.score[BLACK]    = int16_t(signExtend14(eB & 0x3fff) + signExtend14((eW >> 14) & 0x3fff));
    f.score[WHITE]    = int16_t(signExtend14(eW & 0x3fff) + signExtend14((eB >> 14) & 0x3fff));
    f.value           = WithValue ? Config::PatternComboEvals[SIDE_B][comboB]
                                        - Config::PatternComboEvals[SIDE_W][comboW]
                                  : 0;
    return f;
}

// Calls f.template operator()<N, D>() for N = -H..-1, 1..H and, inside, D = 0..3: the fixed
// visit order of a move's window cells, unrolled so that every offset and shift is a constant.
template <int H, typename F>
[[gnu::always_inline]] inline void forEachWindowCell(F &&f)
{
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
        (f.template operator()<(I / 4 < H ? I / 4 - H : I / 4 - H + 1), I % 4>(), ...);
    }(std::make_integer_sequence<int, 8 * H> {});
}

// Adds Delta to the counters of the cells at the range's offsets from center.
template <int RangeIndex, int Delta>
[[gnu::always_inline]] inline void bumpCandidates(Cell *center)
{
    using CandidateOffsets::CAND_OFFSETS;
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
        ((center[CAND_OFFSETS[RangeIndex].offsets[I]].cand += Delta), ...);
    }(std::make_integer_sequence<int, CAND_OFFSETS[RangeIndex].count> {});
}

// The offset count identifies the range; FULL_BOARD has none.
template <int Delta>
inline void bumpCandidates(Cell *center, int offsetCount)
{
    switch (offsetCount) {
    case 24: bumpCandidates<0, Delta>(center); break;
    case 32: bumpCandidates<1, Delta>(center); break;
    case 48: bumpCandidates<2, Delta>(center); break;
    case 56: bumpCandidates<3, Delta>(center); break;
    case 80: bumpCandidates<4, Delta>(center); break;
    default: break;
    }
}

void growRect(CandidateRect &r, int x, int y, int growth, int size)
{
    r.x0 = int8_t(std::min<int>(r.x0, std::max(x - growth, 0)));
    r.y0 = int8_t(std::min<int>(r.y0, std::max(y - growth, 0)));
    r.x1 = int8_t(std::max<int>(r.x1, std::min(x + growth, size - 1)));
    r.y1 = int8_t(std::max<int>(r.y1, std::min(y + growth, size - 1)));
}

}  // namespace

template <Rule R, MoveKind K>
void Board::makeMove(Pos pos)
{
    constexpr int  H        = halfWindow(R);
    constexpr bool FULL     = K == MoveKind::FULL;
    const uint8_t *lineTable = LinePatternTable[R];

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

    // Bits 0-1 of each window hold the cell H before the first visited cell; the cell N steps
    // from pos reads its key 2 (N + H) bits further up.
    const uint64_t window[4] = {
        std::rotr(rowKeys[gy], 2 * (gx - 2 * H)),
        std::rotr(columnKeys[gx], 2 * (gy - 2 * H)),
        std::rotr(diagonalKeys[gx + gy], 2 * (gx - 2 * H)),
        std::rotr(antiDiagonalKeys[gy - gx + GRID_SIZE - 1], 2 * (gx - 2 * H)),
    };
    UndoRecord *rec      = &undoRecords[size_t(b) * UNDO_ROW_SIZE];
    Cell       *center   = &cells[pos];
    int         valueSum = 0;
    forEachWindowCell<H>([&]<int N, int D>() __attribute__((always_inline)) {
        constexpr int OFFSET = LINE_STEPS[D] * N;
        Cell         &q      = center[OFFSET];
        if (q.piece != EMPTY)
            return;
        q.pattern[D]     = lineTable[keyOfWindow<H>(window[D] >> (2 * (N + H)))];
        rec->pattern4[0] = q.pattern4[0];
        rec->pattern4[1] = q.pattern4[1];
        rec->score[0]    = q.score[0];
        rec->score[1]    = q.score[1];
        if constexpr (FULL)
            rec->value = q.value;
        rec++;

        const CellFacts f = cellFacts<R, FULL>(q.pattern);
        if constexpr (FULL) {
            valueSum += f.value - q.value;
            q.value = f.value;
        }
        st.pattern4Count[BLACK][q.pattern4[BLACK]]--;
        st.pattern4Count[WHITE][q.pattern4[WHITE]]--;
        q.pattern4[BLACK] = f.pattern4[BLACK];
        q.pattern4[WHITE] = f.pattern4[WHITE];
        q.score[BLACK]    = f.score[BLACK];
        q.score[WHITE]    = f.score[WHITE];
        st.pattern4Count[BLACK][f.pattern4[BLACK]]++;
        st.pattern4Count[WHITE][f.pattern4[WHITE]]++;
        if (f.pattern4[BLACK] >= P4_FOUR_THREE)
            st.lastPattern4Cell[BLACK][f.pattern4[BLACK] - P4_FOUR_THREE] = pos + OFFSET;
        if (f.pattern4[WHITE] >= P4_FOUR_THREE)
            st.lastPattern4Cell[WHITE][f.pattern4[WHITE] - P4_FOUR_THREE] = pos + OFFSET;
    });

    const Cell &placed = cells[pos];
    if constexpr (FULL)
        st.value += valueSum - placed.value;
    st.pattern4Count[BLACK][placed.pattern4[BLACK]]--;
    st.pattern4Count[WHITE][placed.pattern4[WHITE]]--;

    if constexpr (K != MoveKind::NO_VALUE_KEEP_SIDE)
        currentSide = ~currentSide;

    bumpCandidates<1>(&cells[pos], candOffsetCount);

    for (Color side : {BLACK, WHITE})
        if (!openBefore[side] && st.pattern4Count[side][P4_OPEN_FOUR])
            st.lastOpenFourMove[side] = pos;

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onAfterMove(*this, pos);
}

template <Rule R, MoveKind K>
void Board::undoMove()
{
    constexpr int  H         = halfWindow(R);
    constexpr bool FULL      = K == MoveKind::FULL;
    const uint8_t *lineTable = LinePatternTable[R];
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

    const uint64_t window[4] = {
        std::rotr(rowKeys[gy], 2 * (gx - 2 * H)),
        std::rotr(columnKeys[gx], 2 * (gy - 2 * H)),
        std::rotr(diagonalKeys[gx + gy], 2 * (gx - 2 * H)),
        std::rotr(antiDiagonalKeys[gy - gx + GRID_SIZE - 1], 2 * (gx - 2 * H)),
    };
    const UndoRecord *rec    = &undoRecords[size_t(currentPly) * UNDO_ROW_SIZE];
    Cell             *center = &cells[pos];
    forEachWindowCell<H>([&]<int N, int D>() __attribute__((always_inline)) {
        Cell &q = center[LINE_STEPS[D] * N];
        if (q.piece != EMPTY)
            return;
        q.pattern[D]  = lineTable[keyOfWindow<H>(window[D] >> (2 * (N + H)))];
        q.pattern4[0] = rec->pattern4[0];
        q.pattern4[1] = rec->pattern4[1];
        q.score[0]    = rec->score[0];
        q.score[1]    = rec->score[1];
        if constexpr (FULL)
            q.value = rec->value;
        rec++;
    });

    bumpCandidates<-1>(&cells[pos], candOffsetCount);

    if constexpr (FULL)
        if (boardEvaluator)
            boardEvaluator->onAfterUndo(*this, pos);
}

template <Rule R>
void Board::resetGame()
{
    std::memset(cells, 0, sizeof(cells));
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
    int sum      = 0;
    for (int i = 0; i < GRID_CELL_COUNT; i++) {
        const Pos pos(i);
        if (!isInBoard(pos))
            continue;
        Cell &c = cells[i];
        for (int d = 0; d < 4; d++)
            c.pattern[d] = LinePatternTable[R][lineKeyAt<R>(pos, d)];
        const CellFacts f = cellFacts<R, true>(c.pattern);
        c.pattern4[BLACK] = f.pattern4[BLACK];
        c.pattern4[WHITE] = f.pattern4[WHITE];
        c.score[BLACK]    = f.score[BLACK];
        c.score[WHITE]    = f.score[WHITE];
        c.value           = f.value;
        st.pattern4Count[BLACK][f.pattern4[BLACK]]++;
        st.pattern4Count[WHITE][f.pattern4[WHITE]]++;
        sum += f.value;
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
