// Classic static evaluation, its blending with a network, and the tuner's feature record.

#include "core/combofacts.h"
#include "core/board.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "eval/staticeval.h"
#include "../core/position_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

using namespace Evaluation;

namespace {

// A network stand-in with a fixed answer that counts its calls and the stones it follows.
class FixedEvaluator : public Evaluator
{
public:
    FixedEvaluator(int size, Rule rule, EvalValue answer) : Evaluator(size, rule), answer(answer)
    {}
    void      onEmptyBoard(const Board &) override { stones = 0; }
    void      onAfterMove(const Board &, Pos) override { stones++; }
    void      onAfterUndo(const Board &, Pos) override { stones--; }
    EvalValue computeValue(const Board &) override
    {
        calls++;
        return answer;
    }
    void computePolicy(const Board &, PolicyScores &) override {}

    EvalValue answer;
    int       calls  = 0;
    int       stones = 0;
};

// Zeroes the classic tables, sets the evaluator settings to the values a configuration without
// those keys gives, and puts everything back afterwards.
class StaticEval : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::memcpy(savedEvals, Config::PatternComboEvals, sizeof(savedEvals));
        std::memcpy(savedThreats, Config::ThreatEvals, sizeof(savedThreats));
        for (size_t i = 0; i < settings.size(); i++)
            saved[i] = *settings[i];
        std::memset(Config::PatternComboEvals, 0, sizeof(savedEvals));
        std::memset(Config::ThreatEvals, 0, sizeof(savedThreats));
        refreshComboFacts();
        setDefaultSettings();
    }
    void setDefaultSettings()
    {
        const double defaults[] = {0.995, 1.0, 3.0, 360.0, 0.5, 1.0};
        for (size_t i = 0; i < settings.size(); i++)
            *settings[i] = defaults[i];
        Config::setScalingFactor(200.0);
    }
    void TearDown() override
    {
        std::memcpy(Config::PatternComboEvals, savedEvals, sizeof(savedEvals));
        std::memcpy(Config::ThreatEvals, savedThreats, sizeof(savedThreats));
        refreshComboFacts();
        for (size_t i = 0; i < settings.size(); i++)
            *settings[i] = saved[i];
        Config::setScalingFactor(savedScaling);
    }

    // A freestyle game of two stones, the second at a diagonal of the first.
    static void placeTwoStones(Board &board)
    {
        board.resetGame(FREESTYLE);
        board.makeMove(FREESTYLE, Pos(7, 7));
        board.makeMove(FREESTYLE, Pos(8, 8));
    }

    static void setThreatEvals(int ruleSide, int value)
    {
        std::fill_n(Config::ThreatEvals[ruleSide], Config::THREAT_NB, int16_t(value));
    }

    const std::array<double *, 6> settings = {
        &Config::EvaluatorWlrMateValue, &Config::EvaluatorMarginWinLossScale,
        &Config::EvaluatorMarginWinLossExp, &Config::EvaluatorMarginScale,
        &Config::EvaluatorDrawBlackWinRate, &Config::EvaluatorDrawRatio};
    std::array<double, 6> saved;
    double                savedScaling = Config::ScalingFactor;
    int16_t               savedEvals[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    int16_t               savedThreats[RULE_SIDE_NB][Config::THREAT_NB];
};

TEST_F(StaticEval, MarginFollowsTheWinRateOfTheClassicValue)
{
    const std::pair<int, int> margins[] = {{0, 360},    {200, 356},   {-200, 356}, {400, 296},
                                           {-400, 296}, {600, 207},   {-600, 207}, {1000, 143},
                                           {-1000, 143}, {20000, 132}, {-20000, 132}};
    for (auto [v, m] : margins)
        EXPECT_EQ(evaluatorMargin(v), m) << v;
}

// The classic value here is the threat entry alone (400, margin 296); the network is asked
// from alpha - 296 to beta + 296 inclusive.
TEST_F(StaticEval, NetworkIsAskedOnlyWithinTheWidenedWindow)
{
    setThreatEvals(0, 400);
    Board base(15, CandidateRange::SQUARE3_LINE4);
    placeTwoStones(base);
    FixedEvaluator net(15, FREESTYLE, EvalValue(0.6f, 0.2f, 0.2f, false));
    Board          board(base, nullptr, &net);

    struct Window
    {
        int alpha, beta;
        bool asked;
    };
    const Window windows[] = {
        {696, 30001, true},     {697, 30001, false},  {-30001, 104, true},
        {-30001, 103, false},   {-30001, 30001, true}, {0, 500, true},
        {1200, 30001, false},   {-30001, -400, false},
    };
    auto check = [&](const Window &w) {
        const int calls = net.calls;
        const int value = staticEvaluate<FREESTYLE>(board, w.alpha, w.beta);
        EXPECT_EQ(net.calls - calls, w.asked ? 1 : 0) << w.alpha << " " << w.beta;
        EXPECT_EQ(value, w.asked ? net.answer.value : 400) << w.alpha << " " << w.beta;
    };
    for (const Window &w : windows)
        check(w);

    // A negative scale gives a negative margin, which narrows the window: a value inside it
    // can still stand on its own (the margin at 400 is then -82).
    const double savedScale      = Config::EvaluatorMarginScale;
    Config::EvaluatorMarginScale = -100;
    check({350, 450, false});
    check({300, 500, true});
    Config::EvaluatorMarginScale = savedScale;

    // Without a network the classic value stands, clamped, for any window.
    setThreatEvals(0, 30000);
    EXPECT_EQ(staticEvaluate<FREESTYLE>(base, -30001, 30001), 20000);
    setThreatEvals(0, -30000);
    EXPECT_EQ(staticEvaluate<FREESTYLE>(base, 0, 0), -20000);
}

