/*
 * Checks the network state that scores a board: its window codes, the feature sums cached from
 * them, the trunk, and the value and policy heads. Stones go in through reset and update; the
 * cached features can be read at once, the trunk only after it has been computed. Nearly all
 * checks compare bit for bit: features against the weight rows their codes name, a long-lived
 * state against one rebuilt from scratch, and one integer vector implementation against another.
 * Random boards come from fixed seeds, so a failure repeats.
 */
#include "core/evaluator.h"
#include "eval/lineshape.h"
#include "eval/nnuev2/int16x16.h"
#include "eval/nnuev2/netstate.h"
#include "nnuev2_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

using Evaluation::PolicyScores;
using Evaluation::nnuev2::NNUEv2NetState;
using Evaluation::nnuev2::Weight;
using nnuev2_test::randomWeight;

// One dense random network for the whole process: building it costs a fraction of a second.
const Weight &denseWeight()
{
    static const auto w = randomWeight(11);
    return *w;
}

template <typename V>
std::array<int16_t, 16> lanes(typename V::Vec v)
{
    std::array<int16_t, 16> out;
    V::store(out.data(), v);
    return out;
}

// Runs one table of cases through V's arithmetic, then checks its block, dot and accumulate
// helpers. Each implementation is held to written results, so two that share a mistake still fail.
// A failed ASSERT returns from this function alone; the caller goes on to the next implementation.
template <typename V>
void checkFixedPointCases()
{
    struct Case
    {
        const char *op;
        int16_t     a, b, expected;
    };
    // mulhrs works as (a * b + 2^14) >> 15. For 3 and 16384 that is (49152 + 16384) >> 15 = 2, and
    // for -3 it is (-49152 + 16384) >> 15 = -1. -32768 times itself gives 32768, which no int16
    // holds, so it wraps to -32768. The prelu rows take the larger of the input and its scaled
    // copy: -100 * 8192 / 32768 = -25 beats -100, while 100 beats 25.
    const Case cases[] = {
        {"mulhrs", -32768, -32768, -32768},
        {"mulhrs", 3, 16384, 2},  // halves round upward
        {"mulhrs", -3, 16384, -1},
        {"mulhrs", 32767, 32767, 32766},
        {"prelu", -100, 8192, -25},
        {"prelu", 100, 8192, 100},
        {"prelu", -5, 0, 0},
        {"adds", 30000, 30000, 32767},
        {"adds", -30000, -30000, -32768},
        {"add", 30000, 30000, -5536},  // wraps
        {"sub", -30000, 30000, 5536},
        {"shift", -5, 0, -2},  // arithmetic: toward minus infinity
        {"shift", 7, 0, 1},
    };
    // Each pair fills all sixteen lanes, so a lane treated differently from the rest fails too.
    // The shift cases fall through to the last branch and ignore b.
    for (const Case &c : cases) {
        int16_t a[16], b[16];
        for (int i = 0; i < 16; i++)
            a[i] = c.a, b[i] = c.b;
        const auto va = V::load(a), vb = V::load(b);
        const std::string op = c.op;
        const auto r = op == "mulhrs" ? V::mulhrs(va, vb)
                     : op == "prelu"  ? V::max(va, V::mulhrs(va, vb))
                     : op == "adds"   ? V::adds(va, vb)
                     : op == "add"    ? V::add(va, vb)
                     : op == "sub"    ? V::sub(va, vb)
                                      : V::shiftRight2(va);
        for (int16_t lane : lanes<V>(r))
            ASSERT_EQ(lane, c.expected) << c.op << ' ' << c.a << ' ' << c.b;
    }

    int16_t ramp[16], ones[16];
    for (int i = 0; i < 16; i++)
        ramp[i] = int16_t(i * 1000 - 8000), ones[i] = int16_t(i % 2 ? -32768 : 3);
    // Block 2 is lanes 8 to 11 of ramp, so the result must be 0, 1000, 2000, 3000 four times over.
    const auto blocks = lanes<V>(V::repeatBlock(V::load(ramp), 2));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(blocks[i], ramp[8 + i % 4]);
    // The odd lanes of ramp add up to 0, so the -32768 factors cancel and the even lanes leave 3 *
    // -8000 = -24000. Single products go far past int16, so they must be widened before they are
    // added.
    int32_t expectedDot = 0;
    for (int i = 0; i < 16; i++)
        expectedDot += ramp[i] * ones[i];
    EXPECT_EQ(V::dot(V::load(ramp), V::load(ones)), expectedDot);
    int16_t minimum[16];
    std::fill(minimum, minimum + 16, int16_t(-32768));
    // Sixteen products of 2^30 wrap around the int32 range twice: the sum is 2^34 mod 2^32 = 0.
    EXPECT_EQ(V::dot(V::load(minimum), V::load(minimum)), 0);
    // Adding -32768 twice must give -65536, which fits only if the lanes are widened to 32 bits.
    int32_t acc[16] = {};
    V::accumulate(acc, V::load(minimum));
    V::accumulate(acc, V::load(minimum));
    EXPECT_EQ(acc[5], -65536);
}

