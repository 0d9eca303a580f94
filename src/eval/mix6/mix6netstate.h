#pragma once
// One colour's incremental view of the board for the mix6 network: line-shape codes, summed
// mapping rows, activated features and the board sums of channels 16-47. The 3x3 convolution of
// channels 0-15 is computed where the policy reads it. The weight is passed to every operation;
// the state does not hold it.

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
    // Takes back the most recently placed stone still on the board: its cells' summed rows are
    // restored from what addStone saved and activated again, and the value sums become
    // snapshot, saved before it was placed.
    void removeStone(const Mix6Weight &w, Color piece, int x, int y, const ValueSums &snapshot);

    // Win, loss and draw logits of this view's side.
    std::array<float, 3> valueHead(const Mix6Weight &w) const;
    // Scores of the flagged cells; nothing else of policy changes.
    void policyHead(const Mix6Weight &w, PolicyScores &policy) const;

    const ValueSums &valueSums() const { return *valueSum; }
    const int32_t   *shapeRow(int cell) const { return shape[cell]; }
    // The views below are gathered on each call into one buffer of the state's, the rows of all
    // cells one after another; a later call overwrites it.
    const int16_t *mapSumRow(int cell) const;
    const int16_t *mapActRow(int cell) const;
    const int16_t *convRow(int cell) const;
    // The convolution over a border of one cell all round, which takes the terms of the cells
    // next to it as an output cell on the board would.
    std::span<const int16_t[POLICY_DIM]> convBuffer() const;

private:
    // One cell's summed mapping row and the activations the convolution reads, two whole cache
    // lines. The other activations are computed from the summed row where they are needed. The
    // cells sit in a grid with a border of one cell all round whose activations are zero: every
    // cell's 3x3 block is whole, and the border adds nothing to a convolution.
    struct alignas(128) CellRows
    {
        int16_t sum[FEATURE_DIM];
        int16_t act[POLICY_DIM];
    };
    // The summed rows a placement overwrites, so that taking the stone back is a copy instead
    // of the same arithmetic run backwards (which telescopes to these very values).
    struct StoneUndo;
    // Window position p of a line holds the stone for the cell p - 5 steps back from it; the
    // positions whose cell is on the board are first to last.
    struct Line
    {
        int first, last, cellStep, rowsStep;
    };

    static void prefetchForWrite(const CellRows &r);
    void        linesOf(int x, int y, Line (&lines)[4]) const;
    // Calls f(d, p, cell, rows) for every on-board window position p of the four lines through
    // (x, y), line by line in window order: the order a placement saves and a removal restores.
    template <typename F>
    void forEachLineCell(int x, int y, F &&f);
    CellRows       &rowsOf(int x, int y) { return rows[(y + 1) * paddedSize + x + 1]; }
    const CellRows &rowsOf(int x, int y) const { return rows[(y + 1) * paddedSize + x + 1]; }
    // The convolution of the whole padded grid into gathered, as the network defines it: the
    // bias, and each cell's activations spread over its 3x3 block.
    void gatherConv() const;

    int32_t boardSize;
    int32_t numCells;
    float   invNumCells;
    int32_t paddedSize;

    int32_t (*shape)[4];
    CellRows   *rows;
    ValueSums  *valueSum;
    StoneUndo  *undo;       // one per stone that can be on the board
    int32_t     undoDepth;  // stones placed and not yet taken back
    int16_t    *gathered;   // what the row and convolution views return
    // Whether the value head's second layer may leave out its zero inputs (it needs finite
    // weights), for the weight last reset with.
    bool finiteValueL2 = false;
    // Of the weight last reset with, for the gathered views.
    alignas(32) int16_t convWeight[9][POLICY_DIM];
    alignas(32) int16_t convBias[POLICY_DIM];
    alignas(32) int16_t preluWeight[FEATURE_DIM];
    alignas(32) int16_t preluBias[FEATURE_DIM];
};

}  // namespace Evaluation::mix6
