/*
 * Plays random games on boards bound to a mix6q evaluator and compares value and policy bit for
 * bit, either with the numpy reference or with a second evaluator built from the same board.
 * Networks are written to a scratch directory from a seed. The reference is not given the file but
 * the seed, table count and aligned size, so these must be the same in the writing, playing and
 * checking calls of a test. The remaining tests store damaged or unsuitable files and check the
 * error raised, the text printed and the release of the cached weight.
 */
#include "core/config.h"
#include "eval/evaluatorerrors.h"
#include "eval/mix6q/mix6qevaluator.h"
#include "mix6q_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <tuple>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::mix6q::Mix6QEvaluator;
using mix6q_test::bitsOf;

// What the evaluator says about one position, next to the text the reference reads.
struct Seen
{
    std::string        position;
    EvalValue          value;
    std::vector<float> policy;  // NaN for occupied cells
};

Seen look(Evaluation::Evaluator &ev, const Board &b)
{
    PolicyScores scores(b.size(), b.size());
    // Marks the cells that want a score before the policy is computed. Occupied cells stay
    // unmarked and become NaN below, as in the reference's output.
    scores.markEmptyCells(b, true);
    ev.computePolicy(b, scores);
    Seen seen {mix6q_test::positionText(b), ev.computeValue(b), {}};
    for (int i = 0; i < b.size() * b.size(); i++)
        seen.policy.push_back(scores.computeFlag[i] ? scores.score[i]
                                                    : std::numeric_limits<float>::quiet_NaN());
    return seen;
}

// Random games of every given (size, rule), looked at every few steps.
std::vector<Seen> playAndLook(const std::string &weightPath, int alignBoardSize,
                              const std::vector<std::pair<int, Rule>> &games, int looksPerGame)
{
    std::vector<Seen> seen;
    // The fixed seed makes the games the same in every run. The generator is shared, so changing
    // one game in the list changes those after it.
    SplitMix64        rng(2024);
    for (auto [size, rule] : games) {
        Board base(size, CandidateRange::SQUARE2);
        base.resetGame(rule);
        // Declared before the board that points to it, so it is destroyed after that board.
        Mix6QEvaluator ev(size, rule, weightPath, alignBoardSize);
        Board          b(base, nullptr, &ev);
        for (int i = 0; i < looksPerGame; i++) {
            // From 1 to 2 * size steps, so 1 to 10 on a 5 by 5 board. The evaluator has to carry
            // several changes from one look to the next.
            const int steps = 1 + int(rng() % (2 * size));
            for (int s = 0; s < steps; s++)
                mix6q_test::randomStep(b, rule, rng);
            seen.push_back(look(ev, b));
        }
    }
    return seen;
}

void expectReference(const stream_test::ScratchDir &dir, int seed, int tableCount,
                     int alignBoardSize, const std::vector<Seen> &seen)
{
    std::vector<std::string> positions;
    for (const Seen &s : seen)
        positions.push_back(s.position);
    // The positions go to the reference in a single run, and its results come back in the same
    // order.
    const auto expected =
        mix6q_test::runReference(dir, seed, tableCount, alignBoardSize, positions);
    ASSERT_EQ(expected.size(), seen.size());
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(seen[i].position);
        const auto     &e = expected[i];
        const EvalValue v(e.logits[0], e.logits[1], e.logits[2], true);
        EXPECT_EQ(seen[i].value.value, v.value);
        EXPECT_EQ(bitsOf(seen[i].value.win), bitsOf(v.win));
        EXPECT_EQ(bitsOf(seen[i].value.loss), bitsOf(v.loss));
        EXPECT_EQ(bitsOf(seen[i].value.draw), bitsOf(v.draw));
        ASSERT_EQ(seen[i].policy.size(), e.policy.size());
        // Whether a cell is NaN is compared first, because the bit pattern of a NaN carries no
        // meaning here. For the other cells the bits must be equal, which is stricter than
        // comparing floats: 0.0 and -0.0 would differ.
        int wrong = 0;
        for (size_t c = 0; c < e.policy.size(); c++)
            if (std::isnan(e.policy[c]) != std::isnan(seen[i].policy[c])
                || (!std::isnan(e.policy[c]) && bitsOf(e.policy[c]) != bitsOf(seen[i].policy[c])))
                wrong++;
        EXPECT_EQ(wrong, 0) << "policy cells differ";
    }
}

