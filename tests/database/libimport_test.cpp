/*
 * Runs encoded game libraries through importLibToDatabase and compares the storage, the returned
 * count and the captured standard output with what is expected. One sample library and its
 * hand-written record list serve the plain import as well as the tests that repeat it, put an
 * empty root before it, cut it short or flip its bits. Errors reach the tests only as a printed
 * line, so an empty output stands for success. The marks that give labels are global settings; a
 * test that changes them holds a LibSettings object, which puts them back.
 */
#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/libimport.h"
#include "dbtree_util.h"
#include "renlib_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace Database;
using namespace DBTest;

namespace {

constexpr int  SIZE = 15;
constexpr Rule RULE = FREESTYLE;

struct ImportResult
{
    size_t      written;
    std::string output;
};

// Output is captured only around the import call, so the result holds exactly what that call
// printed.
ImportResult import(DBStorage &storage, const std::string &bytes, int size = SIZE, Rule rule = RULE)
{
    std::istringstream in(bytes);
    testing::internal::CaptureStdout();
    const size_t written = importLibToDatabase(storage, in, rule, size);
    return {written, testing::internal::GetCapturedStdout()};
}

const std::string ERROR_PREFIX = "ERROR Error when reading lib file: ";

std::string errorLine(const std::string &message) { return ERROR_PREFIX + message + "\n"; }

// Restores the library settings a test changes.
class LibSettings
{
public:
    // The order in saved must match the indices used in the destructor. Restoring there brings the
    // settings back even when a failed ASSERT leaves the test early.
    LibSettings()
        : saved {Config::DatabaseLibBlackWinMark, Config::DatabaseLibWhiteWinMark,
                 Config::DatabaseLibBlackLoseMark, Config::DatabaseLibWhiteLoseMark}
        , ignoreComment(Config::DatabaseLibIgnoreComment)
    {}
    ~LibSettings()
    {
        Config::DatabaseLibBlackWinMark  = saved[0];
        Config::DatabaseLibWhiteWinMark  = saved[1];
        Config::DatabaseLibBlackLoseMark = saved[2];
        Config::DatabaseLibWhiteLoseMark = saved[3];
        Config::DatabaseLibIgnoreComment = ignoreComment;
    }

private:
    char saved[4];
    bool ignoreComment;
};

const Pos H8(7, 7);

// A library with every kind of node text, a pass, a transposition onto an occupied cell and
// comments, with the records it must give. The root's children lie in distinct orbits of
// the centre's symmetries.
std::string sampleLib()
{
    // Marks and scores describe the node's own position; other text, such as "good", belongs to
    // the move and is stored with the parent. The second move onto h8 lands on a stone, so neither
    // it nor (5,5) below it yields a record.
    LibNode root = withComment(libMove(7, 7), "opening\r\nline two");
    root.children = {
        withText(libMove(8, 7, {withText(libMove(8, 8, {withText(libMove(9, 9), "L")}), "W11")}), "a"),
        withText(libMove(9, 8), "c"),
        withText(libMove(7, 4, {libPass({withText(libMove(7, 8), "m99999")})}), "v150"),
        withText(libMove(6, 6), "good"),
        withText(libMove(7, 7, {withText(libMove(5, 5), "a")}), "a"),
        libMove(9, 7),
    };
    return encodeLib({root});
}

struct Expected
{
    std::vector<Pos> line;
    DBRecord         record;
};

std::vector<Expected> sampleRecords()
{
    // W11 sits at ply 3, so the mate is 11 - 3 = 8 plies away and the value -(VAL_MATE - 8). v150
    // is stored with its sign flipped, and m99999 is cut to 20000. The pass has no record of its
    // own, while (9,7), a move without text, has an empty one. The h8 text holds the board text
    // for (6,6), a backspace character, then the comment with its line ending reduced to a
    // newline.
    return {
        {{H8}, record(LABEL_NONE, 0, 0, BOUND_NONE, "@BTXT@66good\bopening\nline two")},
        {{H8, Pos(8, 7)}, record('w', 0, 0, BOUND_NONE)},
        {{H8, Pos(8, 7), Pos(8, 8)}, record('w', -(VAL_MATE - 8), 0, BOUND_EXACT)},
        {{H8, Pos(8, 7), Pos(8, 8), Pos(9, 9)}, record('l', 0, 0, BOUND_NONE)},
        {{H8, Pos(9, 8)}, record('l', 0, 0, BOUND_NONE)},
        {{H8, Pos(7, 4)}, record(LABEL_NONE, -150, 0, BOUND_EXACT)},
        {{H8, Pos(7, 4), Pos::PASS, Pos(7, 8)}, record(LABEL_NONE, 20000, 0, BOUND_EXACT)},
        {{H8, Pos(6, 6)}, record(LABEL_NONE, 0, 0, BOUND_NONE)},
        {{H8, Pos(9, 7)}, record(LABEL_NONE, 0, 0, BOUND_NONE)},
    };
}

void expectSampleRecords(DBStorage &storage)
{
    const auto records = contents(storage);
    // Catches extra records, which the loop over the expected ones would not see.
    EXPECT_EQ(records.size(), sampleRecords().size());
    for (const Expected &e : sampleRecords()) {
        const std::string key = keyTextOf(SIZE, RULE, e.line);
        // A failed ASSERT leaves only this helper, not the calling test, and keeps at() below from
        // throwing.
        ASSERT_TRUE(records.count(key)) << key;
        const DBRecord &got = records.at(key);
        EXPECT_TRUE(sameRecord(got, e.record))
            << key << ": " << got.label << ' ' << got.value << ' ' << got.depthBound << ' ' << got.text;
    }
}

}  // namespace

