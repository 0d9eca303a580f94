/*
 * Checks Mix7Evaluator on boards driven by random moves, undos and passes, and on weight files
 * that must be refused. An evaluator is attached to a copied Board and follows its changes;
 * observe then collects the value sums, the value and the policy for one position. Those results
 * are compared bit for bit with a reference built from position texts, or with a second evaluator
 * resynced from the same board. The remaining tests build weight files with unfit headers or
 * damaged bodies and check which error comes out, when a cached weight is released and what is
 * printed while loading.
 */
#include "core/board.h"
#include "core/config.h"
#include "core/hash.h"
#include "eval/evaluatorerrors.h"
#include "eval/mix7/mix7evaluator.h"
#include "../weightfile_fixture.h"
#include "mix7_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::mix7::Mix7Evaluator;
using namespace mix7_test;

// The seeds differ so that the two sides get different weights; with equal ones, a mix-up of
// Black's and White's weight would pass unnoticed.
constexpr int BLACK_SEED = 11, WHITE_SEED = 12;

struct Observed
{
    // Indexed by Color, so this relies on BLACK and WHITE being 0 and 1, as does the indexing of
    // the reference lines.
    std::array<int64_t, 64> valueSums[2];
    EvalValue               value {0, 0, 0, false};
    Color                   side;
    std::vector<float>      policy;
};

// The evaluator must already hold the position of b, either because it is attached to that board
// or because it was resynced with it just before. The sums are taken for both perspectives, while
// value and policy exist only for the side to move, which is why the side is kept as well.
Observed observe(Mix7Evaluator &ev, Board &b)
{
    Observed o;
    for (Color c : {BLACK, WHITE}) {
        const auto &sums = ev.flushedState(c).valueSums();
        std::copy(sums.begin(), sums.end(), o.valueSums[c].begin());
    }
    o.side  = b.sideToMove();
    o.value = ev.computeValue(b);
    PolicyScores policy(b.size(), b.size());
    // Flagging every cell gives a complete policy, so no copied score is left at whatever
    // PolicyScores started with.
    std::fill(std::begin(policy.computeFlag), std::end(policy.computeFlag), true);
    ev.computePolicy(b, policy);
    o.policy.assign(policy.score, policy.score + b.cellCount());
    return o;
}

// Plays up to the given number of stones. Passes come on top of that number and change who moves
// next, so the two colours need not have equal counts.
void playRandom(Board &b, Rule rule, SplitMix64 &rng, int stones)
{
    const int size = b.size();
    // The second condition stops at a full board, where the search for an empty cell below would
    // never end.
    for (int i = 0; i < stones && b.nonPassMoveCount() < size * size; i++) {
        if (rng() % 16 == 0)
            b.makePass();
        Pos pos;
        do
            pos = Pos(int(rng() % size), int(rng() % size));
        while (!b.isEmpty(pos));
        b.makeMove(rule, pos);
    }
}

// The floats are compared by their bits and not within a tolerance, so a difference in the last
// bit already fails.
testing::AssertionResult sameValue(const EvalValue &a, const EvalValue &b)
{
    if (a.value == b.value && sameBits(a.win, b.win) && sameBits(a.loss, b.loss)
        && sameBits(a.draw, b.draw))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "value " << a.value << " (" << a.win << ", " << a.loss
                                       << ", " << a.draw << ") where " << b.value << " ("
                                       << b.win << ", " << b.loss << ", " << b.draw << ")";
}

struct Case
{
    int      size;
    Rule     rule;
    uint64_t seed;
};

