#pragma once
// One perspective of an nnuev2 evaluator: the line-shape codes of every cell, the mapping-table
// features derived from them (kept up to date stone by stone), and the trunk output, recomputed
// only when a head asks for it after the features changed.

#include "core/types.h"
#include "eval/nnuev2/int16x32.h"
#include "eval/nnuev2/weight.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>

namespace Evaluation {
struct PolicyScores;
}

namespace Evaluation::nnuev2 {

class NNUEv2NetState
{
public:
    explicit NNUEv2NetState(int boardSize);
    NNUEv2NetState(const NNUEv2NetState &)            = delete;
    NNUEv2NetState &operator=(const NNUEv2NetState &) = delete;

    // The empty board.
    void reset(const Weight &w);
    // Cell (x, y) goes from oldPiece to newPiece, colours seen from this perspective (BLACK own).
    void update(const Weight &w, Color oldPiece, Color newPiece, int x, int y);

    // V is the integer path; every form gives the same bits as NativeTrunkPath.

    // Trunk output of every cell from the current features.
    template <typename V = NativeTrunkPath>
    void computeConvolution(const Weight &w);
    // Win, loss and draw logits of the perspective's side; runs the trunk first when needed.
    template <typename V = NativeTrunkPath>
    std::array<float, 3> valueHead(const Weight &w);
    // Scores of the flagged cells; other cells are untouched. Runs the trunk first when needed.
    template <typename V = NativeTrunkPath>
    void policyHead(const Weight &w, PolicyScores &scores);

    bool           trunkReady() const { return convReady; }
    const int32_t *shapeOf(int cell) const { return shape[cell]; }
    const int16_t *mapSumOf(int cell) const { return mapSum[cell]; }
    const int16_t *dirRowOf(int cell, int dir) const { return dirRows[cell][dir]; }
    const int16_t *trunkOf(int cell) const { return convOut[cell]; }

private:
    // Cache-line aligned arrays: no 16-lane access of a row or a grid cell crosses a line.
    struct AlignedDelete
    {
        void operator()(void *p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    template <typename T>
    using AlignedArray = std::unique_ptr<T[], AlignedDelete>;

    int32_t boardSize;
    int32_t numCells;
    float   invNumCells;
    bool    convReady;

    std::unique_ptr<int32_t[][4]>      shape;
    AlignedArray<int16_t[4][64]>       dirRows;
    AlignedArray<int16_t[64]>          mapSum;
    AlignedArray<int16_t[64]>          convOut;
    // The tap grid, six planes of one group's taps, then the mixing grid of one group, both
    // padded to the largest board. Their borders are zeroed once and never written.
    AlignedArray<int16_t>              convBuffer;
};

}  // namespace Evaluation::nnuev2