TEST(LibImport, SampleLibraryGivesItsRecords)
{
    const LibSettings keep;
    auto              storage = memoryStorage();
    const auto        result  = import(*storage, sampleLib());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.written, sampleRecords().size());
    expectSampleRecords(*storage);

    // The board text reads back through a client at the root, also for the mirrored move.
    auto     board = playMoves(SIZE, RULE, {H8});
    DBClient client(*storage, MASK_ALL, 0, 0);
    EXPECT_EQ(client.queryBoardText(*board, RULE, Pos(6, 6)), "good");
    EXPECT_EQ(client.queryBoardText(*board, RULE, Pos(8, 8)), "good");
}

TEST(LibImport, RootWithoutMoveIsSkipped)
{
    auto storage = memoryStorage();
    std::string bytes = sampleLib();
    // Two zero bytes are a pass further down the tree, but ahead of h8 they are a root without a
    // move. The explicit length keeps them, since a plain literal would end at the first zero.
    bytes.insert(20, std::string("\0\0", 2));
    EXPECT_EQ(import(*storage, bytes).written, sampleRecords().size());
    expectSampleRecords(*storage);
}

TEST(LibImport, SecondImportWritesNothing)
{
    auto storage = memoryStorage();
    import(*storage, sampleLib());
    const auto before = contents(*storage);
    // Zero also means that the comment is not appended a second time when the record already has
    // it.
    EXPECT_EQ(import(*storage, sampleLib()).written, 0u);
    const auto after = contents(*storage);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[key, r] : before)
        EXPECT_TRUE(sameRecord(r, after.at(key))) << key;
}

TEST(LibImport, CommentIsAppendedAndBoardTextsSurvive)
{
    auto storage = memoryStorage();
    import(*storage, sampleLib());
    // A result for the root position (White to move: the white win mark) with a comment.
    const auto result = import(*storage, encodeLib({withComment(withText(libMove(7, 7), "a"), "again")}));
    EXPECT_EQ(result.written, 1u);

    DBRecord got;
    ASSERT_TRUE(storage->get(keyOf(SIZE, RULE, {H8}), got, MASK_ALL));
    EXPECT_EQ(got.label, 'w');
    // The new comment follows the stored one on its own line; comment() leaves out the board text
    // kept in the same field.
    EXPECT_EQ(got.comment(), "opening\nline two\nagain");
    auto     board = playMoves(SIZE, RULE, {H8});
    DBClient client(*storage, MASK_ALL, 0, 0);
    EXPECT_EQ(client.queryBoardText(*board, RULE, Pos(6, 6)), "good");
}

