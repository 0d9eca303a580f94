#include "eval/mix6q/mix6qnetstate.h"

#include "eval/lineshape.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Evaluation::mix6q {

namespace {

// The stone's own cell and ten cells on each of its four lines.
constexpr int MAX_CHANGED_CELLS = 1 + 4 * 10;

}  // namespace

struct alignas(64) Mix6QNetState::StoneUndo
{
    int32_t cell;  // of the stone
    int16_t valueSum[VALUE_DIM];
    SumRow  mapSum[MAX_CHANGED_CELLS];  // the changed cells in the order of the line codes,
    ActRow  mapAct[MAX_CHANGED_CELLS];  // the stone's own cell last
};

Mix6QNetState::Mix6QNetState(int boardSize, int16_t mappingIndex)
    : size(boardSize)
    , numCells((checkBoardSize(boardSize), boardSize * boardSize))
    , mappingIndex(mappingIndex)
    , avgFactor(uint16_t(3600 / numCells))
    , shape(new int32_t[numCells][4])
    , mapSum(new SumRow[numCells])
    , mapAct(new ActRow[numCells])
    , convSum(new ConvRow[(boardSize + 2) * (boardSize + 2)])
    , paddedIndex(new int16_t[numCells])
    , convAct(new PolicyAct[numCells])
    , changed(new bool[numCells])
    , changedCells(new int16_t[numCells])
    , changedCount(0)
    , undo(new StoneUndo[UNDO_SLOTS])
    , undoNext(0)
    , undoCount(0)
{
    for (int c = 0; c < numCells; c++)
        paddedIndex[c] = int16_t((c / size + 1) * (size + 2) + c % size + 1);
}

Mix6QNetState::~Mix6QNetState() = default;

void Mix6QNetState::checkBoardSize(int boardSize)
{
    if (boardSize < MIN_BOARD_SIZE || boardSize > MAX_BOARD_SIZE)
        throw std::invalid_argument("mix6qnnue: board size " + std::to_string(boardSize)
                                    + " is outside " + std::to_string(MIN_BOARD_SIZE) + " to "
                                    + std::to_string(MAX_BOARD_SIZE));
}

template <typename K>
void Mix6QNetState::resetWith(const Mix6QWeight &w, int alignBoardSize)
{
    const MappingTable &t = w.mappingTables[mappingIndex];
    std::memcpy(convWeight, w.convWeight, sizeof(convWeight));
    for (int k = 0; k < 9; k++)
        for (int ch = 0; ch < POLICY_DIM; ch++)
            convTap[k][ch] = int16_t(w.convWeight[k][ch] * 16);
    resetLineShapes(shape.get(), size);
    for (int c = 0; c < (size + 2) * (size + 2); c++)
        std::memcpy(convSum[c].v, w.convBias, sizeof(w.convBias));
    std::fill(std::begin(valueSum), std::end(valueSum), int16_t(0));
    undoCount = 0;
    // The convolution holds the bias alone: every cell's activations are still to be spread.
    changedCount = 0;
    for (int c = 0; c < numCells; c++) {
        std::fill(std::begin(convAct[c].v), std::end(convAct[c].v), int8_t(0));
        changed[c] = false;
        markChanged(c);
    }

    // Each cell starts from zero sums and activations and takes its four rows in one change.
    const CellParams       p       = params(w);
    const int8_t *const    zero[4] = {ZERO_ROW, ZERO_ROW, ZERO_ROW, ZERO_ROW};
    typename K::ValueDelta vd;
    for (int c = 0; c < numCells; c++) {
        std::fill(std::begin(mapSum[c].v), std::end(mapSum[c].v), int16_t(0));
        std::fill(std::begin(mapAct[c].v), std::end(mapAct[c].v), int8_t(0));
        const int8_t *rows[4];
        for (int d = 0; d < 4; d++)
            rows[d] = t.row[shape[c][d]];
        K::changeCell(target(c), p, rows, zero, 4, vd);
    }
    K::addValueDelta(valueSum, vd);

    if (alignBoardSize != 0 && alignBoardSize != size) {
        Mix6QNetState aligned(alignBoardSize, mappingIndex);
        aligned.resetWith<K>(w, 0);
        std::memcpy(valueSum, aligned.valueSum, sizeof(valueSum));
    }
}

Mix6QNetState::StoneUndo &Mix6QNetState::saveStone(int x, int y)
{
    StoneUndo &saved = undo[undoNext];
    undoNext         = (undoNext + 1) % UNDO_SLOTS;
    undoCount        = std::min(undoCount + 1, UNDO_SLOTS);
    saved.cell       = y * size + x;
    std::memcpy(saved.valueSum, valueSum, sizeof(valueSum));
    return saved;
}

void Mix6QNetState::restoreStone(const StoneUndo &saved, int digit, int x, int y)
{
    const int centre = y * size + x;
    int       slot   = 0;
    updateLineShapes(shape.get(), size, x, y, -digit, [&](int cell, int, int32_t, int32_t) {
        if (cell != centre) {
            mapSum[cell] = saved.mapSum[slot];
            mapAct[cell] = saved.mapAct[slot++];
            markChanged(cell);
        }
    });
    mapSum[centre] = saved.mapSum[slot];
    mapAct[centre] = saved.mapAct[slot];
    markChanged(centre);
    std::memcpy(valueSum, saved.valueSum, sizeof(valueSum));
}

