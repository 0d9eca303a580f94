#pragma once
// One colour's incremental view of the board for the mix6 network: line-shape codes, summed
// mapping rows, activated features, the 3x3 convolution of channels 0-15 and the board sums of
// channels 16-47. The weight is passed to every operation; the state does not hold it.

#include "core/types.h"
#include "eval/mix6/mix6weight.h"

#include <array>
#include <cstdint>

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
    void addStone(const Mix6Weight &w, Color piece, int x, int y)
    {
        changeStone(w, piece, x, y, false);
    }
    // Takes the stone back; the value sums become snapshot, saved before it was placed.
    void removeStone(const Mix6Weight &w, Color piece, int x, int y, const ValueSums &snapshot)
    {
        changeStone(w, piece, x, y, true);
        *valueSum = snapshot;
    }

    // Win, loss and draw logits of this view's side.
    std::array<float, 3> valueHead(const Mix6Weight &w) const;
    // Scores of the flagged cells; nothing else of policy changes.
    void policyHead(const Mix6Weight &w, PolicyScores &policy) const;

    const ValueSums &valueSums() const { return *valueSum; }
    const int16_t   *convRow(int cell) const { return convSum[cellToConv[cell]]; }
    const int16_t   *mapSumRow(int cell) const { return mapSum[cell]; }
    const int16_t   *mapActRow(int cell) const { return mapAct[cell]; }
    const int32_t   *shapeRow(int cell) const { return shape[cell]; }

private:
    // Everything but the value sums follows a removal incrementally.
    void changeStone(const Mix6Weight &w, Color piece, int x, int y, bool removal);
    // Calls f(k, row) for the convolution row of every output cell that kernel entry k of cell
    // serves.
    template <typename F>
    void forEachConvTarget(int cell, F &&f);

    int32_t boardSize;
    int32_t numCells;
    float   invNumCells;
    // convSum has a border of one cell all round, so every cell's 3x3 block is whole.
    int32_t paddedSize;

    int32_t (*shape)[4];
    int16_t (*mapSum)[FEATURE_DIM];
    int16_t (*mapAct)[FEATURE_DIM];
    int16_t (*convSum)[POLICY_DIM];
    ValueSums *valueSum;
    int16_t   *cellToConv;  // spares a division per changed cell
};

}  // namespace Evaluation::mix6
