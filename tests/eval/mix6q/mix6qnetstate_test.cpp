#include "eval/mix6q/mix6qkernels.h"
#include "eval/mix6q/mix6qnetstate.h"
#include "mix6q_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace Evaluation::mix6q;
using mix6q_test::bitsOf;

testing::AssertionResult sameFields(const Mix6QNetState &a, const Mix6QNetState &b)
{
    const int  cells = a.boardSize() * a.boardSize();
    const auto same  = [](const void *x, const void *y, size_t n) { return !std::memcmp(x, y, n); };
    for (int c = 0; c < cells; c++) {
        if (!same(a.shapeOf(c), b.shapeOf(c), 4 * sizeof(int32_t)))
            return testing::AssertionFailure() << "shape of cell " << c;
        if (!same(a.mapSumOf(c), b.mapSumOf(c), FEATURE_DIM * sizeof(int16_t)))
            return testing::AssertionFailure() << "mapSum of cell " << c;
        if (!same(a.mapActOf(c), b.mapActOf(c), FEATURE_DIM))
            return testing::AssertionFailure() << "mapAct of cell " << c;
        if (!same(a.convSumOf(c), b.convSumOf(c), POLICY_DIM * sizeof(int16_t)))
            return testing::AssertionFailure() << "convSum of cell " << c;
    }
    if (!same(a.valueSums(), b.valueSums(), VALUE_DIM * sizeof(int16_t)))
        return testing::AssertionFailure() << "valueSum";
    return testing::AssertionSuccess();
}

#ifdef __AVX2__
testing::AssertionResult sameHeads(const Mix6QNetState &s, const Mix6QWeight &w)
{
    const auto p = s.valueHeadWith<PortableKernel>(w), v = s.valueHeadWith<Avx2Kernel>(w);
    for (int i = 0; i < 3; i++)
        if (bitsOf(p[i]) != bitsOf(v[i]))
            return testing::AssertionFailure() << "value logit " << i;
    const int                n = s.boardSize();
    Evaluation::PolicyScores ps(n, n), vs(n, n);
    for (int i = 0; i < n * n; i++)
        ps.computeFlag[i] = vs.computeFlag[i] = true;
    s.policyHeadWith<PortableKernel>(w, ps);
    s.policyHeadWith<Avx2Kernel>(w, vs);
    for (int i = 0; i < n * n; i++)
        if (bitsOf(ps.score[i]) != bitsOf(vs.score[i]))
            return testing::AssertionFailure() << "policy of cell " << i;
    return testing::AssertionSuccess();
}
#endif

struct Stone
{
    int   x, y;
    Color c;
};

// Stones placed and taken back in any order, on states that follow every change with the
// portable and the vector arithmetic; at every check a state built from scratch must hold the
// same fields, and the two heads must agree.
TEST(Mix6QNetState, IncrementalStatesEqualFreshOnesWithEitherArithmetic)
{
    stream_test::ScratchDir dir;
    mix6q_test::writeNetwork(dir.file("net.bin"), 21, 2);
    const auto w = mix6q_test::loadFile(dir.file("net.bin"));
    ASSERT_TRUE(w);
    SplitMix64 rng(5);
    for (int size : {5, 9, 15, 22})
        for (int16_t table : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " table " << table);
            Mix6QNetState portable(size, table), fast(size, table), fresh(size, table);
            portable.resetWith<PortableKernel>(*w, 0);
            fast.reset(*w, 0);
            std::vector<Stone> stones;
            std::vector<bool>  taken(size * size);
            for (int step = 0; step < 1200; step++) {
                const uint64_t r = rng() % 100;
                if (r < 55 && int(stones.size()) < size * size) {
                    Stone s;
                    do
                        s = {int(rng() % size), int(rng() % size), Color(rng() % 2)};
                    while (taken[s.y * size + s.x]);
                    taken[s.y * size + s.x] = true;
                    stones.push_back(s);
                    portable.updateWith<PortableKernel>(*w, EMPTY, s.c, s.x, s.y);
                    fast.update(*w, EMPTY, s.c, s.x, s.y);
                }
                else if (!stones.empty()) {
                    // Mostly the last stone, as the board takes them back; sometimes any.
                    const size_t i = r < 85 ? stones.size() - 1 : rng() % stones.size();
                    const Stone  s = stones[i];
                    stones.erase(stones.begin() + i);
                    taken[s.y * size + s.x] = false;
                    portable.updateWith<PortableKernel>(*w, s.c, EMPTY, s.x, s.y);
                    fast.update(*w, s.c, EMPTY, s.x, s.y);
                }
                if (step % 200 != 199)
                    continue;
                fresh.reset(*w, 0);
                for (const Stone &s : stones)
                    fresh.update(*w, EMPTY, s.c, s.x, s.y);
                ASSERT_TRUE(sameFields(fast, fresh)) << "step " << step;
                ASSERT_TRUE(sameFields(portable, fresh)) << "step " << step;
#ifdef __AVX2__
                ASSERT_TRUE(sameHeads(fast, *w)) << "step " << step;
#endif
            }
        }
}

