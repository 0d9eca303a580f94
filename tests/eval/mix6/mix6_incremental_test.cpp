// The incremental mix6 views against a freshly reset evaluator on the same position, and the
// evaluator's hooks.

#include "core/config.h"
#include "eval/mix6/mix6evaluator.h"
#include "mix6_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::mix6::Mix6Evaluator;
using Evaluation::mix6::Mix6NetState;
using namespace mix6_test;

// Silences engine messages for the length of a test and puts the earlier mode back afterwards,
// because the mode is global. Evaluators from make read the same two weight files, so two of them
// with equal arguments can differ only through the positions they were given.
class Mix6Incremental : public testing::Test
{
protected:
    void SetUp() override
    {
        savedMode           = Config::MessageMode;
        Config::MessageMode = Config::MsgMode::NONE;
    }
    void TearDown() override { Config::MessageMode = savedMode; }

    static std::unique_ptr<Mix6Evaluator> make(int size, Rule rule, int align = 0)
    {
        return std::make_unique<Mix6Evaluator>(size, rule, WeightFiles::get().black(),
                                               WeightFiles::get().white(), align);
    }

    Config::MsgMode savedMode;
};

// Every array of a view, the border of the convolution buffer included.
struct StateCopy
{
    // Row 0 is taken as the start of one contiguous array per kind, with 4 shape entries and 48
    // sums and activations per cell: 25 cells give 100 and 1200 entries. Taking the copy goes
    // through convBuffer(), which counts as a read of the convolution.
    StateCopy(const Mix6NetState &s, int cells)
        : value(s.valueSums())
        , shape(s.shapeRow(0), s.shapeRow(0) + 4 * cells)
        , sum(s.mapSumRow(0), s.mapSumRow(0) + 48 * cells)
        , act(s.mapActRow(0), s.mapActRow(0) + 48 * cells)
        , conv(s.convBuffer().front(), s.convBuffer().front() + 16 * s.convBuffer().size())
    {}
    bool operator==(const StateCopy &) const = default;

    Mix6NetState::ValueSums value;
    std::vector<int32_t>    shape;
    std::vector<int16_t>    sum, act, conv;
};

bool sameState(const Mix6NetState &a, const Mix6NetState &b, int cells)
{
    return StateCopy(a, cells) == StateCopy(b, cells);
}

// Value, policy of every empty cell and the side's whole state equal those of a new
// evaluator resynced on a copy of the board.
void expectMatchesFresh(Mix6Evaluator &eval, Mix6Evaluator &fresh, Board &live)
{
    // Only the view of the side to move is compared, so a caller that wants the other view has to
    // flip the side first.
    const EvalValue v = eval.computeValue(live);
    PolicyScores    p(live.size(), live.size());
    p.markEmptyCells(live, true);
    eval.computePolicy(live, p);

    // Binding the copy to the fresh evaluator is what resyncs it to this position, which lets one
    // evaluator serve as the reference for every check.
    Board           copy(live, nullptr, &fresh);
    const EvalValue fv = fresh.computeValue(copy);
    PolicyScores    fp(live.size(), live.size());
    fp.markEmptyCells(copy, true);
    fresh.computePolicy(copy, fp);

    const Color side = live.sideToMove();
    // This assertion leaves only this function; randomWalk has to ask HasFatalFailure to stop as
    // well.
    ASSERT_TRUE(sameState(eval.netState(side), fresh.netState(side), live.cellCount()))
        << "ply " << live.ply() << " side " << int(side);
    EXPECT_EQ(v.value, fv.value);
    // Bit patterns are stricter than ==, which would let +0 pass for -0.
    EXPECT_EQ(floatBits(v.win), floatBits(fv.win));
    EXPECT_EQ(floatBits(v.loss), floatBits(fv.loss));
    EXPECT_EQ(floatBits(v.draw), floatBits(fv.draw));
    for (int c = 0; c < live.cellCount(); c++) {
        if (!p.computeFlag[c])
            continue;
        ASSERT_EQ(floatBits(p.score[c]), floatBits(fp.score[c])) << "cell " << c;
    }
}

