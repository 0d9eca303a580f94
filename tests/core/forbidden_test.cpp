// Renju forbidden points: hand-made positions, and random positions against a brute-force
// checker that works from the Renju rule on a plain array.

#include "core/board.h"
#include "position_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

using testing_support::findMark;
using testing_support::setUpPosition;

namespace {

// ---------------------------------------------------------------------------------------------
// Brute-force Renju checker. Black wins with exactly five; a Black move that makes no five is
// forbidden when it makes an overline, two or more fours, or two or more threes, where a three
// is a line that one further Black move, itself not forbidden, turns into a straight four.

class PlainRenjuBoard
{
public:
    static constexpr int EMPTY_CELL = 0, BLACK_STONE = 1, WHITE_STONE = 2, OUTSIDE = 3;

    explicit PlainRenjuBoard(int size) : n(size), cells(size * size, EMPTY_CELL) {}

    int  size() const { return n; }
    int  at(int x, int y) const { return inside(x, y) ? cells[y * n + x] : OUTSIDE; }
    void set(int x, int y, int v) { cells[y * n + x] = v; }

    bool isForbidden(int x, int y)
    {
        set(x, y, BLACK_STONE);
        const bool result = forbiddenWithStone(x, y);
        set(x, y, EMPTY_CELL);
        return result;
    }

    bool blackCanMakeFive()
    {
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                if (at(x, y) != EMPTY_CELL)
                    continue;
                set(x, y, BLACK_STONE);
                bool five = false;
                for (int d = 0; d < 4; d++)
                    five |= run(x, y, d) == 5;
                set(x, y, EMPTY_CELL);
                if (five)
                    return true;
            }
        return false;
    }

    std::string diagram() const
    {
        std::string s;
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++)
                s += ".XO"[at(x, y)];
            s += '\n';
        }
        return s;
    }

private:
    static constexpr int DX[4] = {1, 0, 1, 1}, DY[4] = {0, 1, -1, 1};

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < n && y < n; }

    // Length of the Black run through a Black stone at (x, y) in direction d, and its ends.
    int run(int x, int y, int d, int *lo = nullptr, int *hi = nullptr) const
    {
        int a = 0, b = 0;
        while (at(x - (a + 1) * DX[d], y - (a + 1) * DY[d]) == BLACK_STONE)
            a++;
        while (at(x + (b + 1) * DX[d], y + (b + 1) * DY[d]) == BLACK_STONE)
            b++;
        if (lo)
            *lo = -a;
        if (hi)
            *hi = b;
        return a + b + 1;
    }

    // Distinct fours through the stone at (x, y) in direction d: a four is a set of four Black
    // stones that one more Black stone makes exactly five.
    int foursInLine(int x, int y, int d)
    {
        std::set<unsigned> fours;
        for (int t = -4; t <= 4; t++) {
            const int qx = x + t * DX[d], qy = y + t * DY[d];
            if (t == 0 || at(qx, qy) != EMPTY_CELL)
                continue;
            set(qx, qy, BLACK_STONE);
            int lo, hi;
            if (run(qx, qy, d, &lo, &hi) == 5 && t + lo <= 0 && 0 <= t + hi) {
                unsigned stones = 0;
                for (int s = t + lo; s <= t + hi; s++)
                    if (s != t)
                        stones |= 1u << (s + 8);
                fours.insert(stones);
            }
            set(qx, qy, EMPTY_CELL);
        }
        return int(fours.size());
    }

    // Four Black stones in a row through (x, y) whose two open ends both give exactly five.
    bool straightFourThrough(int x, int y, int d)
    {
        for (int s = -3; s <= 0; s++) {
            bool allBlack = true;
            for (int i = s; i < s + 4; i++)
                allBlack &= at(x + i * DX[d], y + i * DY[d]) == BLACK_STONE;
            if (!allBlack)
                continue;
            const int ends[2] = {s - 1, s + 4};
            bool      straight = true;
            for (int e : ends) {
                const int ex = x + e * DX[d], ey = y + e * DY[d];
                if (at(ex, ey) != EMPTY_CELL) {
                    straight = false;
                    break;
                }
                set(ex, ey, BLACK_STONE);
                straight &= run(ex, ey, d) == 5;
                set(ex, ey, EMPTY_CELL);
            }
            if (straight)
                return true;
        }
        return false;
    }

    bool forbiddenWithStone(int x, int y)
    {
        for (int d = 0; d < 4; d++)
            if (run(x, y, d) == 5)
                return false;
        for (int d = 0; d < 4; d++)
            if (run(x, y, d) >= 6)
                return true;

        int fours = 0;
        bool isFourLine[4];
        for (int d = 0; d < 4; d++) {
            const int f   = foursInLine(x, y, d);
            isFourLine[d] = f > 0;
            fours += f;
        }
        if (fours >= 2)
            return true;

        int threes = 0;
        for (int d = 0; d < 4 && threes < 2; d++) {
            if (isFourLine[d])
                continue;
            for (int t = -4; t <= 4; t++) {
                const int qx = x + t * DX[d], qy = y + t * DY[d];
                if (t == 0 || at(qx, qy) != EMPTY_CELL)
                    continue;
                set(qx, qy, BLACK_STONE);
                const bool straight = straightFourThrough(x, y, d);
                set(qx, qy, EMPTY_CELL);
                if (straight && !isForbidden(qx, qy)) {
                    threes++;
                    break;
                }
            }
        }
        return threes >= 2;
    }

    int              n;
    std::vector<int> cells;
};

