// The AVX2 and AVX-512 kernels of the mix6 network give the same bits as the portable ones.

#include "core/hash.h"
#include "eval/mix6/mix6kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Evaluation::mix6;

// int16 lanes with the boundary values mixed in, where wrapping and mulhrs rounding differ.
struct Lanes
{
    SplitMix64 rng;

    int16_t next()
    {
        static constexpr int16_t edges[] = {-32768, -32767, -16384, -2, -1, 0, 1, 2, 16383, 32767};
        const uint64_t r = rng();
        return r % 4 == 0 ? edges[(r >> 8) % std::size(edges)] : int16_t(r >> 16);
    }
    void fill(int16_t *p, int n)
    {
        for (int i = 0; i < n; i++)
            p[i] = next();
    }
    float nextFloat()
    {
        const uint64_t r = rng();
        if (r % 16 == 0)
            return r % 32 == 0 ? -0.0f : 0.0f;
        return float(int32_t(r >> 32)) / float(1 << 30);  // about [-2, 2]
    }
};

template <typename T, size_t N>
bool same(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

TEST(Mix6Kernels, Avx2MatchesPortable)
{
#ifndef __AVX2__
    GTEST_SKIP() << "built without AVX2";
#else
    Lanes lanes {SplitMix64(7)};
    for (int round = 0; round < 2000; round++) {
        alignas(32) int16_t a[48], b[48], c[48], d[48], w[48], bias[48];
        for (int16_t *p : {a, b, c, d, w, bias})
            lanes.fill(p, 48);

        alignas(32) int16_t p48[48], v48[48];
        portable::sumRows(p48, a, b, c, d);
        avx2::sumRows(v48, a, b, c, d);
        ASSERT_TRUE(same(p48, v48)) << "sumRows";

        std::memcpy(p48, a, sizeof a);
        std::memcpy(v48, a, sizeof a);
        portable::addRowDiff(p48, b, c);
        avx2::addRowDiff(v48, b, c);
        ASSERT_TRUE(same(p48, v48)) << "addRowDiff";

        portable::activate(p48, a, w, bias);
        avx2::activate(v48, a, w, bias);
        ASSERT_TRUE(same(p48, v48)) << "activate";

        alignas(32) int16_t p16[16], v16[16];
        std::memcpy(p16, d, sizeof p16);
        std::memcpy(v16, d, sizeof v16);
        portable::convAdd(p16, a, w);
        avx2::convAdd(v16, a, w);
        ASSERT_TRUE(same(p16, v16)) << "convAdd";

        alignas(32) int32_t p32[32], v32[32];
        for (int i = 0; i < 32; i++)
            p32[i] = v32[i] = int32_t(lanes.rng() % 2000001) - 1000000;
        portable::valueAdd(p32, a);
        avx2::valueAdd(v32, a);
        ASSERT_TRUE(same(p32, v32)) << "valueAdd";
        portable::valueAddDiff(p32, b, c);
        avx2::valueAddDiff(v32, b, c);
        ASSERT_TRUE(same(p32, v32)) << "valueAddDiff";
    }

    for (int round = 0; round < 200; round++) {
        alignas(32) float in[32], weight[32][32], bias[32], pOut[32], vOut[32];
        for (int i = 0; i < 32; i++) {
            in[i]   = lanes.nextFloat();
            bias[i] = lanes.nextFloat();
            for (int o = 0; o < 32; o++)
                weight[i][o] = lanes.nextFloat();
        }
        portable::denseLayerReLU(pOut, in, weight, bias);
        avx2::denseLayerReLU(vOut, in, weight, bias);
        ASSERT_TRUE(same(pOut, vOut)) << "denseLayerReLU";
        float sOut[32];
        avx2::denseLayerReLU<true>(sOut, in, weight, bias);
        ASSERT_TRUE(same(pOut, sOut)) << "denseLayerReLU without zero inputs";

        float output[32][3], pOut3[3], vOut3[3];
        for (int i = 0; i < 32; i++)
            for (int j = 0; j < 3; j++)
                output[i][j] = weight[j][i];
        portable::outputLayer(pOut3, in, output, bias);
        avx2::outputLayer(vOut3, in, output, bias);
        ASSERT_TRUE(same(pOut3, vOut3)) << "outputLayer";
    }
#endif
}

// A run of cell updates over eight cells, every fourth summed afresh from four new rows as a
// stone's own cell is, then some cells restored: the Updater gives the portable bits.
template <typename Updater>
void checkCellUpdater()
{
    Lanes lanes {SplitMix64(9)};
    auto  w = std::make_unique<Mix6Weight>();
    for (int16_t *p : {w->mappingPreluWeight, w->mappingPreluBias})
        lanes.fill(p, FEATURE_DIM);
    alignas(32) int16_t sum[2][8][FEATURE_DIM], act[2][8][POLICY_DIM] = {};
    alignas(32) int16_t rows[16][FEATURE_DIM], saved[2][24][FEATURE_DIM];
    lanes.fill(sum[0][0], 8 * FEATURE_DIM);
    lanes.fill(rows[0], 16 * FEATURE_DIM);
    std::memcpy(sum[1], sum[0], sizeof sum[0]);
    alignas(32) int32_t value[2][VALUE_DIM];
    for (int i = 0; i < VALUE_DIM; i++)
        value[0][i] = value[1][i] = int32_t(lanes.rng() % 2000001) - 1000000;

    portable::CellUpdater p(*w);
    Updater               v(*w);
    for (int round = 0; round < 24; round++) {
        const int c = round % 8;
        const int16_t *newRow = rows[round % 16], *oldRow = rows[(round + 5) % 16];
        if (round % 4 == 3) {
            const int16_t *const newRows[4] = {newRow, rows[1], rows[2], rows[(round + 3) % 16]};
            p.resum(sum[0][c], newRows, act[0][c], saved[0][round]);
            v.resum(sum[1][c], newRows, act[1][c], saved[1][round]);
        }
        else {
            p.update(sum[0][c], newRow, oldRow, act[0][c], saved[0][round]);
            v.update(sum[1][c], newRow, oldRow, act[1][c], saved[1][round]);
        }
    }
    p.finish(value[0]);
    v.finish(value[1]);
    // Half the cells taken back to a row saved on the way.
    for (int c = 0; c < 8; c += 2) {
        p.restore(sum[0][c], act[0][c], saved[0][3 * c + 1]);
        v.restore(sum[1][c], act[1][c], saved[1][3 * c + 1]);
    }
    EXPECT_TRUE(same(sum[0], sum[1]));
    EXPECT_TRUE(same(act[0], act[1]));
    EXPECT_TRUE(same(value[0], value[1]));
    EXPECT_TRUE(same(saved[0], saved[1]));
}

TEST(Mix6Kernels, Avx2CellUpdaterMatchesPortable)
{
#ifndef __AVX2__
    GTEST_SKIP() << "built without AVX2";
#else
    checkCellUpdater<avx2::CellUpdater>();
#endif
}

TEST(Mix6Kernels, Avx512CellUpdaterMatchesPortable)
{
#if !defined(__AVX512BW__) || !defined(__AVX512VL__)
    GTEST_SKIP() << "built without AVX-512";
#else
    checkCellUpdater<avx512::CellUpdater>();
#endif
}

// Activations on a 6x6 grid of cells 48 lanes apart, COL and ROW apart along a row and down a
// column; the policy weights are edge values often enough for the wrapping sums and the dot's
// sign to vary. check(weight, grid) runs on 100 such draws.
constexpr ptrdiff_t COL = FEATURE_DIM, ROW = 6 * COL;

template <typename Check>
void forPolicyDraws(uint64_t seed, Check check)
{
    Lanes               lanes {SplitMix64(seed)};
    auto                w = std::make_unique<Mix6Weight>();
    alignas(32) int16_t grid[36 * FEATURE_DIM];
    for (int round = 0; round < 100; round++) {
        lanes.fill(w->convWeight[0], 9 * POLICY_DIM);
        lanes.fill(w->convBias, POLICY_DIM);
        lanes.fill(w->policyWeight, POLICY_DIM);
        lanes.fill(grid, 36 * FEATURE_DIM);
        check(*w, grid);
    }
}

TEST(Mix6Kernels, Avx2PolicyReaderMatchesPortable)
{
#ifndef __AVX2__
    GTEST_SKIP() << "built without AVX2";
#else
    // Read at every inner cell.
    forPolicyDraws(11, [](const Mix6Weight &w, const int16_t *grid) {
        const portable::PolicyReader p(w);
        const avx2::PolicyReader     v(w);
        for (int y = 1; y < 5; y++)
            for (int x = 1; x < 5; x++) {
                const int16_t *at = grid + y * ROW + x * COL;
                ASSERT_EQ(p.dot(at, COL, ROW), v.dot(at, COL, ROW)) << x << "," << y;
            }
    });
#endif
}

TEST(Mix6Kernels, Avx512PolicyPairMatchesPortable)
{
#if !defined(__AVX512BW__) || !defined(__AVX512VL__)
    GTEST_SKIP() << "built without AVX-512";
#else
    // The pairs of neighbours along the rows of the inner cells, read eight at a time and
    // reduced together; the short last batch is filled up with zero sums, as the head does.
    forPolicyDraws(13, [](const Mix6Weight &w, const int16_t *grid) {
        const portable::PolicyReader p(w);
        const avx512::PolicyReader   v(w);
        std::vector<const int16_t *> lefts;
        for (int y = 1; y < 5; y++)
            for (int x = 1; x < 4; x++)
                lefts.push_back(grid + y * ROW + x * COL);
        for (size_t first = 0; first < lefts.size(); first += 8) {
            __m512i sums[8];
            for (size_t g = 0; g < 8; g++)
                sums[g] = first + g < lefts.size() ? v.pairSums(lefts[first + g], COL, ROW)
                                                   : _mm512_setzero_si512();
            alignas(64) int32_t dots[16];
            _mm512_store_si512(dots, avx512::PolicyReader::dotsOfEight(sums));
            for (size_t g = 0; g < 8; g++) {
                const bool pair = first + g < lefts.size();
                const int16_t *at = pair ? lefts[first + g] : nullptr;
                ASSERT_EQ(pair ? p.dot(at, COL, ROW) : 0, dots[2 * g]) << "pair " << first + g;
                ASSERT_EQ(pair ? p.dot(at + COL, COL, ROW) : 0, dots[2 * g + 1])
                    << "pair " << first + g;
            }
        }
    });
#endif
}

TEST(Mix6Kernels, DenseLayerWithoutZeroInputsKeepsTheBits)
{
    // Chains that stay at a zero of either sign, end at one, or cancel to one exactly; inputs
    // mostly zeros of both signs; weights of every sign with zeros among them. Leaving the zero
    // inputs out changes no output bit, in the portable loop and in the vector one.
    Lanes lanes {SplitMix64(21)};
    for (int round = 0; round < 300; round++) {
        alignas(32) float in[32], weight[32][32], bias[32], full[32], skipped[32];
        for (int i = 0; i < 32; i++) {
            const uint64_t r = lanes.rng();
            in[i] = r % 3 ? (r % 2 ? 0.0f : -0.0f) : float(int(r >> 8 & 7) - 2);
            bias[i] = round % 2 ? (i % 2 ? -0.0f : 0.0f) : float(int(r >> 16 & 7) - 4);
            for (int o = 0; o < 32; o++) {
                const uint64_t q = lanes.rng();
                weight[i][o]     = q % 5 == 0 ? (q % 2 ? -0.0f : 0.0f) : float(int(q >> 8 & 7) - 4);
            }
        }
        portable::denseLayerReLU(full, in, weight, bias);
        portable::denseLayerReLU<true>(skipped, in, weight, bias);
        ASSERT_TRUE(same(full, skipped)) << "portable, round " << round;
#ifdef __AVX2__
        avx2::denseLayerReLU<true>(skipped, in, weight, bias);
        ASSERT_TRUE(same(full, skipped)) << "AVX2, round " << round;
#endif
    }
}

TEST(Mix6Kernels, FixedPointEdges)
{
    // (a * b + 2^14) >> 15 truncated to 16 bits; the one overflow wraps to -32768.
    EXPECT_EQ(mulhrs(-32768, -32768), -32768);
    EXPECT_EQ(mulhrs(16384, 1), 1);   // 0.5 rounds up
    EXPECT_EQ(mulhrs(-16384, 1), 0);  // -0.5 rounds up too
    EXPECT_EQ(mulhrs(-16385, 1), -1);

    // Activation: 2 * mulhrs(min(s, 0), w) + (s >> 2) + b, each step wrapping.
    alignas(32) int16_t s[48] = {}, w[48] = {}, b[48] = {}, out[48];
    s[0] = -32768, w[0] = -32768;  // 2 * -32768 wraps to 0; -32768 >> 2 = -8192
    s[1] = 7, w[1] = -32768;       // positive sums skip the slope
    s[2] = -5, b[2] = 32767;       // -5 >> 2 = -2 (arithmetic)
    native::activate(out, s, w, b);
    EXPECT_EQ(out[0], -8192);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], int16_t(32767 - 2 + 2 * mulhrs(-5, 0)));
}

}  // namespace