// Random moves, undos and passes on a board bound to the evaluator; both views are checked
// against a fresh evaluator at random moments.
void randomWalk(Mix6Evaluator &eval, Mix6Evaluator &fresh, int size, Rule rule, int steps,
                uint64_t seed)
{
    SplitMix64 rng(seed);
    // The game is set up on a board without an evaluator, and the copy is then bound to the one
    // under test.
    Board      base(size, Config::DefaultCandidateRange);
    base.resetGame(rule);
    Board live(base, nullptr, &eval);
    int   checks = 0;
    for (int step = 0; step < steps; step++) {
        const int  stones = live.nonPassMoveCount();
        // From 70% occupancy on, the walk only takes back, so the search for an empty cell below
        // always ends. On a 5x5 board that starts at 18 stones, as 180 >= 175.
        const bool full   = stones * 10 >= live.cellCount() * 7;
        // Of the 16 outcomes, 0 to 4 take back, 5 passes and the other ten place a stone. With no
        // ply to take back, 0 to 4 place a stone too.
        const uint64_t r  = rng() % 16;
        if (live.ply() > 0 && (full || r < 5)) {
            // A pass and a stone have separate undo calls, and the one used must match the last
            // ply.
            if (live.lastMove() == Pos::PASS)
                live.undoPass();
            else
                live.undoMove(rule);
        }
        else if (r == 5)
            live.makePass();
        else {
            Pos pos;
            do
                pos = Pos(int(rng() % size), int(rng() % size));
            while (!live.isEmpty(pos));
            live.makeMove(rule, pos);
        }

        if (rng() % 9 == 0) {
            // Half the checks look at the view of the side not to move. The flip is reverted
            // afterwards so that the walk goes on with the turn order its moves and undos expect.
            const bool other = rng() % 2;
            if (other)
                live.flipSide();
            expectMatchesFresh(eval, fresh, live);
            if (other)
                live.flipSide();
            checks++;
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
    // A check comes about every ninth step, some 333 times in 3000 steps, so the bound of 150 only
    // catches a walk that hardly checked anything.
    EXPECT_GT(checks, steps / 20);

    // Back to the empty board: both views equal a reset.
    while (live.ply() > 0)
        live.lastMove() == Pos::PASS ? live.undoPass() : live.undoMove(rule);
    // The first call checks the view of the side to move, the flip brings up the other one.
    expectMatchesFresh(eval, fresh, live);
    live.flipSide();
    expectMatchesFresh(eval, fresh, live);
}

TEST_F(Mix6Incremental, RandomWalksMatchAFreshEvaluator)
{
    struct Case
    {
        int  size;
        Rule rule;
        int  align, steps;
    };
    const Case cases[] = {
        {15, FREESTYLE, 0, 3000},
        {9, RENJU, 15, 1500},
        {22, STANDARD, 0, 1500},
        {5, STANDARD, 9, 800},
    };
    // Each case walks with its own fixed seed, so a failure can be repeated.
    uint64_t seed = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " rule " << int(c.rule));
        auto eval  = make(c.size, c.rule, c.align);
        auto fresh = make(c.size, c.rule, c.align);
        randomWalk(*eval, *fresh, c.size, c.rule, c.steps, seed++);
    }
}

