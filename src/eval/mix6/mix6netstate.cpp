#include "eval/mix6/mix6netstate.h"

#include "core/evaluator.h"
#include "eval/lineshape.h"
#include "eval/mix6/mix6kernels.h"
#include "util/memory.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Evaluation::mix6 {

namespace {

// The stone's own cell and ten cells on each of its four lines.
constexpr int MAX_CHANGED_CELLS = 1 + 4 * 10;

}  // namespace

struct alignas(32) Mix6NetState::StoneUndo
{
    int16_t cells[MAX_CHANGED_CELLS][2 * FEATURE_DIM];  // mapSum and mapAct rows, update order
};

void denseLayerReLU(float out[VALUE_DIM], const float in[VALUE_DIM],
                    const float weight[VALUE_DIM][VALUE_DIM], const float bias[VALUE_DIM])
{
    native::denseLayerReLU(out, in, weight, bias);
}

Mix6NetState::Mix6NetState(int boardSize)
    : boardSize(boardSize)
    , numCells(boardSize * boardSize)
    , invNumCells(1.0f / float(boardSize * boardSize))
    , paddedSize(boardSize + 2)
    , shape(alignedArray<int32_t[4]>(numCells))
    , mapSum(alignedArray<int16_t[FEATURE_DIM]>(numCells))
    , mapAct(alignedArray<int16_t[FEATURE_DIM]>(numCells))
    , convSum(alignedArray<int16_t[POLICY_DIM]>(size_t(paddedSize) * paddedSize))
    , convAct(alignedArray<int16_t[POLICY_DIM]>(numCells))
    , changed(alignedArray<bool>(numCells))
    , changedCells(alignedArray<int16_t>(numCells))
    , changedCount(0)
    , valueSum(alignedArray<ValueSums>(1))
    , cellToConv(alignedArray<int16_t>(numCells))
    // Untouched pages of the deep end are never committed.
    , undo(alignedArray<StoneUndo>(numCells))
    , undoDepth(0)
{
    for (int c = 0; c < numCells; c++)
        cellToConv[c] = int16_t((c / boardSize + 1) * paddedSize + c % boardSize + 1);
}

Mix6NetState::~Mix6NetState()
{
    alignedFree(shape);
    alignedFree(mapSum);
    alignedFree(mapAct);
    alignedFree(convSum);
    alignedFree(convAct);
    alignedFree(changed);
    alignedFree(changedCells);
    alignedFree(valueSum);
    alignedFree(cellToConv);
    alignedFree(undo);
}

template <typename F>
inline void Mix6NetState::forEachConvTarget(int cell, F &&f)
{
    // Kernel entry k weights the input at (k % 3 - 1, k / 3 - 1) from its output cell.
    int16_t *const mid     = convSum[cellToConv[cell]];
    int16_t *const rows[3] = {mid + paddedSize * POLICY_DIM, mid, mid - paddedSize * POLICY_DIM};
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 3; i++)
            f(3 * r + i, rows[r] + (1 - i) * POLICY_DIM);
}

void Mix6NetState::reset(const Mix6Weight &w, int alignBoardSize)
{
    resetLineShapes(shape, boardSize);
    for (int q = 0; q < paddedSize * paddedSize; q++)
        std::memcpy(convSum[q], w.convBias, sizeof(w.convBias));
    valueSum->fill(0);
    undoDepth = 0;
    std::memcpy(convWeight, w.convWeight, sizeof(convWeight));
    changedCount = 0;

    for (int c = 0; c < numCells; c++) {
        native::sumRows(mapSum[c], w.mapping[shape[c][0]], w.mapping[shape[c][1]],
                        w.mapping[shape[c][2]], w.mapping[shape[c][3]]);
        native::activate(mapAct[c], mapSum[c], w.mappingPreluWeight, w.mappingPreluBias);
        forEachConvTarget(
            c, [&](int k, int16_t *conv) { native::convAdd(conv, mapAct[c], w.convWeight[k]); });
        std::memcpy(convAct[c], mapAct[c], sizeof(convAct[0]));
        changed[c] = false;
        native::valueAdd(valueSum->data(), mapAct[c] + POLICY_DIM);
    }

    if (alignBoardSize != 0) {
        Mix6NetState aligned(alignBoardSize);
        aligned.reset(w, 0);
        *valueSum = *aligned.valueSum;
    }
}

void Mix6NetState::linesOf(int x, int y, Line (&lines)[4]) const
{
    for (int d = 0; d < 4; d++) {
        const int dx = LINE_SHAPE_STEPS[d][0], dy = LINE_SHAPE_STEPS[d][1];
        int       first = 0, last = 10;
        if (dx)
            first = std::max(first, x - boardSize + 6), last = std::min(last, x + 5);
        if (dy > 0)
            first = std::max(first, y - boardSize + 6), last = std::min(last, y + 5);
        else if (dy < 0)
            first = std::max(first, 5 - y), last = std::min(last, boardSize + 4 - y);
        lines[d] = {first, last, dy * boardSize + dx};
    }
}

