/*
 * Checks the evaluator layer in three parts: the hooks a board calls on its evaluator, the
 * arithmetic of EvalValue, and the flagging and softmax of PolicyScores. RecordingEvaluator turns
 * hook calls into text, for moves and undos with the ply, side and cell it saw, so a test compares
 * the whole order of calls at once. Building a board copy with an evaluator already triggers a
 * resync, so those events come first in the list unless a test clears them. The EvalValue tests
 * share two global settings, which their fixture sets and restores.
 */
#include "core/evaluator.h"

#include "core/board.h"
#include "core/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;

// Writes down every hook call with what the board shows at that moment.
class RecordingEvaluator : public Evaluation::Evaluator
{
public:
    RecordingEvaluator(int size, Rule rule) : Evaluator(size, rule) {}

    std::vector<std::string> events;

    void onEmptyBoard(const Board &b) override { record("empty", b, Pos::NONE); }
    void onBeforeMove(const Board &b, Pos p) override { record("beforeMove", b, p); }
    void onAfterMove(const Board &b, Pos p) override { record("afterMove", b, p); }
    void onBeforeUndo(const Board &b, Pos p) override { record("beforeUndo", b, p); }
    void onAfterUndo(const Board &b, Pos p) override { record("afterUndo", b, p); }
    void resyncWithBoard(const Board &b) override
    {
        // Noted before the base call, which then replays the history through the other hooks of
        // this object.
        events.push_back("resync");
        Evaluator::resyncWithBoard(b);
    }
    EvalValue computeValue(const Board &) override { return EvalValue(0.5f, 0.25f, 0.25f, false); }
    void      computePolicy(const Board &b, PolicyScores &policy) override
    {
        for (int i = 0; i < policy.cellCount; i++)
            if (policy.computeFlag[i])
                policy.score[i] = (b.sideToMove() == BLACK ? 1.0f : -1.0f) * float(i) / 8;
    }

private:
    void record(const char *what, const Board &b, Pos p)
    {
        std::ostringstream os;
        os << what << ' ' << p << " ply " << b.ply() << " side " << b.sideToMove();
        if (p != Pos::NONE)
            os << " cell " << b.cell(p).piece;
        events.push_back(os.str());
    }
};

TEST(EvaluatorHooks, FullMovesUndosAndNewGameOnly)
{
    Board base(15, CandidateRange::SQUARE2);
    base.resetGame(STANDARD);
    RecordingEvaluator rec(15, STANDARD);
    Board              b(base, nullptr, &rec);
    rec.events.clear();

    b.makeMove(STANDARD, Pos(7, 7));
    b.makePass();
    b.undoPass();
    b.makeMove<STANDARD, MoveKind::NO_VALUE>(Pos(8, 8));
    b.undoMove<STANDARD, MoveKind::NO_VALUE>();
    b.undoMove(STANDARD);
    b.resetGame(STANDARD);
    // Neither the pass pair nor the NO_VALUE pair shows up here. The before hooks see the board
    // still unchanged, the after hooks see it changed.
    const std::vector<std::string> expected = {
        "beforeMove H8 ply 0 side Black cell Empty",
        "afterMove H8 ply 1 side White cell Black",
        "beforeUndo H8 ply 1 side White cell Black",
        "afterUndo H8 ply 0 side Black cell Empty",
        "empty None ply 0 side Black",
    };
    EXPECT_EQ(rec.events, expected);
}