TEST(NNUEv2Int16, FixedPointHelpersOnBothPaths)
{
    checkFixedPointCases<Evaluation::nnuev2::PortableInt16x16>();
    checkFixedPointCases<Evaluation::nnuev2::NativeInt16x16>();
}

// The features straight from the codes: rows summed over the directions, wrapping, and the
// per-direction halves.
void expectFeaturesMatchCodes(const NNUEv2NetState &s, const Weight &w, int numCells)
{
    // The codes are taken from s itself, so this finds features left stale by an update, not wrong
    // codes. A mapping row holds 128 values: the first 64 go into the sum over the four
    // directions, the last 64 are kept per direction. The 128 given to memcmp is in bytes, that is
    // 64 int16 values.
    for (int c = 0; c < numCells; c++) {
        int16_t sum[64] = {};
        for (int d = 0; d < 4; d++) {
            const int16_t *row = w.mapping[s.shapeOf(c)[d]];
            ASSERT_EQ(std::memcmp(s.dirRowOf(c, d), row + 64, 128), 0) << "cell " << c;
            // The cast wraps modulo 2^16, which makes the sum independent of the order in which
            // rows were added or taken away.
            for (int ch = 0; ch < 64; ch++)
                sum[ch] = int16_t(sum[ch] + row[ch]);
        }
        ASSERT_EQ(std::memcmp(s.mapSumOf(c), sum, 128), 0) << "cell " << c;
    }
}

std::vector<std::array<int32_t, 4>> shapes(const NNUEv2NetState &s, int numCells)
{
    // Copies the codes out, so a snapshot keeps its values while later updates change s.
    std::vector<std::array<int32_t, 4>> out(numCells);
    for (int c = 0; c < numCells; c++)
        std::copy(s.shapeOf(c), s.shapeOf(c) + 4, out[c].begin());
    return out;
}

TEST(NNUEv2NetState, StoneChangesTheWindowsThatHoldIt)
{
    const Weight  &w = denseWeight();
    constexpr int  n = 15;
    NNUEv2NetState s(n);
    s.reset(w);
    const auto empty = shapes(s, n * n);

    // An empty cell far from the edges reads code 0 in every direction.
    for (int d = 0; d < 4; d++) {
        EXPECT_EQ(s.shapeOf(7 * n + 7)[d], 0);
        EXPECT_EQ(std::memcmp(s.dirRowOf(7 * n + 7, d), w.mapping[0] + 64, 128), 0);
    }
    int16_t fourRows[64];
    for (int ch = 0; ch < 64; ch++)
        fourRows[ch] = int16_t(4 * w.mapping[0][ch]);
    EXPECT_EQ(std::memcmp(s.mapSumOf(7 * n + 7), fourRows, 128), 0);

    // Counts pairs of cell and direction, so one cell can add up to four.
    const auto changedWindows = [&] {
        int  count = 0;
        auto now   = shapes(s, n * n);
        for (int c = 0; c < n * n; c++)
            for (int d = 0; d < 4; d++)
                count += now[c][d] != empty[c][d];
        return count;
    };
    struct Case
    {
        int   x, y;
        Color piece;
        int   windows;
    };
    // A window reaches five cells to each side, so a stone in the middle touches 11 cells in each
    // of 4 directions, 44 in all. In the corner three lines hold 6 cells each and the fourth only
    // the corner itself: 3 * 6 + 1 = 19. At (14,3) the row gives x 9 to 14, the column y 0 to 8,
    // and the two diagonals 4 and 6 cells.
    for (const Case &c : {Case {7, 7, BLACK, 44}, Case {7, 7, WHITE, 44}, Case {0, 0, BLACK, 19},
                          Case {14, 3, WHITE, 6 + 9 + 4 + 6}}) {
        SCOPED_TRACE(testing::Message() << c.x << ',' << c.y << " piece " << c.piece);
        s.update(w, EMPTY, c.piece, c.x, c.y);
        EXPECT_EQ(changedWindows(), c.windows);
        expectFeaturesMatchCodes(s, w, n * n);
        if (c.x == 7) {
            // A code is read in base 3, with digit 1 for black and 2 for white. The cell's own
            // place counts 3^5 = 243; for its neighbour at x + 1 the same stone stands one place
            // lower in direction 0, at 3^4 = 81.
            const int digit = c.piece == BLACK ? 1 : 2;
            for (int d = 0; d < 4; d++)
                EXPECT_EQ(s.shapeOf(7 * n + 7)[d], digit * 243);
            EXPECT_EQ(s.shapeOf(7 * n + 8)[0], digit * 81);
        }
        // Taking the stone away must restore codes and features exactly, which also leaves an
        // empty board for the next case.
        s.update(w, c.piece, EMPTY, c.x, c.y);
        EXPECT_EQ(changedWindows(), 0);
        expectFeaturesMatchCodes(s, w, n * n);
    }
}

