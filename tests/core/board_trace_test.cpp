/*
 * Compares the whole trace text of one small position with a fixed text. The scores and evals of
 * one rule side are replaced by simple functions of the combination code, so the expected numbers
 * don't hang on the real configuration; the board, its traced copy and the text are all made
 * before the old tables return. IndexPolicyEvaluator supplies the policy part, with values that
 * depend on cell index and side to move.
 */
#include "core/combofacts.h"
#include "core/board.h"
#include "core/config.h"
#include "core/evaluator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Policy that makes the cell index and the side to move visible in the text.
class IndexPolicyEvaluator : public Evaluation::Evaluator
{
public:
    IndexPolicyEvaluator(int size, Rule rule) : Evaluator(size, rule) {}
    void                  onEmptyBoard(const Board &) override {}
    Evaluation::EvalValue computeValue(const Board &) override { return {0, 0, 1, false}; }
    void computePolicy(const Board &b, Evaluation::PolicyScores &policy) override
    {
        // The printed number is bias plus score times 32, the product cut towards zero: index 4
        // gives 0.4 x 32 = 12.8, hence 212 with Black to move and 188 with White.
        policy.bias = 200;
        for (int i = 0; i < policy.cellCount; i++)
            if (policy.computeFlag[i])
                policy.score[i] = (b.sideToMove() == BLACK ? 1.0f : -1.0f) * float(i) * 0.1f;
    }
};

TEST(BoardTrace, GoldenText)
{
    Pattern4Score saved[Config::PATTERN_COMBO_NB];
    int16_t       savedEvals[Config::PATTERN_COMBO_NB];
    std::memcpy(saved, Config::PatternComboScores[0], sizeof(saved));
    std::memcpy(savedEvals, Config::PatternComboEvals[0], sizeof(savedEvals));
    for (int code = 0; code < Config::PATTERN_COMBO_NB; code++) {
        // Own scores run from 0 to 39 and opponent parts from 0 down to -6; the unequal ranges
        // make a mix-up of the two visible in the text.
        Config::PatternComboScores[0][code].setScores(code % 40, -(code % 7));
        Config::PatternComboEvals[0][code] = int16_t(code % 10);
    }
    refreshComboFacts();

    Board b(6, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    b.makeMove(FREESTYLE, Pos(2, 2));
    b.makeMove(FREESTYLE, Pos(3, 2));
    b.makeMove(FREESTYLE, Pos(2, 3));
    // White's pass makes ply 4 with three stones and gives Black the move, as the header lines of
    // the text show.
    b.makePass();
    IndexPolicyEvaluator eval(6, FREESTYLE);
    Board                traced(b, nullptr, &eval);
    const std::string    text = traced.traceText();

    std::memcpy(Config::PatternComboScores[0], saved, sizeof(saved));
    std::memcpy(Config::PatternComboEvals[0], savedEvals, sizeof(savedEvals));
    refreshComboFacts();

    // Cells marked * are candidates. F6 is the one empty cell without the mark: it lies 3 columns
    // from both black stones and 3 rows from the white one, outside SQUARE2.
    const char *expected = R"(Hash: 335dcd3797e5d2f9
Ply: 4
NonPassCount: 3
PassCount[Black]: 0  PassCount[White]: 1
SideToMove: Black
LastPos: Pass
Eval[Black]: 9
LastP4[Black][A]: None  LastP4[White][A]: None
LastF4[Black]: None  LastF4[White]: None
----------------Board----------------
* * * * * * 1 
* * * * * * 2 
* * X O * * 3 
* * X * * * 4 
* * * * * * 5 
* * * * * . 6
A B C D E F 
----------Pattern4----Black----------
. . K . . . 1 
. L H . . . 2 
. . . . . . 3 
. L . J L . 4 
. . H . L . 5 
. . K . . . 6
A B C D E F 
----------Pattern4----White----------
. . . . . . 1 
. . . L . . 2 
. . . . . . 3 
. . . L . . 4 
. . . L . . 5 
. . . . . . 6
A B C D E F 
----------Score-------Black----------
 32  22   1  -2   9  21 1 
  9  32   0  -6  35  36 2 
  0  -3 [X] [O]  28   0 3 
 -3   3 [X]  27  -4  -3 4 
  9  35  14  -6  32  22 5 
 21  36   1  -2   9  32 6
  A   B   C   D   E   F 
----------Score-------White----------
 25   9   1  -3  22  21 1 
 22  36  -3  -4  35  36 2 
  0  -2 [X] [O]  28   0 3 
 -2  -3 [X]  25  -6  -2 4 
 22  35  24  -4  36   9 5 
 21  36   1  -3  22  25 6
  A   B   C   D   E   F 
----------Policy------Self-----------
 200  203  206  209  212  216 1 
 219  222  225  228  232  235 2 
 238  241  [X]  [O]  251  254 3 
 257  260  [X]  267  270  273 4 
 276  280  283  286  289  292 5 
 296  299  302  305  308  312 6
   A    B    C    D    E    F 
----------Policy------Oppo-----------
 200  197  194  191  188  184 1 
 181  178  175  172  168  165 2 
 162  159  [X]  [O]  149  146 3 
 143  140  [X]  133  130  127 4 
 124  120  117  114  111  108 5 
 104  101   98   95   92   88 6
   A    B    C    D    E    F 
)";
    EXPECT_EQ(text, expected);
    // Printing the policies leaves the side to move as it was.
    EXPECT_EQ(traced.sideToMove(), BLACK);
    EXPECT_EQ(traced.zobristKey(), b.zobristKey());
}

}  // namespace