TEST(EvaluatorHooks, ThreadCopyResyncsOnceReplayingPassesAndSameColourStones)
{
    Board b(15, CandidateRange::SQUARE3_LINE4);
    b.resetGame(FREESTYLE);
    b.makeMove(FREESTYLE, Pos(7, 7));  // Black
    b.makePass();                      // White
    b.makeMove(FREESTYLE, Pos(8, 8));  // Black
    // After three plies White would be next; the flip gives Black a second stone in a row, so a
    // replay can't derive colours from the ply number.
    b.flipSide();
    b.makeMove(FREESTYLE, Pos(9, 9));  // Black again

    RecordingEvaluator rec(15, FREESTYLE);
    Board              copy(b, nullptr, &rec);
    EXPECT_EQ(copy.evaluator(), &rec);
    // The empty hook comes while the board still shows its final state, ply 4 and White to move.
    // In the replay the pass has no event but still takes the ply from 1 to 2, and J10 finds Black
    // to move at ply 3 where the event before it saw White.
    const std::vector<std::string> expected = {
        "resync",
        "empty None ply 4 side White",
        "beforeMove H8 ply 0 side Black cell Empty",
        "afterMove H8 ply 1 side White cell Black",
        "beforeMove I9 ply 2 side Black cell Empty",
        "afterMove I9 ply 3 side White cell Black",
        "beforeMove J10 ply 3 side Black cell Empty",
        "afterMove J10 ply 4 side White cell Black",
    };
    EXPECT_EQ(rec.events, expected);
}

TEST(EvaluatorHooks, ResyncOfEmptyBoardOnlyClears)
{
    Board b(9, CandidateRange::SQUARE2);
    b.resetGame(RENJU);
    RecordingEvaluator rec(9, RENJU);
    Board              copy(b, nullptr, &rec);
    const std::vector<std::string> expected = {"resync", "empty None ply 0 side Black"};
    EXPECT_EQ(rec.events, expected);
}

class EvalValueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = {Config::ScalingFactor, Config::EvaluatorWlrMateValue};
        Config::setScalingFactor(200);
        Config::EvaluatorWlrMateValue = 0.995;
    }
    void TearDown() override
    {
        Config::setScalingFactor(saved.first);
        Config::EvaluatorWlrMateValue = saved.second;
    }
    std::pair<double, double> saved;
};