// Each setting the margin reads takes effect on the next evaluation, also after margins were
// worked out with the earlier value: the window is set at the larger of the two margins, so
// the network is asked only if the margin grew.
TEST_F(StaticEval, MarginFollowsEverySettingItReads)
{
    Board base(15, CandidateRange::SQUARE3_LINE4);
    placeTwoStones(base);
    FixedEvaluator net(15, FREESTYLE, EvalValue(0.6f, 0.2f, 0.2f, false));
    Board          board(base, nullptr, &net);
    setThreatEvals(0, 400);

    const std::pair<const char *, std::function<void()>> changes[] = {
        {"scaling factor", [] { Config::setScalingFactor(400.0); }},
        {"win-loss scale", [] { Config::EvaluatorMarginWinLossScale = 0.5; }},
        {"win-loss exponent", [] { Config::EvaluatorMarginWinLossExp = 1.5; }},
    };
    for (const auto &[name, change] : changes) {
        setDefaultSettings();
        const int before = evaluatorMargin(400);
        staticEvaluate<FREESTYLE>(board, 400 + before, 30001);
        change();
        const int after = evaluatorMargin(400);
        ASSERT_NE(after, before) << name;

        const int calls = net.calls;
        staticEvaluate<FREESTYLE>(board, 400 + std::max(before, after), 30001);
        EXPECT_EQ(net.calls - calls, after > before ? 1 : 0) << name;
    }
}

TEST_F(StaticEval, DrawRatioMovesDrawProbabilityByTheBlackWinRate)
{
    FixedEvaluator net(15, FREESTYLE, EvalValue(0.2f, 0.3f, 0.5f, false));
    Board          base(15, CandidateRange::SQUARE3_LINE4);
    base.resetGame(FREESTYLE);
    base.makeMove(FREESTYLE, Pos(7, 7));
    Board board(base, nullptr, &net);

    struct Case
    {
        double ratio, blackWinRate;
        Color  toMove;
        int    value;
    };
    // 200 ln((1 + x) / (1 - x)) of the moved win - loss difference x, truncated.
    const Case cases[] = {
        {1.0, 0.7, BLACK, net.answer.value},  // unchanged
        {0.0, 0.7, BLACK, 40},                // win 0.55, loss 0.45
        {0.0, 0.7, WHITE, -123},              // win 0.35, loss 0.65
        {0.5, 0.7, BLACK, 0},                 // win 0.375, loss 0.375
        {0.0, 0.5, WHITE, -40},               // win 0.45, loss 0.55
    };
    for (const Case &c : cases) {
        Config::EvaluatorDrawRatio        = c.ratio;
        Config::EvaluatorDrawBlackWinRate = c.blackWinRate;
        if (board.sideToMove() != c.toMove)
            board.flipSide();
        EXPECT_EQ(staticEvaluate<FREESTYLE>(board, -30001, 30001), c.value)
            << c.ratio << " " << c.blackWinRate << " " << c.toMove;
    }
}

TEST_F(StaticEval, ThreatTableRowFollowsRuleAndSide)
{
    for (int side = 0; side < RULE_SIDE_NB; side++)
        setThreatEvals(side, 100 + side);
    struct Case
    {
        Rule  rule;
        int   plies;
        int   expected;
    };
    const Case cases[] = {{FREESTYLE, 1, 100}, {STANDARD, 2, 101}, {RENJU, 2, 102},
                          {RENJU, 1, 103}};
    for (const Case &c : cases) {
        Board board(15, CandidateRange::SQUARE3_LINE4);
        board.resetGame(c.rule);
        const Pos moves[] = {Pos(7, 7), Pos(8, 8)};
        for (int i = 0; i < c.plies; i++)
            board.makeMove(c.rule, moves[i]);
        EXPECT_EQ(staticEvaluate(board, c.rule), c.expected) << c.rule << " " << c.plies;
    }
}