// Random positions of each size and rule, reached by moves on a board the evaluator follows,
// against the reference computed from scratch for both perspectives.
void checkAgainstReference(const std::vector<Case> &cases, int align)
{
    const std::string blackFile = weightFile(BLACK_SEED), whiteFile = weightFile(WHITE_SEED);
    ASSERT_FALSE(blackFile.empty() || whiteFile.empty());
    // Holds both weights in the cache, so the evaluators below do not read them again.
    Mix7Evaluator holder(15, FREESTYLE, blackFile, whiteFile, 0);

    std::vector<std::string> lines;
    std::vector<Observed>    seen;
    for (const Case &c : cases) {
        Mix7Evaluator ev(c.size, c.rule, blackFile, whiteFile, align);
        Board         base(c.size, CandidateRange::SQUARE2);
        base.resetGame(c.rule);
        Board      b(base, nullptr, &ev);
        SplitMix64 rng(c.seed);
        // The list is built once, before the loop, so its random draw comes ahead of those for the
        // moves. On a 5 x 5 board it gives 0, then 1 to 6, then 8 and finally 24 stones, which
        // leaves one cell empty.
        for (int stones : {0, 1 + int(rng() % 6), c.size * c.size / 3, c.size * c.size - 1}) {
            b.resetGame(c.rule);
            playRandom(b, c.rule, rng, stones);
            seen.push_back(observe(ev, b));
            lines.push_back(positionText(b, BLACK));
            lines.push_back(positionText(b, WHITE));
        }
    }
    // One call covers all positions, after every case has been played, so the evaluators' results
    // have to wait in seen until the references are there.
    const std::vector<Reference> refs = referenceOf(lines, BLACK_SEED, WHITE_SEED, align);
    ASSERT_EQ(refs.size(), lines.size());
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(testing::Message() << "align " << align << ": " << lines[2 * i]);
        const Observed &o = seen[i];
        for (Color c : {BLACK, WHITE})
            EXPECT_TRUE(std::equal(o.valueSums[c].begin(), o.valueSums[c].end(),
                                   refs[2 * i + c].valueSums.begin(),
                                   refs[2 * i + c].valueSums.end()))
                << "value sums of perspective " << int(c);
        const Reference &r = refs[2 * i + o.side];
        EXPECT_TRUE(sameValue(o.value, EvalValue(r.logits[0], r.logits[1], r.logits[2], true)));
        ASSERT_EQ(r.policy.size(), o.policy.size());
        // Differing cells are counted and reported once, which keeps a wrong policy on a 22 x 22
        // board from printing up to 484 failures.
        int differing = 0;
        for (size_t cell = 0; cell < o.policy.size(); cell++)
            differing += !sameBits(o.policy[cell], r.policy[cell]);
        EXPECT_EQ(differing, 0) << "policy cells differ, e.g. cell 0: " << o.policy[0]
                                << " vs " << r.policy[0];
    }
}

// Silences the messages printed when weights load, and puts the previous mode back so that other
// tests in the same process are not affected.
class Mix7Quiet : public testing::Test
{
protected:
    void SetUp() override
    {
        savedMode           = Config::MessageMode;
        Config::MessageMode = Config::MsgMode::NONE;
    }
    void TearDown() override { Config::MessageMode = savedMode; }

    Config::MsgMode savedMode;
};

TEST_F(Mix7Quiet, MatchesTheReferenceOnEveryRuleAndSize)
{
    std::vector<Case> cases;
    for (Rule rule : {FREESTYLE, STANDARD, RENJU})
        for (int size : {5, 9, 15, 22})
            cases.push_back({size, rule, cases.size() + 1});
    checkAgainstReference(cases, 0);
}

TEST_F(Mix7Quiet, AlignedValueSumsMatchTheReference)
{
    // Size 15 is its own alignment: no offset.
    checkAgainstReference({{9, FREESTYLE, 21}, {22, RENJU, 22}, {15, STANDARD, 23}}, 15);
}

// An evaluator following thousands of moves, undos and passes, evaluated at random moments
// from either side, against one resynced from scratch on the same position.
TEST_F(Mix7Quiet, IncrementalEqualsFresh)
{
    const std::string blackFile = weightFile(BLACK_SEED), whiteFile = weightFile(WHITE_SEED);
    ASSERT_FALSE(blackFile.empty() || whiteFile.empty());
    for (auto [size, rule, align] : {std::tuple {15, RENJU, 0}, std::tuple {9, FREESTYLE, 15}}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " align " << align);
        Mix7Evaluator ev(size, rule, blackFile, whiteFile, align);
        Mix7Evaluator fresh(size, rule, blackFile, whiteFile, align);
        Board         base(size, CandidateRange::SQUARE2);
        base.resetGame(rule);
        Board      b(base, nullptr, &ev);
        SplitMix64 rng(size);
        int        evaluations = 0;
        for (int step = 0; step < 3000; step++) {
            // The draw picks the action: below 48 a stone, below 80 an undo, below 86 a pass,
            // below 99 an evaluation, and 99 a new game. An action that is not possible falls
            // through to the next branch: a stone on a board with one cell left becomes an undo,
            // and an undo at ply 0 becomes a pass.
            const uint64_t r = rng() % 100;
            if (r < 48 && b.nonPassMoveCount() < size * size - 1) {
                Pos pos;
                do
                    pos = Pos(int(rng() % size), int(rng() % size));
                while (!b.isEmpty(pos));
                b.makeMove(rule, pos);
            }
            else if (r < 80 && b.ply() > 0) {
                // A pass has its own undo, so the kind of the last move must be looked at first.
                if (b.lastMove() == Pos::PASS)
                    b.undoPass();
                else
                    b.undoMove(rule);
            }
            else if (r < 86 && b.ply() < size * size)
                b.makePass();
            else if (r < 99) {
                evaluations++;
                const Observed got = observe(ev, b);
                // The second evaluator is not attached to b and knows nothing of its moves;
                // without this resync it would still hold the position of the previous check.
                fresh.resyncWithBoard(b);
                const Observed want = observe(fresh, b);
                ASSERT_TRUE(sameValue(got.value, want.value)) << "step " << step;
                for (Color c : {BLACK, WHITE})
                    ASSERT_EQ(got.valueSums[c], want.valueSums[c]) << "step " << step;
                ASSERT_EQ(std::memcmp(got.policy.data(), want.policy.data(),
                                      got.policy.size() * sizeof(float)),
                          0)
                    << "step " << step;
            }
            else
                b.resetGame(rule);
        }
        // Guards against a run that hardly compares anything. About 13 of 100 steps evaluate, near
        // 390 of 3000, so 200 leaves ample room.
        EXPECT_GT(evaluations, 200);
    }
}