TEST(LibImport, MarksFollowTheSideToMove)
{
    const LibSettings keep;
    // Four different letters show which setting a label came from: with White to move only q and s
    // count, with Black to move only p and r.
    Config::DatabaseLibBlackWinMark  = 'p';
    Config::DatabaseLibWhiteWinMark  = 'q';
    Config::DatabaseLibBlackLoseMark = 'r';
    Config::DatabaseLibWhiteLoseMark = 's';
    // The root move leaves White to move, its child Black.
    struct Case
    {
        std::string rootText, childText;
        char        rootLabel, childLabel;
    };
    const Case cases[] = {
        {"q", "p", 'w', 'w'},
        {"s", "r", 'l', 'l'},
        {"p", "q", LABEL_NONE, LABEL_NONE},  // the other side's marks are board texts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rootText + c.childText);
        auto storage = memoryStorage();
        import(*storage, encodeLib({withText(libMove(7, 7, {withText(libMove(8, 8), c.childText)}),
                                             c.rootText)}));
        DBRecord got;
        ASSERT_TRUE(storage->get(keyOf(SIZE, RULE, {H8}), got, MASK_ALL));
        EXPECT_EQ(got.label, c.rootLabel);
        ASSERT_TRUE(storage->get(keyOf(SIZE, RULE, {H8, Pos(8, 8)}), got, MASK_ALL));
        EXPECT_EQ(got.label, c.childLabel);
        // A board text is stored with the position before its move, so the root's is asked on the
        // empty board and the child's only after h8 is played.
        if (c.rootLabel == LABEL_NONE) {
            auto     board = playMoves(SIZE, RULE, {});
            DBClient client(*storage, MASK_ALL, 0, 0);
            EXPECT_EQ(client.queryBoardText(*board, RULE, H8), c.rootText);
            board->makeMove(RULE, H8);
            EXPECT_EQ(client.queryBoardText(*board, RULE, Pos(8, 8)), c.childText);
        }
    }
}

TEST(LibImport, IgnoredCommentsLeaveNoText)
{
    const LibSettings keep;
    Config::DatabaseLibIgnoreComment = true;
    auto storage = memoryStorage();
    import(*storage, encodeLib({withComment(libMove(7, 7), "dropped")}));
    DBRecord got;
    ASSERT_TRUE(storage->get(keyOf(SIZE, RULE, {H8}), got, MASK_ALL));
    EXPECT_TRUE(sameRecord(got, record(LABEL_NONE, 0, 0, BOUND_NONE)));
}

// The ply is taken off the written number: W2 at ply 1 gives 2 - 1 = 1. L1 gives 0, which is no
// mate distance, so the value stays 0 without a bound. A v score is limited instead of dropped:
// its sign flips and it stops at 20000.
TEST(LibImport, MateDistancesOutOfRangeKeepOnlyTheLabel)
{
    // At ply 1: "W2" is a mate one ply on; a distance beyond any mate value is dropped.
    const std::pair<std::string, DBRecord> cases[] = {
        {"W2", record('w', -(VAL_MATE - 1), 0, BOUND_EXACT)},
        {"L1", record('l', 0, 0, BOUND_NONE)},
        {"L99999", record('l', 0, 0, BOUND_NONE)},
        {"W99999999999", record('w', 0, 0, BOUND_NONE)},
        {"v-99999999999", record(LABEL_NONE, 20000, 0, BOUND_EXACT)},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        auto storage = memoryStorage();
        import(*storage, encodeLib({withText(libMove(7, 7), text)}));
        DBRecord got;
        ASSERT_TRUE(storage->get(keyOf(SIZE, RULE, {H8}), got, MASK_ALL));
        EXPECT_TRUE(sameRecord(got, expected)) << got.value;
    }
}