TEST_F(Mix6Incremental, RemovalsRestoreEveryArrayOfTheirPlacement)
{
    // Corners and cells next to the edges first, where windows and kernel blocks are cut, then
    // anywhere; now and then the last stones come off again, and at the end all of them.
    for (int size : {5, 22}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        auto         eval  = make(size, STANDARD);
        const auto  &w     = *eval->weightOf(BLACK);
        const int    cells = size * size, last = size - 1;
        // The state is driven directly, without a board, so the test itself keeps track of stones,
        // colours and occupied cells.
        Mix6NetState state(size);
        state.reset(w, 0);

        std::vector<Pos>       placed;
        std::vector<StateCopy> before;
        std::vector<bool>      taken(cells);
        // The colour follows from a stone's index in placed, which is why stones come off strictly
        // last first and why the surviving list can be replayed later with the same colours.
        const auto colourOf = [](size_t i) { return i % 2 ? WHITE : BLACK; };
        const auto place    = [&](Pos p) {
            // The copy must be taken before addStone: removeStone is handed its value sums, and
            // the whole copy is what the state has to equal after the removal.
            before.emplace_back(state, cells);
            state.addStone(w, colourOf(placed.size()), p.x(), p.y());
            placed.push_back(p);
            taken[p.y() * size + p.x()] = true;
        };
        const auto remove = [&] {
            const Pos p = placed.back();
            state.removeStone(w, colourOf(placed.size() - 1), p.x(), p.y(), before.back().value);
            EXPECT_TRUE(StateCopy(state, cells) == before.back())
                << "after taking back " << placed.size() << " at " << p.x() << "," << p.y();
            placed.pop_back();
            before.pop_back();
            taken[p.y() * size + p.x()] = false;
        };

        SplitMix64 rng(size);
        const Pos  edges[] = {{0, 0},     {last, last},    {last, 0},   {0, last},
                              {1, 0},     {0, last - 1},   {last, 1},   {last - 1, last},
                              {1, 1},     {last / 2, 0},   {0, last / 2}, {last / 2, last / 2}};
        // Stops at 20 stones on the 5x5 board and 60 on the larger one. Five cells at least stay
        // free, so random draws keep finding one; a draw that hits a stone is skipped but still
        // advances i.
        for (int i = 0; placed.size() < std::min<size_t>(cells - 5, 60); i++) {
            const Pos p = i < int(std::size(edges)) ? edges[i]
                                                    : Pos(int(rng() % size), int(rng() % size));
            if (taken[p.y() * size + p.x()])
                continue;
            place(p);
            // A quarter of the placements are followed by one to three removals, so the stack
            // still grows by half a stone on average and the loop ends.
            if (rng() % 4 == 0)
                for (uint64_t n = rng() % 3 + 1; n > 0 && !placed.empty(); n--)
                    remove();
        }
        while (!placed.empty())
            remove();

        // Bursts of placements and removals with a read only now and then: the convolution and
        // the policy catch up on the next read, equal to those of a state read after each stone.
        std::vector<Mix6NetState::ValueSums> snapshots;
        // The stack is empty here, so stones and snapshots start level and stay paired through the
        // rounds.
        for (int round = 0; round < 12; round++) {
            for (uint64_t n = rng() % 6 + 2; n > 0 && int(placed.size()) < cells - 5; n--) {
                Pos p;
                do
                    p = Pos(int(rng() % size), int(rng() % size));
                while (taken[p.y() * size + p.x()]);
                // Only the value sums are saved. A full StateCopy would read the convolution and
                // so bring it up to date after each stone, which is the very delay these rounds
                // need.
                snapshots.push_back(state.valueSums());
                state.addStone(w, colourOf(placed.size()), p.x(), p.y());
                placed.push_back(p);
                taken[p.y() * size + p.x()] = true;
            }
            // About two rounds in three go without this read, so changes from several bursts can
            // pile up, including stones that were placed and taken back in between.
            if (rng() % 3 == 0) {
                PolicyScores read(size, size);
                state.policyHead(w, read);
            }
            // Zero to four stones come off in reverse order, so the last snapshot is the one taken
            // just before the stone being removed.
            for (uint64_t n = rng() % 5; n > 0 && !placed.empty(); n--) {
                const Pos p = placed.back();
                state.removeStone(w, colourOf(placed.size() - 1), p.x(), p.y(), snapshots.back());
                placed.pop_back();
                snapshots.pop_back();
                taken[p.y() * size + p.x()] = false;
            }
        }
        // The reference sees just the stones that survived, in their order, and none of the
        // removals.
        Mix6NetState eager(size);
        eager.reset(w, 0);
        for (size_t i = 0; i < placed.size(); i++) {
            eager.addStone(w, colourOf(i), placed[i].x(), placed[i].y());
            // Called for its effect alone: reading after each stone leaves nothing to catch up in
            // bulk.
            eager.convBuffer();
        }
        PolicyScores lazyPolicy(size, size), eagerPolicy(size, size);
        std::fill(std::begin(lazyPolicy.computeFlag), std::end(lazyPolicy.computeFlag), true);
        std::fill(std::begin(eagerPolicy.computeFlag), std::end(eagerPolicy.computeFlag), true);
        // The policy is read before the StateCopy comparison below, because the copy reads the
        // convolution and would do the catching up first.
        state.policyHead(w, lazyPolicy);
        eager.policyHead(w, eagerPolicy);
        for (int c = 0; c < cells; c++) {
            const int index = lazyPolicy.indexOf(Pos(c % size, c / size));
            ASSERT_EQ(floatBits(lazyPolicy.score[index]), floatBits(eagerPolicy.score[index]))
                << "cell " << c;
        }
        EXPECT_TRUE(StateCopy(state, cells) == StateCopy(eager, cells));
    }
}

