// The mix6 evaluator against a from-scratch forward pass on random positions: integer sums
// and float results equal to the bit.

#include "core/config.h"
#include "eval/mix6/mix6evaluator.h"
#include "mix6_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::mix6::Mix6Evaluator;
using namespace mix6_test;

// Random stones on random cells, with a pass now and then so that both colours get runs.
void playRandomPosition(Board &board, Rule rule, SplitMix64 &rng)
{
    board.resetGame(rule);
    const int n     = board.size();
    // Between 0 and 60 percent of the cell count. On a 5 by 5 board the modulus is 16, so 0 to 15
    // turns are played, passes included. At least 40 percent of the cells stay empty, so the
    // search for a free cell below ends.
    const int moves = int(rng() % uint64_t(n * n * 6 / 10 + 1));
    for (int i = 0; i < moves; i++) {
        if (rng() % 8 == 0) {
            board.makePass();
            continue;
        }
        Pos pos;
        do
            pos = Pos(int(rng() % n), int(rng() % n));
        while (!board.isEmpty(pos));
        board.makeMove(rule, pos);
    }
}

// Holds copies and no references into the evaluator, because the comparison runs after the
// evaluators and boards are gone.
struct Evaluated
{
    std::string                 text;
    std::vector<int32_t>        valueSums, convSums;
    std::array<float, 3>        logits;
    EvalValue                   value {0, 0, 0, false};
    std::vector<std::pair<int, float>> policy;
};

// Evaluates the view of side on a board bound to eval.
Evaluated evaluate(Mix6Evaluator &eval, Board &board)
{
    Evaluated   e;
    const Color side = board.sideToMove();
    e.text           = positionText(board, side);
    // The sums and logits below are read after this call, so they belong to the state the value
    // was computed from.
    e.value          = eval.computeValue(board);
    const auto &net  = eval.netState(side);
    e.logits         = net.valueHead(*eval.weightOf(side));
    e.valueSums.assign(net.valueSums().begin(), net.valueSums().end());
    // Each cell contributes 16 sums in cell order, which is the layout the oracle's list is
    // compared against.
    for (int c = 0; c < board.cellCount(); c++)
        e.convSums.insert(e.convSums.end(), net.convRow(c), net.convRow(c) + 16);
    PolicyScores policy(board.size(), board.size());
    policy.markEmptyCells(board, true);
    eval.computePolicy(board, policy);
    // The cell index is stored with the score, so a score given to the wrong cell counts as a
    // mismatch even if the number of scores is right.
    for (int c = 0; c < board.cellCount(); c++)
        if (policy.computeFlag[c])
            e.policy.emplace_back(c, policy.score[c]);
    return e;
}

void expectAgrees(const Evaluated &e, const OracleResult &r)
{
    SCOPED_TRACE(e.text);
    // The size checks are ASSERTs because the loops after them index both lists.
    ASSERT_EQ(r.valueSums.size(), 32u);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(e.valueSums[i], r.valueSums[i]) << "value sum " << i;
    ASSERT_EQ(r.convSums.size(), e.convSums.size());
    // Mismatches are counted and reported once. A broken convolution would otherwise print a
    // failure for almost every sum.
    int convMismatches = 0;
    for (size_t i = 0; i < e.convSums.size(); i++)
        convMismatches += e.convSums[i] != r.convSums[i];
    EXPECT_EQ(convMismatches, 0);
    for (int j = 0; j < 3; j++)
        EXPECT_EQ(floatBits(e.logits[j]), r.logitBits[j]) << "logit " << j;

    float oracleLogits[3];
    std::memcpy(oracleLogits, r.logitBits, sizeof oracleLogits);
    // The oracle's logits pass through the program's own EvalValue. This checks that the evaluator
    // applies that conversion to the right logits, while the logits themselves are compared above.
    const EvalValue expected(oracleLogits[0], oracleLogits[1], oracleLogits[2], true);
    EXPECT_EQ(e.value.value, expected.value);
    EXPECT_EQ(floatBits(e.value.win), floatBits(expected.win));
    EXPECT_EQ(floatBits(e.value.draw), floatBits(expected.draw));

    ASSERT_EQ(e.policy.size(), r.policyBits.size());
    int policyMismatches = 0;
    for (size_t i = 0; i < e.policy.size(); i++)
        policyMismatches += e.policy[i].first != r.policyBits[i].first
                            || floatBits(e.policy[i].second) != r.policyBits[i].second;
    EXPECT_EQ(policyMismatches, 0);
}

