/*
 * Mix7NetState is driven with random weights and stones, and its native and portable kernels must
 * agree bit for bit with each other and with plain reference formulas. States are reset, changed
 * stone by stone, then read through their sums and their value and policy heads. Removing a stone
 * needs the value sums saved just before it was placed, so the tests undo stones in last-in,
 * first-out order. Fixed seeds make each run repeat the same weights and moves.
 */
#include "core/evaluator.h"
#include "core/hash.h"
#include "eval/mix7/mix7netstate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace Evaluation::mix7;

// Random int16 values over the whole range, so the sums wrap, and moderate floats.
std::unique_ptr<Mix7Weight> randomWeight(uint64_t seed)
{
    auto       w = std::make_unique<Mix7Weight>();
    // The same seed gives the same weights only while the fields are filled in this order, since
    // all draws come from one generator.
    SplitMix64 rng(seed);
    for (auto &row : w->mapping)
        for (int16_t &v : row)
            v = int16_t(rng());
    for (int16_t &v : w->mappingPreluWeight)
        v = int16_t(rng());
    for (auto &row : w->convWeight)
        for (int16_t &v : row)
            v = int16_t(rng());
    for (int i = 0; i < CONV_DIM; i++) {
        w->convBias[i]     = int16_t(rng());
        w->policyWeight[i] = int16_t(rng());
    }
    // The remainder 0 to 2000 becomes -1000 to 1000, hence floats from -0.25 to 0.25. The cast to
    // a signed type comes before the subtraction, which would otherwise wrap for remainders below
    // 1000.
    const auto unit = [&rng] { return float(int64_t(rng() % 2001) - 1000) / 4000.0f; };
    for (auto &row : w->valueL1Weight)
        std::generate(std::begin(row), std::end(row), unit);
    for (auto &row : w->valueL2Weight)
        std::generate(std::begin(row), std::end(row), unit);
    for (auto &row : w->valueL3Weight)
        std::generate(std::begin(row), std::end(row), unit);
    std::generate(std::begin(w->valueL1Bias), std::end(w->valueL1Bias), unit);
    std::generate(std::begin(w->valueL2Bias), std::end(w->valueL2Bias), unit);
    std::generate(std::begin(w->valueL3Bias), std::end(w->valueL3Bias), unit);
    w->policyNegScale    = 3e-5f;
    w->policyPosScale    = 5e-5f;
    w->valueConvSumScale = 1e-4f;
    w->valueMapSumScale  = 7e-5f;
    return w;
}

// Compares the integer sums first, then both heads, so a failure names the earliest stage that
// differs. OpsA computes the heads of a and OpsB those of b, which allows a comparison across
// kernel forms or of two histories under one form.
template <typename OpsA, typename OpsB>
testing::AssertionResult sameState(const Mix7NetState &a, const Mix7NetState &b,
                                   const Mix7Weight &w)
{
    const int n = a.size();
    if (a.valueSums() != b.valueSums())
        return testing::AssertionFailure() << "value sums differ";
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const int c = y * n + x;
            if (std::memcmp(a.shapeOf(c), b.shapeOf(c), 4 * sizeof(int32_t))
                || std::memcmp(a.mapSumOf(c), b.mapSumOf(c), FEATURE_DIM * sizeof(int16_t))
                || std::memcmp(a.convSumOf(x, y), b.convSumOf(x, y), CONV_DIM * sizeof(int16_t)))
                return testing::AssertionFailure() << "cell " << x << ',' << y << " differs";
        }
    const auto va = a.template valueHead<OpsA>(w), vb = b.template valueHead<OpsB>(w);
    if (std::memcmp(va.data(), vb.data(), sizeof va))
        return testing::AssertionFailure() << "value head differs";
    Evaluation::PolicyScores pa(n, n), pb(n, n);
    // The policy head scores flagged cells, so every flag is set to bring the whole board into the
    // comparison.
    std::fill(std::begin(pa.computeFlag), std::end(pa.computeFlag), true);
    std::fill(std::begin(pb.computeFlag), std::end(pb.computeFlag), true);
    a.template policyHead<OpsA>(w, pa);
    b.template policyHead<OpsB>(w, pb);
    if (std::memcmp(pa.score, pb.score, n * n * sizeof(float)))
        return testing::AssertionFailure() << "policy head differs";
    return testing::AssertionSuccess();
}

struct Stone
{
    Color piece;
    int   x, y;
};

