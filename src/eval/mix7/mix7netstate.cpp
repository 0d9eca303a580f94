#include "eval/mix7/mix7netstate.h"

#include "util/memory.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Evaluation::mix7 {

namespace {

constexpr int FEATURE_BLOCKS = FEATURE_DIM / BLOCK;  // 4
constexpr int CONV_BLOCKS    = CONV_DIM / BLOCK;     // 2
// Reach of a stone: five cells along its lines, plus the kernel's one.
constexpr int STONE_REACH = 6;
constexpr int WINDOW_SIDE = 2 * STONE_REACH + 1;
// The stone's own cell and ten cells on each of its four lines.
constexpr int MAX_CHANGED_CELLS = 1 + 4 * 10;
// Four directions of eleven window positions.
constexpr int MAX_CODE_CHANGES = 44;

alignas(64) const int16_t noCell[CELL] = {};

// Whole convolution cells, in vector moves: a window row is too short for a library copy to
// pay for its call.
template <typename Ops>
void copyCells(int16_t (*dst)[CONV_DIM], const int16_t (*src)[CONV_DIM], int count)
{
    for (int i = 0; i < count; i++)
        Ops::copyCell(dst[i], src[i]);
}

}  // namespace

struct alignas(64) Mix7NetState::StoneUndo
{
    int16_t    conv[WINDOW_SIDE * WINDOW_SIDE][CONV_DIM];  // the window, rows one after another
    int16_t    mapSum[MAX_CHANGED_CELLS][FEATURE_DIM];     // changed cells in update order
    CodeChange changes[MAX_CODE_CHANGES];                  // the placement's, in update order
    int32_t    numChanges;
};

Mix7NetState::Mix7NetState(int boardSize)
    : shape(new int32_t[boardSize * boardSize][4])
    , cellToPadded(new int16_t[boardSize * boardSize])
    , mapSum(nullptr)
    , convSum(nullptr)
    , undo(nullptr)
    , undoDepth(0)
    , boardSize(boardSize)
    , paddedSize(boardSize + 2)
    , invNumCells(1.0f / float(boardSize * boardSize))
    , zeroInputsCancel(false)
{
    for (int c = 0; c < boardSize * boardSize; c++)
        cellToPadded[c] = int16_t(paddedIndex(c % boardSize, c / boardSize));
    mapSum = alignedArray<int16_t[FEATURE_DIM]>(size_t(boardSize) * boardSize);
    try {
        // A cell per 64-byte line, for whole-cell vectors, in the state and in its saves.
        convSum = static_cast<int16_t(*)[CONV_DIM]>(
            alignedAlloc(64, size_t(paddedSize) * paddedSize * sizeof(convSum[0])));
        // Untouched pages of the deep end are never committed.
        undo = static_cast<StoneUndo *>(
            alignedAlloc(alignof(StoneUndo), size_t(boardSize) * boardSize * sizeof(StoneUndo)));
        if (!convSum || !undo)
            throw std::bad_alloc();
    }
    catch (...) {
        alignedFree(mapSum);
        alignedFree(convSum);
        alignedFree(undo);
        throw;
    }
}

Mix7NetState::~Mix7NetState()
{
    alignedFree(mapSum);
    alignedFree(convSum);
    alignedFree(undo);
}

Mix7NetState::ConvWindow Mix7NetState::convWindowOf(int x, int y) const
{
    const int last = paddedSize - 1;
    const int x0 = std::max(x + 1 - STONE_REACH, 0), x1 = std::min(x + 1 + STONE_REACH, last);
    const int y0 = std::max(y + 1 - STONE_REACH, 0), y1 = std::min(y + 1 + STONE_REACH, last);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

template <typename Ops>
void Mix7NetState::reset(const Mix7Weight &w, int alignBoardSize)
{
    using I16 = typename Ops::I16;
    resetLineShapes(shape.get(), boardSize);
    for (int q = 0; q < paddedSize * paddedSize; q++)
        for (int b = 0; b < CONV_BLOCKS; b++)
            Ops::store(convSum[q] + b * BLOCK, Ops::load(w.convBias + b * BLOCK));

    typename Ops::I32 featureSum[FEATURE_BLOCKS - CONV_BLOCKS] = {Ops::zero32(), Ops::zero32()};
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++) {
            const int      c     = y * boardSize + x;
            const int      q     = paddedIndex(x, y);
            const int32_t *codes = shape[c];
            for (int b = 0; b < FEATURE_BLOCKS; b++) {
                I16 sum = Ops::load(w.mapping[codes[0]] + b * BLOCK);
                for (int d = 1; d < 4; d++)
                    sum = Ops::add(sum, Ops::load(w.mapping[codes[d]] + b * BLOCK));
                Ops::store(mapSum[c] + b * BLOCK, sum);
                const I16 a = prelu<Ops>(sum, Ops::load(w.mappingPreluWeight + b * BLOCK));
                if (b >= CONV_BLOCKS) {
                    featureSum[b - CONV_BLOCKS] =
                        Ops::add32(featureSum[b - CONV_BLOCKS], Ops::widen(a));
                    continue;
                }
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int16_t  *out = convSum[q + dy * paddedSize + dx] + b * BLOCK;
                        const int k   = (1 - dy) * 3 + (1 - dx);
                        const I16 kernel = Ops::load(w.convWeight[k] + b * BLOCK);
                        Ops::store(out, Ops::add(Ops::load(out), Ops::mulhrs(a, kernel)));
                    }
            }
        }

    undoDepth        = 0;
    zeroInputsCancel = zeroInputsCancelIn(w);
    valueSum.fill(0);
    for (int b = 0; b < FEATURE_BLOCKS - CONV_BLOCKS; b++)
        Ops::store32(valueSum.data() + CONV_DIM + b * BLOCK, featureSum[b]);
    accumulateReluSums<Ops>(0, 0, boardSize - 1, boardSize - 1);

    if (alignBoardSize != 0 && alignBoardSize != boardSize) {
        Mix7NetState aligned(alignBoardSize);
        aligned.reset<Ops>(w, 0);
        valueSum = aligned.valueSum;
    }
}

