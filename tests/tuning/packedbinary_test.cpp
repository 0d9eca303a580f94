/*
 * Checks the packed binary record format from both ends: hand-built bytes go through
 * PackedBinaryDataset, and entries go through PackedBinaryDataWriter and back. The helper that
 * packs bits into a record does not use the writer, so an error that reader and writer share still
 * shows up against it. Files live in a ScratchDir local to the test or helper, and a writer sits
 * in an inner scope wherever its file is read afterwards, so its output is complete by then. Bad
 * input, from single wrong fields to files cut short or with a flipped bit, is expected to surface
 * as std::runtime_error or a type derived from it.
 */
#include "tuning/packedbinarydataset.h"
#include "tuning/packedbinarywriter.h"

#include "../util/stream_test_support.h"
#include "core/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <stdexcept>

using namespace Tuning;
using stream_test::readFile;
using stream_test::ScratchDir;
using stream_test::writeFile;

namespace {

// Raw coordinates for record(), which lets a test put cells outside the board, such as (30,31),
// straight into the bits.
struct Cell2
{
    // Values up to 31 fit their five bits; a larger y would run into the bits of x.
    unsigned x, y;
};

// One record built bit by bit from the record layout, independently of the writer.
std::string record(unsigned size, unsigned result, unsigned ruleCode, Cell2 best,
                   const std::vector<Cell2> &moves, int plyOverride = -1)
{
    // A non-negative override makes the head announce a move count that differs from the moves
    // that follow, as a corrupt record would.
    const unsigned ply   = plyOverride < 0 ? unsigned(moves.size()) : unsigned(plyOverride);
    // Bits 0-1 hold the result, 2-10 the ply and 11-15 the size. Result 2, ply 2 and size 15 give
    // 2 + 8 + 30720 = 0x780A, stored low byte first as 0A 78.
    const unsigned head1 = result | ply << 2 | size << 11;
    // Bits 0-2 hold the rule code, 3-7 the y and 8-12 the x of the best move. Rule 0 with best
    // move (9,7) gives 56 + 2304 = 0x0938.
    const unsigned head2 = ruleCode | best.y << 3 | best.x << 8;
    std::string    bytes {char(head1 & 0xff), char(head1 >> 8), char(head2 & 0xff), char(head2 >> 8)};
    for (Cell2 m : moves) {
        // Two bytes per move: (8,6) becomes 6 + 8 * 32 = 262 = 0x0106, stored as 06 01.
        const unsigned word = m.y | m.x << 5;
        bytes += char(word & 0xff);
        bytes += char(word >> 8);
    }
    return bytes;
}

// Size 15, result 2, two moves (7,7) and (8,6), best move (9,7). The explicit length is needed
// because the sixth byte is zero and would otherwise end the string there.
const std::string ExampleRecord("\x0A\x78\x38\x09\xE7\x00\x06\x01", 8);

std::vector<DataEntry> readAll(Dataset &dataset)
{
    std::vector<DataEntry> entries;
    DataEntry              entry;
    while (dataset.next(&entry))
        entries.push_back(entry);
    return entries;
}

// Entries of every board size and rule, with and without a best move, up to a full board.
std::vector<DataEntry> sampleEntries()
{
    // The fixed seed gives the same entries on each call, so a failing index can be reproduced.
    SplitMix64             rng(7);
    std::vector<DataEntry> entries;
    for (int size = 5; size <= 22; size++) {
        // k selects the shape: 0 is an empty board with a best move, 1 a random ply without one, 2
        // a random ply with one, 3 a full board, which has no cell left for one.
        for (int k = 0; k < 4; k++) {
            DataEntry e;
            e.boardSize = uint8_t(size);
            e.rule      = uint8_t(rng() % 3);
            e.result    = uint8_t(rng() % 3);
            std::vector<Pos> cells;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    cells.push_back(Pos(x, y));
            // Shuffling all cells and taking a prefix yields distinct moves, and the cell right
            // after the prefix is certain to be empty.
            for (size_t i = cells.size() - 1; i > 0; i--)
                std::swap(cells[i], cells[rng() % (i + 1)]);
            const size_t ply = k == 3 ? cells.size() : k == 0 ? 0 : rng() % cells.size();
            e.moves.assign(cells.begin(), cells.begin() + ply);
            // The cell (size,size), just outside the board, stands for "no best move".
            e.bestMove = ply < cells.size() && k != 1 ? cells[ply] : Pos(size, size);
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

void expectSameEntries(const std::vector<DataEntry> &actual, const std::vector<DataEntry> &expected)
{
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].moves, expected[i].moves);
        EXPECT_EQ(actual[i].boardSize, expected[i].boardSize);
        EXPECT_EQ(actual[i].rule, expected[i].rule);
        EXPECT_EQ(actual[i].result, expected[i].result);
        EXPECT_EQ(actual[i].bestMove, expected[i].bestMove);
        // The format has no room for a policy, so a read entry must carry none.
        EXPECT_TRUE(actual[i].policy.empty());
    }
}

// Returns the text of the exception raised while opening or reading the bytes, or an empty string
// if they are read to the end. With withEntry false, records are skipped through next(nullptr).
std::string errorOf(const std::string &bytes, bool withEntry = true)
{
    ScratchDir dir;
    writeFile(dir.file("r.bin"), bytes);
    try {
        PackedBinaryDataset dataset({dir.file("r.bin")});
        DataEntry           entry;
        while (dataset.next(withEntry ? &entry : nullptr)) {}
    }
    catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PackedBinaryRecord, ExampleBytesReadAndWrite)
{
    ScratchDir dir;
    writeFile(dir.file("example.bin"), ExampleRecord);
    PackedBinaryDataset dataset({dir.file("example.bin")});
    DataEntry           entry;
    ASSERT_TRUE(dataset.next(&entry));
    EXPECT_EQ(entry.boardSize, 15);
    EXPECT_EQ(entry.rule, FREESTYLE);
    EXPECT_EQ(entry.result, 2);
    EXPECT_EQ(entry.moves, (std::vector<Pos> {Pos(7, 7), Pos(8, 6)}));
    EXPECT_EQ(entry.bestMove, Pos(9, 7));
    // Asked twice, because the end must be a stable state. The entry must also survive both calls,
    // since it is written out again below.
    EXPECT_FALSE(dataset.next(&entry));
    EXPECT_FALSE(dataset.next(&entry));

    {
        PackedBinaryDataWriter writer(dir.file("out.bin"), 0);
        writer.writeEntry(entry);
    }
    EXPECT_EQ(readFile(dir.file("out.bin")), ExampleRecord);
}

TEST(PackedBinaryRecord, EmptyBoardRecordAndRenjuCode)
{
    ScratchDir dir;
    DataEntry  empty;
    empty.boardSize = 20;
    empty.rule      = RENJU;
    empty.result    = 1;
    empty.bestMove  = Pos(20, 20);
    {
        PackedBinaryDataWriter writer(dir.file("e.bin"), 0);
        writer.writeEntry(empty);
    }
    // Rule code 4 stands for RENJU, and the record is the four head bytes alone, with (20,20)
    // marking the missing best move.
    EXPECT_EQ(readFile(dir.file("e.bin")), record(20, 1, 4, {20, 20}, {}));
    PackedBinaryDataset dataset({dir.file("e.bin")});
    std::vector<DataEntry> back = readAll(dataset);
    expectSameEntries(back, {empty});
}

TEST(PackedBinaryRecord, RoundTripPlainAndLz4)
{
    const std::vector<DataEntry> entries = sampleEntries();
    ScratchDir                   dir;
    // Type 0 writes plain records and type 1 an LZ4 frame; the reader is not told which one it
    // gets.
    for (int type : {0, 1}) {
        const std::string path = dir.file("t" + std::to_string(type));
        {
            PackedBinaryDataWriter writer(path, type);
            for (const DataEntry &e : entries)
                writer.writeEntry(e);
        }
        PackedBinaryDataset dataset({path});
        expectSameEntries(readAll(dataset), entries);
    }
    // The compressed file is one standard LZ4 frame of the plain records.
    ASSERT_EQ(stream_test::run("lz4 -d -c '" + dir.file("t1") + "' > '" + dir.file("t1.out") + "'"), 0);
    EXPECT_TRUE(stream_test::sameBytes(readFile(dir.file("t1.out")), readFile(dir.file("t0"))));
}

TEST(PackedBinaryRecord, FilesAreReadInOrderMixedAndRewound)
{
    ScratchDir dir;
    // The two records differ in board size, so the list of sizes alone shows which were read and
    // in what order.
    const std::string one = record(15, 0, 1, {1, 1}, {{0, 0}});
    const std::string two = record(7, 2, 0, {7, 7}, {{3, 3}, {4, 4}});
    writeFile(dir.file("a.bin"), one);
    writeFile(dir.file("b.plain"), two);
    ASSERT_EQ(stream_test::run("lz4 -q -z -c '" + dir.file("b.plain") + "' > '" + dir.file("b.lz4") + "'"), 0);
    writeFile(dir.file("c.bin"), one + two);

    writeFile(dir.file("none.plain"), "");
    ASSERT_EQ(stream_test::run("lz4 -q -z -c '" + dir.file("none.plain") + "' > '" + dir.file("none.lz4") + "'"), 0);

    // A frame without records yields nothing and hands over to the next file.
    PackedBinaryDataset dataset({dir.file("a.bin"), dir.file("none.lz4"), dir.file("b.lz4"),
                                 dir.file("c.bin")});
    // Drains the dataset from its current position, so a second call gives sizes only after
    // reset().
    auto sizes = [&] {
        std::vector<int> s;
        DataEntry        e;
        while (dataset.next(&e))
            s.push_back(e.boardSize);
        return s;
    };
    EXPECT_EQ(sizes(), (std::vector<int> {15, 7, 15, 7}));
    // Skipping at the end reports the end just as reading does.
    EXPECT_FALSE(dataset.next(nullptr));
    dataset.reset();
    EXPECT_EQ(sizes(), (std::vector<int> {15, 7, 15, 7}));
}

TEST(PackedBinaryRecord, InvalidRecordsAreRefusedWithTheirText)
{
    struct Case
    {
        std::string bytes, message;
    };
    // Each record breaks one rule, so the message identifies the check that fired. A ply of 10
    // exceeds the 9 cells of a 3 x 3 board. A ply of 500 would fit 31 x 31 = 961 cells but not the
    // limit of 484. In the duplicate case the quoted sequence ends before the repeated move: (7,7)
    // is H8 and (8,6) is I7. A best move is refused both off the board and on a stone, while
    // (15,15) would mean none.
    const std::vector<Case> cases = {
        {record(0, 0, 0, {0, 0}, {}), "wrong boardsize in dataset"},
        {record(15, 0, 2, {15, 15}, {}), "wrong rule in dataset"},
        {record(15, 0, 7, {15, 15}, {}), "wrong rule in dataset"},
        {record(15, 3, 0, {15, 15}, {}), "wrong result in dataset"},
        {record(3, 0, 0, {3, 3}, {}, 10), "wrong ply in dataset"},
        // A board larger than any playable one announcing more moves than a full 22 x 22 board.
        {record(31, 0, 0, {31, 31}, {}, 500), "wrong ply in dataset"},
        {record(15, 0, 0, {15, 15}, {{1, 1}, {15, 3}}),
         "wrong move sequence in dataset ([15,3] in boardsize 15)"},
        {record(15, 0, 0, {15, 15}, {{7, 7}, {8, 6}, {7, 7}}),
         "duplicate move in sequence ([H8], current sequence [H8 I7])"},
        {record(15, 0, 0, {15, 3}, {{7, 7}}), "wrong best move in dataset ([15,3] in boardsize 15)"},
        {record(15, 0, 0, {8, 6}, {{7, 7}, {8, 6}}),
         "wrong best move in dataset ([8,6] in boardsize 15)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorOf(c.bytes), c.message);
}

TEST(PackedBinaryRecord, ReaderChecksOnlyWhatTheLayoutForbids)
{
    // Tiny boards pass, and skipping a record checks its head words only.
    for (unsigned size = 1; size <= 4; size++)
        EXPECT_EQ(errorOf(record(size, 1, 4, {size, size}, {{size - 1, 0}})), "") << size;
    // The best move (20,20) and the repeated move (30,31) lie off the 15 x 15 board, yet nothing
    // is raised because no entry is requested. The ply is still needed to find the end of the
    // record.
    EXPECT_EQ(errorOf(record(15, 0, 0, {20, 20}, {{30, 31}, {30, 31}}), false), "");
}

TEST(PackedBinaryRecord, FileErrors)
{
    ScratchDir dir;
    writeFile(dir.file("short.bin"), "\x0A\x78");  // shorter than the four bytes tested first
    // The first file is opened by the constructor, so the error appears before any call to next().
    EXPECT_THROW(PackedBinaryDataset({dir.file("short.bin")}), std::ios_base::failure);
    // A later file that fails to open keeps failing, and the dataset stays usable after reset.
    writeFile(dir.file("good.bin"), ExampleRecord);
    {
        PackedBinaryDataset dataset({dir.file("good.bin"), dir.file("short.bin")});
        DataEntry           e;
        EXPECT_TRUE(dataset.next(&e));
        // The second file is opened only when the first runs out, so its error comes from next().
        // The repeated call must throw again instead of reporting a normal end.
        EXPECT_THROW(dataset.next(&e), std::ios_base::failure);
        EXPECT_THROW(dataset.next(&e), std::ios_base::failure);
        dataset.reset();
        EXPECT_TRUE(dataset.next(&e));
        EXPECT_EQ(e.bestMove, Pos(9, 7));
    }
    try {
        PackedBinaryDataset dataset({dir.file("missing.bin")});
        FAIL();
    }
    catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "unable to open file " + dir.file("missing.bin"));
    }
    try {
        PackedBinaryDataset dataset({});
        FAIL();
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "no file in binary dataset");
    }
    try {
        // The parent directories do not exist, so the file cannot be created, and the constructor
        // reports it rather than the first write.
        PackedBinaryDataWriter writer(dir.file("no/such/dir/out.bin"), 1);
        FAIL();
    }
    catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "can not open output file: " + dir.file("no/such/dir/out.bin"));
    }
}

