#include "eval/mix6q/mix6qnetstate.h"

#include "eval/lineshape.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Evaluation::mix6q {

Mix6QNetState::Mix6QNetState(int boardSize, int16_t mappingIndex)
    : size(boardSize)
    , numCells((checkBoardSize(boardSize), boardSize * boardSize))
    , mappingIndex(mappingIndex)
    , avgFactor(uint16_t(3600 / numCells))
    , shape(new int32_t[numCells][4])
    , mapSum(new SumRow[numCells])
    , mapAct(new ActRow[numCells])
    , convSum(new ConvRow[numCells])
{}

void Mix6QNetState::checkBoardSize(int boardSize)
{
    if (boardSize < MIN_BOARD_SIZE || boardSize > MAX_BOARD_SIZE)
        throw std::invalid_argument("mix6qnnue: board size " + std::to_string(boardSize)
                                    + " is outside " + std::to_string(MIN_BOARD_SIZE) + " to "
                                    + std::to_string(MAX_BOARD_SIZE));
}

template <typename K>
void Mix6QNetState::spreadActivation(const Mix6QWeight &w, int cell, const int8_t *oldAct,
                                     const int8_t *newAct)
{
    const int cx = cell % size, cy = cell / size;
    for (int ty = std::max(cy - 1, 0); ty <= std::min(cy + 1, size - 1); ty++)
        for (int tx = std::max(cx - 1, 0); tx <= std::min(cx + 1, size - 1); tx++) {
            const int k = 3 * (cy - ty + 1) + (cx - tx + 1);
            K::addConvDelta(convSum[ty * size + tx].v, oldAct, newAct, w.convWeight[k]);
        }
    K::addValueDelta(valueSum, oldAct + POLICY_DIM, newAct + POLICY_DIM);
}

template <typename K>
void Mix6QNetState::resetWith(const Mix6QWeight &w, int alignBoardSize)
{
    const MappingTable &t = w.mappingTables[mappingIndex];
    resetLineShapes(shape.get(), size);
    for (int c = 0; c < numCells; c++)
        std::memcpy(convSum[c].v, w.convBias, sizeof(w.convBias));
    std::fill(std::begin(valueSum), std::end(valueSum), int16_t(0));

    for (int c = 0; c < numCells; c++) {
        std::fill(std::begin(mapSum[c].v), std::end(mapSum[c].v), int16_t(0));
        for (int d = 0; d < 4; d++)
            K::addRowDelta(mapSum[c].v, t.row[shape[c][d]], ZERO_ROW);
        K::activate(mapAct[c].v, mapSum[c].v, w.mappingPreluWeight);
        spreadActivation<K>(w, c, ZERO_ROW, mapAct[c].v);
    }

    if (alignBoardSize != 0 && alignBoardSize != size) {
        Mix6QNetState aligned(alignBoardSize, mappingIndex);
        aligned.resetWith<K>(w, 0);
        std::memcpy(valueSum, aligned.valueSum, sizeof(valueSum));
    }
}

template <typename K>
void Mix6QNetState::changeCode(const Mix6QWeight &w, const MappingTable &t, int cell,
                               int32_t oldCode, int32_t newCode)
{
    alignas(32) int8_t newAct[FEATURE_DIM];
    K::addRowDelta(mapSum[cell].v, t.row[newCode], t.row[oldCode]);
    K::activate(newAct, mapSum[cell].v, w.mappingPreluWeight);
    spreadActivation<K>(w, cell, mapAct[cell].v, newAct);
    std::memcpy(mapAct[cell].v, newAct, sizeof(newAct));
}

template <typename K>
void Mix6QNetState::updateWith(const Mix6QWeight &w, Color oldPiece, Color newPiece, int x, int y)
{
    struct Change
    {
        int32_t cell, oldCode, newCode;
    };
    const bool          removal = newPiece == EMPTY;
    const Color         stone   = removal ? oldPiece : newPiece;
    const int           digit   = stone == BLACK ? 1 : 2;
    const MappingTable &t       = w.mappingTables[mappingIndex];

    // All codes first, so that the new rows (scattered over a large table) are fetched while
    // the earlier changes are applied.
    Change changes[4 * 11];
    int    count = 0;
    updateLineShapes(shape.get(), size, x, y, removal ? -digit : digit,
                     [&](int cell, int, int32_t oldCode, int32_t newCode) {
                         __builtin_prefetch(t.row[newCode]);
                         __builtin_prefetch(t.row[newCode] + 64);
                         changes[count++] = {cell, oldCode, newCode};
                     });
    for (int i = 0; i < count; i++)
        changeCode<K>(w, t, changes[i].cell, changes[i].oldCode, changes[i].newCode);
}

template <typename K>
std::array<float, 3> Mix6QNetState::valueHeadWith(const Mix6QWeight &w) const
{
    alignas(32) uint8_t x0[VALUE_DIM], h1[VALUE_DIM], h2[VALUE_DIM];
    alignas(32) int32_t acc[VALUE_DIM];
    K::valueInput(x0, valueSum, avgFactor);
    K::template dense<VALUE_DIM>(acc, x0, w.valueL1Weight, w.valueL1Bias);
    K::clippedRelu(h1, acc);
    K::template dense<VALUE_DIM>(acc, h1, w.valueL2Weight, w.valueL2Bias);
    K::clippedRelu(h2, acc);
    K::template dense<4>(acc, h2, w.valueL3Weight, w.valueL3Bias);
    return {float(acc[0] >> 6) * w.valueScale, float(acc[1] >> 6) * w.valueScale,
            float(acc[2] >> 6) * w.valueScale};
}

template <typename K>
void Mix6QNetState::policyHeadWith(const Mix6QWeight &w, PolicyScores &scores) const
{
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const int index = y * scores.width + x;
            if (!scores.computeFlag[index])
                continue;
            const int32_t g = K::policySum(convSum[y * size + x].v, w.policyWeight);
            scores.score[index] = float(std::max(g, g / 16)) * w.policyScale;
        }
}

#define KORVI_MIX6Q_KERNEL(K)                                                                      \
    template void Mix6QNetState::resetWith<K>(const Mix6QWeight &, int);                           \
    template void Mix6QNetState::updateWith<K>(const Mix6QWeight &, Color, Color, int, int);       \
    template std::array<float, 3> Mix6QNetState::valueHeadWith<K>(const Mix6QWeight &) const;      \
    template void Mix6QNetState::policyHeadWith<K>(const Mix6QWeight &, PolicyScores &) const;

KORVI_MIX6Q_KERNEL(PortableKernel)
#ifdef __AVX2__
KORVI_MIX6Q_KERNEL(Avx2Kernel)
#endif

}  // namespace Evaluation::mix6q