// Adds ReLU(convSum) of the board cells in the rectangle to value sums 0-31.
template <typename Ops>
void Mix7NetState::accumulateReluSums(int x0, int y0, int x1, int y1)
{
    typename Ops::ReluSum acc                    = Ops::reluSumZero();
    const int16_t(*const conv)[CONV_DIM]         = convSum;
    for (int y = y0; y <= y1; y++) {
        const int rowStart = paddedIndex(0, y);
        int       x        = x0;
        for (; x < x1; x += 2)
            acc = Ops::reluSumAdd(acc, conv[rowStart + x], conv[rowStart + x + 1]);
        if (x == x1)
            acc = Ops::reluSumAdd(acc, conv[rowStart + x], noCell);
    }
    Ops::reluSumTotal(acc, valueSum.data(), false);
}

// Copies the stone's window to saved and takes the ReLU sums of its board cells out of value
// sums 0-31 in the same pass: every convolution output the stone can change lies in the window.
template <typename Ops>
void Mix7NetState::saveWindowTakingReluSums(const ConvWindow &window, StoneUndo &saved)
{
    typename Ops::ReluSum acc = Ops::reluSumZero();
    // The window's board cells in a row; the rest is the padding ring.
    const int first = window.x0 == 0 ? 1 : 0;
    const int last  = window.x0 + window.width == paddedSize ? window.width - 2 : window.width - 1;
    for (int row = 0; row < window.height; row++) {
        int16_t(*const dst)[CONV_DIM]       = saved.conv + row * window.width;
        const int      y                    = window.y0 + row;
        const int16_t(*const src)[CONV_DIM] = convSum + y * paddedSize + window.x0;
        if (y == 0 || y == paddedSize - 1) {
            copyCells<Ops>(dst, src, window.width);
            continue;
        }
        if (first == 1)
            Ops::copyCell(dst[0], src[0]);
        int i = first;
        for (; i < last; i += 2)
            acc = Ops::reluSumAddSaving(acc, dst[i], src[i], src[i + 1]);
        if (i == last) {
            Ops::copyCell(dst[i], src[i]);
            acc = Ops::reluSumAdd(acc, src[i], noCell);
        }
        if (last < window.width - 1)
            Ops::copyCell(dst[window.width - 1], src[window.width - 1]);
    }
    Ops::reluSumTotal(acc, valueSum.data(), true);
}

// Moves the codes of one cell (count changes, all of that cell) in the mapping sum and the
// convolution; the old mapping sum goes to savedMapSum. The change of the directly summed
// channels 32-63 is added to featureDelta. Every step adds the new rounded products and takes
// the old ones out, so the result depends only on the codes before and after: several codes of
// a cell change in one step.
template <typename Ops>
void Mix7NetState::applyCellChange(const Mix7Weight &w, const typename Ops::CellWeights &weights,
                                   const CodeChange *changes, int count,
                                   typename Ops::FeatureDelta &featureDelta, int16_t *savedMapSum)
{
    const int16_t *oldRows[4], *newRows[4];
    for (int i = 0; i < count; i++)
        oldRows[i] = w.mapping[changes[i].oldCode], newRows[i] = w.mapping[changes[i].newCode];
    const int cell = changes[0].cell;
    Ops::changeCell({mapSum[cell], savedMapSum, oldRows, newRows, count,
                     convSum[cellToPadded[cell]], paddedSize},
                    weights, featureDelta);
}

