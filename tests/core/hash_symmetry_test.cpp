/*
 * Pins the Zobrist keys and SplitMix64 to fixed values, and checks board symmetries by known cells
 * and round trips. The key tables are global, so the reseeding test must restore them.
 */
#include "core/hash.h"
#include "core/symmetry.h"

#include <gtest/gtest.h>

namespace {

TEST(Zobrist, SideKeysFromFixedSeed)
{
    EXPECT_EQ(ZobristSideKeys[BLACK], 0xfc7f57a38f7962cdULL);
    EXPECT_EQ(ZobristSideKeys[WHITE], 0x075c63a9cef703aaULL);
}

TEST(Zobrist, ReseedRefillsAndRestores)
{
    const uint64_t first = ZobristCellKeys[BLACK][0];
    initZobristKeys(1);
    EXPECT_NE(ZobristCellKeys[BLACK][0], first);
    // The non-fatal EXPECT_NE above lets this restore run even when that check fails; otherwise
    // later tests would see keys from seed 1.
    initZobristKeys(ZOBRIST_SEED);
    EXPECT_EQ(ZobristCellKeys[BLACK][0], first);
    EXPECT_EQ(ZobristSideKeys[BLACK], 0xfc7f57a38f7962cdULL);
}

TEST(SplitMix64, PublishedSequence)
{
    // Reference values of SplitMix64 seeded with 0.
    SplitMix64 rng(0);
    EXPECT_EQ(rng(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(rng(), 0x6e789e6aa1b965f4ULL);
}

TEST(Symmetry, SquareBoard)
{
    const int s = 15;
    // Fixes the turning direction: the opposite turn gives (14, 0), yet would still pass the round
    // trips below.
    EXPECT_EQ(transformPos(Pos(0, 0), s, s, SYM_ROT90), Pos(0, 14));
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            Pos p(x, y), q = p;
            for (int i = 0; i < 4; i++)
                q = transformPos(q, s, s, SYM_ROT90);
            EXPECT_EQ(q, p);
            EXPECT_EQ(transformPos(transformPos(p, s, s, SYM_ROT90), s, s, SYM_ROT270), p);
            for (int sym = 0; sym < SYMMETRY_NB; sym++)
                EXPECT_TRUE(transformPos(p, s, s, Symmetry(sym)).isInBoard(s, s));
        }
    for (int x = 0; x < s; x++)
        EXPECT_EQ(transformPos(Pos(x, s - 1 - x), s, s, SYM_ANTI_TRANSPOSE), Pos(x, s - 1 - x));
    EXPECT_EQ(transformPos(Pos(2, 5), s, s, SYM_TRANSPOSE), Pos(5, 2));
    // Mirroring counts from the last index, 14: x becomes 14 - 2 = 12.
    EXPECT_EQ(transformPos(Pos(2, 5), s, s, SYM_FLIP_X), Pos(12, 5));
    EXPECT_EQ(transformPos(Pos(2, 5), s, s, SYM_FLIP_Y), Pos(2, 9));
}

TEST(Symmetry, RectangularBoard)
{
    // Swapping axes could leave a 15 by 10 board, as x = 12 would become y = 12, so the position
    // stays unchanged.
    EXPECT_EQ(transformPos(Pos(3, 4), 15, 10, SYM_TRANSPOSE), Pos(3, 4));
    EXPECT_EQ(transformPos(Pos(3, 4), 15, 10, SYM_ROT90), Pos(3, 4));
    EXPECT_EQ(transformPos(Pos(0, 0), 15, 10, SYM_ROT180), Pos(14, 9));
    EXPECT_EQ(transformPos(Pos(0, 0), 15, 10, SYM_FLIP_Y), Pos(0, 9));
    EXPECT_EQ(transformPos(Pos(0, 0), 15, 10, SYM_FLIP_X), Pos(14, 0));
}

}  // namespace