TEST(LibImport, MalformedLibrariesGiveTheirError)
{
    const std::string header = libHeader();
    // Lengths are given because a plain literal would end at its zero byte.
    std::string       deep = header + std::string("\x78\x00", 2);  // h8 ...
    for (int i = 0; i < 3000; i++)
        deep += std::string("\x78\x00", 2);  // ... and h8 again below it, ever deeper
    deep += "\x78\x40";
    std::string passes = header + std::string("\x78\x00", 2);
    for (int i = 0; i < 600; i++)
        passes += std::string("\x00\x00", 2);
    passes += std::string("\x00\x40", 2);

    // A second byte of 00 promises a child and c0 a sibling, so data ending there names the one
    // that is absent. The literal before "ab" is split because the hex escape would otherwise take
    // a and b as further digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Poping invalid byte!"},
        {header, "no root node in lib"},
        {header + "\x78", "no root node in lib"},
        {header + std::string("\x78\x00", 2), "no left child node in lib"},
        {header + "\x78\xc0", "no right sibling node in lib"},
        {header + "\x30\x40", "invalid move in lib"},
        {header + std::string("\x78\x41\x00\x00" "ab", 6), "Poping invalid byte!"},
        {deep, "lib tree too deep"},
        {passes, "too many pass move"},
    };
    for (const auto &[bytes, message] : cases) {
        SCOPED_TRACE(message);
        auto storage = memoryStorage();
        const auto result = import(*storage, bytes);
        EXPECT_EQ(result.output, errorLine(message));
        // Records written before the error stay in the storage, and the count covers them.
        EXPECT_EQ(result.written, storage->size());
    }

    // Moves are tested against the board size.
    auto storage = memoryStorage();
    // Column 10 exists on a 15x15 board but not on a 9x9 one.
    EXPECT_EQ(import(*storage, encodeLib({libMove(10, 3)}), 9).output, errorLine("invalid move in lib"));
    EXPECT_EQ(import(*storage, sampleLib(), 16).output,
              errorLine("currently only boardsize <= 15 is supported"));
    EXPECT_EQ(storage->size(), 0u);
}

TEST(LibImport, TruncatedLibrariesKeepWhatWasWritten)
{
    const std::string bytes = sampleLib();
    auto              full  = memoryStorage();
    import(*full, bytes);
    const auto fullRecords = contents(*full);

    for (size_t length = 0; length < bytes.size(); length++) {
        SCOPED_TRACE(length);
        auto       storage = memoryStorage();
        const auto result  = import(*storage, bytes.substr(0, length));
        // A search from position 0 backwards can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(result.output.rfind(ERROR_PREFIX, 0), 0u) << result.output;
        EXPECT_LE(result.written, storage->size());
        // Only keys are compared, because a record can depend on nodes the cut removed, as the h8
        // text does on the one at (6,6).
        for (const auto &[key, r] : contents(*storage))
            EXPECT_TRUE(fullRecords.count(key)) << key;
    }
}

TEST(LibImport, BitFlippedLibrariesAreReadSafely)
{
    const std::string bytes = sampleLib();
    for (size_t bit = 0; bit < 8 * bytes.size(); bit++) {
        std::string flipped = bytes;
        flipped[bit / 8] ^= char(1 << (bit % 8));
        auto       storage = memoryStorage();
        const auto result  = import(*storage, flipped);
        // A flipped bit can still leave a readable library, so both outcomes are accepted; the
        // import has to return, and anything it prints has to be an error line.
        if (!result.output.empty()) {
            EXPECT_EQ(result.output.rfind(ERROR_PREFIX, 0), 0u) << bit << result.output;
        }
    }
}
