// Threat-answer generators on hand-made positions.

#include "core/board.h"
#include "core/movegen.h"
#include "move_list.h"
#include "position_builder.h"

#include <gtest/gtest.h>

#include <vector>

using testing_support::placeStone;
using testing_support::positionsOf;
using testing_support::setUpPosition;

namespace {

using Gen = MoveEntry *(*)(Board &, MoveEntry *);

std::vector<Pos> generate(Board &board, Gen gen)
{
    MoveEntry buffer[MAX_MOVES];
    return positionsOf(buffer, gen(board, buffer));
}

MoveEntry *winning(Board &b, MoveEntry *l) { return genWinningMove(b, l); }
MoveEntry *blockFive(Board &b, MoveEntry *l) { return genBlockFiveMove(b, l); }

TEST(MoveGen, WinningMovePrefersFiveAndIsEmptyWithoutThreats)
{
    Board board(15, CandidateRange::SQUARE3_LINE4);
    setUpPosition(board, FREESTYLE, {"OO.......", ".XXX.....", "........."}, 3, 3, BLACK);
    EXPECT_EQ(generate(board, winning), (std::vector<Pos> {Pos(3, 4)}));  // left open-four point

    setUpPosition(board, FREESTYLE, {"OO.......", ".XXXX....", "........."}, 3, 3, BLACK);
    EXPECT_EQ(generate(board, winning), (std::vector<Pos> {Pos(3, 4)}));  // five, before (8,4)

    setUpPosition(board, FREESTYLE, {"O........", ".X.X.....", "........."}, 3, 3, BLACK);
    EXPECT_TRUE(generate(board, winning).empty());
}

// The opponent's five point remembered on the board may have been blocked since, while an
// older five point still stands; the block must go to the live one.
TEST(MoveGen, BlockFiveSkipsAStaleRememberedCell)
{
    Board board(15, CandidateRange::SQUARE3_LINE4);
    setUpPosition(board, FREESTYLE,
                  {"...........", "XOOOO......", "...........", "...........", "..........X",
                   "..........O", "..........O", "..........O"},
                  0, 0, WHITE);
    placeStone(board, FREESTYLE, Pos(10, 8), WHITE);  // second four; its five point is (10, 9)
    EXPECT_EQ(board.currentState().lastPattern4Cell[WHITE][2], Pos(10, 9));
    placeStone(board, FREESTYLE, Pos(10, 9), BLACK);
    board.makePass();
    ASSERT_EQ(board.sideToMove(), BLACK);
    ASSERT_EQ(board.currentState().lastPattern4Cell[WHITE][2], Pos(10, 9));
    EXPECT_EQ(generate(board, blockFive), (std::vector<Pos> {Pos(5, 1)}));
}

struct OpenFourCase
{
    const char              *name;
    std::vector<std::string> rows;  // 'O' White, '#' White's last stone
    int                      ox, oy;
    std::vector<Pos>         staged;  // expected lists, ascending
    std::vector<Pos>         root;
};

TEST(MoveGen, OpenFourDefencesAfterTheOpponentsThree)
{
    const std::vector<Pos> freeThree  = {Pos(4, 7), Pos(8, 7)};
    const std::vector<Pos> splitThree = {Pos(3, 7), Pos(5, 7), Pos(8, 7)};
    const OpenFourCase     cases[]    = {
        {"free three: its two open-four points", {"..OO#.."}, 3, 7, freeThree, freeThree},
        {"split three: the gap and both ends", {".O.O#.."}, 3, 7, splitThree, splitThree},
        {"threes in two lines from one stone",
         {"....", "....", "...O", "...O", ".OO#"},
         4,
         3,
         {},
         {Pos(7, 4), Pos(4, 7), Pos(8, 7), Pos(7, 8)}},
    };
    for (const OpenFourCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (Rule rule : {FREESTYLE, STANDARD, RENJU}) {
            Board board(15, CandidateRange::SQUARE3_LINE4);
            setUpPosition(board, rule, c.rows, c.ox, c.oy, WHITE);
            placeStone(board, rule, testing_support::findMark(c.rows, '#', c.ox, c.oy), WHITE);
            ASSERT_EQ(board.sideToMove(), BLACK);
            EXPECT_EQ(generate(board, genOpenFourDefences), c.staged) << rule;
            EXPECT_EQ(generate(board, genOpenFourDefencesRoot), c.root) << rule;
        }
    }
}

// White threatens a four-three at (7, 7): the four in the row completes at (8, 7), the three
// in the column breaks at (7, 6) or (7, 10).
TEST(MoveGen, FourThreeDefences)
{
    const std::vector<std::string> rows = {
        "...........", "...........", "...........", "XOOO.......",
        "....O......", "....O......", "...........",
    };
    for (Rule rule : {FREESTYLE, STANDARD, RENJU}) {
        SCOPED_TRACE(rule);
        Board board(15, CandidateRange::SQUARE3_LINE4);
        setUpPosition(board, rule, rows, 3, 4, BLACK);
        ASSERT_EQ(board.cell(Pos(7, 7)).pattern4[WHITE], P4_FOUR_THREE);
        MoveEntry buffer[MAX_MOVES];
        MoveEntry *end = rule == FREESTYLE  ? genFourThreeDefences<FREESTYLE>(board, buffer)
                         : rule == STANDARD ? genFourThreeDefences<STANDARD>(board, buffer)
                                            : genFourThreeDefences<RENJU>(board, buffer);
        EXPECT_EQ(positionsOf(buffer, end),
                  (std::vector<Pos> {Pos(7, 6), Pos(7, 7), Pos(8, 7), Pos(7, 10)}));
    }

    // Black blocking at (8, 7) would make a four of its own: no real threat, so no list.
    std::vector<std::string> counter = rows;
    counter[4][5] = 'X', counter[5][5] = 'X', counter[6][5] = 'X';
    counter.push_back(".....O.....");
    Board board(15, CandidateRange::SQUARE3_LINE4);
    setUpPosition(board, FREESTYLE, counter, 3, 4, BLACK);
    ASSERT_EQ(board.cell(Pos(7, 7)).pattern4[WHITE], P4_FOUR_THREE);
    ASSERT_GT(board.cell(Pos(8, 7)).pattern4[BLACK], P4_DOUBLE_THREE);
    ASSERT_EQ(board.p4Count(BLACK, P4_OPEN_FOUR), 0);
    MoveEntry buffer[MAX_MOVES];
    EXPECT_EQ(genFourThreeDefences<FREESTYLE>(board, buffer), buffer);
}

// Black's four-three at (7, 7): the diagonal four is closed, the row three can become an open
// four only at (10, 7), where Black would make an overline in column 10.
TEST(MoveGen, BlackFourThreeIsRealOnlyWhenItsThreeCanOpen)
{
    const std::vector<std::string> rows = {
        "O..........", ".X.....X...", "..X....X...", "...X...X...",
        "..O..XX....", ".......X...", "....O..X...",
    };
    for (bool overline : {true, false}) {
        SCOPED_TRACE(overline ? "open-four point forbidden" : "open-four point free");
        std::vector<std::string> r = rows;
        if (!overline)
            for (std::string &row : r)
                row[7] = '.';
        Board board(15, CandidateRange::SQUARE3_LINE4);
        setUpPosition(board, RENJU, r, 3, 3, BLACK);
        const Pos c(7, 7);
        ASSERT_EQ(board.cell(c).pattern4[BLACK], P4_FOUR_THREE);
        ASSERT_EQ(board.p4Count(BLACK, P4_OPEN_FOUR), 0);
        EXPECT_TRUE(isBlackFourThreeReal(board));  // Black to move just plays it
        board.flipSide();
        const uint64_t key = board.zobristKey();
        EXPECT_EQ(isBlackFourThreeReal(board), !overline);
        EXPECT_EQ(board.zobristKey(), key);
        EXPECT_EQ(board.sideToMove(), WHITE);
    }
}

}  // namespace