class Mix6QEvaluatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        savedMode           = Config::MessageMode;
        Config::MessageMode = Config::MsgMode::NONE;
    }
    void TearDown() override { Config::MessageMode = savedMode; }

    stream_test::ScratchDir dir;
    Config::MsgMode         savedMode;
};

TEST_F(Mix6QEvaluatorTest, MatchesTheReferenceForEveryRuleAndSize)
{
    // Two tables: White's view reads the second.
    mix6q_test::writeNetwork(dir.file("net.bin"), 11, 2);
    // Three rules on four sizes with six looks each give 72 positions.
    std::vector<std::pair<int, Rule>> games;
    for (Rule rule : {FREESTYLE, STANDARD, RENJU})
        for (int size : {5, 9, 15, 22})
            games.emplace_back(size, rule);
    expectReference(dir, 11, 2, 0, playAndLook(dir.file("net.bin"), 0, games, 6));
}

TEST_F(Mix6QEvaluatorTest, OneTableServesBothViews)
{
    mix6q_test::writeNetwork(dir.file("net.bin"), 12, 1);
    // The reference must also be told that there is one table, since the count is part of what it
    // builds the network from.
    expectReference(dir, 12, 1, 0,
                    playAndLook(dir.file("net.bin"), 0, {{15, FREESTYLE}, {9, RENJU}}, 8));
}

// The value sums of an empty aligned board, then the real board's changes. Aligning a small
// board to a large one gives sums whose average overflows 16 bits; it saturates instead.
TEST_F(Mix6QEvaluatorTest, AlignedValueSumsMatchTheReference)
{
    mix6q_test::writeNetwork(dir.file("net.bin"), 13, 2);
    expectReference(dir, 13, 2, 22,
                    playAndLook(dir.file("net.bin"), 22, {{5, FREESTYLE}, {15, RENJU}}, 6));
    // Here the aligned size is smaller than the board, the opposite of the two games above.
    expectReference(dir, 13, 2, 15, playAndLook(dir.file("net.bin"), 15, {{20, STANDARD}}, 6));
}

// A second evaluator resynced from the board's history must agree with the one that followed
// every move, undo and pass.
TEST_F(Mix6QEvaluatorTest, IncrementalEqualsFreshOverLongSequences)
{
    mix6q_test::writeNetwork(dir.file("net.bin"), 14, 2);
    for (auto [size, rule] :
         {std::pair {9, RENJU}, std::pair {15, FREESTYLE}, std::pair {22, STANDARD}}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        Board base(size, CandidateRange::SQUARE2);
        base.resetGame(rule);
        Mix6QEvaluator ev(size, rule, dir.file("net.bin"), 0);
        Board          b(base, nullptr, &ev);
        SplitMix64     rng(size);
        for (int step = 0; step < 3000; step++) {
            mix6q_test::randomStep(b, rule, rng);
            if (rng() % 4 == 0)
                ev.computeValue(b);  // flushes one view, leaving the other's list to grow
            // Compares after steps 150, 300 and so on up to 3000, which makes 20 comparisons per
            // size. Building a fresh evaluator at each step would be slow.
            if (step % 150 != 149)
                continue;
            Mix6QEvaluator fresh(size, rule, dir.file("net.bin"), 0);
            // The copy takes over the current position and history and brings the fresh evaluator
            // to the same state.
            Board          copy(b, nullptr, &fresh);
            const Seen     a = look(ev, b), f = look(fresh, copy);
            ASSERT_EQ(bitsOf(a.value.win), bitsOf(f.value.win)) << "step " << step;
            ASSERT_EQ(bitsOf(a.value.loss), bitsOf(f.value.loss)) << "step " << step;
            // Occupied cells are the same on both boards and hold NaN, so only the scores of empty
            // cells are compared.
            for (size_t c = 0; c < a.policy.size(); c++) {
                if (!std::isnan(a.policy[c])) {
                    ASSERT_EQ(bitsOf(a.policy[c]), bitsOf(f.policy[c])) << "step " << step;
                }
            }
        }
    }
}