// Renju tables with a White term of 1 make every empty cell worth -1 from Black's view, so the
// ply values are minus the number of empty cells.
TEST_F(StaticEval, MeanOfTwoPliesTruncatesTowardZero)
{
    std::fill_n(Config::PatternComboEvals[3], Config::PATTERN_COMBO_NB, int16_t(1));
    refreshComboFacts();
    Board board(5, CandidateRange::SQUARE2);
    board.resetGame(RENJU);
    board.makeMove(RENJU, Pos(2, 2));
    board.makeMove(RENJU, Pos(1, 1));
    ASSERT_EQ(board.currentState().value, -23);
    ASSERT_EQ(board.stateAt(1).value, -24);
    EXPECT_EQ(staticEvaluate(board, RENJU), -23);  // (-23 + -24) / 2
}

// At ply 0 there is no position before; both forms use the current one, and the run-time form
// never asks the network.
TEST_F(StaticEval, EmptyBoardUsesTheCurrentPositionAndMaskZero)
{
    Config::ThreatEvals[0][0] = 77;
    Board base(15, CandidateRange::SQUARE3_LINE4);
    base.resetGame(FREESTYLE);
    EXPECT_EQ(threatMask(base), 0);
    EXPECT_EQ(staticEvaluate<FREESTYLE>(base, -30001, 30001), 77);

    FixedEvaluator net(15, FREESTYLE, EvalValue(0.6f, 0.2f, 0.2f, false));
    Board          board(base, nullptr, &net);
    EXPECT_EQ(staticEvaluate(board, FREESTYLE), 77);
    EXPECT_EQ(net.calls, 0);
}

TEST_F(StaticEval, ThreatMaskSeparatesOwnFromOther)
{
    Board board(15, CandidateRange::SQUARE3_LINE4);
    testing_support::setUpPosition(board, FREESTYLE, {"O.....O", ".XXX..."}, 3, 3, BLACK);
    ASSERT_GT(board.p4Count(BLACK, P4_OPEN_FOUR), 0);
    ASSERT_EQ(board.p4Count(WHITE, P4_OPEN_FOUR), 0);
    EXPECT_EQ(threatMask(board) & 0b110, 0b010);  // own open four
    board.flipSide();
    EXPECT_EQ(threatMask(board) & 0b110, 0b100);  // the opponent's
}

TEST_F(StaticEval, FeaturesCountBothPositionsAndRestoreTheBoard)
{
    auto features = std::make_unique<EvalFeatures>();
    auto previous = std::make_unique<EvalFeatures>();
    FixedEvaluator net(11, STANDARD, EvalValue(0.6f, 0.2f, 0.2f, false));
    Board          base(11, CandidateRange::SQUARE3_LINE4);
    base.resetGame(STANDARD);
    Board board(base, nullptr, &net);

    auto total = [](const int16_t *counts) {
        return std::accumulate(counts, counts + Config::PATTERN_COMBO_NB, 0);
    };
    auto same = [](const int16_t *a, const int16_t *b) {
        return std::memcmp(a, b, sizeof(int16_t) * Config::PATTERN_COMBO_NB) == 0;
    };

    // Ply 0: the current position counts for both.
    collectEvalFeatures(*features, board, STANDARD);
    EXPECT_EQ(total(features->comboCount[0]), 121);
    EXPECT_TRUE(same(features->comboCount[0], features->comboCount[2]));
    EXPECT_TRUE(same(features->comboCount[1], features->comboCount[3]));

    const Pos moves[] = {Pos(5, 5), Pos(6, 5), Pos(5, 6), Pos(4, 4), Pos(6, 6)};
    for (Pos m : moves) {
        collectEvalFeatures(*previous, board, STANDARD);
        board.makeMove(STANDARD, m);
        const uint64_t key = board.zobristKey();
        const int      ply = board.ply(), stones = net.stones;
        const int      value = board.currentState().value;

        collectEvalFeatures(*features, board, STANDARD);
        EXPECT_EQ(board.zobristKey(), key);
        EXPECT_EQ(board.ply(), ply);
        EXPECT_EQ(board.lastMove(), m);
        EXPECT_EQ(board.currentState().value, value);
        EXPECT_EQ(net.stones, stones);
        EXPECT_EQ(features->sideToMove, board.sideToMove());
        EXPECT_EQ(features->threatMask, threatMask(board));
        EXPECT_EQ(total(features->comboCount[1]), 121 - board.nonPassMoveCount());
        EXPECT_TRUE(same(features->comboCount[2], previous->comboCount[0]));
        EXPECT_TRUE(same(features->comboCount[3], previous->comboCount[1]));
    }

    // Right after a pass the stones before it are the stones now.
    board.makePass();
    collectEvalFeatures(*features, board, STANDARD);
    EXPECT_EQ(board.lastMove(), Pos::PASS);
    EXPECT_TRUE(same(features->comboCount[0], features->comboCount[2]));
    EXPECT_TRUE(same(features->comboCount[1], features->comboCount[3]));
    EXPECT_EQ(total(features->comboCount[2]), 121 - 5);
}

}  // namespace