// Everything a query must leave as it found it.
struct BoardSnapshot
{
    explicit BoardSnapshot(const Board &b)
        : key(b.zobristKey())
        , ply(b.ply())
        , side(b.sideToMove())
    {
        for (int i = 0; i < GRID_CELL_COUNT; i++)
            std::memcpy(&cells[i], &b.cell(Pos(i)), sizeof(Cell));
        for (int i = 0; i < GRID_CELL_COUNT; i++)
            for (int d = 0; d < 4; d++)
                words[i][d] = b.isInBoard(Pos(i)) ? b.lineWord(Pos(i), d) : 0;
    }
    bool operator==(const BoardSnapshot &o) const
    {
        return key == o.key && ply == o.ply && side == o.side
               && std::memcmp(cells, o.cells, sizeof(cells)) == 0
               && std::memcmp(words, o.words, sizeof(words)) == 0;
    }

    uint64_t key;
    int      ply;
    Color    side;
    Cell     cells[GRID_CELL_COUNT];
    uint64_t words[GRID_CELL_COUNT][4];
};

// ---------------------------------------------------------------------------------------------

struct ForbiddenCase
{
    const char              *name;
    std::vector<std::string> rows;  // '?' marks the cell asked about
    bool                     forbidden;
    Pattern4                 pattern4;  // Black's Pattern4 at the cell
    int                      size   = 15;
    int                      offset = 3;  // board coordinates of the first row and column
};