// Every cut and many flipped bits of a plain and of an LZ4 file: the reader delivers whole
// records and then either ends cleanly at a record boundary or throws, never reads past a buffer.
TEST(PackedBinaryRecord, TruncatedAndDamagedFilesFailCleanly)
{
    std::vector<DataEntry> entries = sampleEntries();
    // Twelve entries cover board sizes 5 to 7 in all four shapes and keep the files small enough
    // to try every cut.
    entries.resize(12);
    ScratchDir dir;
    // Plain file lengths at which a record ends, starting from 0: the first entry has no moves, so
    // the next boundary is 4.
    std::vector<size_t> boundaries {0};
    for (int type : {0, 1}) {
        const std::string path = dir.file("full" + std::to_string(type));
        {
            PackedBinaryDataWriter writer(path, type);
            for (const DataEntry &e : entries) {
                writer.writeEntry(e);
                if (type == 0)
                    boundaries.push_back(boundaries.back() + 4 + 2 * e.moves.size());
            }
        }
        const std::string bytes = readFile(path);
        std::vector<std::string> damaged;
        // The plain file is cut at each length from 1 to size - 1, the LZ4 file at 1, 8, 15 and so
        // on. All cuts come before the flips in the list, and the index tests below rely on that.
        for (size_t cut = 1; cut < bytes.size(); cut += type == 0 ? 1 : 7)
            damaged.push_back(bytes.substr(0, cut));
        SplitMix64 rng(3);
        for (int i = 0; i < 200; i++) {
            std::string flipped = bytes;
            // Exactly one bit changes per copy, because each copy starts from the intact bytes.
            flipped[rng() % flipped.size()] ^= char(1 << (rng() % 8));
            damaged.push_back(flipped);
        }
        for (size_t i = 0; i < damaged.size(); i++) {
            const std::string &d = damaged[i];
            writeFile(dir.file("d"), d);
            size_t read = 0;
            bool   threw = false;
            try {
                PackedBinaryDataset dataset({dir.file("d")});
                DataEntry           e;
                while (dataset.next(&e))
                    read++;
            }
            catch (const std::runtime_error &) {
                threw = true;
            }
            // Indexes 0 to size - 2 are the cuts. A plain cut must throw unless its length is a
            // record boundary, where it looks like a shorter valid file.
            if (type == 0 && i < bytes.size() - 1) {
                const bool atBoundary =
                    std::find(boundaries.begin(), boundaries.end(), d.size()) != boundaries.end();
                EXPECT_EQ(threw, !atBoundary) << "cut " << d.size();
            }
            // The number of cuts in steps of 7: a 16-byte file is cut at 1, 8 and 15, and (16 - 2)
            // / 7 + 1 = 3.
            if (type == 1 && i < (bytes.size() - 2) / 7 + 1) {
                EXPECT_TRUE(threw) << "cut " << d.size();  // the frame end is missing
            }
            // A flipped bit may still form a valid record, so for flips only the record count is
            // bounded.
            EXPECT_LE(read, entries.size());
        }
    }
}