// Trunk outputs, logits and the scores of every cell of two states, bit for bit.
void expectSameOutputs(NNUEv2NetState &a, NNUEv2NetState &b, const Weight &w, int n)
{
    // The value heads run first because they bring the trunk up to date; only then does trunkOf
    // belong to the current stones.
    const auto va = a.valueHead(w), vb = b.valueHead(w);
    ASSERT_EQ(std::memcmp(va.data(), vb.data(), sizeof va), 0);
    for (int c = 0; c < n * n; c++)
        ASSERT_EQ(std::memcmp(a.trunkOf(c), b.trunkOf(c), 128), 0) << "cell " << c;
    PolicyScores pa(n, n), pb(n, n);
    // Every cell is flagged, since policyHead leaves the score of an unflagged cell as it was.
    std::fill(pa.computeFlag, pa.computeFlag + n * n, true);
    std::fill(pb.computeFlag, pb.computeFlag + n * n, true);
    a.policyHead(w, pa);
    b.policyHead(w, pb);
    ASSERT_EQ(std::memcmp(pa.score, pb.score, n * n * sizeof(float)), 0);
}

TEST(NNUEv2NetState, IncrementalUpdatesEqualAFreshState)
{
    const Weight &w = denseWeight();
    for (auto [n, seed] :
         {std::pair {5, 1}, std::pair {9, 2}, std::pair {15, 3}, std::pair {22, 4}}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        SplitMix64     rng(seed);
        NNUEv2NetState live(n);
        live.reset(w);
        std::vector<std::pair<Pos, Color>> stones;  // in placement order
        for (int step = 0; step < 1200; step++) {
            // About 60 of 100 steps place a stone; the others take back the latest one, if there
            // is one. The size test sends a full board to the removal branch, as the search for an
            // empty cell below would otherwise never end.
            if (rng() % 100 < 60 && int(stones.size()) < n * n) {
                Pos pos;
                do
                    pos = Pos(int(rng() % n), int(rng() % n));
                while (std::any_of(stones.begin(), stones.end(),
                                   [&](const auto &s) { return s.first == pos; }));
                const Color c = rng() % 2 ? BLACK : WHITE;
                live.update(w, EMPTY, c, pos.x(), pos.y());
                stones.emplace_back(pos, c);
            }
            else if (!stones.empty()) {
                const auto [pos, c] = stones.back();
                live.update(w, c, EMPTY, pos.x(), pos.y());
                stones.pop_back();
            }
            // Compares eight times per size, at steps 149, 299 and so on. No head runs in between,
            // so the live trunk has to catch up with many changes at once.
            if (step % 150 != 149)
                continue;
            NNUEv2NetState fresh(n);
            fresh.reset(w);
            // The fresh state sees only the stones still standing, so any trace of a removed one
            // in the live state shows as a difference.
            for (const auto &[pos, c] : stones)
                fresh.update(w, EMPTY, c, pos.x(), pos.y());
            ASSERT_EQ(shapes(live, n * n), shapes(fresh, n * n));
            expectFeaturesMatchCodes(live, w, n * n);
            expectSameOutputs(live, fresh, w, n);
        }
    }
}

TEST(NNUEv2NetState, PortablePathGivesTheNativeBits)
{
    using Portable = Evaluation::nnuev2::PortableInt16x16;
    for (bool extreme : {false, true}) {
        const auto w = randomWeight(extreme ? 5 : 6, extreme);
        for (auto [n, seed] : {std::pair {5, 7}, std::pair {15, 8}, std::pair {22, 9}}) {
            SCOPED_TRACE(testing::Message() << "size " << n << (extreme ? " extreme" : ""));
            SplitMix64     rng(seed);
            NNUEv2NetState native(n), portable(n);
            native.reset(*w);
            portable.reset(*w);
            // Stones on random cells, random colours.
            for (int cell = 0; cell < n * n; cell += 1 + int(rng() % 3)) {
                // cell only grows, so no cell is filled twice and EMPTY is the right old piece
                // each time.
                const Color c = rng() % 2 ? WHITE : BLACK;
                native.update(*w, EMPTY, c, cell % n, cell / n);
                portable.update(*w, EMPTY, c, cell % n, cell / n);
            }
            // The trunk is computed explicitly here, so a difference in it is reported before the
            // heads are compared.
            native.computeConvolution(*w);
            portable.computeConvolution<Portable>(*w);
            for (int c = 0; c < n * n; c++)
                ASSERT_EQ(std::memcmp(native.trunkOf(c), portable.trunkOf(c), 128), 0) << c;

            const auto vn = native.valueHead(*w);
            const auto vp = portable.valueHead<Portable>(*w);
            EXPECT_EQ(std::memcmp(vn.data(), vp.data(), sizeof vn), 0);
            PolicyScores pn(n, n), pp(n, n);
            std::fill(pn.computeFlag, pn.computeFlag + n * n, true);
            std::fill(pp.computeFlag, pp.computeFlag + n * n, true);
            native.policyHead(*w, pn);
            portable.policyHead<Portable>(*w, pp);
            EXPECT_EQ(std::memcmp(pn.score, pp.score, n * n * sizeof(float)), 0);
        }
    }
}

