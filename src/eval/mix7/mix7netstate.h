#pragma once
// One perspective of the mix7 network, kept in step with the board stone by stone: the cells'
// mapping sums, the 3x3 depthwise convolution of channels 0-31 over a board padded by one cell,
// and the board sums the value head reads.

#include "core/types.h"
#include "eval/mix7/mix7simd.h"
#include "eval/mix7/mix7weight.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Evaluation {
struct PolicyScores;
}

namespace Evaluation::mix7 {

using ValueSums = std::array<int32_t, FEATURE_DIM>;

// The kernels take the block operations as a parameter so that both forms can be checked
// against each other; the evaluator uses NativeOps.
class alignas(32) Mix7NetState
{
public:
    explicit Mix7NetState(int boardSize);
    ~Mix7NetState();
    Mix7NetState(const Mix7NetState &)            = delete;
    Mix7NetState &operator=(const Mix7NetState &) = delete;

    // The empty board; with alignBoardSize (not 0, not this size) the value sums are those of an
    // empty board of that size, so a network trained on one size can serve others.
    template <typename Ops = NativeOps>
    void reset(const Mix7Weight &w, int alignBoardSize);
    // piece BLACK is the perspective's own colour, WHITE the other's; (x, y) is empty.
    template <typename Ops = NativeOps>
    void addStone(const Mix7Weight &w, Color piece, int x, int y);
    // Takes back the most recently placed stone still on the board: its cells are restored from
    // what addStone saved, and the value sums become the snapshot taken before it was placed.
    template <typename Ops = NativeOps>
    void removeStone(const Mix7Weight &w, Color piece, int x, int y, const ValueSums &snapshot);

    // Win, loss and draw logits of the perspective's side; w is the weight of the last reset.
    template <typename Ops = NativeOps>
    std::array<float, 3> valueHead(const Mix7Weight &w) const;
    // Writes the score of every flagged cell; policy has width boardSize.
    template <typename Ops = NativeOps>
    void policyHead(const Mix7Weight &w, PolicyScores &policy) const;

    const ValueSums &valueSums() const { return valueSum; }
    const int32_t   *shapeOf(int cell) const { return shape[cell]; }
    const int16_t   *mapSumOf(int cell) const { return mapSum[cell]; }
    // Convolution output of the board cell (x, y).
    const int16_t *convSumOf(int x, int y) const { return convSum[paddedIndex(x, y)]; }
    int            size() const { return boardSize; }

    struct CodeChange
    {
        int16_t cell, dir;
        int32_t oldCode, newCode;
    };

private:
    // What a placement overwrites, so that taking the stone back is a copy instead of the
    // same arithmetic run backwards (which telescopes to these very values).
    struct StoneUndo;
    // The padded-buffer square a stone's convolution changes can reach, clipped to the buffer.
    struct ConvWindow
    {
        int x0, y0, width, height;  // padded coordinates
    };

    static bool zeroInputsCancelIn(const Mix7Weight &w);
    int        changeCodes(const Mix7Weight &w, int x, int y, int digitDelta, CodeChange *changes);
    int        paddedIndex(int x, int y) const { return (y + 1) * paddedSize + (x + 1); }
    ConvWindow convWindowOf(int x, int y) const;
    template <typename Ops>
    void accumulateReluSums(int x0, int y0, int x1, int y1);
    template <typename Ops>
    void saveWindowTakingReluSums(const ConvWindow &window, StoneUndo &saved);
    template <typename Ops>
    void applyCellChange(const Mix7Weight &w, const typename Ops::CellWeights &weights,
                         const CodeChange *changes, int count,
                         typename Ops::FeatureDelta &featureDelta, int16_t *savedMapSum);
    template <typename Ops>
    typename Ops::FeatureDelta applyCodeChanges(const Mix7Weight &w, int stoneCell,
                                                const CodeChange *changes, int numChanges,
                                                StoneUndo &saved);

    ValueSums valueSum;  // 0-31: sums of ReLU(convSum); 32-63: sums of activated features
    std::unique_ptr<int32_t[][4]> shape;
    std::unique_ptr<int16_t[]>    cellToPadded;  // spares a division per changed cell
    int16_t (*mapSum)[FEATURE_DIM];
    int16_t (*convSum)[CONV_DIM];
    StoneUndo *undo;       // one per stone that can be on the board
    int32_t    undoDepth;  // stones placed and not yet taken back
    int32_t boardSize;
    int32_t paddedSize;
    float   invNumCells;
    bool    zeroInputsCancel;  // of the weight of the last reset: see zeroInputsCancelIn
};

}  // namespace Evaluation::mix7
