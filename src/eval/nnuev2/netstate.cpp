#include "eval/nnuev2/netstate.h"

#include "core/evaluator.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

// The padded grids have the width of the largest board whatever the size, so every neighbour
// of a cell is a fixed offset the compiler folds into the load. A grid cell holds the V::LANES
// channels the trunk works on at a time. The tap grid holds one plane per tap: a line sum
// reads tap k only k cells away, so a sweep along a row keeps eleven narrow rows in the cache
// instead of eleven rows of all six taps.
constexpr int TAP_WIDTH = MAX_BOARD_SIZE + 10;
constexpr int MIX_WIDTH = MAX_BOARD_SIZE + 2;
constexpr int MAX_LANES = NativeTrunkPath::LANES;  // the widest form built
constexpr int TAP_CELLS = (TAPS - 1) * TAP_WIDTH * TAP_WIDTH;  // tap 0 is never stored
constexpr int MIX_CELLS = MIX_WIDTH * MIX_WIDTH;

// Tap-grid distance of one step along each direction, in cells.
constexpr int LINE_STEPS[4] = {
    LINE_SHAPE_STEPS[0][1] * TAP_WIDTH + LINE_SHAPE_STEPS[0][0],
    LINE_SHAPE_STEPS[1][1] * TAP_WIDTH + LINE_SHAPE_STEPS[1][0],
    LINE_SHAPE_STEPS[2][1] * TAP_WIDTH + LINE_SHAPE_STEPS[2][0],
    LINE_SHAPE_STEPS[3][1] * TAP_WIDTH + LINE_SHAPE_STEPS[3][0],
};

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

// The line sum through the tap-grid cell centre along Step, in its fixed order of additions;
// tap0 is the centre's own tap 0, the one tap all four directions share.
template <typename V, int Step>
typename V::Vec lineConv(const int16_t *centre, typename V::Vec tap0, typename V::Vec bias)
{
    constexpr int plane = TAP_WIDTH * TAP_WIDTH * V::LANES;
    const auto    T     = [centre](int k, int t) {
        return V::load(centre + t * Step * V::LANES + (k - 1) * plane);
    };
    return V::adds(V::adds(V::adds(T(3, -3), T(4, -4)), V::adds(bias, T(5, -5))),
                   V::adds(V::adds(V::adds(tap0, T(1, 1)), V::adds(T(1, -1), T(2, -2))),
                           V::adds(V::adds(T(3, 3), T(2, 2)), V::adds(T(5, 5), T(4, 4)))));
}

}  // namespace