template <typename K>
void Mix6QNetState::syncConv() const
{
    // The bits do not depend on the order of the spreads: each term enters and leaves exactly.
    // Neighbours on a line are listed together and share outputs; taking every third cell in
    // a pass keeps one spread's stores from feeding the next one's loads.
    const CellParams p {nullptr, convWeight, convTap};
    for (int first = 0; first < 3; first++)
        for (int i = first; i < changedCount; i += 3) {
            const int cell = changedCells[i];
            changed[cell]  = false;
            if (std::memcmp(mapAct[cell].v, convAct[cell].v, POLICY_DIM) == 0)
                continue;
            CellTarget c {nullptr, nullptr, convSum[paddedCell(cell)].v, (size + 2) * POLICY_DIM};
            K::spreadChange(c, p, mapAct[cell].v, convAct[cell].v);
            std::memcpy(convAct[cell].v, mapAct[cell].v, POLICY_DIM);
        }
    changedCount = 0;
}

template <typename K>
void Mix6QNetState::updateWith(const Mix6QWeight &w, Color oldPiece, Color newPiece, int x, int y)
{
    struct Change
    {
        int32_t       cell;
        const int8_t *newRow, *oldRow;
    };
    const bool  removal = newPiece == EMPTY;
    const Color stone   = removal ? oldPiece : newPiece;
    const int   digit   = stone == BLACK ? 1 : 2;
    const int   centre  = y * size + x;

    StoneUndo *saved = nullptr;
    if (!removal)
        saved = &saveStone(x, y);
    else {
        const int latest = (undoNext + UNDO_SLOTS - 1) % UNDO_SLOTS;
        if (undoCount > 0 && undo[latest].cell == centre) {
            restoreStone(undo[latest], digit, x, y);
            undoNext = latest;
            undoCount--;
            return;
        }
        // Taken out of turn, or placed too long ago: the saves left no longer hold.
        undoCount = 0;
    }

    // All codes first, so that the rows (scattered over a large table) are fetched while the
    // earlier cells are changed. Only the new rows are prefetched: an old row was read when its
    // code was set, mostly by the same line of placements, and is still cached. The stone's own
    // cell changes in all four directions: its rows are applied together.
    const MappingTable &t = w.mappingTables[mappingIndex];
    Change              changes[MAX_CHANGED_CELLS - 1];
    const int8_t       *centreNew[4], *centreOld[4];
    int                 count = 0, centreCount = 0;
    updateLineShapes(shape.get(), size, x, y, removal ? -digit : digit,
                     [&](int cell, int, int32_t oldCode, int32_t newCode) {
                         const int8_t *newRow = t.row[newCode], *oldRow = t.row[oldCode];
                         __builtin_prefetch(newRow);
                         __builtin_prefetch(newRow + 64);
                         if (cell == centre) {
                             centreNew[centreCount]   = newRow;
                             centreOld[centreCount++] = oldRow;
                         }
                         else {
                             if (saved) {
                                 saved->mapSum[count] = mapSum[cell];
                                 saved->mapAct[count] = mapAct[cell];
                             }
                             markChanged(cell);
                             changes[count++] = {cell, newRow, oldRow};
                         }
                     });
    if (saved) {
        saved->mapSum[count] = mapSum[centre];
        saved->mapAct[count] = mapAct[centre];
    }
    markChanged(centre);
    const CellParams       p = params(w);
    typename K::ValueDelta vd;
    for (int i = 0; i < count; i++)
        K::changeCell(target(changes[i].cell), p, &changes[i].newRow, &changes[i].oldRow, 1, vd);
    K::changeCell(target(centre), p, centreNew, centreOld, centreCount, vd);
    K::addValueDelta(valueSum, vd);
}

template <typename K>
std::array<float, 3> Mix6QNetState::valueHeadWith(const Mix6QWeight &w) const
{
    alignas(32) uint8_t x0[VALUE_DIM], h1[VALUE_DIM], h2[VALUE_DIM];
    alignas(32) int32_t acc[VALUE_DIM];
    K::valueInput(x0, valueSum, avgFactor);
    K::template dense<VALUE_DIM>(acc, x0, w.valueL1Weight, w.valueL1Bias);
    K::clippedRelu(h1, acc);
    K::template dense<VALUE_DIM>(acc, h1, w.valueL2Weight, w.valueL2Bias);
    K::clippedRelu(h2, acc);
    K::template dense<4>(acc, h2, w.valueL3Weight, w.valueL3Bias);
    return {float(acc[0] >> 6) * w.valueScale, float(acc[1] >> 6) * w.valueScale,
            float(acc[2] >> 6) * w.valueScale};
}

template <typename K>
void Mix6QNetState::policyHeadWith(const Mix6QWeight &w, PolicyScores &scores) const
{
    syncConv<K>();
    for (int y = 0; y < size; y++) {
        const ConvRow *row = &convSum[paddedCell(y * size)];
        for (int x = 0; x < size; x++) {
            const int index = y * scores.width + x;
            if (!scores.computeFlag[index])
                continue;
            const int32_t g = K::policySum(row[x].v, w.policyWeight);
            scores.score[index] = float(std::max(g, g / 16)) * w.policyScale;
        }
    }
}

#define KORVI_MIX6Q_KERNEL(K)                                                                      \
    template void Mix6QNetState::resetWith<K>(const Mix6QWeight &, int);                           \
    template void Mix6QNetState::updateWith<K>(const Mix6QWeight &, Color, Color, int, int);       \
    template std::array<float, 3> Mix6QNetState::valueHeadWith<K>(const Mix6QWeight &) const;      \
    template void Mix6QNetState::policyHeadWith<K>(const Mix6QWeight &, PolicyScores &) const;   \
    template void Mix6QNetState::syncConv<K>() const;

KORVI_MIX6Q_KERNEL(PortableKernel)
#ifdef __AVX2__
KORVI_MIX6Q_KERNEL(Avx2Kernel)
#endif
#ifdef __AVX512BW__
KORVI_MIX6Q_KERNEL(Avx512Kernel)
#endif

}  // namespace Evaluation::mix6q