TEST_F(Mix6QEvaluatorTest, ReportsFilesThatCannotServeIt)
{
    const std::string path = dir.file("net.bin");
    // The path is read anew at each call, so the lambda judges whatever was stored last. The
    // handler for UnsupportedEvaluatorError comes first, because a damaged file must be reported
    // as a failed load and not as an unsupported one.
    const auto        expectFailedLoad = [&] {
        try {
            Mix6QEvaluator ev(15, FREESTYLE, path, 0);
            ADD_FAILURE() << "loaded";
        }
        catch (const Evaluation::UnsupportedEvaluatorError &e) {
            ADD_FAILURE() << e.what();
        }
        catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "failed to load mix6qnnue weight from " + path);
        }
    };
    expectFailedLoad();  // no file
    mix6q_test::writeBody(path, {0, 0});
    expectFailedLoad();  // no mapping table
    // The count claims INT_MAX tables and none follow. This must end in the ordinary load error: a
    // std::bad_alloc is no runtime_error and would escape the lambda.
    mix6q_test::writeBody(path, {INT_MAX, 0});
    expectFailedLoad();

    weight_test::Header h;
    h.archHash = Evaluation::mix6q::ARCH_HASH + 1;
    // The body is empty in these three files. Getting the specific error instead of a failed load
    // shows that the header is judged before the body is read.
    weight_test::writeCompressed(path, weight_test::fileContent(h, ""));
    EXPECT_THROW(Mix6QEvaluator(15, FREESTYLE, path, 0), Evaluation::IncompatibleWeightFileError);
    h.archHash = Evaluation::mix6q::ARCH_HASH;
    h.ruleMask = 1 << RENJU;
    weight_test::writeCompressed(path, weight_test::fileContent(h, ""));
    EXPECT_THROW(Mix6QEvaluator(15, FREESTYLE, path, 0), Evaluation::UnsupportedRuleError);
    // All rules are admitted again, so that the size mask is the only obstacle left. Bit 14 stands
    // for size 15, and size 9 is requested.
    h.ruleMask = 0x7;
    h.sizeMask = 1 << 14;
    weight_test::writeCompressed(path, weight_test::fileContent(h, ""));
    EXPECT_THROW(Mix6QEvaluator(9, FREESTYLE, path, 0), Evaluation::UnsupportedBoardSizeError);
}

TEST_F(Mix6QEvaluatorTest, LoadMessageQuotesThePathAndTheFailureDoesNot)
{
    // The file name contains one backslash. In the printed line it must appear doubled and within
    // quotes, while the error text gives the path unchanged.
    const std::string path = dir.file("a\\b.bin");
    weight_test::Header h;
    h.archHash = Evaluation::mix6q::ARCH_HASH;
    // The header fits, so loading is announced, and then the body is too short. A single
    // construction thus yields both texts.
    weight_test::writeCompressed(path, weight_test::fileContent(h, "short body"));
    Config::MessageMode = Config::MsgMode::BRIEF;
    std::ostringstream captured;
    std::streambuf    *saved = std::cout.rdbuf(captured.rdbuf());
    std::string        what;
    try {
        Mix6QEvaluator ev(15, FREESTYLE, path, 0);
    }
    catch (const std::runtime_error &e) {
        what = e.what();
    }
    // The old buffer goes back before the captured stream is destroyed, since std::cout would
    // otherwise keep pointing to it.
    std::cout.rdbuf(saved);
    const std::string quoted = dir.file("a\\\\b.bin");
    EXPECT_EQ(captured.str(), "MESSAGE mix6qnnue: load weight from \"" + quoted + "\"\n");
    EXPECT_EQ(what, "failed to load mix6qnnue weight from " + path);
}

// A construction that fails after the weight is taken from the cache gives it back: the next
// construction reads the (now broken) file again instead of finding a held copy.
TEST_F(Mix6QEvaluatorTest, FailedConstructionReleasesTheWeight)
{
    const std::string path = dir.file("net.bin");
    mix6q_test::writeBody(path, {1, 1});
    // The file itself is good and only the board size or aligned size is out of range. The error
    // is an invalid_argument, which is not a runtime_error, so a failed load cannot pass for it.
    for (auto [size, align] : {std::pair {23, 0}, std::pair {15, 23}, std::pair {15, -1}})
        EXPECT_THROW(Mix6QEvaluator(size, FREESTYLE, path, align), std::invalid_argument)
            << size << ' ' << align;
    // The same path now holds a block one byte short. If one of the constructions above still held
    // the weight, this one would take it from the cache and succeed.
    mix6q_test::writeBody(path, {1, 1, mix6q_test::BLOCK_BYTES - 1});
    EXPECT_THROW(Mix6QEvaluator(15, FREESTYLE, path, 0), std::runtime_error);
}

}  // namespace