// Random positions of one size under every rule, both views of each; align as given.
void checkAgainstOracle(int size, int align, int positionsPerRule, uint64_t seed)
{
    WeightFiles &files = WeightFiles::get();
    SplitMix64   rng(seed);
    std::vector<Evaluated> evaluated;
    for (Rule rule : {FREESTYLE, STANDARD, RENJU}) {
        Mix6Evaluator eval(size, rule, files.black(), files.white(), align);
        Board         board(size, Config::DefaultCandidateRange);
        for (int i = 0; i < positionsPerRule; i++) {
            playRandomPosition(board, rule, rng);
            // A copy of the position bound to the evaluator, which thus takes over a finished
            // position instead of following it move by move.
            Board bound(board, nullptr, &eval);
            evaluated.push_back(evaluate(eval, bound));
            // The stones stay and only the side to move changes, so the second evaluation covers
            // the other colour's view and weight.
            bound.flipSide();
            evaluated.push_back(evaluate(eval, bound));
        }
    }
    std::vector<std::string> texts;
    for (const Evaluated &e : evaluated)
        texts.push_back(e.text);
    stream_test::ScratchDir   dir;
    // One oracle run serves all positions: 4 per rule make 3 * 4 * 2 = 24 texts. The seeds must be
    // those of the two weight files and align the one given to the evaluators, or the sums differ.
    const auto results = runOracle(texts, std::filesystem::path(dir.file("")), BLACK_SEED,
                                   WHITE_SEED, align);
    ASSERT_EQ(results.size(), evaluated.size());
    for (size_t i = 0; i < results.size(); i++)
        expectAgrees(evaluated[i], results[i]);
}

class Mix6Oracle : public testing::Test
{
protected:
    void SetUp() override
    {
        // The mode is set before the keeper is built, since loading its weights would print a
        // line.
        savedMode          = Config::MessageMode;
        Config::MessageMode = Config::MsgMode::NONE;
        // Keeps both weights in the cache across the evaluators of one test.
        keeper = std::make_unique<Mix6Evaluator>(15, FREESTYLE, WeightFiles::get().black(),
                                                 WeightFiles::get().white(), 0);
    }
    void TearDown() override
    {
        keeper.reset();
        Config::MessageMode = savedMode;
    }

    Config::MsgMode                savedMode;
    std::unique_ptr<Mix6Evaluator> keeper;
};

// The arguments are board size, aligned size, positions per rule and seed. The larger boards get
// fewer positions.
TEST_F(Mix6Oracle, SmallBoards) { checkAgainstOracle(5, 0, 4, 1); }
TEST_F(Mix6Oracle, NineByNine) { checkAgainstOracle(9, 0, 4, 2); }
TEST_F(Mix6Oracle, FifteenByFifteen) { checkAgainstOracle(15, 0, 3, 3); }
TEST_F(Mix6Oracle, LargestBoard) { checkAgainstOracle(22, 0, 2, 4); }

// Value sums start from the aligned board's empty sums; codes, features, convolution and the
// averaging stay the real board's.
TEST_F(Mix6Oracle, AlignedBoardSize)
{
    // One position per rule, with the aligned size above the real one in both calls.
    checkAgainstOracle(9, 15, 1, 5);
    checkAgainstOracle(15, 20, 1, 6);
}

}  // namespace
