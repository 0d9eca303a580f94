/*
 * Checks how DataWriter turns one finished game into training entries, using writers that keep the
 * entries in memory. A ten-move game goes in through writeGame or writeGameFiltered, which call
 * writeEntry for each position that is written. Each entry must hold the moves before its ply, the
 * move played there as the best move, and the result seen from the side to move.
 */
#include "tuning/datawriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tuning;

namespace {

// Keeps a copy of every entry it is handed.
struct RecordingWriter : DataWriter
{
    std::vector<DataEntry> entries;
    void writeEntry(const DataEntry &entry) override { entries.push_back(entry); }
};

// The x coordinate equals the ply, so all ten moves differ and an entry shifted by one ply cannot
// pass unnoticed.
GameEntry tenMoveGame(int openingMoves, uint8_t result)
{
    GameEntry game;
    for (int i = 0; i < 10; i++)
        game.moves.push_back(Pos(i, i % 3));
    game.openingMoves = openingMoves;
    game.boardSize    = 15;
    game.rule         = RENJU;
    game.result       = result;
    return game;
}

}  // namespace

TEST(DataWriterGame, EntriesFollowThePliesAfterTheOpening)
{
    struct Case
    {
        int     openingMoves;
        uint8_t result;
        size_t  expectedEntries;
    };
    // Ten moves less the opening: 3 leaves 7 entries, a negative count acts as 0, and 10 or 12
    // leave none.
    for (Case c : {Case {0, 2, 10}, Case {0, 1, 10}, Case {0, 0, 10}, Case {3, 2, 7},
                   Case {-4, 0, 10}, Case {10, 2, 0}, Case {12, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "opening " << c.openingMoves << " result "
                                        << int(c.result));
        const GameEntry game = tenMoveGame(c.openingMoves, c.result);
        RecordingWriter writer;
        writer.writeGame(game);
        // Fatal on purpose: the loop below indexes game.moves by start + k, which stays under ten
        // only if the count is right.
        ASSERT_EQ(writer.entries.size(), c.expectedEntries);

        const size_t start = c.openingMoves < 0 ? 0 : size_t(c.openingMoves);
        for (size_t k = 0; k < writer.entries.size(); k++) {
            const DataEntry &e   = writer.entries[k];
            const size_t     ply = start + k;
            EXPECT_EQ(e.moves, std::vector<Pos>(game.moves.begin(), game.moves.begin() + ply));
            EXPECT_EQ(e.bestMove, game.moves[ply]);
            // The result changes sides with each ply: 2 becomes 0 on odd plies, 0 becomes 2, and a
            // draw stays 1.
            EXPECT_EQ(e.result, ply % 2 == 0 ? c.result : 2 - c.result);
            EXPECT_EQ(e.boardSize, 15);
            EXPECT_EQ(e.rule, RENJU);
            EXPECT_TRUE(e.policy.empty());
        }
    }
}

TEST(DataWriterGame, FilterSkipsPositionsButTheGameStillAdvances)
{
    RecordingWriter writer;
    writer.writeGameFiltered(tenMoveGame(0, 2),
                             [](const DataEntry &e) { return e.moves.size() % 4 == 3; });
    // The filter answers true for entries to keep. Of the lengths 0 to 9, just 3 and 7 leave a
    // remainder of 3.
    ASSERT_EQ(writer.entries.size(), 2u);
    EXPECT_EQ(writer.entries[0].moves.size(), 3u);
    EXPECT_EQ(writer.entries[1].moves.size(), 7u);
    // The seventh move has index 6, hence Pos(6, 6 % 3) = Pos(6, 0). Ply 7 is odd, so the result 2
    // turns into 0: skipped plies still count.
    EXPECT_EQ(writer.entries[1].moves.back(), Pos(6, 0));
    EXPECT_EQ(writer.entries[1].result, 0);
}

TEST(DataWriterGame, AWriterFailureStopsTheGameAndKeepsWhatWasWritten)
{
    struct FailingWriter : RecordingWriter
    {
        void writeEntry(const DataEntry &entry) override
        {
            // Tested before the entry is stored, so the fifth call throws and exactly four entries
            // remain.
            if (entries.size() == 4)
                throw std::runtime_error("disk full");
            RecordingWriter::writeEntry(entry);
        }
    } writer;
    EXPECT_THROW(writer.writeGame(tenMoveGame(0, 1)), std::runtime_error);
    EXPECT_EQ(writer.entries.size(), 4u);
}
