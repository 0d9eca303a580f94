#include "eval/mix6/mix6netstate.h"

#include "core/evaluator.h"
#include "eval/lineshape.h"
#include "eval/mix6/mix6kernels.h"
#include "util/memory.h"

#include <cstring>

namespace Evaluation::mix6 {

void denseLayerReLU(float out[VALUE_DIM], const float in[VALUE_DIM],
                    const float weight[VALUE_DIM][VALUE_DIM], const float bias[VALUE_DIM])
{
    native::denseLayerReLU(out, in, weight, bias);
}

Mix6NetState::Mix6NetState(int boardSize)
    : boardSize(boardSize)
    , numCells(boardSize * boardSize)
    , invNumCells(1.0f / float(boardSize * boardSize))
    , shape(alignedArray<int32_t[4]>(numCells))
    , mapSum(alignedArray<int16_t[FEATURE_DIM]>(numCells))
    , mapAct(alignedArray<int16_t[FEATURE_DIM]>(numCells))
    , convSum(alignedArray<int16_t[POLICY_DIM]>(numCells))
    , valueSum(alignedArray<ValueSums>(1))
{}

Mix6NetState::~Mix6NetState()
{
    alignedFree(shape);
    alignedFree(mapSum);
    alignedFree(mapAct);
    alignedFree(convSum);
    alignedFree(valueSum);
}

// The output cells t of the 3x3 block around cell that lie on the board, each with the kernel
// entry that weights cell as seen from t.
template <typename F>
inline void forEachConvTarget(int boardSize, int cell, F &&f)
{
    const int cx = cell % boardSize, cy = cell / boardSize;
    for (int oy = -1; oy <= 1; oy++) {
        const int ty = cy + oy;
        if (ty < 0 || ty >= boardSize)
            continue;
        for (int ox = -1; ox <= 1; ox++) {
            const int tx = cx + ox;
            if (tx < 0 || tx >= boardSize)
                continue;
            f(ty * boardSize + tx, 3 * (1 - oy) + (1 - ox));
        }
    }
}

void Mix6NetState::reset(const Mix6Weight &w, int alignBoardSize)
{
    resetLineShapes(shape, boardSize);
    for (int c = 0; c < numCells; c++)
        std::memcpy(convSum[c], w.convBias, sizeof(w.convBias));
    valueSum->fill(0);

    for (int c = 0; c < numCells; c++) {
        native::sumRows(mapSum[c], w.mapping[shape[c][0]], w.mapping[shape[c][1]],
                        w.mapping[shape[c][2]], w.mapping[shape[c][3]]);
        native::activate(mapAct[c], mapSum[c], w.mappingPreluWeight, w.mappingPreluBias);
        forEachConvTarget(boardSize, c, [&](int t, int k) {
            native::convAdd(convSum[t], mapAct[c], w.convWeight[k]);
        });
        native::valueAdd(valueSum->data(), mapAct[c] + POLICY_DIM);
    }

    if (alignBoardSize != 0) {
        Mix6NetState aligned(alignBoardSize);
        aligned.reset(w, 0);
        *valueSum = *aligned.valueSum;
    }
}

void Mix6NetState::changeStone(const Mix6Weight &w, Color piece, int x, int y, bool removal)
{
    const int digit = piece == BLACK ? 1 : 2;

    struct Change
    {
        int32_t cell, oldCode, newCode;
    };
    Change changes[4 * 11];
    int    numChanges = 0;
    updateLineShapes(shape, boardSize, x, y, removal ? -digit : digit,
                     [&](int cell, int, int32_t oldCode, int32_t newCode) {
                         changes[numChanges++] = {cell, oldCode, newCode};
                     });
    // The new rows are scattered over the 68 MB table: start fetching all of them at once.
    for (int i = 0; i < numChanges; i++) {
        const char *row = reinterpret_cast<const char *>(w.mapping[changes[i].newCode]);
        __builtin_prefetch(row);
        __builtin_prefetch(row + sizeof(w.mapping[0]) - 1);
    }

    for (int i = 0; i < numChanges; i++) {
        const Change &ch = changes[i];
        int16_t *const sum = mapSum[ch.cell];
        int16_t *const act = mapAct[ch.cell];
        native::addRowDiff(sum, w.mapping[ch.newCode], w.mapping[ch.oldCode]);
        alignas(32) int16_t newAct[FEATURE_DIM];
        native::activate(newAct, sum, w.mappingPreluWeight, w.mappingPreluBias);
        forEachConvTarget(boardSize, ch.cell, [&](int t, int k) {
            native::convReplace(convSum[t], act, newAct, w.convWeight[k]);
        });
        if (!removal)
            native::valueAddDiff(valueSum->data(), newAct + POLICY_DIM, act + POLICY_DIM);
        std::memcpy(act, newAct, sizeof(newAct));
    }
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
    for (int j = 0; j < 3; j++) {
        float acc = w.valueL3Bias[j];
        for (int i = 0; i < VALUE_DIM; i++)
            acc = std::fma(h2[i], w.valueL3Weight[i][j], acc);
        out[j] = acc;
    }
    return out;
}

void Mix6NetState::policyHead(const Mix6Weight &w, PolicyScores &policy) const
{
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++) {
            const int index = y * policy.width + x;
            if (!policy.computeFlag[index])
                continue;
            const int32_t dot = native::policyDot(convSum[y * boardSize + x], w.policyWeight);
            policy.score[index] = float(dot) * (dot < 0 ? w.policyNegScale : w.policyPosScale);
        }
}

}  // namespace Evaluation::mix6