// The stone's own cell changes in all four directions; it is moved once, after the others.
// Every other cell lies on one line of the stone only, so it changes once. Returns the change
// of value sums 32-63.
template <typename Ops>
typename Ops::FeatureDelta Mix7NetState::applyCodeChanges(const Mix7Weight &w, int stoneCell,
                                                          const CodeChange *changes,
                                                          int numChanges, StoneUndo &saved)
{
    const auto weights      = Ops::CellWeights::of(w.mappingPreluWeight, w.convWeight);
    auto       featureDelta = Ops::FeatureDelta::zero();
    CodeChange own[4];
    int        numOwn = 0, slot = 0;
    for (int i = 0; i < numChanges; i++) {
        if (changes[i].cell == stoneCell)
            own[numOwn++] = changes[i];
        else
            applyCellChange<Ops>(w, weights, changes + i, 1, featureDelta, saved.mapSum[slot++]);
    }
    applyCellChange<Ops>(w, weights, own, numOwn, featureDelta, saved.mapSum[slot]);
    return featureDelta;
}

// Changes the codes for a stone of digit +-1 or +-2 at (x, y); the changes in update order.
// The changed codes' mapping rows lie anywhere in a 90 MB table: each is asked for as soon as
// its code is known, so that the cache misses overlap with each other and with the walk.
int Mix7NetState::changeCodes(const Mix7Weight &w, int x, int y, int digitDelta,
                              CodeChange *changes)
{
    static_assert(sizeof(w.mapping[0]) == 128, "two cache lines per row");
    int numChanges = 0;
    updateLineShapes(shape.get(), boardSize, x, y, digitDelta,
                     [&](int cell, int dir, int32_t oldCode, int32_t newCode) {
                         changes[numChanges++] = {int16_t(cell), int16_t(dir), oldCode, newCode};
                         for (int32_t code : {newCode, oldCode}) {
                             const char *row = reinterpret_cast<const char *>(w.mapping[code]);
                             __builtin_prefetch(row);
                             __builtin_prefetch(row + 64);
                         }
                     });
    return numChanges;
}

template <typename Ops>
void Mix7NetState::addStone(const Mix7Weight &w, Color piece, int x, int y)
{
    assert(undoDepth < boardSize * boardSize);
    StoneUndo        &saved      = undo[undoDepth++];
    const CodeChange *changes    = saved.changes;
    const int         numChanges = changeCodes(w, x, y, piece == BLACK ? 1 : 2, saved.changes);
    saved.numChanges             = numChanges;

    const ConvWindow window = convWindowOf(x, y);
    saveWindowTakingReluSums<Ops>(window, saved);
    // The window's board cells: their ReLU sums go back in after the change.
    const int x0 = std::max(x - STONE_REACH, 0), x1 = std::min(x + STONE_REACH, boardSize - 1);
    const int y0 = std::max(y - STONE_REACH, 0), y1 = std::min(y + STONE_REACH, boardSize - 1);
    const auto featureDelta =
        applyCodeChanges<Ops>(w, y * boardSize + x, changes, numChanges, saved);
    accumulateReluSums<Ops>(x0, y0, x1, y1);
    featureDelta.addTo(valueSum.data() + CONV_DIM);
}

// The codes are put back from the placement's list rather than worked out again.
template <typename Ops>
void Mix7NetState::removeStone(const Mix7Weight &, Color, int x, int y, const ValueSums &snapshot)
{
    assert(undoDepth > 0);
    const StoneUndo &saved     = undo[--undoDepth];
    const int        stoneCell = y * boardSize + x;
    int              slot      = 0;
    for (int i = 0; i < saved.numChanges; i++) {
        const CodeChange &c    = saved.changes[i];
        shape[c.cell][c.dir] = c.oldCode;
        if (c.cell != stoneCell)
            std::memcpy(mapSum[c.cell], saved.mapSum[slot++], sizeof(mapSum[0]));
    }
    std::memcpy(mapSum[stoneCell], saved.mapSum[slot], sizeof(mapSum[0]));
    const ConvWindow window = convWindowOf(x, y);
    for (int row = 0; row < window.height; row++)
        copyCells<Ops>(convSum + (window.y0 + row) * paddedSize + window.x0,
                       saved.conv + row * window.width, window.width);
    valueSum = snapshot;
}

#define KORVI_MIX7_STATE_KERNELS(Ops)                                                          \
    template void Mix7NetState::reset<Ops>(const Mix7Weight &, int);                           \
    template void Mix7NetState::addStone<Ops>(const Mix7Weight &, Color, int, int);            \
    template void Mix7NetState::removeStone<Ops>(const Mix7Weight &, Color, int, int,          \
                                                 const ValueSums &);

KORVI_MIX7_STATE_KERNELS(PortableOps)
#if defined(__AVX2__)
KORVI_MIX7_STATE_KERNELS(Avx2Ops)
#endif
#undef KORVI_MIX7_STATE_KERNELS

}  // namespace Evaluation::mix7
