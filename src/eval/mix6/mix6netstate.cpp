#include "eval/mix6/mix6netstate.h"

#include "core/evaluator.h"
#include "eval/lineshape.h"
#include "eval/mix6/mix6kernels.h"
#include "util/memory.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Evaluation::mix6 {

namespace {

// The stone's own cell and ten cells on each of its four lines.
constexpr int MAX_CHANGED_CELLS = 1 + 4 * 10;

// Room for count T aligned as T asks; freed by alignedFree. Throws std::bad_alloc on failure.
template <typename T>
T *alignedToType(size_t count)
{
    void *p = alignedAlloc(alignof(T), count * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

}  // namespace

inline void Mix6NetState::prefetchForWrite(const CellRows &r)
{
    static_assert(sizeof(CellRows) == 128);
    __builtin_prefetch(&r, 1);
    __builtin_prefetch(reinterpret_cast<const char *>(&r) + 64, 1);
}

struct alignas(32) Mix6NetState::StoneUndo
{
    // Summed rows in update order; the activations are a function of them.
    int16_t cells[MAX_CHANGED_CELLS][FEATURE_DIM];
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
    , rows(alignedToType<CellRows>(size_t(paddedSize) * paddedSize))
    , valueSum(alignedArray<ValueSums>(1))
    // Untouched pages of the deep end are never committed.
    , undo(alignedArray<StoneUndo>(numCells))
    , undoDepth(0)
    , gathered(alignedArray<int16_t>(
          std::max(size_t(numCells) * FEATURE_DIM, size_t(paddedSize) * paddedSize * POLICY_DIM)))
{
    std::memset(rows, 0, sizeof(CellRows) * paddedSize * paddedSize);
}

Mix6NetState::~Mix6NetState()
{
    alignedFree(shape);
    alignedFree(rows);
    alignedFree(valueSum);
    alignedFree(undo);
    alignedFree(gathered);
}

void Mix6NetState::reset(const Mix6Weight &w, int alignBoardSize)
{
    resetLineShapes(shape, boardSize);
    valueSum->fill(0);
    undoDepth = 0;
    std::memcpy(convWeight, w.convWeight, sizeof(convWeight));
    std::memcpy(convBias, w.convBias, sizeof(convBias));
    std::memcpy(preluWeight, w.mappingPreluWeight, sizeof(preluWeight));
    std::memcpy(preluBias, w.mappingPreluBias, sizeof(preluBias));
    const float *l2 = &w.valueL2Weight[0][0];
    finiteValueL2   = std::all_of(l2, l2 + VALUE_DIM * VALUE_DIM,
                                  [](float v) { return std::isfinite(v); });

    for (int c = 0; c < numCells; c++) {
        CellRows &r = rowsOf(c % boardSize, c / boardSize);
        native::sumRows(r.sum, w.mapping[shape[c][0]], w.mapping[shape[c][1]],
                        w.mapping[shape[c][2]], w.mapping[shape[c][3]]);
        alignas(32) int16_t act[FEATURE_DIM];
        native::activate(act, r.sum, w.mappingPreluWeight, w.mappingPreluBias);
        std::memcpy(r.act, act, sizeof(r.act));
        native::valueAdd(valueSum->data(), act + POLICY_DIM);
    }

    if (alignBoardSize != 0) {
        Mix6NetState aligned(alignBoardSize);
        aligned.reset(w, 0);
        *valueSum = *aligned.valueSum;
    }
}

const int16_t *Mix6NetState::mapSumRow(int cell) const
{
    for (int c = 0; c < numCells; c++)
        std::memcpy(gathered + c * FEATURE_DIM, rowsOf(c % boardSize, c / boardSize).sum,
                    sizeof(CellRows::sum));
    return gathered + cell * FEATURE_DIM;
}

const int16_t *Mix6NetState::mapActRow(int cell) const
{
    for (int c = 0; c < numCells; c++)
        native::activate(gathered + c * FEATURE_DIM, rowsOf(c % boardSize, c / boardSize).sum,
                         preluWeight, preluBias);
    return gathered + cell * FEATURE_DIM;
}

void Mix6NetState::gatherConv() const
{
    const int padded = paddedSize * paddedSize;
    for (int q = 0; q < padded; q++)
        std::memcpy(gathered + q * POLICY_DIM, convBias, sizeof(convBias));
    // Kernel entry k weights the input at (k % 3 - 1, k / 3 - 1) from its output cell.
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++)
            for (int k = 0; k < 9; k++) {
                const int out = (y + 1 - (k / 3 - 1)) * paddedSize + x + 1 - (k % 3 - 1);
                native::convAdd(gathered + out * POLICY_DIM, rowsOf(x, y).act, convWeight[k]);
            }
}

const int16_t *Mix6NetState::convRow(int cell) const
{
    gatherConv();
    return gathered + ((cell / boardSize + 1) * paddedSize + cell % boardSize + 1) * POLICY_DIM;
}

std::span<const int16_t[POLICY_DIM]> Mix6NetState::convBuffer() const
{
    gatherConv();
    return {reinterpret_cast<const int16_t(*)[POLICY_DIM]>(gathered),
            size_t(paddedSize) * paddedSize};
}

inline void Mix6NetState::linesOf(int x, int y, Line (&lines)[4]) const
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
        lines[d] = {first, last, dy * boardSize + dx, dy * paddedSize + dx};
    }
}