TEST_F(Mix6Incremental, HooksOnlyQueueAndResetsClearEverything)
{
    auto  eval = make(15, FREESTYLE);
    Board base(15, Config::DefaultCandidateRange);
    base.resetGame(FREESTYLE);
    Board live(base, nullptr, eval.get());
    live.makeMove(FREESTYLE, Pos(7, 7));
    live.makeMove(FREESTYLE, Pos(8, 8));
    eval->computeValue(live);  // Black to move: Black's view applies both stones

    // White's view has not been evaluated, so its queue still holds the earlier moves. The test
    // therefore compares with this size later instead of expecting zero.
    const auto   pendingBefore = eval->pendingChanges().list(WHITE).size();
    // A copy, not a reference, so it keeps the sums from before the move and its undo.
    const auto   sumsBefore    = eval->netState(BLACK).valueSums();
    EvalValue    before        = eval->computeValue(live);

    // A move and its undo before any evaluation cancel in both lists.
    live.makeMove(FREESTYLE, Pos(3, 4));
    live.undoMove(FREESTYLE);
    EXPECT_EQ(eval->pendingChanges().list(BLACK).size(), 0u);
    EXPECT_EQ(eval->pendingChanges().list(WHITE).size(), pendingBefore);
    EXPECT_EQ(eval->netState(BLACK).valueSums(), sumsBefore);
    EXPECT_EQ(eval->computeValue(live).value, before.value);
    // One snapshot for each of the two stones that Black's view has applied; the cancelled move
    // leaves none.
    EXPECT_EQ(eval->snapshotCount(BLACK), 2u);
    EXPECT_EQ(eval->snapshotCount(WHITE), 0u);  // White's view has not been asked yet

    // A new game drops queued changes and the snapshots of the old one.
    live.flipSide();
    eval->computeValue(live);
    EXPECT_EQ(eval->snapshotCount(WHITE), 2u);
    live.flipSide();
    // Gives the reset a queued change to drop in addition to the applied stones.
    live.makeMove(FREESTYLE, Pos(1, 1));
    live.resetGame(FREESTYLE);
    for (Color c : {BLACK, WHITE}) {
        EXPECT_EQ(eval->snapshotCount(c), 0u);
        EXPECT_EQ(eval->pendingChanges().list(c).size(), 0u);
    }
    auto fresh = make(15, FREESTYLE);
    Board copy(live, nullptr, fresh.get());
    EXPECT_TRUE(sameState(eval->netState(BLACK), fresh->netState(BLACK), 225));
    EXPECT_TRUE(sameState(eval->netState(WHITE), fresh->netState(WHITE), 225));
}

