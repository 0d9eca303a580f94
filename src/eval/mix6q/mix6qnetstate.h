#pragma once
// Incremental state of one view of the mix6q network with its value and policy heads. Every
// sum is kept in wrapping integer arithmetic, so a stone placed and taken back restores each
// field exactly and the value sums follow removals without snapshots.

#include "core/evaluator.h"
#include "core/types.h"
#include "eval/mix6q/mix6qkernels.h"
#include "eval/mix6q/mix6qweight.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Evaluation::mix6q {

class Mix6QNetState
{
public:
    // Rows read as whole 512-bit vectors sit on cache lines of their own.
    struct alignas(64) ConvRow { int16_t v[POLICY_DIM]; };

    // Throws std::invalid_argument for a board size outside MIN_BOARD_SIZE to MAX_BOARD_SIZE.
    // The contents are undefined until the first reset.
    Mix6QNetState(int boardSize, int16_t mappingIndex);
    ~Mix6QNetState();

    static void checkBoardSize(int boardSize);

    // The empty board; with a non-zero alignBoardSize the value sums are those of an empty
    // board of that size.
    void reset(const Mix6QWeight &w, int alignBoardSize)
    {
        resetWith<DefaultKernel>(w, alignBoardSize);
    }
    // Pieces are seen from this view: BLACK its own colour, WHITE the other's. The
    // convolution weights are those of the last reset. Taking back one of the latest
    // UNDO_SLOTS placements still applied, latest first, copies back what its placement
    // overwrote; any other removal runs the placement's arithmetic backwards, to the same bits.
    void update(const Mix6QWeight &w, Color oldPiece, Color newPiece, int x, int y)
    {
        updateWith<DefaultKernel>(w, oldPiece, newPiece, x, y);
    }
    // (win, loss, draw) logits of the side this view holds.
    std::array<float, 3> valueHead(const Mix6QWeight &w) const
    {
        return valueHeadWith<DefaultKernel>(w);
    }
    // Scores of the flagged cells; flags, bias and other scores are left alone.
    void policyHead(const Mix6QWeight &w, PolicyScores &scores) const
    {
        policyHeadWith<DefaultKernel>(w, scores);
    }

    // The same with a chosen arithmetic kernel; every kernel gives the same bits.
    template <typename K>
    void resetWith(const Mix6QWeight &w, int alignBoardSize);
    template <typename K>
    void updateWith(const Mix6QWeight &w, Color oldPiece, Color newPiece, int x, int y);
    template <typename K>
    std::array<float, 3> valueHeadWith(const Mix6QWeight &w) const;
    template <typename K>
    void policyHeadWith(const Mix6QWeight &w, PolicyScores &scores) const;

    static constexpr int UNDO_SLOTS = 8;

    int            boardSize() const { return size; }
    uint16_t       valueAvgFactor() const { return avgFactor; }
    const int32_t *shapeOf(int cell) const { return shape[cell]; }
    const int16_t *mapSumOf(int cell) const { return mapSum[cell].v; }
    const int8_t  *mapActOf(int cell) const { return mapAct[cell].v; }
    // The convolution is brought up to date first.
    const int16_t *convSumOf(int cell) const
    {
        syncConv<DefaultKernel>();
        return convSum[paddedCell(cell)].v;
    }
    const int16_t *valueSums() const { return valueSum; }
    // The whole convolution buffer, its padding included, brought up to date first.
    std::span<const ConvRow> convBuffer() const
    {
        syncConv<DefaultKernel>();
        return {convSum.get(), size_t(size + 2) * (size + 2)};
    }
    // Placements a removal can still take back by a copy.
    int            restorableStones() const { return undoCount; }

private:
    struct alignas(64) SumRow { int16_t v[FEATURE_DIM]; };
    struct alignas(32) ActRow { int8_t v[FEATURE_DIM]; };

    // What one placement overwrote.
    struct StoneUndo;
    struct alignas(32) PolicyAct { int8_t v[POLICY_DIM]; };

    int paddedCell(int cell) const { return paddedIndex[cell]; }
    CellTarget target(int cell)
    {
        return {mapSum[cell].v, mapAct[cell].v, convSum[paddedCell(cell)].v,
                (size + 2) * POLICY_DIM};
    }
    CellParams params(const Mix6QWeight &w) const
    {
        return {w.mappingPreluWeight, convWeight, convTap};
    }
    // Saves the value sums before the placement at (x, y); the caller saves the changed
    // cells' rows as it finds them.
    StoneUndo &saveStone(int x, int y);
    // Takes back the placement of digit at (x, y) that saved.
    void restoreStone(const StoneUndo &saved, int digit, int x, int y);

    // The convolution follows the activations only when it is read, so that a stone placed,
    // valued and taken back again never spreads a change: a cell whose activations changed is
    // marked, and the sync spreads the difference from what the convolution holds.
    void markChanged(int cell)
    {
        if (!changed[cell]) {
            changed[cell]                = true;
            changedCells[changedCount++] = int16_t(cell);
        }
    }
    template <typename K>
    void syncConv() const;

    int32_t  size;
    int32_t  numCells;
    int16_t  mappingIndex;
    uint16_t avgFactor;  // 3600 / numCells

    std::unique_ptr<int32_t[][4]> shape;
    std::unique_ptr<SumRow[]>     mapSum;
    std::unique_ptr<ActRow[]>     mapAct;
    std::unique_ptr<ConvRow[]>    convSum;  // on the board padded by one cell on every side
    std::unique_ptr<int16_t[]>    paddedIndex;  // of each cell in convSum
    std::unique_ptr<PolicyAct[]>  convAct;       // the activations convSum holds
    std::unique_ptr<bool[]>       changed;       // activations that may differ from convAct
    std::unique_ptr<int16_t[]>    changedCells;  // the marked cells
    mutable int32_t               changedCount;
    std::unique_ptr<StoneUndo[]>  undo;       // a ring of the latest placements' saves
    int32_t                       undoNext;   // slot of the next save
    int32_t                       undoCount;  // valid saves, back from the one before undoNext
    alignas(32) int16_t valueSum[VALUE_DIM];
    alignas(64) int16_t convTap[9][POLICY_DIM];
    alignas(32) int8_t  convWeight[9][POLICY_DIM];
};

}  // namespace Evaluation::mix6q
