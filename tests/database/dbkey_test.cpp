/*
 * Checks how position keys are built, printed, ordered and reduced to one form under the board
 * symmetries. The tests build keys through key15 or the DBKey constructor and judge them mostly
 * with compareDBKey, so the normalisation test leans on the order that the Order test fixes. Its
 * symmetric images are made from plain stone lists before a key exists, which checks the key's own
 * transform code against transformPos. The tests share no state.
 */
#include "core/symmetry.h"
#include "database/dbkey.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Database;

namespace {

std::string text(const DBKey &key)
{
    std::ostringstream os;
    os << key;
    return os.str();
}

// The board is a square freestyle one, 15 wide unless size says otherwise. Callers may list stones
// in any order because the constructor sorts them.
DBKey key15(Color side, std::vector<Pos> black, std::vector<Pos> white, int size = 15)
{
    return DBKey(FREESTYLE, size, size, side, black, white);
}

std::vector<Pos> mapped(const std::vector<Pos> &list, int size, int sym)
{
    std::vector<Pos> out;
    for (Pos p : list)
        out.push_back(transformPos(p, size, size, Symmetry(sym)));
    return out;
}

TEST(DBKey, ConstructorSortsEachRunByRowThenColumn)
{
    // Pos(9, 1) comes first for its lower row despite its high column; Pos(0, 2) and Pos(3, 2)
    // share row 2, so the column decides. White is sorted on its own and starts at index 3, right
    // after the black run.
    const DBKey key = key15(BLACK, {Pos(3, 2), Pos(9, 1), Pos(0, 2)}, {Pos(5, 5), Pos(1, 4)});
    EXPECT_EQ(key.numBlackStones, 3);
    EXPECT_EQ(key.numWhiteStones, 2);
    EXPECT_EQ(key.stones[0], packStone(9, 1));
    EXPECT_EQ(key.stones[1], packStone(0, 2));
    EXPECT_EQ(key.stones[2], packStone(3, 2));
    EXPECT_EQ(key.stones[3], packStone(1, 4));
    EXPECT_EQ(key.stones[4], packStone(5, 5));
}

TEST(DBKey, TextForm)
{
    // Column 7 prints as the letter h and row 7 as 8, counted from one. A colour without stones
    // still keeps its dash, hence the double dash before w.
    EXPECT_EQ(text(key15(WHITE, {Pos(7, 7)}, {})), "f-15-15-h8--w");
    EXPECT_EQ(text(key15(BLACK, {}, {})), "f-15-15---b");
    EXPECT_EQ(text(DBKey(RENJU, 20, 20, BLACK, {Pos(0, 0), Pos(19, 19)}, {Pos(2, 9)})),
              "r-20-20-a1t20-c10-b");
    DBKey bad    = key15(BLACK, {}, {});
    bad.rule     = 7;
    EXPECT_EQ(text(bad), "?-15-15---b");
}

TEST(DBKey, Order)
{
    struct Case
    {
        const char *what;
        DBKey       a, b;
        int         expected;
    };
    // In the first three cases the later fields point the other way, so a wrong field priority
    // flips the sign. The column case differs from the constructor's sorting, which looks at the
    // row first.
    const Case cases[] = {
        {"rule first", DBKey(FREESTYLE, 15, 15, WHITE, {Pos(9, 9)}, {}),
         DBKey(STANDARD, 15, 15, BLACK, {}, {}), -1},
        {"width before stones", key15(BLACK, {Pos(0, 0)}, {}, 15), key15(BLACK, {}, {}, 16), -1},
        {"fewer stones first", key15(WHITE, {Pos(14, 14)}, {}),
         key15(BLACK, {Pos(0, 0)}, {Pos(0, 1)}), -1},
        // Within a stone the column byte decides before the row byte.
        {"column byte before row byte", key15(WHITE, {Pos(1, 0)}, {}),
         key15(WHITE, {Pos(0, 5)}, {}), 1},
        {"side to move last", key15(BLACK, {Pos(3, 3)}, {}), key15(WHITE, {Pos(3, 3)}, {}), -1},
        {"equal", key15(WHITE, {Pos(3, 3)}, {}), key15(WHITE, {Pos(3, 3)}, {}), 0},
        // Same stone bytes and side, split differently between the colours.
        {"colour split", key15(BLACK, {Pos(1, 1)}, {Pos(2, 2)}),
         key15(BLACK, {Pos(1, 1), Pos(2, 2)}, {}), -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareDBKey(c.a, c.b), c.expected) << c.what;
        EXPECT_EQ(compareDBKey(c.b, c.a), -c.expected) << c.what;
    }
}

TEST(DBKey, AllImagesNormaliseToOneKeyAndReportTheirTransform)
{
    const std::vector<Pos> black = {Pos(7, 7), Pos(8, 6), Pos(3, 11)};
    const std::vector<Pos> white = {Pos(6, 8), Pos(10, 2)};
    DBKey                  canonical;
    for (int t = 0; t < SYMMETRY_NB; t++) {
        const DBKey original = key15(BLACK, mapped(black, 15, t), mapped(white, 15, t));
        DBKey       key      = original;
        int         sym      = -1;
        normalizeDBKey(key, &sym);
        // Image 0 must run first, since its normal form is what the other images are compared
        // with.
        if (t == 0)
            canonical = key;
        EXPECT_EQ(compareDBKey(key, canonical), 0) << "image " << t;
        DBKey check;
        // The reported number must lead from the original key to the normalised one, not back; for
        // a quarter turn the two directions differ.
        transformDBKey(check, original, sym);
        EXPECT_EQ(compareDBKey(check, key), 0) << "image " << t << " reports " << sym;
        // No other transform reaches a smaller key.
        for (int s = 0; s < SYMMETRY_NB; s++) {
            transformDBKey(check, original, s);
            EXPECT_GE(compareDBKey(check, key), 0);
        }
    }
}

TEST(DBKey, FullySymmetricPositionReportsIdentity)
{
    // The centre stone of a 15 board maps onto itself, so all transforms give equal keys and the
    // tie must go to transform 0.
    DBKey key = key15(WHITE, {Pos(7, 7)}, {});
    int   sym = -1;
    normalizeDBKey(key, &sym);
    EXPECT_EQ(sym, 0);
    for (int t = 0; t < SYMMETRY_NB; t++)
        EXPECT_TRUE(key.isSymmetric(t)) << t;
}

TEST(DBKey, SymmetryTest)
{
    // Diagonal pair of one colour: fixed by the transpose, the anti-transpose and the half turn.
    const DBKey diag = key15(WHITE, {Pos(2, 2), Pos(12, 12)}, {});
    const bool  expectedDiag[SYMMETRY_NB] = {true, false, true, false, false, false, true, true};
    for (int t = 0; t < SYMMETRY_NB; t++)
        EXPECT_EQ(diag.isSymmetric(t), expectedDiag[t]) << t;

    // The anti-transpose maps the black stone onto the white one: not a symmetry.
    const DBKey mixed = key15(BLACK, {Pos(2, 3)}, {Pos(11, 12)});
    for (int t = 1; t < SYMMETRY_NB; t++)
        EXPECT_FALSE(mixed.isSymmetric(t)) << t;

    // A rectangle has no square-only symmetry, even without stones.
    const DBKey rect = DBKey(FREESTYLE, 15, 10, BLACK, {}, {});
    // Quarter turns and diagonal mirrors would swap the sides 15 and 10, which leaves the
    // identity, the half turn and the two axis mirrors.
    const bool  expectedRect[SYMMETRY_NB] = {true, false, true, false, true, true, false, false};
    for (int t = 0; t < SYMMETRY_NB; t++)
        EXPECT_EQ(rect.isSymmetric(t), expectedRect[t]) << t;
}

TEST(DBKey, SymmetricMoveRepresentativeIsTheSameForTheWholeOrbit)
{
    const DBKey keys[] = {
        key15(BLACK, {}, {}),
        key15(WHITE, {Pos(7, 7)}, {}),
        key15(WHITE, {Pos(2, 2), Pos(12, 12)}, {}),
        key15(BLACK, {Pos(7, 7), Pos(7, 3)}, {Pos(7, 11)}),
        key15(WHITE, {Pos(8, 5), Pos(5, 6), Pos(6, 9), Pos(9, 8)}, {Pos(7, 7)}),  // quarter turns
        DBKey(FREESTYLE, 16, 16, BLACK, {}, {}),
    };
    for (const DBKey &key : keys) {
        const int size = key.boardWidth;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const Pos move = Pos(x, y);
                const Pos rep  = minimalSymmetricMove(key, move);
                EXPECT_LE(int(rep), int(move));
                for (int t = 1; t < SYMMETRY_NB; t++) {
                    // Only transforms that leave the stones unchanged make two moves equivalent;
                    // under the others the image belongs to a different position.
                    if (!key.isSymmetric(t))
                        continue;
                    const Pos image = transformPos(move, size, size, Symmetry(t));
                    ASSERT_EQ(minimalSymmetricMove(key, image), rep)
                        << text(key) << " move " << move << " image " << t;
                }
            }
    }
}

}  // namespace