TEST(PackedBinaryRecord, WriterRefusesMoreMovesThanAFullBoard)
{
    ScratchDir dir;
    DataEntry  e;
    e.boardSize = 22;
    // One move more than the 22 * 22 = 484 cells. The nine ply bits could hold 485, so the field
    // width alone would not stop it.
    e.moves.assign(485, Pos(1, 1));
    PackedBinaryDataWriter writer(dir.file("x.bin"), 0);
    EXPECT_THROW(writer.writeEntry(e), std::runtime_error);
}

TEST(PackedBinaryRecord, GamesWrittenWithTheirOpeningSkipped)
{
    GameEntry game;
    game.moves        = {Pos(7, 7), Pos(8, 8), Pos(6, 6), Pos(9, 9), Pos(5, 5), Pos(4, 4)};
    game.openingMoves = 2;
    game.boardSize    = 15;
    game.rule         = RENJU;
    game.result       = 0;

    ScratchDir dir;
    {
        PackedBinaryDataWriter writer(dir.file("g.bin"), 1);
        writer.writeGame(game);
    }
    PackedBinaryDataset          dataset({dir.file("g.bin")});
    const std::vector<DataEntry> back = readAll(dataset);
    // Six moves less two opening moves leave four records. Record k holds the first 2 + k moves,
    // with the move played next as its best move.
    ASSERT_EQ(back.size(), 4u);
    for (size_t k = 0; k < back.size(); k++) {
        EXPECT_EQ(back[k].moves.size(), 2 + k);
        EXPECT_EQ(back[k].bestMove, game.moves[2 + k]);
        // The result is seen from the side to move, so 0 and 2 swap with each ply: the game's 0
        // stays 0 after two stones and reads 2 after three.
        EXPECT_EQ(back[k].result, k % 2 == 0 ? 0 : 2);
        EXPECT_EQ(back[k].rule, RENJU);
    }
}