TEST_F(Mix7Quiet, ReadsTheWeightOfTheSideToMove)
{
    // Swapping the two files swaps what each side to move sees.
    const std::string fileA = weightFile(BLACK_SEED), fileB = weightFile(WHITE_SEED);
    ASSERT_FALSE(fileA.empty() || fileB.empty());
    Mix7Evaluator ab(15, FREESTYLE, fileA, fileB, 0), ba(15, FREESTYLE, fileB, fileA, 0);
    Mix7Evaluator aa(15, FREESTYLE, fileA, fileA, 0);
    Board         base(15, CandidateRange::SQUARE2);
    base.resetGame(FREESTYLE);
    base.makeMove(FREESTYLE, Pos(7, 7));
    base.makePass();  // Black to move again: both boards hold the same stone
    Board onAB(base, nullptr, &ab), onBA(base, nullptr, &ba), onAA(base, nullptr, &aa);
    // The pair ab and aa share only Black's file. Equal values show that White's file plays no
    // part when Black is to move; the next check shows that Black's file does.
    EXPECT_TRUE(sameValue(ab.computeValue(onAB), aa.computeValue(onAA)));
    EXPECT_FALSE(sameValue(ab.computeValue(onAB), ba.computeValue(onBA)));
}

TEST_F(Mix7Quiet, PolicyWritesOnlyFlaggedCells)
{
    const std::string file = weightFile(BLACK_SEED);
    ASSERT_FALSE(file.empty());
    Mix7Evaluator ev(9, STANDARD, file, file, 0);
    Board         base(9, CandidateRange::SQUARE2);
    base.resetGame(STANDARD);
    base.makeMove(STANDARD, Pos(4, 4));
    Board        b(base, nullptr, &ev);
    PolicyScores policy(9, 9);
    // The marker fills the whole array, beyond the 81 cells of this board too, so the count below
    // also catches a write past the board.
    std::fill(std::begin(policy.score), std::end(policy.score), -7.0f);
    policy.computeFlag[policy.indexOf(Pos(3, 5))] = true;
    ev.computePolicy(b, policy);
    EXPECT_NE(policy.score[policy.indexOf(Pos(3, 5))], -7.0f);
    EXPECT_EQ(std::count(std::begin(policy.score), std::end(policy.score), -7.0f),
              PolicyScores::MAX_CELLS - 1);
    EXPECT_EQ(policy.bias, 300.0f);
}

// Unlike the quiet fixture, this one only saves and restores the mode: each test sets its own,
// because one of them needs the load message.
class Mix7Files : public testing::Test
{
protected:
    void SetUp() override { savedMode = Config::MessageMode; }
    void TearDown() override { Config::MessageMode = savedMode; }

    // A file with the given header and no body: the header check runs before the body is read.
    std::string headerOnly(const std::string &name, const weight_test::Header &h)
    {
        const std::string path = dir.file(name);
        weight_test::writeCompressed(path, weight_test::fileContent(h, ""));
        return path;
    }

    stream_test::ScratchDir dir;
    Config::MsgMode         savedMode;
};

