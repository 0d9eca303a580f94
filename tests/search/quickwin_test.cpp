// Forced wins recognised from the threat counts, and the value of a game ended by its length.

#include "search/ab/quickwin.h"

#include "core/evaluator.h"
#include "position.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <sstream>

namespace {

using namespace Search::AB;
using testpos::makeBoard;

// Black four blocked on the left (five point k8) plus a two in column j: j8 is a four-three.
constexpr const char *BLACK_FOUR_THREE = "Of8 Xg8 Xh8 Xi8 Xj9 Xj10 Oa1 Oo1";
// White's open three in column k makes the block at k8 an open four for White.
constexpr const char *FOUR_THREE_BAD_BLOCK = "Of8 Xg8 Xh8 Xi8 Xj9 Xj10 Ok9 Ok10 Ok11 Oa1";
// The same plus a second four-three at f13, later in scan order, whose block g13 is harmless.
constexpr const char *FOUR_THREE_SECOND_GOOD =
    "Of8 Xg8 Xh8 Xi8 Xj9 Xj10 Ok9 Ok10 Ok11 Oa1 Ob13 Xc13 Xd13 Xe13 Xf11 Xf12";

struct WinCase
{
    const char *name;
    Rule        rule;
    const char *stones;
    Color       toMove;
    int         ply;
    int         beta;
    int         expected;
};

const WinCase WIN_CASES[] = {
    {"five point at ply 0", FREESTYLE, "Xh8 Xi8 Xj8 Xk8 Oa1 Oo1 Oa15", BLACK, 0, 0, 29999},
    {"five point at ply 7", FREESTYLE, "Xh8 Xi8 Xj8 Xk8 Oa1 Oo1 Oa15", BLACK, 7, 0, 29992},
    {"one opponent five", FREESTYLE, "Xh8 Xi8 Xj8 Xk8 Og8 Oa1 Oo1", WHITE, 0, 0, 0},
    {"two opponent fives", FREESTYLE, "Xh8 Xi8 Xj8 Xk8 Oa1 Oo1 Oa15", WHITE, 3, 0, -29995},
    {"open-four point", FREESTYLE, "Xh8 Xi8 Xj8 Oa1 Oo1", BLACK, 2, 0, 29995},
    {"four-three, shortcut", FREESTYLE, BLACK_FOUR_THREE, BLACK, 1, 0, 29994},
    {"four-three, standard", STANDARD, BLACK_FOUR_THREE, BLACK, 1, 0, 29994},
    {"four-three, bad block", FREESTYLE, FOUR_THREE_BAD_BLOCK, BLACK, 0, 0, 0},
    {"four-three, second good", FREESTYLE, FOUR_THREE_SECOND_GOOD, BLACK, 0, 0, 29995},
    {"double three", FREESTYLE, "Xh8 Xi8 Xj9 Xj10 Oa1 Oo1", BLACK, 4, 0, 29991},
    {"double three against open-four point", FREESTYLE,
     "Xh8 Xi8 Xj9 Xj10 Oc13 Od13 Oe13 Oa1", BLACK, 0, 0, 0},
    // Renju: Black's four-three is always tried, White's may take the shortcut; beta gates both.
    {"renju black four-three", RENJU, BLACK_FOUR_THREE, BLACK, 0, -VAL_INF, 29995},
    {"renju white four-three", RENJU, "Xf8 Og8 Oh8 Oi8 Oj9 Oj10 Xa1 Xo1", WHITE, 0, 29995, 29995},
    {"renju win in five below beta", RENJU, "Xf8 Og8 Oh8 Oi8 Oj9 Oj10 Xa1 Xo1", WHITE, 0, 29996,
     0},
    {"renju below beta, five still wins", RENJU, "Xh8 Xi8 Xj8 Xk8 Oa1 Oo1 Oa15", BLACK, 0, VAL_INF,
     29999},
    {"renju bad block", RENJU, FOUR_THREE_BAD_BLOCK, BLACK, 0, -VAL_INF, 0},
    // The only completion of Black's four makes six: a five elsewhere, forbidden under Renju.
    {"overline square, freestyle", FREESTYLE, "Ob8 Xc8 Xd8 Xe8 Xf8 Xh8 Oa1 Oo1", BLACK, 0, 0,
     29999},
    {"overline square, standard", STANDARD, "Ob8 Xc8 Xd8 Xe8 Xf8 Xh8 Oa1 Oo1", BLACK, 0, 0, 0},
    {"overline square, renju black", RENJU, "Ob8 Xc8 Xd8 Xe8 Xf8 Xh8 Oa1 Oo1", BLACK, 0, -VAL_INF,
     0},
    {"overline square, renju white", RENJU, "Xb8 Oc8 Od8 Oe8 Of8 Oh8 Xa1 Xo1", WHITE, 0, -VAL_INF,
     29999},
    // f8 makes two fours: an open-four point in general, a forbidden point for Renju Black.
    {"double-four square, freestyle", FREESTYLE, "Ob8 Xc8 Xd8 Xe8 Of12 Xf9 Xf10 Xf11 Oa1", BLACK, 0,
     0, 29997},
    {"double-four square, renju black", RENJU, "Ob8 Xc8 Xd8 Xe8 Of12 Xf9 Xf10 Xf11 Oa1", BLACK, 0,
     -VAL_INF, 0},
    {"double-four square, renju white", RENJU, "Xb8 Oc8 Od8 Oe8 Xf12 Of9 Of10 Of11 Xa1", WHITE, 0,
     -VAL_INF, 29997},
};

void PrintTo(const WinCase &c, std::ostream *os)
{
    *os << c.name;
}

class FastWinCheck : public testing::TestWithParam<WinCase>
{};

int fastWinCheckOf(Rule rule, Board &board, int ply, int beta)
{
    switch (rule) {
    case FREESTYLE: return fastWinCheck<FREESTYLE>(board, ply, beta);
    case STANDARD: return fastWinCheck<STANDARD>(board, ply, beta);
    default: return fastWinCheck<RENJU>(board, ply, beta);
    }
}

TEST_P(FastWinCheck, Value)
{
    const WinCase &c     = GetParam();
    auto           board = makeBoard(c.rule, c.stones, c.toMove);
    const uint64_t key   = board->zobristKey();

    EXPECT_EQ(fastWinCheckOf(c.rule, *board, c.ply, c.beta), c.expected) << board->traceText();
    EXPECT_EQ(board->zobristKey(), key);
    EXPECT_EQ(board->sideToMove(), c.toMove);
}

INSTANTIATE_TEST_SUITE_P(Positions, FastWinCheck, testing::ValuesIn(WIN_CASES),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Counts every hook the board calls.
class CountingEvaluator : public Evaluation::Evaluator
{
public:
    explicit CountingEvaluator(Rule rule) : Evaluator(15, rule) {}

    void onEmptyBoard(const Board &) override { calls++; }
    void onBeforeMove(const Board &, Pos) override { calls++; }
    void onAfterMove(const Board &, Pos) override { calls++; }
    void onBeforeUndo(const Board &, Pos) override { calls++; }
    void onAfterUndo(const Board &, Pos) override { calls++; }
    Evaluation::EvalValue computeValue(const Board &) override
    {
        calls++;
        return {0, 0, 1, false};
    }
    void computePolicy(const Board &, Evaluation::PolicyScores &) override { calls++; }

    int calls = 0;
};

TEST(FastWinCheck, TrialMovesCallNoEvaluatorHook)
{
    // Both positions need trial moves: Renju Black's four-three and a block that fails.
    for (const char *stones : {BLACK_FOUR_THREE, FOUR_THREE_SECOND_GOOD}) {
        auto              plain = makeBoard(RENJU, stones, BLACK);
        CountingEvaluator evaluator(RENJU);
        Board             board(*plain, nullptr, &evaluator);
        const uint64_t    key = board.zobristKey();
        evaluator.calls       = 0;

        EXPECT_EQ(fastWinCheck<RENJU>(board, 0, -VAL_INF), 29995);
        EXPECT_EQ(evaluator.calls, 0);
        EXPECT_EQ(board.zobristKey(), key);
        EXPECT_EQ(board.ply(), plain->ply());
    }
}

TEST(FinishedGameValue, DrawResults)
{
    // 90 stones (45 each), Black to move.
    std::ostringstream stones;
    for (int i = 0; i < 90; i++) {
        const int x = i % 15, y = i / 15;
        // Only the number of stones matters here.
        stones << ((x / 2 + y) % 2 ? 'X' : 'O') << char('a' + x) << y + 1 << ' ';
    }
    auto board = makeBoard(FREESTYLE, stones.str(), BLACK);
    ASSERT_EQ(board->nonPassMoveCount(), 90);

    EXPECT_EQ(finishedGameValue(*board, 100, 0, 4), 0);
    EXPECT_EQ(finishedGameValue(*board, 100, 1, 4), 29986);
    EXPECT_EQ(finishedGameValue(*board, 100, 2, 4), -29986);
    EXPECT_EQ(finishedGameValue(*board, 80, 1, 4), 29996);  // past the limit: distance 0
    board->flipSide();
    EXPECT_EQ(finishedGameValue(*board, 100, 1, 4), -29986);
    EXPECT_EQ(finishedGameValue(*board, 100, 2, 4), 29986);
    EXPECT_EQ(finishedGameValue(*board, 100, 3, 4), 0);
}

TEST(FinishedGameValue, StaysInsideTheValueRange)
{
    // The default limit lies far beyond any board: the game ends when the board is full.
    for (int size : {5, 15, 22}) {
        Board board(size, CandidateRange::SQUARE3_LINE4);
        board.resetGame(FREESTYLE);
        for (int maxMoves : {0, 1, size * size, size * size + 1, 100000, INT_MAX})
            for (int drawResult : {1, 2})
                for (Color side : {BLACK, WHITE}) {
                    if (board.sideToMove() != side)
                        board.flipSide();
                    const int v = finishedGameValue(board, maxMoves, drawResult, 0);
                    EXPECT_LT(std::abs(v), VAL_INF) << size << ' ' << maxMoves;
                    EXPECT_GE(std::abs(v), VAL_MATE - size * size) << size << ' ' << maxMoves;
                    EXPECT_EQ(v > 0, (drawResult == 1) == (side == BLACK));
                }
    }
}

}  // namespace