void Mix6NetState::addStone(const Mix6Weight &w, Color piece, int x, int y)
{
    const int digitDelta = piece == BLACK ? 1 : 2;
    const int ownCell    = y * boardSize + x;
    Line      lines[4];
    linesOf(x, y, lines);

    // All codes first, so that the rows, scattered over the 68 MB table, are all being fetched
    // before the first is needed. The cells other than the stone's own, each in one line, are
    // listed in update order.
    struct CellChange
    {
        int16_t       *sum, *act;
        const int16_t *newRow, *oldRow;
    } changes[MAX_CHANGED_CELLS - 1];
    int numChanges = 0;
    for (int d = 0; d < 4; d++) {
        const Line &l = lines[d];
        for (int p = l.first, c = ownCell - (p - 5) * l.cellStep; p <= l.last;
             p++, c -= l.cellStep) {
            const int32_t step    = digitDelta * POW3[p];
            const int32_t newCode = shape[c][d] += step;
            const char   *row     = reinterpret_cast<const char *>(w.mapping[newCode]);
            __builtin_prefetch(row);
            __builtin_prefetch(row + sizeof(w.mapping[0]) - 1);
            if (p != 5) {
                changes[numChanges++] = {mapSum[c], mapAct[c], w.mapping[newCode],
                                         w.mapping[newCode - step]};
                markChanged(c);
            }
        }
    }
    markChanged(ownCell);

    assert(undoDepth < numCells);
    StoneUndo &saved = undo[undoDepth++];

    native::CellUpdater cells(w);
    for (int i = 0; i < numChanges; i++) {
        const CellChange &ch = changes[i];
        cells.update<1>(ch.sum, {ch.newRow}, {ch.oldRow}, ch.act, saved.cells[i]);
    }
    // The own cell is in all four lines. Wrapping sums telescope: one activation for its four
    // changed codes gives the same bits as four in turn.
    const int32_t *codes   = shape[ownCell];
    const int32_t  ownStep = digitDelta * POW3[5];
    const int16_t(*const rows)[FEATURE_DIM] = w.mapping;
    cells.update<4>(mapSum[ownCell],
                    {rows[codes[0]], rows[codes[1]], rows[codes[2]], rows[codes[3]]},
                    {rows[codes[0] - ownStep], rows[codes[1] - ownStep], rows[codes[2] - ownStep],
                     rows[codes[3] - ownStep]},
                    mapAct[ownCell], saved.cells[numChanges]);
    cells.finish(valueSum->data());
}

void Mix6NetState::removeStone(const Mix6Weight &, Color piece, int x, int y,
                               const ValueSums &snapshot)
{
    assert(undoDepth > 0);
    StoneUndo       &saved      = undo[--undoDepth];
    const int        digitDelta = piece == BLACK ? 1 : 2;
    const int        ownCell    = y * boardSize + x;
    Line             lines[4];
    linesOf(x, y, lines);

    // The cells come back in the order addStone saved them.
    const auto restore = [&](int c, const int16_t *from) {
        std::memcpy(mapSum[c], from, sizeof(mapSum[0]));
        std::memcpy(mapAct[c], from + FEATURE_DIM, sizeof(mapAct[0]));
        markChanged(c);
    };
    int slot = 0;
    for (int d = 0; d < 4; d++) {
        const Line &l = lines[d];
        for (int p = l.first, c = ownCell - (p - 5) * l.cellStep; p <= l.last;
             p++, c -= l.cellStep) {
            shape[c][d] -= digitDelta * POW3[p];
            if (p != 5)
                restore(c, saved.cells[slot++]);
        }
    }
    restore(ownCell, saved.cells[slot]);
    *valueSum = snapshot;
}

void Mix6NetState::syncConv() const
{
    // Each term enters and leaves exactly, so the order of the spreads does not change the bits.
    for (int i = 0; i < changedCount; i++) {
        const int cell = changedCells[i];
        changed[cell]  = false;
        if (std::memcmp(mapAct[cell], convAct[cell], sizeof(convAct[0])) == 0)
            continue;
        native::spreadChange(convSum[cellToConv[cell]], paddedSize * POLICY_DIM, convAct[cell],
                             mapAct[cell], convWeight);
        std::memcpy(convAct[cell], mapAct[cell], sizeof(convAct[0]));
    }
    changedCount = 0;
}

std::array<float, 3> Mix6NetState::valueHead(const Mix6Weight &w) const
{
    const float s = w.valueScale * invNumCells;
    alignas(32) float p[VALUE_DIM], h1[VALUE_DIM], h2[VALUE_DIM];
    for (int i = 0; i < VALUE_DIM; i++) {
        const float x = s * float((*valueSum)[i]);
        p[i]          = std::fma(x < 0.0f ? x : 0.0f, w.valuePreluWeight[i], x);
    }
    denseLayerReLU(h1, p, w.valueL1Weight, w.valueL1Bias);
    denseLayerReLU(h2, h1, w.valueL2Weight, w.valueL2Bias);
    for (int i = 0; i < VALUE_DIM; i++)
        h2[i] = h2[i] + p[i];

    std::array<float, 3> out;
    native::outputLayer(out.data(), h2, w.valueL3Weight, w.valueL3Bias);
    return out;
}

void Mix6NetState::policyHead(const Mix6Weight &w, PolicyScores &policy) const
{
    syncConv();
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++) {
            const int index = y * policy.width + x;
            if (!policy.computeFlag[index])
                continue;
            const int32_t dot =
                native::policyDot(convSum[cellToConv[y * boardSize + x]], w.policyWeight);
            policy.score[index] = float(dot) * (dot < 0 ? w.policyNegScale : w.policyPosScale);
        }
}

}  // namespace Evaluation::mix6