TEST_F(Mix7Files, UnfitHeadersThrowTheirErrorKinds)
{
    Config::MessageMode = Config::MsgMode::NONE;
    weight_test::Header foreign, noRenju, only15;
    foreign.archHash = 0x12345678;
    foreign.ruleMask = 0;  // the architecture is tested first
    // Leaves bit 2 clear and bits 0, 1 and 3 set, so that RENJU is the rule refused.
    noRenju.ruleMask = 0x3 | 0x8;
    // Bit size - 1 stands for a size: bit 14 allows 15, while the 14 asked for below would need
    // bit 13.
    only15.sizeMask  = 1u << 14;
    const std::string missing = dir.file("missing.nnue");

    // A foreign Black file stops before the White one is opened.
    try {
        Mix7Evaluator(15, FREESTYLE, headerOnly("foreign", foreign), missing, 0);
        ADD_FAILURE() << "no error";
    }
    catch (const Evaluation::IncompatibleWeightFileError &e) {
        EXPECT_STREQ(e.what(), "incompatible architecture in weight file.");
    }
    try {
        Mix7Evaluator(15, RENJU, headerOnly("norenju", noRenju), missing, 0);
        ADD_FAILURE() << "no error";
    }
    catch (const Evaluation::UnsupportedRuleError &e) {
        EXPECT_EQ(e.rule, RENJU);
    }
    try {
        Mix7Evaluator(14, STANDARD, headerOnly("only15", only15), missing, 0);
        ADD_FAILURE() << "no error";
    }
    catch (const Evaluation::UnsupportedBoardSizeError &e) {
        EXPECT_EQ(e.boardSize, 14);
    }
}

TEST_F(Mix7Files, BrokenFilesFailToLoad)
{
    Config::MessageMode   = Config::MsgMode::NONE;
    const std::string good = weightFile(BLACK_SEED);
    ASSERT_FALSE(good.empty());
    const std::string bytes = stream_test::readFile(good);
    const auto        variant = [&](const std::string &name, std::string content) {
        const std::string path = dir.file(name);
        stream_test::writeFile(path, content);
        return path;
    };
    std::string corrupt = bytes;
    // Inverting the bytes guarantees that all 64 change, while the file keeps its length.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; i++)
        corrupt[i] = char(~corrupt[i]);

    const std::string files[] = {
        weightFile(BLACK_SEED, "--cut 1"),   // body one byte short
        weightFile(BLACK_SEED, "--cut -1"),  // one byte after the body
        variant("truncated", bytes.substr(0, bytes.size() / 2)),
        variant("corrupt", corrupt),
        dir.file("missing.nnue"),
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        try {
            Mix7Evaluator(9, FREESTYLE, file, good, 0);
            ADD_FAILURE() << "no error";
        }
        catch (const Evaluation::UnsupportedEvaluatorError &e) {
            // Caught ahead of the general handler, so that a damaged body reported as an unfit
            // header counts as a failure.
            ADD_FAILURE() << "taken for an unfit header: " << e.what();
        }
        catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "failed to load nnue weight from " + file);
        }
    }
}

TEST_F(Mix7Files, AFailedWhiteFileReleasesTheBlackWeight)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const std::string good = weightFile(BLACK_SEED);
    ASSERT_FALSE(good.empty());
    // The test overwrites this file later, so it works on a copy and leaves the one from
    // weightFile intact.
    const std::string copy = dir.file("copy.nnue");
    std::filesystem::copy_file(good, copy);
    EXPECT_THROW(Mix7Evaluator(15, FREESTYLE, copy, dir.file("missing.nnue"), 0),
                 std::runtime_error);
    // Had the Black weight stayed in the cache, the changed file would not be read again.
    weight_test::Header foreign;
    foreign.archHash = 0x12345678;
    weight_test::writeCompressed(copy, weight_test::fileContent(foreign, ""));
    EXPECT_THROW(Mix7Evaluator(15, FREESTYLE, copy, copy, 0),
                 Evaluation::IncompatibleWeightFileError);
}

TEST_F(Mix7Files, SharedWeightsPrintOneLoadMessage)
{
    const std::string good = weightFile(WHITE_SEED);
    ASSERT_FALSE(good.empty());
    Config::MessageMode = Config::MsgMode::BRIEF;
    testing::internal::CaptureStdout();
    {
        Mix7Evaluator first(15, FREESTYLE, good, good, 0);
        // Another size and rule, but the same file while the first evaluator is still alive: the
        // weight is shared, and the two evaluators with two sides each print a single message.
        Mix7Evaluator second(9, RENJU, good, good, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MESSAGE mix7nnue: load weight from \"" + good + "\"\n");
    Config::MessageMode = Config::MsgMode::NONE;
    testing::internal::CaptureStdout();
    { Mix7Evaluator quiet(15, FREESTYLE, good, good, 0); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