TEST(RenjuForbidden, HandMadePositions)
{
    const ForbiddenCase cases[] = {
        {"five with an overline",
         {".........", "....X....", "....X....", "....X....", "XXXX?....", "....X....",
          "....X...."},
         false, P4_FIVE},
        {"overline", {".........", ".........", ".........", ".........", ".XXX?XX.."},
         true, P4_FORBID},
        {"two fours on one line", {".........", ".........", ".........", ".........",
                                   ".X.X?X.X."},
         true, P4_FORBID},
        {"fours in two lines",
         {"....O....", "....X....", "....X....", "....X....", ".XXX?...."}, true, P4_FORBID},
        {"real double three",
         {".........", ".........", "....X....", "....X....", "..XX?....", "........."}, true,
         P4_FORBID},
        // The row three can become a straight four only at its right end, where Black would
        // make an overline in the column; so only one three is real.
        {"false double three",
         {"...........", "...........", "......X....", "......X....", "......X....",
          ".O.XX?.....", ".....XX....", ".....XX....", "..........."},
         false, P4_FORBID},
        // The row three's open-four point (8, 7) is marked forbidden as a double three of its
        // own, but those threes cannot all become straight fours, so Black may play it and
        // this three is real.
        {"double three through an allowed marked point",
         {"..............", "..............", ".........X....", ".........O....",
          ".....O..X.....", "...XO...X.X...", "..OX.X...X....", "..OO.?XX......",
          "..X.......O...", ".....X...O....", "....X....X...."},
         true, P4_FORBID, 14, 0},
        {"four-three",
         {".........", ".........", "....X....", "....X....", "OXXX?....", ".........",
          "........."},
         false, P4_FOUR_THREE},
    };

    for (const ForbiddenCase &c : cases) {
        SCOPED_TRACE(c.name);
        Board board(c.size, CandidateRange::SQUARE3_LINE4);
        for (Color toMove : {BLACK, WHITE}) {
            setUpPosition(board, RENJU, c.rows, c.offset, c.offset, toMove);
            const Pos pos = findMark(c.rows, '?', c.offset, c.offset);
            EXPECT_EQ(board.cell(pos).pattern4[BLACK], c.pattern4);

            const BoardSnapshot before(board);
            EXPECT_EQ(board.isForbidden(pos), c.forbidden);
            EXPECT_TRUE(BoardSnapshot(board) == before);

            PlainRenjuBoard plain(c.size);
            for (int y = 0; y < int(c.rows.size()); y++)
                for (int x = 0; x < int(c.rows[y].size()); x++)
                    if (c.rows[y][x] == 'X' || c.rows[y][x] == 'O')
                        plain.set(x + c.offset, y + c.offset, c.rows[y][x] == 'X' ? 1 : 2);
            EXPECT_EQ(plain.isForbidden(pos.x(), pos.y()), c.forbidden);
        }
    }
}

// Random clustered positions; every empty cell is compared with the checker, and every query
// must leave the board untouched.
TEST(RenjuForbidden, AgreesWithBruteForceOnRandomPositions)
{
    std::mt19937 rng(20261231);
    int          forbidden = 0, fakeDoubleThrees = 0;
    for (int iter = 0; iter < 2500; iter++) {
        const int size = 7 + int(rng() % 9);
        Board     board(size, CandidateRange::SQUARE2);
        board.resetGame(RENJU);
        PlainRenjuBoard plain(size);

        const int area   = std::min(size, 9);
        const int origin = (size - area) / 2;
        const int stones = 6 + int(rng() % 26);
        for (int i = 0; i < stones; i++) {
            const int x = origin + int(rng() % area), y = origin + int(rng() % area);
            if (plain.at(x, y) != PlainRenjuBoard::EMPTY_CELL)
                continue;
            const Color c = rng() % 100 < 55 ? BLACK : WHITE;
            testing_support::placeStone(board, RENJU, Pos(x, y), c);
            plain.set(x, y, c == BLACK ? 1 : 2);
        }
        // With a five to make, Black's other points are moot, and the board judges a three
        // whose completion cell is that five point as not real; leave such positions out.
        if (plain.blackCanMakeFive())
            continue;
        if (rng() % 2)
            board.flipSide();

        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                if (plain.at(x, y) != PlainRenjuBoard::EMPTY_CELL)
                    continue;
                const Pos  pos    = Pos(x, y);
                const bool marked = board.cell(pos).pattern4[BLACK] == P4_FORBID;
                const uint64_t key = board.zobristKey();
                const Color side   = board.sideToMove();
                const bool actual  = board.isForbidden(pos);
                const bool expected = plain.isForbidden(x, y);
                ASSERT_EQ(actual, expected)
                    << "cell " << pos << " on\n" << plain.diagram();
                ASSERT_EQ(board.zobristKey(), key);
                ASSERT_EQ(board.sideToMove(), side);
                forbidden += actual;
                fakeDoubleThrees += marked && !actual;
            }
    }
    // The positions must exercise both answers of the trial path, not just the table marks.
    EXPECT_GT(forbidden, 300);
    EXPECT_GT(fakeDoubleThrees, 40);
}

}  // namespace