TEST_F(EvalValueTest, ValueFromProbabilities)
{
    struct Case
    {
        float win, loss;
        int   value;
    };
    // The value is the scaling factor times ln((1 + d) / (1 - d)) with d = win - loss, cut towards
    // zero: d = 0.5 gives 200 x ln 3 = 219.7, hence 219. Above the threshold of 0.995 a fixed
    // 20000 takes its place.
    const Case cases[] = {
        {0.75f, 0.25f, 219}, {0.95f, 0.05f, 588}, {0.5f, 0.5f, 0},
        {0.25f, 0.75f, -219}, {0.999f, 0.0f, 20000}, {0.0f, 0.999f, -20000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EvalValue(c.win, c.loss, 1 - c.win - c.loss, false).value, c.value)
            << c.win << ' ' << c.loss;
}

TEST_F(EvalValueTest, ThresholdAndNonFiniteInputs)
{
    // Exactly at the threshold the logarithm decides; just above it the bound.
    Config::EvaluatorWlrMateValue = 0.5;
    EXPECT_EQ(EvalValue(0.75f, 0.25f, 0, false).value, 219);
    EXPECT_EQ(EvalValue(0.7501f, 0.25f, 0, false).value, 20000);

    // With a threshold of 1 or more a certain result has an infinite logarithm.
    Config::EvaluatorWlrMateValue = 1.0;
    EXPECT_EQ(EvalValue(1, 0, 0, false).value, 20000);
    EXPECT_EQ(EvalValue(0, 1, 0, false).value, -20000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(EvalValue(nan, 0, 0, false).value, 0);
    // So high a threshold is out of reach for finite inputs, yet the result must stay within 20000
    // and a NaN must give 0.
    Config::EvaluatorWlrMateValue = 1e30;
    EXPECT_EQ(EvalValue(inf, 0, 0, false).value, 20000);
    EXPECT_EQ(EvalValue(0, inf, 0, false).value, -20000);
    EXPECT_EQ(EvalValue(1.5f, 0, 0, false).value, 20000);
    EXPECT_EQ(EvalValue(nan, nan, nan, true).value, 0);
}

TEST_F(EvalValueTest, SoftmaxOfLogits)
{
    // The win is e / (e + 2) = 0.576 and the other two 1 / (e + 2) = 0.212. Their difference of
    // 0.364 gives 200 x ln(1.364 / 0.636), about 152.7, cut to 152.
    const EvalValue v(1, 0, 0, true);
    EXPECT_NEAR(v.win, 0.576117f, 1e-6);
    EXPECT_NEAR(v.loss, 0.211942f, 1e-6);
    EXPECT_NEAR(v.draw, 0.211942f, 1e-6);
    EXPECT_EQ(v.value, 152);
    // Shifting all logits changes nothing.
    const EvalValue w(11, 10, 10, true);
    EXPECT_FLOAT_EQ(w.win, v.win);
    EXPECT_EQ(w.value, 152);
}

TEST_F(EvalValueTest, WithDrawRate)
{
    const EvalValue v(0.2f, 0.2f, 0.6f, false);
    // The second argument is the new draw rate; equal to the old one, it leaves nothing to share
    // out, so the first has no effect.
    const EvalValue same = v.withDrawRate(0.3f, v.draw);
    EXPECT_EQ(same.win, v.win);
    EXPECT_EQ(same.loss, v.loss);
    EXPECT_EQ(same.value, v.value);

    // The draw rate drops from 0.6 to 0; three quarters of that go to the win, 0.2 + 0.45 = 0.65,
    // and the rest to the loss, 0.2 + 0.15 = 0.35.
    const EvalValue moved = v.withDrawRate(0.75f, 0.0f);
    EXPECT_FLOAT_EQ(moved.win, 0.65f);
    EXPECT_FLOAT_EQ(moved.loss, 0.35f);
    EXPECT_EQ(moved.draw, 0.0f);
    EXPECT_EQ(moved.value, int(200 * std::log(1.3 / 0.7)));
}

TEST(PolicyScores, ConstructionAndMarking)
{
    PolicyScores p(15, 15);
    EXPECT_EQ(p.cellCount, 225);
    EXPECT_EQ(p.bias, 300.0f);
    for (int i = 0; i < p.cellCount; i++)
        EXPECT_FALSE(p.computeFlag[i]);

    // A policy request with nothing flagged writes nothing.
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    RecordingEvaluator rec(15, FREESTYLE);
    // A marker value: without a flag on its cell, computePolicy must leave it alone.
    p.score[3] = 42;
    rec.computePolicy(b, p);
    EXPECT_EQ(p.score[3], 42);

    b.makeMove(FREESTYLE, Pos(0, 0));
    p.markCandidateCells(b, true);
    int flagged = 0;
    for (int i = 0; i < p.cellCount; i++)
        flagged += p.computeFlag[i];
    EXPECT_EQ(flagged, 8);
    EXPECT_TRUE(p.computeFlag[p.indexOf(Pos(2, 2))]);
    EXPECT_FALSE(p.computeFlag[p.indexOf(Pos(0, 0))]);

    PolicyScores all(15, 15);
    all.markEmptyCells(b, true);
    flagged = 0;
    for (int i = 0; i < all.cellCount; i++)
        flagged += all.computeFlag[i];
    EXPECT_EQ(flagged, 224);
}

TEST(PolicyScores, SoftmaxMarked)
{
    PolicyScores p(3, 3);
    p.computeFlag[0] = p.computeFlag[4] = p.computeFlag[8] = true;
    p.score[0]                                             = 1;
    p.score[4]                                             = 1;
    // Adding ln 2 doubles the weight, so the three flagged cells share 1 : 1 : 2, which is 0.25,
    // 0.25 and 0.5.
    p.score[8]                                             = 1 + std::log(2.0f);
    p.softmaxMarked();
    EXPECT_NEAR(p.score[0], 0.25f, 1e-6);
    EXPECT_NEAR(p.score[4], 0.25f, 1e-6);
    EXPECT_NEAR(p.score[8], 0.5f, 1e-6);

    // Nothing flagged: the scores stay as they are instead of becoming NaN.
    PolicyScores none(3, 3);
    none.score[2] = 7;
    none.softmaxMarked();
    EXPECT_EQ(none.score[2], 7);

    // With no cells at all there is nothing to normalise; the call just has to return.
    PolicyScores empty(0, 0);
    empty.softmaxMarked();
}

}  // namespace