NNUEv2NetState::NNUEv2NetState(int boardSize)
    : boardSize(boardSize)
    , numCells(boardSize * boardSize)
    , invNumCells(1.0f / float(boardSize * boardSize))
    , convReady(false)
    , shape(new int32_t[numCells][4])
    , dirRows(new (std::align_val_t(64)) int16_t[numCells][4][64])
    , mapSum(new (std::align_val_t(64)) int16_t[numCells][64])
    , convOut(new (std::align_val_t(64)) int16_t[numCells][64])
    , convBuffer(new (std::align_val_t(64)) int16_t[(TAP_CELLS + MIX_CELLS) * MAX_LANES]())
{}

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
    using V = NativeTrunkPath;
    updateLineShapes(shape.get(), boardSize, x, y, DIGIT_DELTA[oldPiece][newPiece],
                     [&](int cell, int dir, int32_t oldCode, int32_t newCode) {
                         const int16_t *oldRow = w.mapping[oldCode];
                         const int16_t *newRow = w.mapping[newCode];
                         for (int c0 = 0; c0 < 64; c0 += V::LANES) {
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
    using Vec            = typename V::Vec;
    constexpr int L      = V::LANES;
    constexpr int plane  = TAP_WIDTH * TAP_WIDTH * L;
    const int     n      = boardSize;
    int16_t      *tapGrid = convBuffer.get();
    int16_t      *mixGrid = tapGrid + TAP_CELLS * L;
    const auto tapCell = [&](int x, int y) { return tapGrid + ((y + 5) * TAP_WIDTH + x + 5) * L; };
    const auto mixCell = [&](int x, int y) { return mixGrid + ((y + 1) * MIX_WIDTH + x + 1) * L; };

    for (int c0 = 0; c0 < 64; c0 += L) {
        const Vec g1lr = V::load(w.g1lr_w + c0);
        Vec       h1conv[TAPS];
        for (int k = 0; k < TAPS; k++)
            h1conv[k] = V::load(w.h1conv_w[k] + c0);
        const Vec h1convB = V::load(w.h1conv_b + c0);
        const Vec h1lr1   = V::load(w.h1lr1_w + c0);
        const Vec h1lr2   = V::load(w.h1lr2_w + c0);
        const Vec h3lrB   = V::load(w.h3lr_b + c0);
        const Vec h3lr    = V::load(w.h3lr_w + c0);
        Vec       conv1[4];
        for (int q = 0; q < 4; q++)
            conv1[q] = V::load(w.trunkconv1_w[q] + c0);
        const Vec conv1B  = V::load(w.trunkconv1_b + c0);
        const Vec lr1     = V::load(w.trunklr1_w + c0);
        const Vec centreW = V::load(w.trunkconv2_w[0] + c0);
        const Vec orthW   = V::load(w.trunkconv2_w[1] + c0);
        const Vec diagW   = V::load(w.trunkconv2_w[2] + c0);

        // The line sums of row y read the taps of rows up to y + 5, and the 3x3 pass of row
        // y - 1 the mixing of rows up to y: one sweep runs the stages that many rows apart, so
        // the rows a stage reads were written moments before and are still in the cache.
        for (int y = -5; y <= n; y++) {
            if (y + 5 < n) {
                // Taps 1-5: every cell's rectified summed features weighed by distance.
                const int16_t *in  = mapSum[(y + 5) * n] + c0;
                int16_t       *out = tapCell(0, y + 5);
                for (int x = 0; x < n; x++, in += 64, out += L) {
                    const Vec a = prelu<V>(V::load(in), g1lr);
                    for (int k = 1; k < TAPS; k++)
                        V::store(out + (k - 1) * plane, V::mulhrs(a, h1conv[k]));
                }
            }
            if (y >= 0 && y < n) {
                // Line convolutions, each direction's own features, the sum over directions,
                // and the channel mixing of that sum.
                const int16_t *centre = tapCell(0, y);
                const int16_t *in     = mapSum[y * n] + c0;
                const int16_t *dir    = dirRows[y * n][0] + c0;
                int16_t       *out    = mixCell(0, y);
                for (int x = 0; x < n; x++, centre += L, in += 64, dir += 4 * 64, out += L) {
                    const Vec  tap0 = V::mulhrs(prelu<V>(V::load(in), g1lr), h1conv[0]);
                    const auto e    = [&](auto step, int d) {
                        const Vec line = lineConv<V, decltype(step)::value>(centre, tap0, h1convB);
                        const Vec u    = prelu<V>(line, h1lr1);
                        const Vec v    = V::adds(u, V::load(dir + d * 64));
                        return V::shiftRight2(prelu<V>(v, h1lr2));
                    };
                    Vec sum = V::adds(h3lrB, e(std::integral_constant<int, LINE_STEPS[0]> {}, 0));
                    sum = V::adds(sum, e(std::integral_constant<int, LINE_STEPS[1]> {}, 1));
                    sum = V::adds(sum, e(std::integral_constant<int, LINE_STEPS[2]> {}, 2));
                    sum = V::adds(sum, e(std::integral_constant<int, LINE_STEPS[3]> {}, 3));

                    const Vec t = prelu<V>(sum, h3lr);
                    const Vec m = V::adds(V::adds(V::mulhrs(V::repeatBlock(t, 0), conv1[0]),
                                                  V::mulhrs(V::repeatBlock(t, 1), conv1[1])),
                                          V::adds(V::mulhrs(V::repeatBlock(t, 2), conv1[2]),
                                                  V::mulhrs(V::repeatBlock(t, 3), conv1[3])));
                    V::store(out, prelu<V>(V::adds(conv1B, m), lr1));
                }
            }
            if (y >= 1) {
                // Symmetric 3x3 depthwise convolution of row y - 1.
                const int16_t *mix = mixCell(0, y - 1);
                int16_t       *out = convOut[(y - 1) * n] + c0;
                for (int x = 0; x < n; x++, mix += L, out += 64) {
                    const auto M = [&](int dx, int dy) {
                        return V::load(mix + (dy * MIX_WIDTH + dx) * L);
                    };
                    const Vec orth =
                        V::adds(V::adds(M(0, -1), M(0, 1)), V::adds(M(-1, 0), M(1, 0)));
                    const Vec diag =
                        V::adds(V::adds(M(-1, -1), M(1, -1)), V::adds(M(-1, 1), M(1, 1)));
                    V::store(out, V::adds(V::adds(V::mulhrs(orth, orthW), V::mulhrs(diag, diagW)),
                                          V::mulhrs(M(0, 0), centreW)));
                }
            }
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
    for (int c0 = 0; c0 < 64; c0 += V::LANES) {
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
    constexpr int   groups = 64 / V::LANES;
    typename V::Vec bias[groups], lr[groups], linear[groups];
    for (int g = 0; g < groups; g++) {
        bias[g]   = V::load(w.trunklr2p_b + g * V::LANES);
        lr[g]     = V::load(w.trunklr2p_w + g * V::LANES);
        linear[g] = V::load(w.policy_linear_w + g * V::LANES);
    }
    for (int cell = 0; cell < numCells; cell++) {
        if (!scores.computeFlag[cell])
            continue;
        uint32_t sum = 0;  // wraps
        for (int g = 0; g < groups; g++) {
            const auto y =
                prelu<V>(V::adds(V::load(convOut[cell] + g * V::LANES), bias[g]), lr[g]);
            sum += uint32_t(V::dot(y, linear[g]));
        }
        scores.score[cell] = scale * float(int32_t(sum));
    }
}

#define NNUEV2_TRUNK_PATH(V)                                                                \
    template void                 NNUEv2NetState::computeConvolution<V>(const Weight &);   \
    template std::array<float, 3> NNUEv2NetState::valueHead<V>(const Weight &);            \
    template void NNUEv2NetState::policyHead<V>(const Weight &, PolicyScores &);

NNUEV2_TRUNK_PATH(PortableInt16x16)
#if defined(__AVX2__)
NNUEV2_TRUNK_PATH(Avx2Int16x16)
#endif
#if defined(__AVX512BW__)
NNUEV2_TRUNK_PATH(Avx512Int16x32)
#endif
#undef NNUEV2_TRUNK_PATH

}  // namespace Evaluation::nnuev2