// Both kernel forms follow the same stones; then the position is rebuilt in another order.
TEST(Mix7NetState, KernelFormsAgreeAndStonesCommute)
{
    const auto w = randomWeight(7);
    for (int size : {5, 15, 22}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        Mix7NetState native(size), portable(size);
        native.reset<NativeOps>(*w, 0);
        portable.reset<PortableOps>(*w, 0);
        ASSERT_TRUE((sameState<NativeOps, PortableOps>(native, portable, *w)));

        SplitMix64                        rng(size);
        // Each stone is stored with the value sums from just before it was placed, which
        // removeStone takes back.
        std::vector<std::pair<Stone, ValueSums>> placed;
        std::vector<bool>                 occupied(size * size);
        for (int step = 0; step < 400; step++) {
            // About one step in three removes the latest stone. On a full board the other steps
            // change nothing, and the states are still compared.
            if (rng() % 3 == 0 && !placed.empty()) {
                // The binding copies the entry, so it stays valid after pop_back.
                const auto [s, snapshot] = placed.back();
                placed.pop_back();
                occupied[s.y * size + s.x] = false;
                native.removeStone<NativeOps>(*w, s.piece, s.x, s.y, snapshot);
                portable.removeStone<PortableOps>(*w, s.piece, s.x, s.y, snapshot);
            }
            else if (int(placed.size()) < size * size) {
                Stone s;
                // Draws cells until a free one turns up. The check on placed.size() guarantees
                // that one exists, so the loop can end.
                do
                    s = {rng() % 2 ? BLACK : WHITE, int(rng() % size), int(rng() % size)};
                while (occupied[s.y * size + s.x]);
                occupied[s.y * size + s.x] = true;
                // The snapshot must be taken before addStone changes the sums. Either state would
                // do, as the two were found equal after the previous step.
                placed.push_back({s, native.valueSums()});
                native.addStone<NativeOps>(*w, s.piece, s.x, s.y);
                portable.addStone<PortableOps>(*w, s.piece, s.x, s.y);
            }
            ASSERT_TRUE((sameState<NativeOps, PortableOps>(native, portable, *w)))
                << "step " << step;
        }

        // The same stones placed from the last to the first.
        Mix7NetState reordered(size);
        reordered.reset(*w, 0);
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            reordered.addStone(*w, it->first.piece, it->first.x, it->first.y);
        // Sums that wrap modulo 65536 do not depend on the order of the additions, so even
        // overflowing cells must match exactly.
        EXPECT_TRUE((sameState<NativeOps, NativeOps>(native, reordered, *w)));

        // Taking every stone back restores the empty board bit for bit.
        while (!placed.empty()) {
            // The snapshots come off in reverse order, and the last one used holds the sums of the
            // empty board.
            const auto [s, snapshot] = placed.back();
            placed.pop_back();
            native.removeStone(*w, s.piece, s.x, s.y, snapshot);
        }
        Mix7NetState empty(size);
        empty.reset(*w, 0);
        EXPECT_TRUE((sameState<NativeOps, NativeOps>(native, empty, *w)));
    }
}

// The value head written out from its definition: three fma chains in input order.
std::array<float, 3> referenceValueHead(const Mix7NetState &s, const Mix7Weight &w)
{
    const float invNumCells = 1.0f / float(s.size() * s.size());
    float       x[64], h[64];
    // The first CONV_DIM inputs use the convolution scale and the rest the map scale. The scale is
    // multiplied by the inverse cell count before it meets the sum, since another grouping could
    // round differently and break the bitwise comparison.
    for (int i = 0; i < 64; i++)
        x[i] = float(s.valueSums()[i])
               * (invNumCells * (i < CONV_DIM ? w.valueConvSumScale : w.valueMapSumScale));
    const auto layer = [&](const float(*weight)[64], const float *bias) {
        for (int o = 0; o < 64; o++) {
            float acc = bias[o];
            for (int i = 0; i < 64; i++)
                acc = std::fma(weight[i][o], x[i], acc);
            // A NaN fails the comparison and so becomes 0, as does -0.
            h[o] = acc > 0.0f ? acc : 0.0f;
        }
        // The outputs become the next layer's inputs only after all 64 are done, because the loop
        // above still reads x.
        std::copy(h, h + 64, x);
    };
    layer(w.valueL1Weight, w.valueL1Bias);
    layer(w.valueL2Weight, w.valueL2Bias);
    std::array<float, 3> out;
    // The output layer is not rectified, so a NaN or the sign of a zero can reach the result.
    for (int j = 0; j < 3; j++) {
        out[j] = w.valueL3Bias[j];
        for (int i = 0; i < 64; i++)
            out[j] = std::fma(w.valueL3Weight[i][j], x[i], out[j]);
    }
    return out;
}

