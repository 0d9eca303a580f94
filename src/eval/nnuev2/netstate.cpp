#include "eval/nnuev2/netstate.h"

#include "eval/evaluator.h"

#include <algorithm>
#include <cmath>

namespace Evaluation::nnuev2 {

namespace {

// Change of a window digit (empty 0, own 1, other 2) when a cell goes from one piece to another,
// indexed [old][new] by BLACK (own), WHITE (other), WALL, EMPTY.
constexpr int DIGIT_DELTA[4][4] = {
    {0, 1, 0, -1},
    {-1, 0, 0, -2},
    {0, 0, 0, 0},
    {1, 2, 0, 0},
};

constexpr int TAPS = 6;  // distances 0..5 along a line

template <typename V>
typename V::Vec prelu(typename V::Vec x, typename V::Vec w)
{
    return V::max(x, V::mulhrs(x, w));
}

// acc[o] = bias[o] + sum over i ascending of in[i] * weight[i][o], one rounding per step.
void denseLayer(const float (&in)[64], const float (*weight)[64], const float *bias,
                float (&out)[64])
{
    float acc[64];
    std::copy(bias, bias + 64, acc);
    for (int i = 0; i < 64; i++)
        for (int o = 0; o < 64; o++)
            acc[o] = std::fma(in[i], weight[i][o], acc[o]);
    for (int o = 0; o < 64; o++)
        out[o] = std::max(acc[o], 0.0f);
}

}  // namespace

NNUEv2NetState::NNUEv2NetState(int boardSize)
    : boardSize(boardSize)
    , numCells(boardSize * boardSize)
    , invNumCells(1.0f / float(boardSize * boardSize))
    , convReady(false)
    , shape(new int32_t[numCells][4])
    , dirRows(new int16_t[numCells][4][64])
    , mapSum(new int16_t[numCells][64])
    , convOut(new int16_t[numCells][64])
    , groupBuffer(new int16_t[numCells][16])
{
    const int tapCells = (boardSize + 10) * (boardSize + 10);
    const int mixCells = (boardSize + 2) * (boardSize + 2);
    const size_t size  = size_t(tapCells) * TAPS * 16 + size_t(mixCells) * 16;
    convBuffer.reset(new int16_t[size]());
}

void NNUEv2NetState::reset(const Weight &w)
{
    resetLineShapes(shape.get(), boardSize);
    for (int c = 0; c < numCells; c++) {
        const int16_t *r[4];
        for (int d = 0; d < 4; d++) {
            r[d] = w.mapping[shape[c][d]];
            std::copy(r[d] + 64, r[d] + 128, dirRows[c][d]);
        }
        for (int ch = 0; ch < 64; ch++)
            mapSum[c][ch] = int16_t(uint16_t(r[0][ch]) + uint16_t(r[1][ch]) + uint16_t(r[2][ch])
                                    + uint16_t(r[3][ch]));
    }
    convReady = false;
}

void NNUEv2NetState::update(const Weight &w, Color oldPiece, Color newPiece, int x, int y)
{
    using V = NativeInt16x16;
    updateLineShapes(shape.get(), boardSize, x, y, DIGIT_DELTA[oldPiece][newPiece],
                     [&](int cell, int dir, int32_t oldCode, int32_t newCode) {
                         const int16_t *oldRow = w.mapping[oldCode];
                         const int16_t *newRow = w.mapping[newCode];
                         for (int g = 0; g < 4; g++) {
                             const int c0 = 16 * g;
                             V::store(dirRows[cell][dir] + c0, V::load(newRow + 64 + c0));
                             const auto sum = V::add(V::load(mapSum[cell] + c0),
                                                     V::sub(V::load(newRow + c0),
                                                            V::load(oldRow + c0)));
                             V::store(mapSum[cell] + c0, sum);
                         }
                     });
    convReady = false;
}

template <typename V>
void NNUEv2NetState::computeConvolution(const Weight &w)
{
    using Vec          = typename V::Vec;
    const int n        = boardSize;
    const int tapWidth = n + 10;
    const int mixWidth = n + 2;
    // One plane per tap: a line sum reads tap k only k cells away, so a sweep along a row
    // keeps eleven narrow rows in the cache instead of eleven rows of all six taps.
    const int  tapPlane = tapWidth * tapWidth * 16;
    int16_t   *tapGrid  = convBuffer.get();
    int16_t   *mixGrid  = tapGrid + size_t(TAPS) * tapPlane;
    const auto tapCell  = [&](int x, int y) { return tapGrid + ((y + 5) * tapWidth + x + 5) * 16; };
    const auto mixCell  = [&](int x, int y) { return mixGrid + ((y + 1) * mixWidth + x + 1) * 16; };
    int        lineStep[4];  // tap-grid distance of one step along each direction
    for (int d = 0; d < 4; d++)
        lineStep[d] = (LINE_SHAPE_STEPS[d][1] * tapWidth + LINE_SHAPE_STEPS[d][0]) * 16;

    for (int g = 0; g < 4; g++) {
        const int c0 = 16 * g;

        // Taps: every cell's rectified summed features weighed by distance.
        const Vec g1lr = V::load(w.g1lr_w + c0);
        Vec       h1conv[TAPS];
        for (int k = 0; k < TAPS; k++)
            h1conv[k] = V::load(w.h1conv_w[k] + c0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const Vec a   = prelu<V>(V::load(mapSum[y * n + x] + c0), g1lr);
                int16_t  *out = tapCell(x, y);
                for (int k = 0; k < TAPS; k++)
                    V::store(out + k * tapPlane, V::mulhrs(a, h1conv[k]));
            }

        // Line convolutions, each direction's own features, and the sum over directions.
        const Vec h1convB = V::load(w.h1conv_b + c0);
        const Vec h1lr1   = V::load(w.h1lr1_w + c0);
        const Vec h1lr2   = V::load(w.h1lr2_w + c0);
        const Vec h3lrB   = V::load(w.h3lr_b + c0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const int      cell   = y * n + x;
                const int16_t *centre = tapCell(x, y);
                Vec            sum    = h3lrB;
                for (int d = 0; d < 4; d++) {
                    const auto T = [&](int k, int t) {
                        return V::load(centre + t * lineStep[d] + k * tapPlane);
                    };
                    const Vec line = V::adds(
                        V::adds(V::adds(T(3, -3), T(4, -4)), V::adds(h1convB, T(5, -5))),
                        V::adds(V::adds(V::adds(T(0, 0), T(1, 1)), V::adds(T(1, -1), T(2, -2))),
                                V::adds(V::adds(T(3, 3), T(2, 2)), V::adds(T(5, 5), T(4, 4)))));
                    const Vec u = prelu<V>(line, h1lr1);
                    const Vec v = V::adds(u, V::load(dirRows[cell][d] + c0));
                    sum         = V::adds(sum, V::shiftRight2(prelu<V>(v, h1lr2)));
                }
                V::store(groupBuffer[cell], sum);
            }

        // Channel mixing within the group.
        const Vec h3lr = V::load(w.h3lr_w + c0);
        Vec       conv1[4];
        for (int q = 0; q < 4; q++)
            conv1[q] = V::load(w.trunkconv1_w[q] + c0);
        const Vec conv1B = V::load(w.trunkconv1_b + c0);
        const Vec lr1    = V::load(w.trunklr1_w + c0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const Vec t = prelu<V>(V::load(groupBuffer[y * n + x]), h3lr);
                const Vec m = V::adds(V::adds(V::mulhrs(V::repeatBlock(t, 0), conv1[0]),
                                              V::mulhrs(V::repeatBlock(t, 1), conv1[1])),
                                      V::adds(V::mulhrs(V::repeatBlock(t, 2), conv1[2]),
                                              V::mulhrs(V::repeatBlock(t, 3), conv1[3])));
                V::store(mixCell(x, y), prelu<V>(V::adds(conv1B, m), lr1));
            }

        // Symmetric 3x3 depthwise convolution.
        const Vec centreW = V::load(w.trunkconv2_w[0] + c0);
        const Vec orthW   = V::load(w.trunkconv2_w[1] + c0);
        const Vec diagW   = V::load(w.trunkconv2_w[2] + c0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const auto M = [&](int dx, int dy) { return V::load(mixCell(x + dx, y + dy)); };
                const Vec orth = V::adds(V::adds(M(0, -1), M(0, 1)), V::adds(M(-1, 0), M(1, 0)));
                const Vec diag = V::adds(V::adds(M(-1, -1), M(1, -1)), V::adds(M(-1, 1), M(1, 1)));
                const Vec out  = V::adds(V::adds(V::mulhrs(orth, orthW), V::mulhrs(diag, diagW)),
                                        V::mulhrs(M(0, 0), centreW));
                V::store(convOut[y * n + x] + c0, out);
            }
    }
    convReady = true;
}

template <typename V>
std::array<float, 3> NNUEv2NetState::valueHead(const Weight &w)
{
    if (!convReady)
        computeConvolution<V>(w);

    int32_t boardSum[64] = {};
    for (int g = 0; g < 4; g++) {
        const int  c0   = 16 * g;
        const auto bias = V::load(w.trunklr2v_b + c0);
        const auto lr   = V::load(w.trunklr2v_w + c0);
        for (int cell = 0; cell < numCells; cell++)
            V::accumulate(boardSum + c0,
                          prelu<V>(V::adds(bias, V::load(convOut[cell] + c0)), lr));
    }

    const float scale = w.scale_beforemlpInv * invNumCells;
    float       h0[64], h1[64], h2[64], h3[64];
    for (int c = 0; c < 64; c++) {
        const float v = float(boardSum[c]) * scale + w.valuelr_b[c];
        h0[c]         = std::max(v, v * w.valuelr_w[c]);
    }
    denseLayer(h0, w.mlp_w1, w.mlp_b1, h1);
    denseLayer(h1, w.mlp_w2, w.mlp_b2, h2);
    denseLayer(h2, w.mlp_w3, w.mlp_b3, h3);

    std::array<float, 3> out;
    for (int o = 0; o < 3; o++) {
        float acc = w.mlpfinal_b[o];
        for (int i = 0; i < 64; i++)
            acc = std::fma(h3[i], w.mlpfinal_w[i][o], acc);
        out[o] = acc;
    }
    return out;
}

template <typename V>
void NNUEv2NetState::policyHead(const Weight &w, PolicyScores &scores)
{
    if (!convReady)
        computeConvolution<V>(w);

    const float scale = w.scale_policyInv * (1.0f / 32768);
    typename V::Vec bias[4], lr[4], linear[4];
    for (int g = 0; g < 4; g++) {
        bias[g]   = V::load(w.trunklr2p_b + 16 * g);
        lr[g]     = V::load(w.trunklr2p_w + 16 * g);
        linear[g] = V::load(w.policy_linear_w + 16 * g);
    }
    for (int cell = 0; cell < numCells; cell++) {
        if (!scores.computeFlag[cell])
            continue;
        uint32_t sum = 0;  // wraps
        for (int g = 0; g < 4; g++) {
            const auto y = prelu<V>(V::adds(V::load(convOut[cell] + 16 * g), bias[g]), lr[g]);
            sum += uint32_t(V::dot(y, linear[g]));
        }
        scores.score[cell] = scale * float(int32_t(sum));
    }
}

template void NNUEv2NetState::computeConvolution<NativeInt16x16>(const Weight &);
template std::array<float, 3> NNUEv2NetState::valueHead<NativeInt16x16>(const Weight &);
template void NNUEv2NetState::policyHead<NativeInt16x16>(const Weight &, PolicyScores &);
#if defined(__AVX2__)
template void NNUEv2NetState::computeConvolution<PortableInt16x16>(const Weight &);
template std::array<float, 3> NNUEv2NetState::valueHead<PortableInt16x16>(const Weight &);
template void NNUEv2NetState::policyHead<PortableInt16x16>(const Weight &, PolicyScores &);
#endif

}  // namespace Evaluation::nnuev2