template <typename F>
inline void Mix6NetState::forEachLineCell(int x, int y, F &&f)
{
    Line lines[4];
    linesOf(x, y, lines);
    const int ownCell = y * boardSize + x;
    CellRows *own     = &rowsOf(x, y);
    for (int d = 0; d < 4; d++) {
        const Line &l = lines[d];
        CellRows   *r = own - (l.first - 5) * l.rowsStep;
        for (int p = l.first, c = ownCell - (p - 5) * l.cellStep; p <= l.last;
             p++, c -= l.cellStep, r -= l.rowsStep)
            f(d, p, c, *r);
    }
}

void Mix6NetState::addStone(const Mix6Weight &w, Color piece, int x, int y)
{
    const int  digitDelta = piece == BLACK ? 1 : 2;
    const int  ownCell    = y * boardSize + x;
    CellRows  *own        = &rowsOf(x, y);

    // All codes first, so that the rows, scattered over the 68 MB table, are all being fetched
    // before the first is needed. They are fetched as non-temporal: read once here, they would
    // otherwise push the board's tables and this state out of the caches. The cells' own rows,
    // written below, are asked for at the same time, so that their misses overlap as well. The
    // cells other than the stone's own, each in one line, are listed in update order.
    struct CellChange
    {
        CellRows      *rows;
        const int16_t *newRow;
        ptrdiff_t      oldRowOffset;  // from newRow
    } changes[MAX_CHANGED_CELLS - 1];
    int numChanges = 0;
    prefetchForWrite(*own);
    forEachLineCell(x, y, [&](int d, int p, int c, CellRows &r) {
        const int32_t step    = digitDelta * POW3[p];
        const int32_t newCode = shape[c][d] += step;
        const char   *row     = reinterpret_cast<const char *>(w.mapping[newCode]);
        __builtin_prefetch(row, 0, 0);
        __builtin_prefetch(row + sizeof(w.mapping[0]) - 1, 0, 0);
        if (p != 5) {
            prefetchForWrite(r);
            changes[numChanges++] = {&r, w.mapping[newCode], -ptrdiff_t(step) * FEATURE_DIM};
        }
    });

    assert(undoDepth < numCells);
    StoneUndo &saved = undo[undoDepth++];

    native::CellUpdater cells(w);
    for (int i = 0; i < numChanges; i++) {
        const CellChange &ch = changes[i];
        cells.update(ch.rows->sum, ch.newRow, ch.newRow + ch.oldRowOffset, ch.rows->act,
                     saved.cells[i]);
    }
    // The own cell is in all four lines: its summed row is made afresh from its new rows, so
    // that its old rows need not be read.
    const int32_t *codes = shape[ownCell];
    const int16_t(*const rows)[FEATURE_DIM] = w.mapping;
    cells.resum(own->sum, {rows[codes[0]], rows[codes[1]], rows[codes[2]], rows[codes[3]]},
                own->act, saved.cells[numChanges]);
    cells.finish(valueSum->data());
}

