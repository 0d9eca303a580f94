/*
 * Feeds position commands to the protocol code inside the test process and checks both the exact
 * text printed and the board left behind. run() returns the output of a batch of commands,
 * stones() draws the resulting board, and boardWith() draws the expected one in the same layout.
 * State carries over from one run() to the next within a test, so the order of calls matters; the
 * fixture resets it between tests. A START has to succeed before stones() or any board query,
 * since these dereference the board.
 */
#include "protocol_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace P = Command::GomocupProtocol;

using PositionCommands = ProtocolState;

struct Stone
{
    int  x, y;
    char color;  // 'X' black, 'O' white
};

// Rows are indexed by y and characters by x, as in stones(). Coordinates are not checked, so they
// must lie inside size.
std::vector<std::string> boardWith(int size, const std::vector<Stone> &list)
{
    std::vector<std::string> rows(size, std::string(size, '.'));
    for (const Stone &s : list)
        rows[s.y][s.x] = s.color;
    return rows;
}

// Both messages include their newline, so a case can join one copy per refused item and compare
// the whole output.
const std::string ColorError = "ERROR Coord is not valid or empty, or color is not valid.\n";
const std::string PassError  = "ERROR Consecutive pass is not supported. There must be one "
                               "non-pass move between two passes.\n";