// Rectified zeros meet an infinite or NaN weight (the product is NaN), or an output bias of -0
// (0 * w turns it into +0): both forms still give the defined bits.
TEST(Mix7NetState, ValueHeadKeepsWhatZeroInputsChange)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<const char *, void (*)(Mix7Weight &)>> cases = {
        {"plain", [](Mix7Weight &) {}},
        {"infinite layer-2 column",
         [](Mix7Weight &w) {
             // Every input feeds output 5 through infinity. One zero input makes the chain NaN,
             // which rectifies to 0, whereas a kernel that skipped zero inputs could leave
             // infinity there.
             for (auto &row : w.valueL2Weight)
                 row[5] = inf;
         }},
        {"NaN layer-3 row", [](Mix7Weight &w) { w.valueL3Weight[9][1] = std::nanf(""); }},
        {"negative zero output bias",
         [](Mix7Weight &w) {
             // The huge negative bias rectifies all layer-2 outputs to zero. Output 0 then starts
             // at -0 and adds 0.5 * 0, which gives +0; skipping the zero inputs would leave -0.
             std::fill(std::begin(w.valueL2Bias), std::end(w.valueL2Bias), -1e30f);
             w.valueL3Bias[0] = -0.0f;
             for (auto &row : w.valueL3Weight)
                 row[0] = 0.5f;
         }},
    };
    for (const auto &[name, edit] : cases) {
        SCOPED_TRACE(name);
        auto w = randomWeight(11);
        edit(*w);
        Mix7NetState s(15);
        s.reset(*w, 0);
        // Places six stones, Black first, at (3,7), (5,8), (7,9), (9,7), (11,8) and (13,9).
        for (int i = 0; i < 6; i++)
            s.addStone(*w, i % 2 ? WHITE : BLACK, 3 + 2 * i, 7 + i % 3);
        const auto expected = referenceValueHead(s, *w);
        const auto native = s.valueHead<NativeOps>(*w), portable = s.valueHead<PortableOps>(*w);
        // A bitwise comparison is needed because == would reject equal NaNs and accept zeros of
        // opposite sign.
        EXPECT_EQ(std::memcmp(native.data(), expected.data(), sizeof expected), 0);
        EXPECT_EQ(std::memcmp(portable.data(), expected.data(), sizeof expected), 0);
    }
}

// A cell's policy score from its definition.
float referencePolicyScore(const Mix7NetState &s, const Mix7Weight &w, int x, int y)
{
    const int16_t *conv   = s.convSumOf(x, y);
    int32_t        sum[2] = {0, 0};
    // Each product is scaled down by 32768 and rounded, with halves going up: 3 * 16384 is 1.5 and
    // becomes 2, while 3 * -16384 is -1.5 and becomes -1. Channels 0 to 15 go to the first sum and
    // the next 16 to the second, so CONV_DIM must not exceed 32.
    for (int ch = 0; ch < CONV_DIM; ch++) {
        const int32_t relu = std::max<int32_t>(conv[ch], 0);
        sum[ch / 16] += int16_t((relu * w.policyWeight[ch] + 16384) >> 15);
    }
    const float v = float(sum[0]) + float(sum[1]);
    // The sign of the total picks the scale, and a total of zero takes the positive one.
    return v * (v < 0 ? w.policyNegScale : w.policyPosScale);
}

// Scattered flags, runs of them and none: every flagged cell gets its own score, every other
// cell keeps what it held.
TEST(Mix7NetState, PolicyScoresExactlyTheFlaggedCells)
{
    const auto w = randomWeight(12);
    for (int size : {5, 15, 22}) {
        Mix7NetState s(size);
        s.reset(*w, 0);
        // One stone goes into each row, so no cell is used twice whatever column is drawn.
        SplitMix64 rng(size + 40);
        for (int i = 0; i < size; i++)
            s.addStone(*w, i % 2 ? WHITE : BLACK, int(rng() % size), i);
        // The density is the number of sixteenths of the cells to flag on average: 0 flags none, 1
        // scattered cells, 4 about a quarter and 16 the whole board.
        for (int density : {0, 1, 4, 16}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", density " << density);
            for (const bool native : {true, false}) {
                Evaluation::PolicyScores policy(size, size);
                // The filler marks slots the head did not write, so a stray write shows up as a
                // changed value.
                std::fill(std::begin(policy.score), std::end(policy.score), -7.0f);
                for (int c = 0; c < size * size; c++)
                    policy.computeFlag[c] = int(rng() % 16) < density;
                // Flags past the board are not the head's to read.
                std::fill(policy.computeFlag + size * size, std::end(policy.computeFlag), true);
                if (native)
                    s.policyHead<NativeOps>(*w, policy);
                else
                    s.policyHead<PortableOps>(*w, policy);
                // The loop runs past the board to the end of the array, where the flags are set
                // but the filler must remain.
                for (int c = 0; c < Evaluation::PolicyScores::MAX_CELLS; c++) {
                    const bool  scored = c < size * size && policy.computeFlag[c];
                    const float expected =
                        scored ? referencePolicyScore(s, *w, c % size, c / size) : -7.0f;
                    ASSERT_EQ(std::memcmp(&policy.score[c], &expected, sizeof expected), 0)
                        << "cell " << c << (native ? " native" : " portable");
                }
            }
        }
    }
}

// The second argument of reset names a board size whose empty-board value sums replace the state's
// own. Aligning 9 to 9 changes nothing, and aligning 9 to 15 gives the sums of a 15 board. The
// cell sums at the centre (4,4) still match the unaligned 9 board.
TEST(Mix7NetState, AlignmentOnlyReplacesTheValueSums)
{
    const auto   w = randomWeight(8);
    Mix7NetState own(9), alignedToItself(9), aligned(9), big(15);
    own.reset(*w, 0);
    alignedToItself.reset(*w, 9);
    aligned.reset(*w, 15);
    big.reset(*w, 0);
    EXPECT_EQ(alignedToItself.valueSums(), own.valueSums());
    EXPECT_EQ(aligned.valueSums(), big.valueSums());
    EXPECT_EQ(std::memcmp(aligned.convSumOf(4, 4), own.convSumOf(4, 4), CONV_DIM * 2), 0);
}

}  // namespace