TEST_F(Mix6Incremental, PolicyWritesOnlyFlaggedCells)
{
    auto  eval = make(9, STANDARD);
    Board base(9, Config::DefaultCandidateRange);
    base.resetGame(STANDARD);
    Board live(base, nullptr, eval.get());
    live.makeMove(STANDARD, Pos(4, 4));

    PolicyScores policy(9, 9);
    // The marker is exactly representable as a float, so an untouched score still compares equal
    // to it.
    std::fill(std::begin(policy.score), std::end(policy.score), 12345.0f);
    policy.computeFlag[policy.indexOf(Pos(3, 4))] = true;
    eval->computePolicy(live, policy);
    for (int c = 0; c < 81; c++)
        EXPECT_EQ(policy.score[c] == 12345.0f, c != policy.indexOf(Pos(3, 4))) << c;
    EXPECT_EQ(policy.bias, 300.0f);
}

TEST_F(Mix6Incremental, PolicyScoresExactlyTheFlaggedCells)
{
    // Flag patterns that split the flagged cells of a row differently into neighbours read
    // together: lone cells at both ends of a row, runs of every length, and every other cell.
    // Flags past the board are set and must be left alone. Each score is worked out from the
    // gathered convolution by the head's definition.
    const auto mulhrs = [](int a, int b) { return int16_t((a * b + 16384) >> 15); };
    for (int size : {5, 15, 22}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        auto  eval = make(size, FREESTYLE);
        Board base(size, Config::DefaultCandidateRange);
        base.resetGame(FREESTYLE);
        Board      live(base, nullptr, eval.get());
        SplitMix64 rng(size);
        // Draws that hit an occupied cell are skipped, so the board ends up with at most a third
        // of its cells filled.
        for (int i = 0; i < size * size / 3; i++) {
            const Pos pos(int(rng() % size), int(rng() % size));
            if (live.isEmpty(pos))
                live.makeMove(FREESTYLE, pos);
        }
        const int                                 cells = size * size;
        // In the sixth pattern the row sets the run length: rows 0 to 3 leave out every second,
        // third, fourth and fifth cell, giving runs of up to one to four. The last two draw a
        // random number per call, so a cell's flag must be read back from computeFlag and not
        // asked for again.
        const std::vector<std::function<bool(int, int)>> patterns = {
            [](int, int) { return false; },
            [](int, int) { return true; },
            [&](int x, int) { return x == 0 || x == size - 1; },
            [&](int x, int) { return x == size - 1 || x == size - 2; },
            [](int x, int y) { return (x + y) % 2 == 0; },
            [](int x, int y) { return x % (y % 4 + 2) != 0; },
            [&](int, int) { return rng() % 3 == 0; },
            [&](int, int) { return rng() % 3 != 0; },
        };
        for (size_t k = 0; k < patterns.size(); k++) {
            SCOPED_TRACE(testing::Message() << "pattern " << k);
            PolicyScores policy(size, size);
            std::fill(std::begin(policy.computeFlag) + cells, std::end(policy.computeFlag), true);
            std::fill(std::begin(policy.score), std::end(policy.score), 12345.0f);
            for (int c = 0; c < cells; c++)
                policy.computeFlag[c] = patterns[k](c % size, c / size);
            eval->computePolicy(live, policy);

            const Color  side = live.sideToMove();
            const auto  &w    = *eval->weightOf(side);
            const auto  &net  = eval->netState(side);
            // Goes on past the board, where the flags are set but the marker must still stand.
            for (int c = 0; c < PolicyScores::MAX_CELLS; c++) {
                if (c >= cells || !policy.computeFlag[c]) {
                    ASSERT_EQ(policy.score[c], 12345.0f) << "cell " << c;
                    continue;
                }
                const int16_t *conv = net.convRow(c);
                int32_t        dot  = 0;
                for (int ch = 0; ch < 16; ch++)
                    dot += mulhrs(std::max<int16_t>(conv[ch], 0), w.policyWeight[ch]);
                // The scale depends on the sign of the integer sum, with zero on the positive
                // side. The sum is exact and only the conversion and one product can round, which
                // makes a comparison by bits possible.
                const float expected =
                    float(dot) * (dot < 0 ? w.policyNegScale : w.policyPosScale);
                ASSERT_EQ(floatBits(policy.score[c]), floatBits(expected)) << "cell " << c;
            }
        }
    }
}