#if defined(__AVX2__)
// Where the trunk runs on wider vectors, the sixteen-lane AVX2 form stays checked as well.
TEST(NNUEv2NetState, Avx2PathGivesThePortableBits)
{
    using Portable = Evaluation::nnuev2::PortableInt16x16;
    using Avx2     = Evaluation::nnuev2::Avx2Int16x16;
    const auto w = randomWeight(10, true);
    for (auto [n, seed] : {std::pair {6, 11}, std::pair {22, 12}}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        SplitMix64     rng(seed);
        NNUEv2NetState avx2(n), portable(n);
        avx2.reset(*w);
        portable.reset(*w);
        for (int cell = 0; cell < n * n; cell += 1 + int(rng() % 3)) {
            const Color c = rng() % 2 ? WHITE : BLACK;
            avx2.update(*w, EMPTY, c, cell % n, cell / n);
            portable.update(*w, EMPTY, c, cell % n, cell / n);
        }
        // No separate computeConvolution call: the updates left the trunk out of date and
        // valueHead brings it up first, so the trunkOf loop has to come after it.
        const auto va = avx2.valueHead<Avx2>(*w);
        const auto vp = portable.valueHead<Portable>(*w);
        for (int c = 0; c < n * n; c++)
            ASSERT_EQ(std::memcmp(avx2.trunkOf(c), portable.trunkOf(c), 128), 0) << c;
        EXPECT_EQ(std::memcmp(va.data(), vp.data(), sizeof va), 0);
        PolicyScores pa(n, n), pp(n, n);
        std::fill(pa.computeFlag, pa.computeFlag + n * n, true);
        std::fill(pp.computeFlag, pp.computeFlag + n * n, true);
        avx2.policyHead<Avx2>(*w, pa);
        portable.policyHead<Portable>(*w, pp);
        EXPECT_EQ(std::memcmp(pa.score, pp.score, n * n * sizeof(float)), 0);
    }
}
#endif

TEST(NNUEv2NetState, TrunkRunsOnlyAfterAChange)
{
    const Weight  &w = denseWeight();
    NNUEv2NetState s(9);
    s.reset(w);
    EXPECT_FALSE(s.trunkReady());
    PolicyScores none(9, 9);
    // A marker value that must survive the policyHead call.
    none.score[0] = 12.5f;
    s.policyHead(w, none);  // no flagged cell: no score, but the trunk is now current
    EXPECT_TRUE(s.trunkReady());
    EXPECT_EQ(none.score[0], 12.5f);

    const auto before = s.valueHead(w);
    s.update(w, EMPTY, BLACK, 4, 4);
    EXPECT_FALSE(s.trunkReady());
    const auto after = s.valueHead(w);
    EXPECT_TRUE(s.trunkReady());
    // One stone must move the logits, which shows that the old trunk was not used again. A further
    // call without a change must repeat them.
    EXPECT_NE(before, after);
    EXPECT_EQ(s.valueHead(w), after);
}

TEST(NNUEv2NetState, ZeroNetworkGivesZeroLogitsAndScores)
{
    const auto     w = nnuev2_test::zeroWeight();
    NNUEv2NetState s(5);  // tap grid of 15, mixing grid of 7
    s.reset(*w);
    s.update(*w, EMPTY, WHITE, 0, 4);
    EXPECT_EQ(s.valueHead(*w), (std::array<float, 3> {0, 0, 0}));
    PolicyScores scores(5, 5);
    // Cells 3 and 24 are (3,0) and the corner (4,4), both empty: the stone at (0,4) is cell 4 * 5
    // + 0 = 20.
    scores.computeFlag[3] = scores.computeFlag[24] = true;
    s.policyHead(*w, scores);
    EXPECT_EQ(scores.score[3], 0.0f);
    EXPECT_EQ(scores.score[24], 0.0f);
}

}  // namespace