void Mix6NetState::removeStone(const Mix6Weight &w, Color piece, int x, int y,
                               const ValueSums &snapshot)
{
    assert(undoDepth > 0);
    StoneUndo &saved      = undo[--undoDepth];
    const int  digitDelta = piece == BLACK ? 1 : 2;
    CellRows  *own        = &rowsOf(x, y);

    // The cells come back in the order addStone saved them.
    const native::CellUpdater cells(w);
    const auto restore = [&](CellRows &r, const int16_t *from) { cells.restore(r.sum, r.act, from); };
    int slot = 0;
    forEachLineCell(x, y, [&](int d, int p, int c, CellRows &r) {
        shape[c][d] -= digitDelta * POW3[p];
        if (p != 5)
            restore(r, saved.cells[slot++]);
    });
    restore(*own, saved.cells[slot]);
    *valueSum = snapshot;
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
    // h1 is a ReLU output, often +0.
    if (finiteValueL2)
        native::denseLayerReLU<true>(h2, h1, w.valueL2Weight, w.valueL2Bias);
    else
        denseLayerReLU(h2, h1, w.valueL2Weight, w.valueL2Bias);
    for (int i = 0; i < VALUE_DIM; i++)
        h2[i] = h2[i] + p[i];

    std::array<float, 3> out;
    native::outputLayer(out.data(), h2, w.valueL3Weight, w.valueL3Bias);
    return out;
}

void Mix6NetState::policyHead(const Mix6Weight &w, PolicyScores &policy) const
{
    const native::PolicyReader reader(w);
    constexpr ptrdiff_t        colStep = sizeof(CellRows) / sizeof(int16_t);
    const ptrdiff_t            rowStep = paddedSize * colStep;
#if defined(__AVX512BW__) && defined(__AVX512VL__)
    // Flagged cells are read two neighbours of a row at a time, a lone one with the neighbour
    // that is on the board, and scored sixteen at a time. Cell i of pair g of a batch is at
    // board index cell[2g + i]; bit 2g + i of written says that it is flagged.
    __m512i  sums[8];
    int      cell[16];
    uint32_t written  = 0;
    int      numPairs = 0;
    const auto scoreBatch = [&] {
        for (int g = numPairs; g < 8; g++)
            sums[g] = _mm512_setzero_si512();
        const __m512i   dots     = native::PolicyReader::dotsOfEight(sums);
        const __mmask16 negative = _mm512_cmplt_epi32_mask(dots, _mm512_setzero_si512());
        const __m512    scale    = _mm512_mask_blend_ps(negative, _mm512_set1_ps(w.policyPosScale),
                                                        _mm512_set1_ps(w.policyNegScale));
        alignas(64) float scores[16];
        _mm512_store_ps(scores, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xffff, dots), scale));
        for (; written; written &= written - 1) {
            const int k = std::countr_zero(written);
            policy.score[cell[k]] = scores[k];
        }
        numPairs = 0;
    };
    const __mmask32 onBoard = __mmask32((uint64_t(1) << boardSize) - 1);
    for (int y = 0; y < boardSize; y++) {
        const int     row     = y * policy.width;
        const __m256i flags   = _mm256_maskz_loadu_epi8(onBoard, policy.computeFlag + row);
        uint32_t      flagged = _mm256_test_epi8_mask(flags, flags);
        while (flagged) {
            // The cell before the lowest flagged one is not flagged.
            const int x    = std::countr_zero(flagged);
            const int left = x + 1 < boardSize ? x : x - 1;
            written |= (flagged >> left & 3) << 2 * numPairs;
            flagged &= ~(uint32_t(3) << left);
            sums[numPairs]  = reader.pairSums(rowsOf(left, y).act, colStep, rowStep);
            cell[2 * numPairs]     = row + left;
            cell[2 * numPairs + 1] = row + left + 1;
            if (++numPairs == 8)
                scoreBatch();
        }
    }
    if (numPairs)
        scoreBatch();
#else
    const auto score = [&](int index, int32_t dot) {
        policy.score[index] = float(dot) * (dot < 0 ? w.policyNegScale : w.policyPosScale);
    };
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++) {
            const int index = y * policy.width + x;
            if (policy.computeFlag[index])
                score(index, reader.dot(rowsOf(x, y).act, colStep, rowStep));
        }
#endif
}

}  // namespace Evaluation::mix6