// Every array of a state, the convolution's padding included.
struct StateCopy
{
    explicit StateCopy(const Mix6QNetState &s)
        : shape(s.shapeOf(0), s.shapeOf(0) + 4 * cells(s))
        , sum(s.mapSumOf(0), s.mapSumOf(0) + FEATURE_DIM * cells(s))
        , act(s.mapActOf(0), s.mapActOf(0) + FEATURE_DIM * cells(s))
        , conv(s.convBuffer().front().v,
               s.convBuffer().front().v + POLICY_DIM * s.convBuffer().size())
        , value(s.valueSums(), s.valueSums() + VALUE_DIM)
    {}
    static int cells(const Mix6QNetState &s) { return s.boardSize() * s.boardSize(); }
    bool       operator==(const StateCopy &) const = default;

    std::vector<int32_t> shape;
    std::vector<int16_t> sum;
    std::vector<int8_t>  act;
    std::vector<int16_t> conv, value;
};

// Stones on and next to the corners and edges first, where the windows are cut, then anywhere,
// more than the saves hold: taking them back in turn restores the latest by a copy and the
// oldest by the arithmetic, each to every bit of the state before its placement. A stone taken
// out of turn drops the saves, and what follows is still exact.
TEST(Mix6QNetState, RemovalsRestoreEveryArrayOfTheirPlacement)
{
    constexpr int slots = Mix6QNetState::UNDO_SLOTS;
    stream_test::ScratchDir dir;
    mix6q_test::writeNetwork(dir.file("net.bin"), 24, 1);
    const auto w = mix6q_test::loadFile(dir.file("net.bin"));
    ASSERT_TRUE(w);
    SplitMix64 rng(9);
    for (int size : {5, 22}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const int          last = size - 1;
        std::vector<Stone> stones;
        std::vector<bool>  taken(size * size);
        const auto         add = [&](int x, int y) {
            if (!taken[y * size + x] && int(stones.size()) < slots + 8) {
                taken[y * size + x] = true;
                stones.push_back({x, y, Color(rng() % 2)});
            }
        };
        for (int a : {0, last})
            for (int b : {0, last}) {
                add(a, b);
                add(a, b == 0 ? 1 : last - 1);
                add(a == 0 ? 1 : last - 1, b);
            }
        for (int i = 0; i < last; i++)
            add(i, 0), add(last, i + 1);
        while (int(stones.size()) < slots + 8)
            add(int(rng() % size), int(rng() % size));

        Mix6QNetState state(size, 0);
        state.reset(*w, 0);
        std::vector<StateCopy> before;
        for (const Stone &s : stones) {
            before.emplace_back(state);
            state.update(*w, EMPTY, s.c, s.x, s.y);
        }
        ASSERT_EQ(state.restorableStones(), slots);
        for (int i = int(stones.size()) - 1; i >= 0; i--) {
            const Stone &s = stones[i];
            state.update(*w, s.c, EMPTY, s.x, s.y);
            ASSERT_TRUE(StateCopy(state) == before[i]) << "stone " << i;
            ASSERT_EQ(state.restorableStones(), std::max(0, slots - int(stones.size()) + i));
        }

        // Three placed; the first comes off out of turn, then the other two.
        for (int i = 0; i < 3; i++)
            state.update(*w, EMPTY, stones[i].c, stones[i].x, stones[i].y);
        state.update(*w, stones[0].c, EMPTY, stones[0].x, stones[0].y);
        EXPECT_EQ(state.restorableStones(), 0);
        Mix6QNetState fresh(size, 0);
        fresh.reset(*w, 0);
        for (int i = 1; i < 3; i++)
            fresh.update(*w, EMPTY, stones[i].c, stones[i].x, stones[i].y);
        EXPECT_TRUE(StateCopy(state) == StateCopy(fresh));
        for (int i = 2; i >= 1; i--)
            state.update(*w, stones[i].c, EMPTY, stones[i].x, stones[i].y);
        EXPECT_TRUE(StateCopy(state) == before[0]);
    }
}