TEST_F(Mix6Incremental, ValueHeadWithAnInfiniteWeightTakesEveryTerm)
{
    // The second layer's weights from an input that is +0 after the ReLU are infinite, so the
    // term is NaN and its chain's output +0. The logits follow the head's definition.
    auto w = std::make_unique<Evaluation::mix6::Mix6Weight>();
    // No stone is placed in this test, so these biases, from -120 to 120, are what gives the value
    // sums differing signs and sizes.
    for (int i = 0; i < 48; i++)
        w->mappingPreluBias[i] = int16_t((i % 7 - 3) * 40);
    w->valueScale = 0.25f;
    for (int i = 0; i < 32; i++) {
        w->valuePreluWeight[i] = 0.5f;
        // Even outputs of the first layer are below zero whatever their inputs.
        w->valueL1Bias[i] = i % 2 ? 1.5f : -1e6f;
        w->valueL2Bias[i] = 0.25f * float(i % 3);
        for (int o = 0; o < 32; o++) {
            w->valueL1Weight[i][o] = float((i + o) % 5 - 2) / 8.0f;
            // Input 4 is even, so the bias of -1e6 holds it at +0 and each output of the second
            // layer gets the term 0 * infinity = NaN. A head that skipped zero inputs without
            // regard to the weight would miss it.
            w->valueL2Weight[i][o] = i == 4 ? std::numeric_limits<float>::infinity()
                                            : float((i * o) % 7 - 3) / 16.0f;
        }
        for (int j = 0; j < 3; j++)
            w->valueL3Weight[i][j] = float((i + j) % 4 - 1) / 4.0f;
    }
    Mix6NetState state(5);
    state.reset(*w, 0);

    // The argument order of std::max matters: with acc NaN the comparison is false and the first
    // argument, +0, is returned. The terms are added in input order with one rounding each, since
    // another order could change the bits.
    const auto dense = [](const float *in, const float (*weight)[32], const float *bias,
                          float *out) {
        for (int o = 0; o < 32; o++) {
            float acc = bias[o];
            for (int i = 0; i < 32; i++)
                acc = std::fma(in[i], weight[i][o], acc);
            out[o] = std::max(0.0f, acc);
        }
    };
    // Multiplies by the rounded reciprocal of the 25 cells; dividing by 25 could round differently
    // and change the last bit.
    const float s = w->valueScale * (1.0f / 25.0f);
    float       p[32], h1[32], h2[32];
    for (int i = 0; i < 32; i++) {
        const float x = s * float(state.valueSums()[i]);
        // With the slope of 0.5, x = -2 gives -1 - 2 = -3, while a positive x passes unchanged.
        p[i]          = std::fma(std::min(x, 0.0f), w->valuePreluWeight[i], x);
    }
    dense(p, w->valueL1Weight, w->valueL1Bias, h1);
    // The test rests on this zero; with any other input the infinite weight would give an infinity
    // instead of NaN.
    ASSERT_EQ(h1[4], 0.0f);
    // Every chain has met the NaN, so h2 is +0 throughout and the logits below come from p and the
    // last layer alone.
    dense(h1, w->valueL2Weight, w->valueL2Bias, h2);
    const auto logits = state.valueHead(*w);
    for (int j = 0; j < 3; j++) {
        float acc = w->valueL3Bias[j];
        for (int i = 0; i < 32; i++)
            acc = std::fma(h2[i] + p[i], w->valueL3Weight[i][j], acc);
        EXPECT_EQ(floatBits(logits[j]), floatBits(acc)) << "logit " << j;
    }
}

}  // namespace