// In the items, colour 1 is the engine's stone, 2 the opponent's and 3 an ignored one. The first
// item accepted with colour 1 or 2 makes its owner Black.
TEST_F(PositionCommands, PositionListsSetStonesSidesAndPasses)
{
    struct Case
    {
        const char        *name;
        std::string        items;
        std::string        errors;
        // Real colours, not own or opponent: "7,7,2 8,8,1" gives X at 7,7 and O at 8,8.
        std::vector<Stone> stones;
        // The engine's own colour, whoever moved last.
        Color              toMove;
        // ply counts stones and accepted passes but not side flips. In "two passes in a row" the
        // second pass is refused, leaving one pass and one stone, so ply is 2.
        int                ply, blackPasses, whitePasses;
    };
    const Case cases[] = {
        {"empty list: the engine is Black", "DONE", "", {}, BLACK, 0, 0, 0},
        {"opponent first: the engine is White", "7,7,2 8,8,1 done", "",
         {{7, 7, 'X'}, {8, 8, 'O'}}, WHITE, 2, 0, 0},
        {"own stones in a row need side flips", "7,7,1 8,8,1 9,9,2 DONE", "",
         {{7, 7, 'X'}, {8, 8, 'X'}, {9, 9, 'O'}}, BLACK, 3, 0, 0},
        {"ignored stones are checked but not placed", "3,3,3 7,7,2 DONE", "",
         {{7, 7, 'X'}}, WHITE, 1, 0, 0},
        {"two passes in a row", "0,-1,1 0,-1,2 7,7,1 DONE", PassError,
         {{7, 7, 'X'}}, BLACK, 2, 1, 0},
        {"an ignored stone does not separate passes", "7,7,1 0,-1,2 4,4,3 0,-1,1 8,8,1 DONE",
         PassError, {{7, 7, 'X'}, {8, 8, 'X'}}, BLACK, 3, 0, 1},
        {"pass of the engine, then its own stone", "0,-1,1 7,7,1 DONE", "",
         {{7, 7, 'X'}}, BLACK, 2, 1, 0},
        {"pairs outside the board do not wrap", "15,0,1 -1,3,1 3,15,2 14,14,1 DONE",
         ColorError + ColorError + ColorError, {{14, 14, 'X'}}, BLACK, 1, 0, 0},
        {"bad colours and short items", "7,7,0 7,7,4 7,7 7 abc 0,-1,3 2,2,1 DONE",
         ColorError + ColorError + ColorError + ColorError + ColorError + ColorError,
         {{2, 2, 'X'}}, BLACK, 1, 0, 0},
        {"a cell named twice is placed once", "7,7,1 7,7,2 8,8,2 DONE", ColorError,
         {{7, 7, 'X'}, {8, 8, 'O'}}, BLACK, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's position. Its OK is discarded here, so the next output is
        // that of YXBOARD alone.
        run("START 15\n");
        EXPECT_EQ(run("YXBOARD " + c.items + "\n"), c.errors);
        EXPECT_EQ(stones(), boardWith(15, c.stones));
        EXPECT_EQ(P::board->sideToMove(), c.toMove);
        EXPECT_EQ(P::board->ply(), c.ply);
        EXPECT_EQ(P::board->passMoveCountOf(BLACK), c.blackPasses);
        EXPECT_EQ(P::board->passMoveCountOf(WHITE), c.whitePasses);
    }
}

// On a 15-line board a flip maps v to 14 - v. X_FLIPY turns 3,4 into 3,10; FLIPY_X also swaps the
// two, giving x = 4 and y = 14 - 3 = 11. The mode is global and is restored by the fixture.
TEST_F(PositionCommands, InputCoordinatesFollowTheConversionMode)
{
    run("START 15\n");
    Config::IOCoordMode = CoordConversionMode::X_FLIPY;
    run("YXBOARD 3,4,1 DONE\n");
    EXPECT_EQ(stones(), boardWith(15, {{3, 10, 'X'}}));
    Config::IOCoordMode = CoordConversionMode::FLIPY_X;
    run("YXBOARD 3,4,1 DONE\n");
    EXPECT_EQ(stones(), boardWith(15, {{4, 11, 'X'}}));
}

TEST_F(PositionCommands, StartKeepsABoardOfTheSameSize)
{
    // Sizes 4 and 23 lie just outside the accepted range and 5 and 22 are its ends. Refused starts
    // must not create a board.
    EXPECT_EQ(run("START 4\nSTART 23\nRECTSTART 10,12\n"),
              "ERROR Unsupported board size!\nERROR Unsupported board size!\n"
              "ERROR Rectangular board is not supported.\n");
    EXPECT_EQ(P::board, nullptr);
    EXPECT_EQ(run("START 5\nSTART 22\n"), "OK\nOK\n");

    run("START 15\nYXBOARD 7,7,1 DONE\n");
    const Board *first = P::board.get();
    EXPECT_EQ(run("START 15\n"), "OK\n");
    // The same address shows that the board object was reused, and ply 0 below that it was
    // emptied.
    EXPECT_EQ(P::board.get(), first);
    EXPECT_EQ(P::board->ply(), 0);
    run("START 20\n");
    EXPECT_EQ(P::board->size(), 20);
}

TEST_F(PositionCommands, TakebackUndoesStonesAndPasses)
{
    // The opponent moves first, so this is a black stone, a white pass by the engine and a second
    // black stone. They are taken back in reverse order.
    run("START 15\nYXBOARD 7,7,2 0,-1,1 8,8,2 DONE\n");
    ASSERT_EQ(P::board->ply(), 3);
    EXPECT_EQ(run("TAKEBACK 8,8\n"), "OK\n");
    EXPECT_EQ(stones(), boardWith(15, {{7, 7, 'X'}}));
    EXPECT_EQ(run("TAKEBACK 0,-1\n"), "OK\n");
    EXPECT_EQ(P::board->passMoveCountOf(WHITE), 0);
    EXPECT_EQ(run("TAKEBACK 7,7\nTAKEBACK 7,7\n"), "OK\nERROR Board is empty now.\n");
    EXPECT_EQ(P::board->ply(), 0);
    EXPECT_EQ(P::board->sideToMove(), BLACK);
}

TEST_F(PositionCommands, RefusedTurnsChangeNothing)
{
    run("START 15\nYXBOARD 7,7,1 DONE\n");
    const auto before = stones();
    // The list below holds an occupied cell, three pairs outside the board, and 0,-2, which is not
    // the pass. An accepted turn would start a search and add a move to the output.
    const std::string error = "ERROR Coord is not valid or empty.\n";
    // 15,0 would name the first cell of the next row and -1,5 the border without the check.
    EXPECT_EQ(run("TURN 7,7\nTURN 15,0\nTURN -1,5\nTURN 3,15\nTURN 0,-2\n"),
              error + error + error + error + error);
    EXPECT_EQ(stones(), before);
    EXPECT_EQ(P::board->ply(), 1);
    EXPECT_EQ(run("BEGIN\n"), "ERROR Board is not empty.\n");
}

TEST_F(PositionCommands, BlockListsKeepOneEntryPerCell)
{
    run("START 15\n");
    const std::string error = "ERROR Block coord is a pass or invalid.\n";
    // The three errors are for the pass, 15,2 and abc. The repeated 3,4 is dropped silently, and
    // 5,6,9 counts as 5,6.
    EXPECT_EQ(run("YXBLOCK 0,-1 3,4 3,4 15,2 abc 5,6,9 DONE\n"), error + error + error);
    EXPECT_EQ(P::options.blockMoves, (std::vector<Pos> {Pos(3, 4), Pos(5, 6)}));
    // 1,1 was never blocked; undoing it is neither an error nor a change to the other entries.
    EXPECT_EQ(run("YXBLOCKUNDO 1,1 3,4 DONE\n"), "");
    EXPECT_EQ(P::options.blockMoves, (std::vector<Pos> {Pos(5, 6)}));
    EXPECT_EQ(run("YXBLOCKRESET\n"), "");
    EXPECT_TRUE(P::options.blockMoves.empty());
}

TEST_F(PositionCommands, PassesBeyondTheHistoryAreRefused)
{
    // A pass before every stone of a full 22-line board, and one more at the end: the last
    // passes do not fit into the board's history.
    std::string list = "YXBOARD";
    for (int y = 0; y < 22; y++)
        for (int x = 0; x < 22; x++)
            list += " 0,-1,1 " + std::to_string(x) + "," + std::to_string(y) + ",2";
    list += " 0,-1,1 DONE\n";
    run("START 22\n");
    // The closing pass follows a stone, so it is refused for lack of room and not as a consecutive
    // pass.
    EXPECT_EQ(run(list), ColorError);
    // 484 cells give 484 stones and 484 passes, 968 plies in all.
    EXPECT_EQ(P::board->ply(), 2 * 484);
    EXPECT_EQ(P::board->passMoveCountOf(BLACK) + P::board->passMoveCountOf(WHITE), 484);
}

}  // namespace
