#pragma once
// One colour's incremental view of the board for the mix6 network: line-shape codes, summed
// mapping rows, activated features, the 3x3 convolution of channels 0-15 and the board sums of
// channels 16-47. The weight is passed to every operation; the state does not hold it.

#include "core/types.h"
#include "eval/mix6/mix6weight.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Evaluation {
struct PolicyScores;
}

namespace Evaluation::mix6 {

// The hidden layer of the value head: out[o] = max(0, bias[o] + sum of in[i] * weight[i][o]) as
// one fma chain in ascending i.
void denseLayerReLU(float out[VALUE_DIM], const float in[VALUE_DIM],
                    const float weight[VALUE_DIM][VALUE_DIM], const float bias[VALUE_DIM]);

class Mix6NetState
{
public:
    using ValueSums = std::array<int32_t, VALUE_DIM>;

    explicit Mix6NetState(int boardSize);
    ~Mix6NetState();
    Mix6NetState(const Mix6NetState &)            = delete;
    Mix6NetState &operator=(const Mix6NetState &) = delete;

    // The empty board. With alignBoardSize non-zero the value sums are those of an empty board
    // of that size; everything else stays this board's.
    void reset(const Mix6Weight &w, int alignBoardSize);

    // piece BLACK is this view's own colour, WHITE the other's; (x, y) is empty.
    void addStone(const Mix6Weight &w, Color piece, int x, int y);
    // Takes back the most recently placed stone still on the board: its cells are restored from
    // what addStone saved, and the value sums become snapshot, saved before it was placed.
    void removeStone(const Mix6Weight &w, Color piece, int x, int y, const ValueSums &snapshot);

    // Win, loss and draw logits of this view's side.
    std::array<float, 3> valueHead(const Mix6Weight &w) const;
    // Scores of the flagged cells; nothing else of policy changes.
    void policyHead(const Mix6Weight &w, PolicyScores &policy) const;

    const ValueSums &valueSums() const { return *valueSum; }
    // The convolution rows are brought up to date first.
    const int16_t *convRow(int cell) const
    {
        syncConv();
        return convSum[cellToConv[cell]];
    }
    const int16_t *mapSumRow(int cell) const { return mapSum[cell]; }
    const int16_t *mapActRow(int cell) const { return mapAct[cell]; }
    const int32_t *shapeRow(int cell) const { return shape[cell]; }
    // The whole convolution buffer, its border included, brought up to date first.
    std::span<const int16_t[POLICY_DIM]> convBuffer() const
    {
        syncConv();
        return {convSum, size_t(paddedSize) * paddedSize};
    }

private:
    // What a placement overwrites, so that taking the stone back is a copy instead of the
    // same arithmetic run backwards (which telescopes to these very values).
    struct StoneUndo;
    // Window position p of a line holds the stone for the cell p - 5 steps back from it; the
    // positions whose cell is on the board are first to last.
    struct Line
    {
        int first, last, cellStep;
    };

    void linesOf(int x, int y, Line (&lines)[4]) const;
    // Calls f(k, row) for the convolution row of every output cell that kernel entry k of cell
    // serves.
    template <typename F>
    void forEachConvTarget(int cell, F &&f);

    // Only the policy reads the convolution, so it follows the activations only when read: a
    // stone placed, valued and taken back spreads nothing. A cell whose activations changed is
    // marked, and the sync spreads the difference from the activations convSum holds.
    void markChanged(int cell)
    {
        if (!changed[cell]) {
            changed[cell]                = true;
            changedCells[changedCount++] = int16_t(cell);
        }
    }
    void syncConv() const;

    int32_t boardSize;
    int32_t numCells;
    float   invNumCells;
    // convSum has a border of one cell all round, so every cell's 3x3 block is whole.
    int32_t paddedSize;

    int32_t (*shape)[4];
    int16_t (*mapSum)[FEATURE_DIM];
    int16_t (*mapAct)[FEATURE_DIM];
    int16_t (*convSum)[POLICY_DIM];
    int16_t (*convAct)[POLICY_DIM];  // the activations convSum holds
    bool            *changed;        // cells whose activations may differ from convAct
    int16_t         *changedCells;   // the marked cells
    mutable int32_t  changedCount;
    ValueSums       *valueSum;
    int16_t         *cellToConv;  // spares a division per changed cell
    StoneUndo       *undo;        // one per stone that can be on the board
    int32_t          undoDepth;   // stones placed and not yet taken back
    alignas(32) int16_t convWeight[9][POLICY_DIM];  // of the weight last reset with
};

}  // namespace Evaluation::mix6