#ifdef __AVX2__
// Every vector update the build holds, not only the default one, against the portable one: on
// every board edge, with the stone's own cell and its neighbours changing together.
template <typename K>
void followPortable(const Mix6QWeight &w)
{
    SplitMix64 rng(11);
    for (int size : {5, 6, 15, 22}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        Mix6QNetState portable(size, 0), vector(size, 0);
        portable.resetWith<PortableKernel>(w, 0);
        vector.resetWith<K>(w, 0);
        ASSERT_TRUE(sameFields(vector, portable));
        std::vector<Stone> stones;
        std::vector<bool>  taken(size * size);
        for (int step = 0; step < 300; step++) {
            if (rng() % 3 != 0 && int(stones.size()) < size * size) {
                Stone s;
                do
                    s = {int(rng() % size), int(rng() % size), Color(rng() % 2)};
                while (taken[s.y * size + s.x]);
                taken[s.y * size + s.x] = true;
                stones.push_back(s);
                portable.updateWith<PortableKernel>(w, EMPTY, s.c, s.x, s.y);
                vector.updateWith<K>(w, EMPTY, s.c, s.x, s.y);
            }
            else if (!stones.empty()) {
                const Stone s = stones.back();
                stones.pop_back();
                taken[s.y * size + s.x] = false;
                portable.updateWith<PortableKernel>(w, s.c, EMPTY, s.x, s.y);
                vector.updateWith<K>(w, s.c, EMPTY, s.x, s.y);
            }
            if (step % 50 == 49) {
                // The convolution follows when a policy is read: each arithmetic spreads its
                // own changes before the fields are compared.
                Evaluation::PolicyScores none(size, size);
                portable.policyHeadWith<PortableKernel>(w, none);
                vector.policyHeadWith<K>(w, none);
                ASSERT_TRUE(sameFields(vector, portable)) << "step " << step;
            }
        }
    }
}

TEST(Mix6QNetState, EveryVectorUpdateFollowsThePortableOne)
{
    stream_test::ScratchDir dir;
    mix6q_test::writeNetwork(dir.file("net.bin"), 23, 1);
    const auto w = mix6q_test::loadFile(dir.file("net.bin"));
    ASSERT_TRUE(w);
    {
        SCOPED_TRACE("AVX2");
        followPortable<Avx2Kernel>(*w);
    }
#ifdef __AVX512BW__
    {
        SCOPED_TRACE("AVX-512");
        followPortable<Avx512Kernel>(*w);
    }
#endif
}
#endif

TEST(Mix6QNetState, ReadsOnlyItsOwnMappingTableAndKeepsTheRealAverage)
{
    stream_test::ScratchDir dir;
    mix6q_test::writeNetwork(dir.file("net.bin"), 22, 2);
    auto w = mix6q_test::loadFile(dir.file("net.bin"));
    ASSERT_TRUE(w);
    Mix6QNetState second(15, 1), before(15, 1);
    before.reset(*w, 0);
    // Spoiling the first table changes nothing for a state that reads the second.
    std::memset(&w->mappingTables[0], 0x55, sizeof(MappingTable));
    second.reset(*w, 0);
    EXPECT_TRUE(sameFields(second, before));

    Mix6QNetState aligned(20, 0), small(15, 0);
    aligned.reset(*w, 15);
    small.reset(*w, 0);
    EXPECT_EQ(std::memcmp(aligned.valueSums(), small.valueSums(), VALUE_DIM * sizeof(int16_t)), 0);
    EXPECT_EQ(aligned.valueAvgFactor(), 9);
    EXPECT_EQ(Mix6QNetState(22, 0).valueAvgFactor(), 7);
}

// The averaged value input, where the unwidened 16-bit product would wrap: a 22 x 22 sum on a
// 5 x 5 board (factor 144) must give the largest input, not a wrapped small or negative one.
TEST(Mix6QKernels, ValueInputSaturatesInsteadOfWrapping)
{
    struct Case
    {
        int16_t  sum;
        uint16_t factor;
        uint8_t  input;
    };
    const Case cases[] = {
        {0, 16, 0},        {127, 16, 0},     {128, 16, 1},      {16384, 16, 127},
        {-800, 16, 0},     {30976, 144, 127}, {-30976, 144, 0}, {1800, 144, 126},
        {32767, 7, 111},   {-32768, 9, 0},
    };
    for (const Case &c : cases) {
        alignas(32) int16_t sums[VALUE_DIM];
        alignas(32) uint8_t portable[VALUE_DIM];
        std::fill(std::begin(sums), std::end(sums), c.sum);
        PortableKernel::valueInput(portable, sums, c.factor);
        EXPECT_EQ(portable[0], c.input) << c.sum << " x " << c.factor;
#ifdef __AVX2__
        alignas(32) uint8_t fast[VALUE_DIM];
        Avx2Kernel::valueInput(fast, sums, c.factor);
        EXPECT_EQ(std::memcmp(fast, portable, VALUE_DIM), 0) << c.sum << " x " << c.factor;
#endif
    }
}

}  // namespace
