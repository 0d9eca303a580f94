/*
 * Pins down the basic value types: how a cell is encoded and printed, how two scores and a rating
 * share one entry without disturbing each other, and how outside coordinates turn into cells and
 * back. Printed forms are checked by streaming a value through str. The coordinate tests change a
 * global mode, which their fixture resets afterwards.
 */
#include "core/config.h"
#include "core/types.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

template <typename T>
std::string str(const T &v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

TEST(Pos, EncodingAndSpecialValues)
{
    // Five border cells come before the board on each axis and a coordinate takes five bits, so
    // the first cell is 5 * 32 + 5 = 165 and (14, 14) is 19 * 32 + 19 = 627.
    EXPECT_EQ(int(Pos(0, 0)), 165);
    EXPECT_EQ(int(Pos(14, 14)), ((14 + 5) << 5) | (14 + 5));
    EXPECT_EQ(Pos(7, 3).x(), 7);
    EXPECT_EQ(Pos(7, 3).y(), 3);
    EXPECT_EQ(int(Pos::NONE), 0);
    EXPECT_EQ(int(Pos::PASS), -1);
    EXPECT_TRUE(Pos(0, 0).isInBoard(15, 15));
    EXPECT_FALSE(Pos(15, 0).isInBoard(15, 15));
    EXPECT_FALSE(Pos::NONE.isInBoard(15, 15));
    EXPECT_FALSE(Pos::PASS.isInBoard(15, 15));
    // Steps 2 and 3 are the diagonals: x grows in both, while y falls in one and rises in the
    // other.
    EXPECT_EQ(Pos(3, 3) + LINE_STEPS[2], Pos(4, 2));
    EXPECT_EQ(Pos(3, 3) + LINE_STEPS[3], Pos(4, 4));
}

TEST(Printers, PosAndLists)
{
    EXPECT_EQ(str(Pos::NONE), "None");
    EXPECT_EQ(str(Pos::PASS), "Pass");
    EXPECT_EQ(str(Pos(0, 0)), "A1");
    EXPECT_EQ(str(Pos(7, 7)), "H8");
    EXPECT_EQ(str(Pos(21, 21)), "V22");
    EXPECT_EQ(str(std::vector<Pos> {}), "");
    EXPECT_EQ(str(std::vector<Pos> {Pos(0, 0), Pos::PASS, Pos(1, 2)}), "A1 Pass B3");
}

TEST(Printers, Values)
{
    // Beyond 29500 in size a value prints as its distance to 30000, so 29501 gives M499. The
    // border itself prints M*. Named values win over the formula, while -30003 has no name and
    // gives M-3.
    const std::pair<int, const char *> cases[] = {
        {-30002, "VAL_NONE"}, {30001, "VAL_INF"}, {-30001, "-VAL_INF"}, {29500, "+M*"},
        {-29500, "-M*"},      {30000, "+M0"},     {29999, "+M1"},       {29501, "+M499"},
        {29499, "29499"},     {-29999, "-M1"},    {-30003, "-M-3"},     {0, "0"},
        {-17, "-17"},
    };
    for (auto [v, text] : cases)
        EXPECT_EQ(str(Value(v)), text) << v;
}

TEST(Printers, EnumsAndPattern4)
{
    EXPECT_EQ(str(BLACK), "Black");
    EXPECT_EQ(str(EMPTY), "Empty");
    EXPECT_EQ(str(RENJU), "Renju");
    EXPECT_EQ(str(F3S), "F3S");
    EXPECT_EQ(str(DEAD), "DEAD");
    EXPECT_EQ(str(P4_NONE), ".");
    EXPECT_EQ(str(P4_FORBID), "X");
    EXPECT_EQ(str(P4_TWO), "L");
    EXPECT_EQ(str(P4_FIVE), "A");
    // Values 14 and 15 fall back to the same dot as P4_NONE.
    EXPECT_EQ(str(Pattern4(14)), ".");
    EXPECT_EQ(str(Pattern4(15)), ".");
}

TEST(Pattern4Score, FieldsAreIndependent)
{
    Pattern4Score s;
    // These are the two ends of a signed 14-bit range.
    s.setScores(-8192, 8191);
    s.setPattern4(P4_FIVE);
    EXPECT_EQ(s.scoreSelf(), -8192);
    EXPECT_EQ(s.scoreOppo(), 8191);
    EXPECT_EQ(s.pattern4(), P4_FIVE);
    // -1 sets all bits of both scores, so a write that spilled over would disturb the rating.
    s.setScores(-1, -1);
    EXPECT_EQ(s.pattern4(), P4_FIVE);
    EXPECT_EQ(s.scoreSelf(), -1);
    EXPECT_EQ(s.scoreOppo(), -1);
}

class CoordMode : public ::testing::Test
{
protected:
    // The mode is global; without the reset, tests that run later would convert with the last mode
    // used here.
    void TearDown() override { Config::IOCoordMode = CoordConversionMode::NONE; }
};

TEST_F(CoordMode, AllModesAndPass)
{
    struct Case
    {
        CoordConversionMode mode;
        int                 px, py, x, y;
    };
    // On a 15 board a flip maps y to 14 - y: (3, 4) becomes (3, 10) under X_FLIPY, while FLIPY_X
    // takes the row first and gives (4, 14 - 3 = 11). Mode 7 acts like NONE.
    const Case cases[] = {
        {CoordConversionMode::NONE, 3, 4, 3, 4},
        {CoordConversionMode::X_FLIPY, 3, 4, 3, 10},
        {CoordConversionMode::FLIPY_X, 3, 4, 4, 11},
        {CoordConversionMode(7), 3, 4, 3, 4},
    };
    for (const Case &c : cases) {
        Config::IOCoordMode = c.mode;
        Pos p               = inputCoordConvert(c.px, c.py, 15);
        EXPECT_EQ(p, Pos(c.x, c.y)) << int(c.mode);
        EXPECT_EQ(outputCoordXConvert(p, 15), c.px);
        EXPECT_EQ(outputCoordYConvert(p, 15), c.py);
        // The pair (0, -1) is a pass in each of these modes and must not be flipped or swapped on
        // the way in or out.
        EXPECT_EQ(inputCoordConvert(0, -1, 15), Pos::PASS);
        EXPECT_EQ(outputCoordXConvert(Pos::PASS, 15), 0);
        EXPECT_EQ(outputCoordYConvert(Pos::PASS, 15), -1);
    }
}

// Yixin-Board sends a cell as row, column from the top left corner and labels it with the
// column's letter and the row counted from the bottom: under flipY_X Korvi's name of every cell is
// that label, and the cell goes back out as the pair the GUI sent.
TEST_F(CoordMode, FlipYXNamesEveryCellAsYixinBoardLabelsIt)
{
    Config::IOCoordMode = CoordConversionMode::FLIPY_X;
    for (int size : {15, 20})
        for (int row = 0; row < size; row++)
            for (int column = 0; column < size; column++) {
                // x is the column and y is size - 1 - row: with size 15, row 0 and column 0 give
                // A15, and row 14 gives A1.
                const Pos          p = inputCoordConvert(row, column, size);
                std::ostringstream name;
                name << p;
                EXPECT_EQ(name.str(), std::string(1, char('A' + column)) + std::to_string(size - row))
                    << size << ": " << row << "," << column;
                EXPECT_EQ(outputCoordXConvert(p, size), row);
                EXPECT_EQ(outputCoordYConvert(p, size), column);
            }
}

}  // namespace
