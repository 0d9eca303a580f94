/*
 * Pins down the bytes of a YXDB database and the behaviour of the storage around them. Most tests
 * set records, serialise them to a string, compare that with bytes built by hand, and load the
 * string into a second storage to compare the scanned entries. Others go through real files to
 * cover saving, backup rotation, save on close and LZ4 frames, and two let outside programs read
 * the result. Each test works in its own temporary directory, where the helpers use the name
 * korvi.db, so a test that has flushed that file no longer gets an empty storage from them.
 */
#include "database/yxdbstorage.h"
#include "dbtest_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

using namespace Database;
using namespace DBTest;

namespace {

using Entries = std::vector<std::pair<DBKey, DBRecord>>;

// Save on close is off, so nothing reaches the disk unless the test calls flush.
std::unique_ptr<YXDBStorage> emptyStorage(const TempDir &dir, bool compressed = false,
                                          int backups = 0)
{
    return std::make_unique<YXDBStorage>(dir / "korvi.db", compressed, false, backups, false);
}

// One scan with the largest batch size returns all entries in key order, which lets tests compare
// by index.
Entries allEntries(YXDBStorage &s)
{
    Entries out;
    s.scan(0, size_t(-1), out);
    return out;
}

// Gives the plain layout even for a storage that saves compressed, so it can also be compared with
// a decompressed file.
std::string serialise(YXDBStorage &s)
{
    std::ostringstream os;
    s.writeToStream(os);
    return os.str();
}

// The size check ends the helper early on a mismatch, which keeps the indexing in range. The
// number of black stones is compared on its own, in addition to the result of the key comparison.
void expectSameEntries(const Entries &a, const Entries &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(compareDBKey(a[i].first, b[i].first), 0) << keyText(a[i].first);
        EXPECT_EQ(a[i].first.numBlackStones, b[i].first.numBlackStones);
        EXPECT_TRUE(sameRecord(a[i].second, b[i].second)) << keyText(a[i].first);
    }
}

// Loads `bytes` as a file body into a fresh storage.
Entries load(const TempDir &dir, const std::string &bytes, bool ignoreCorrupted = false)
{
    // The storage is opened on korvi.db and is empty only while that file does not exist in dir.
    // Errors raised by the read pass through to the caller and name this path.
    auto               s = emptyStorage(dir);
    std::istringstream in(bytes);
    s->readFromStream(in, ignoreCorrupted);
    return allEntries(*s);
}

// After the little-endian count of 1 come key length 5, rule 0, board 15 by 15 and the stone (7,
// 7), then record length 5, label 0xff, value 0x23 = 35 and 0x53 = 83. The last is depth and bound
// in one number: 20 * 4 + 3. The explicit lengths 4 and 14 are needed because the bytes contain
// zeros, at which a plain literal would end.
const std::string ONE_RECORD_FILE = std::string("\x01\x00\x00\x00", 4)
                                    + std::string("\x05\x00" "\x00\x0f\x0f" "\x07\x07"
                                                  "\x05\x00" "\xff" "\x23\x00" "\x53\x00",
                                                  14);

TEST(YXDBStorage, SingleRecordBytes)
{
    TempDir      dir;
    auto         s   = emptyStorage(dir);
    const DBKey  key = DBKey(FREESTYLE, 15, 15, WHITE, {Pos(7, 7)}, {});
    const auto   rec = record(LABEL_NONE, 35, 20, BOUND_EXACT);
    s->set(key, rec, MASK_ALL);
    EXPECT_EQ(serialise(*s), ONE_RECORD_FILE);

    ASSERT_TRUE(s->flush());
    // Saving to disk must give the same bytes as writing to a stream, without any extra header.
    EXPECT_EQ(readFile(dir / "korvi.db"), ONE_RECORD_FILE);

    YXDBStorage reloaded(dir / "korvi.db", false, false, 0, false);
    DBRecord    out;
    ASSERT_TRUE(reloaded.get(key, out, MASK_ALL));
    EXPECT_TRUE(sameRecord(out, rec));
    // The depth is recovered from the packed 83 as 83 / 4 = 20, and the remainder 3 is the exact
    // bound.
    EXPECT_EQ(out.depth(), 20);
    EXPECT_TRUE(out.isExact());
}

TEST(YXDBStorage, EmptyDatabaseIsFourZeroBytes)
{
    TempDir dir;
    {
        auto s = emptyStorage(dir);
        // No record was set, yet the file is created: a storage without changes skips the save
        // only when its file already exists.
        ASSERT_TRUE(s->flush());
    }
    EXPECT_EQ(readFile(dir / "korvi.db"), std::string(4, '\0'));
    YXDBStorage reloaded(dir / "korvi.db", false, false, 0, false);
    EXPECT_EQ(reloaded.size(), 0u);
}

TEST(YXDBStorage, MissingAndTooShortFiles)
{
    TempDir dir;
    // A path with no file is an empty database, not an error.
    EXPECT_EQ(YXDBStorage(dir / "absent.db", false, false, 0, false).size(), 0u);
    writeFile(dir / "short.db", std::string(3, '\0'));
    // Three bytes cannot hold the 4-byte count. The message is compared too, hence the try block
    // instead of EXPECT_THROW.
    try {
        YXDBStorage s(dir / "short.db", false, false, 0, false);
        FAIL() << "a three-byte file loaded";
    } catch (const DBStorageError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to open LZ4 compressed YXDB file " + (dir / "short.db").string());
    }
}

// Slot layout of each key in the file: B the next black stone, W the next white stone,
// - a pass marker.
TEST(YXDBStorage, PassMarkersRoundTrip)
{
    // The slots string spells the expected stone part of the key, one character for two bytes.
    struct Case
    {
        std::vector<Pos> black, white;
        Color            side;
        const char      *slots;
    };
    const Pos  a(0, 0), b(1, 0), c(2, 3), d(4, 1), e(7, 7);
    // Black's slots come first, then White's. Markers fill up the shorter side until both have the
    // same number with Black to move, or Black has one more with White to move. "B-W" is thus two
    // black slots and one white. The stones are listed row by row, d at y = 1 before c at y = 3,
    // because the expected bytes copy them in this order.
    const Case cases[] = {
        {{e}, {}, WHITE, "B"},
        {{a}, {e}, BLACK, "BW"},
        {{a}, {e}, WHITE, "B-W"},         // Black passed
        {{a, b}, {e}, BLACK, "BBW-"},     // White passed
        {{a}, {b, e}, BLACK, "B-WW"},     // Black passed, then White played
        {{}, {}, WHITE, "-"},             // Black passed on the empty board
        {{a, b, c}, {d}, WHITE, "BBBW-"},  // White passed twice
        {{a, b, c}, {d}, BLACK, "BBBW--"},
        {{}, {a, b}, BLACK, "--WW"},
        {{a, b, d, c}, {}, WHITE, "BBBB---"},
    };
    TempDir dir;
    for (const Case &k : cases) {
        auto        s   = emptyStorage(dir);
        const DBKey key = DBKey(STANDARD, 15, 15, k.side, k.black, k.white);
        s->set(key, record('w', -29990, 30, BOUND_LOWER, "t"), MASK_ALL);

        std::string expected = std::string("\x01\0\0\0", 4);
        // Three bytes for rule and board size, two for each slot. The longest case has 7 slots and
        // gives 17, so the high byte of the length stays zero.
        const int   len      = 3 + 2 * int(std::strlen(k.slots));
        expected += char(len);
        expected += '\0';
        expected += std::string("\x01\x0f\x0f", 3);
        size_t nb = 0, nw = 0;
        // Each B or W takes the next stone of its list, and at() throws if a slots string asks for
        // more stones than the case has. For a marker the default Pos is only a filler, as the two
        // bytes written are 0xff.
        for (const char *p = k.slots; *p; p++) {
            const Pos stone = *p == 'B' ? k.black.at(nb++) : *p == 'W' ? k.white.at(nw++) : Pos();
            expected += *p == '-' ? '\xff' : char(stone.x());
            expected += *p == '-' ? '\xff' : char(stone.y());
        }
        // Record length 6: the label, -29990 as 0x8ada with the low byte first, depth 30 and the
        // lower bound as 30 * 4 + 2 = 0x7a, and one byte of text.
        expected += std::string("\x06\0" "w" "\xda\x8a" "\x7a\x00" "t", 8);
        const std::string bytes = serialise(*s);
        EXPECT_EQ(bytes, expected) << keyText(key);
        expectSameEntries(load(dir, bytes), allEntries(*s));
    }
}

TEST(YXDBStorage, FullBoardWithPassRoundTripsAndImpossibleKeysAreRefused)
{
    TempDir          dir;
    std::vector<Pos> black, white;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++)
            ((x + 15 * y) % 2 ? white : black).push_back(Pos(x, y));
    auto s = emptyStorage(dir);
    // 113 black and 112 white stones with Black to move after White passed.
    const DBKey full = DBKey(FREESTYLE, 15, 15, BLACK, black, white);
    // White's 112 stones are filled up to Black's 113, which makes 226 slots. That is the 225
    // cells plus one marker, and it must still be accepted.
    s->set(full, record(LABEL_NONE, 0, 1, BOUND_EXACT), MASK_ALL);
    // 120 black stones and no white one need 239 slots on 225 cells.
    std::vector<Pos> cells;
    for (int i = 0; i < 120; i++)
        cells.push_back(Pos(i % 15, i / 15));
    const DBKey lopsided = DBKey(FREESTYLE, 15, 15, WHITE, cells, {});
    testing::internal::CaptureStdout();
    s->set(lopsided, record(LABEL_NONE, 0, 1, BOUND_EXACT), MASK_ALL);
    const std::string printed = testing::internal::GetCapturedStdout();
    // rfind with start 0 matches only at the beginning, so this tests the prefix and leaves the
    // key that follows open. A refused key is printed and not thrown.
    EXPECT_EQ(printed.rfind("ERROR Database key cannot be stored in a YXDB file: ", 0), 0u)
        << printed;
    // Only the full board is stored; the refused set has left no entry behind.
    ASSERT_EQ(s->size(), 1u);
    expectSameEntries(load(dir, serialise(*s)), allEntries(*s));
}

TEST(YXDBStorage, TooLongTextIsRefused)
{
    TempDir     dir;
    auto        s   = emptyStorage(dir);
    const DBKey key = DBKey(FREESTYLE, 15, 15, WHITE, {Pos(7, 7)}, {});
    testing::internal::CaptureStdout();
    // A record has 5 bytes before its text and a 16-bit length. 5 + 65531 = 65536 does not fit,
    // while 5 + 65530 = 65535 is the largest that does.
    s->set(key, record(LABEL_NONE, 0, 1, BOUND_EXACT, std::string(65531, 'x')), MASK_ALL);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR "), std::string::npos);
    EXPECT_EQ(s->size(), 0u);
    s->set(key, record(LABEL_NONE, 0, 1, BOUND_EXACT, std::string(65530, 'x')), MASK_ALL);
    expectSameEntries(load(dir, serialise(*s)), allEntries(*s));
}

// The file layout as the format describes it, read by an independent reader.
TEST(YXDBStorage, IndependentReaderAgrees)
{
    TempDir dir;
    auto    s = std::make_unique<YXDBStorage>(dir / "oracle.db", false, false, 0, false);
    const Pos a(0, 0), b(14, 0), c(3, 9), d(10, 12), e(7, 7);
    // The keys mix three rules, two board sizes, both sides to move, positions after passes and
    // the empty board, and they are not in sorted order.
    const std::vector<DBKey> keys = {
        DBKey(FREESTYLE, 15, 15, WHITE, {e}, {}),
        DBKey(STANDARD, 15, 15, BLACK, {a, e}, {c, d}),
        DBKey(RENJU, 15, 15, WHITE, {a}, {b}),
        DBKey(RENJU, 15, 15, BLACK, {a, b}, {c}),
        DBKey(FREESTYLE, 20, 20, BLACK, {a}, {b, c}),
        DBKey(FREESTYLE, 20, 20, WHITE, {a, b, c}, {d}),
        DBKey(FREESTYLE, 20, 20, BLACK, {}, {a, b}),
        DBKey(FREESTYLE, 15, 15, BLACK, {}, {}),
    };
    std::string expected;
    for (size_t i = 0; i < keys.size(); i++)
        s->set(keys[i], record(i % 2 ? 'w' : char(LABEL_NONE), -int(i), int(i), BOUND_UPPER, "x y"),
               MASK_ALL);
    // The expected lines follow the scan, so the file has to list its entries in key order and not
    // in the order of the set calls. 782079 is the text "x y" in hex, which keeps its space from
    // looking like a column separator.
    for (const auto &[key, rec] : allEntries(*s))
        expected += keyText(key) + " " + std::to_string(uint8_t(rec.label)) + " "
                    + std::to_string(rec.value) + " " + std::to_string(rec.depthBound)
                    + " 782079\n";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s->flush());
    testing::internal::GetCapturedStdout();

    // The script reads the saved file without any of the storage's code, so an error made alike in
    // writing and reading would show up here.
    const std::string cmd = "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/database/yxdb_reader.py "
                            + (dir / "oracle.db").string() + " > " + (dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readFile(dir / "out.txt"), expected);
}

TEST(YXDBStorage, ReaderSkipsEmptyEntriesAndKeepsTheFirstOfTwoEqualKeys)
{
    TempDir           dir;
    // The literal is split before the label because "\x00a" would be read as one hex escape. Both
    // entries have the same key and differ in label and value, which tells which one was kept.
    const std::string entry1 = std::string("\x05\x00" "\x00\x0f\x0f" "\x07\x07" "\x05\x00" "a"
                                           "\x01\x00" "\x00\x00",
                                           14);
    const std::string entry2 = std::string("\x05\x00" "\x00\x0f\x0f" "\x07\x07" "\x05\x00" "b"
                                           "\x02\x00" "\x00\x00",
                                           14);
    // The count of 3 includes the empty entry. That entry is only a zero key length with no record
    // length after it, so entry1 starts right behind its two bytes.
    const Entries     got =
        load(dir, std::string("\x03\0\0\0", 4) + std::string(2, '\0') + entry1 + entry2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.label, 'a');
    EXPECT_EQ(got[0].second.value, 1);
}

TEST(YXDBStorage, CorruptedEntries)
{
    // A valid first entry, then one bad key, then a valid entry again.
    const std::string good = std::string("\x05\x00" "\x00\x0f\x0f" "\x07\x07" "\x00\x00", 9);
    const std::string tail = std::string("\x05\x00" "\x00\x0f\x0f" "\x08\x08" "\x00\x00", 9);
    struct Case
    {
        std::string key;
        const char *detail;
    };
    // Index 1 is the second entry, as good has index 0. Of the values just outside their range,
    // 0x0f = 15 is no column on a 15-wide board, whose last is 14. Slots are split into Black's
    // and White's by their number, so in the key with two slots the bad second one is reported as
    // white. The 2x2 keys have six slots with two markers, and five stones with none.
    const Case cases[] = {
        {std::string("\x05\x00" "\x03\x0f\x0f" "\x07\x07", 7), "with invalid rule at index 1"},
        {std::string("\x05\x00" "\x00\x17\x0f" "\x07\x07", 7), "with invalid board size at index 1"},
        {std::string("\x05\x00" "\x00\x0f\x0f" "\x0f\x07", 7), "with invalid black pos at index 1"},
        {std::string("\x05\x00" "\x00\x0f\x0f" "\x07\x87", 7), "with invalid black pos at index 1"},
        {std::string("\x07\x00" "\x00\x0f\x0f" "\x07\x07" "\x01\x10", 9),
         "with invalid white pos at index 1"},
        // A 2x2 board holds four stones and at most one pass marker.
        {std::string("\x0f\x00" "\x00\x02\x02" "\x00\x00\x01\x00\x00\x01\x01\x01\xff\xff\xff\xff", 17),
         "with invalid number of stones at index 1"},
        {std::string("\x0d\x00" "\x00\x02\x02" "\x00\x00\x01\x00\x00\x01\x01\x01\x00\x00", 15),
         "with invalid number of stones at index 1"},
        {std::string("\x02\x00" "\x00\x0f", 4), "with invalid key length at index 1"},
        {std::string("\x01\x00" "\x00", 3), "with invalid key length at index 1"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // The bad key gets a one-byte record so that skipping it depends on using its record
        // length; otherwise tail would be read from the wrong offset.
        const std::string bytes = std::string("\x03\0\0\0", 4) + good + c.key
                                  + std::string("\x01\x00" "z", 3) + tail;
        try {
            load(dir, bytes);
            ADD_FAILURE() << c.detail << ": loaded";
        } catch (const DBStorageCorruptedRecordError &e) {
            EXPECT_EQ(std::string(e.what()), (dir / "korvi.db").string()
                                                 + ": corrupted database record (" + c.detail + ")");
        }
        // Ignored, the bad entry and its record are passed over.
        const Entries got = load(dir, bytes, true);
        // Both neighbours survive: h8 is (7, 7) from good and i9 is (8, 8) from tail, which shows
        // that reading resumed at the right place.
        ASSERT_EQ(got.size(), 2u) << c.detail;
        EXPECT_EQ(keyText(got[0].first), "f-15-15-h8--w");
        EXPECT_EQ(keyText(got[1].first), "f-15-15-i9--w");
    }
}

TEST(YXDBStorage, MaskedGetAndSet)
{
    TempDir     dir;
    auto        s   = emptyStorage(dir);
    const DBKey key = DBKey(FREESTYLE, 15, 15, WHITE, {Pos(7, 7)}, {});

    // Filled with recognisable values to show that a failed get does not write to its output.
    DBRecord out = record('q', 5, 5, BOUND_LOWER, "untouched");
    EXPECT_FALSE(s->get(key, out, MASK_ALL));
    EXPECT_TRUE(sameRecord(out, record('q', 5, 5, BOUND_LOWER, "untouched")));

    // An absent key takes the whole record whatever the mask.
    s->set(key, record('w', -29990, 40, BOUND_EXACT, "text"), MASK_TEXT);
    ASSERT_TRUE(s->get(key, out, MASK_ALL));
    EXPECT_TRUE(sameRecord(out, record('w', -29990, 40, BOUND_EXACT, "text")));

    // A present key takes only the masked fields.
    s->set(key, record('l', 100, 3, BOUND_UPPER, "other"), MASK_VALUE | MASK_TEXT);
    ASSERT_TRUE(s->get(key, out, MASK_ALL));
    EXPECT_TRUE(sameRecord(out, record('w', 100, 40, BOUND_EXACT, "other")));

    DBRecord partial = record('q', 1, 1, BOUND_NONE, "keep");
    // Only label and depth with bound are copied into partial; its own value 1 and text "keep"
    // stay.
    ASSERT_TRUE(s->get(key, partial, MASK_LABEL | MASK_DEPTH_BOUND));
    EXPECT_TRUE(sameRecord(partial, record('w', 1, 40, BOUND_EXACT, "keep")));
    // With no field selected, get still tells whether the key exists.
    EXPECT_TRUE(s->get(key, partial, MASK_NONE));

    // A text makes a record without a label one that holds data.
    const DBKey nullKey = DBKey(FREESTYLE, 15, 15, BLACK, {}, {});
    s->set(nullKey, record(LABEL_NULL, 7, 7, BOUND_EXACT, "note"), MASK_ALL);
    DBRecord textOnly;
    // The text request also changes the label of textOnly from its initial state to LABEL_NONE,
    // although the stored label is LABEL_NULL, as the next get shows.
    ASSERT_TRUE(s->get(nullKey, textOnly, MASK_TEXT));
    EXPECT_EQ(textOnly.label, LABEL_NONE);
    EXPECT_EQ(textOnly.text, "note");
    ASSERT_TRUE(s->get(nullKey, textOnly, MASK_LABEL));
    EXPECT_EQ(textOnly.label, LABEL_NULL);

    // On save a record without a label keeps nothing, one with LABEL_NONE keeps everything.
    const DBKey noneKey = DBKey(FREESTYLE, 15, 15, WHITE, {Pos(1, 1)}, {});
    s->set(noneKey, record(LABEL_NONE, 7, 7, BOUND_EXACT, "note"), MASK_ALL);
    const Entries got = load(dir, serialise(*s));
    ASSERT_EQ(got.size(), 3u);
    // The entries come in key order: the empty board, then (1, 1), then (7, 7). The first had no
    // label, so its value, depth and text are gone and it equals a default record.
    EXPECT_TRUE(sameRecord(got[0].second, DBRecord()));
    EXPECT_TRUE(sameRecord(got[1].second, record(LABEL_NONE, 7, 7, BOUND_EXACT, "note")));

    s->del(key);
    EXPECT_FALSE(s->get(key, out, MASK_NONE));
    EXPECT_EQ(s->size(), 2u);
}

TEST(YXDBStorage, ScanInBatches)
{
    TempDir dir;
    auto    s = emptyStorage(dir);
    for (int i = 0; i < 2000; i++)
        s->set(DBKey(FREESTYLE, 20, 20, WHITE, {Pos(i % 20, i / 20)}, {}),
               record(LABEL_NONE, i, 1, BOUND_NONE), MASK_ALL);
    Entries out;
    // The return value is where the next batch starts, and 0 means that nothing is left. A batch
    // that ends exactly at the last record must already return 0.
    EXPECT_EQ(s->scan(0, 2000, out), 0u);
    EXPECT_EQ(out.size(), 2000u);

    s->set(DBKey(FREESTYLE, 20, 20, BLACK, {}, {}), record(LABEL_NONE, 0, 1, BOUND_NONE),
           MASK_ALL);
    out.clear();
    // With 2001 records the first batch stops at 2000 and returns that index. The second call
    // appends the remaining one to out without clearing it.
    EXPECT_EQ(s->scan(0, 2000, out), 2000u);
    EXPECT_EQ(s->scan(2000, 2000, out), 0u);
    ASSERT_EQ(out.size(), 2001u);
    // A strict order over the whole list also rules out a record repeated or misplaced where the
    // two batches meet.
    for (size_t i = 1; i < out.size(); i++)
        EXPECT_LT(compareDBKey(out[i - 1].first, out[i].first), 0);
    // A start beyond the last record is allowed and adds nothing.
    EXPECT_EQ(s->scan(5000, 10, out), 0u);
    EXPECT_EQ(out.size(), 2001u);
}

TEST(YXDBStorage, BackupsRotateOnSave)
{
    TempDir     dir;
    YXDBStorage probe(dir / "korvi.db", false, false, 3, false);
    // The number goes between the stem and the extension and is not padded with zeros.
    EXPECT_EQ(probe.backupFilePath(1), dir / "korvi_bak1.db");
    EXPECT_EQ(probe.backupFilePath(12), dir / "korvi_bak12.db");

    writeFile(dir / "korvi.db", std::string(4, '\0'));
    // The backups hold plain words and not databases, which works because rotation moves them
    // without reading them.
    writeFile(dir / "korvi_bak1.db", "one");
    writeFile(dir / "korvi_bak2.db", "two");
    writeFile(dir / "korvi_bak3.db", "three");
    {
        YXDBStorage s(dir / "korvi.db", false, false, 3, false);
        s.set(DBKey(FREESTYLE, 15, 15, WHITE, {Pos(7, 7)}, {}),
              record(LABEL_NONE, 35, 20, BOUND_EXACT), MASK_ALL);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(s.flush());
        // The messages are compared in full, as they are part of what the program prints to its
        // user.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "MESSAGE DATABASE SAVE START " + (dir / "korvi.db").string()
                      + "\nMESSAGE DATABASE SAVE DONE\n");
    }
    EXPECT_EQ(readFile(dir / "korvi.db"), ONE_RECORD_FILE);
    EXPECT_EQ(readFile(dir / "korvi_bak1.db"), std::string(4, '\0'));
    EXPECT_EQ(readFile(dir / "korvi_bak2.db"), "one");
    EXPECT_EQ(readFile(dir / "korvi_bak3.db"), "two");
    // With a limit of three the oldest content, "three", is dropped and not moved on to a fourth
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir / "korvi_bak4.db"));
    // The four files are the database and its three backups, so no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              4);
}

TEST(YXDBStorage, CleanStorageDoesNotRewriteAnExistingFile)
{
    TempDir dir;
    writeFile(dir / "korvi.db", ONE_RECORD_FILE);
    YXDBStorage s(dir / "korvi.db", false, false, 1, false);
    // Changed behind the open storage, so that any rewrite by flush would be visible.
    writeFile(dir / "korvi.db", "changed elsewhere");
    // Nothing was set, so flush reports success without writing and makes no backup either.
    EXPECT_TRUE(s.flush());
    EXPECT_EQ(readFile(dir / "korvi.db"), "changed elsewhere");
    EXPECT_FALSE(std::filesystem::exists(dir / "korvi_bak1.db"));
}

TEST(YXDBStorage, SaveOnCloseAndFailedSaveKeepsRecordsDirty)
{
    TempDir     dir;
    const DBKey key = DBKey(FREESTYLE, 15, 15, WHITE, {Pos(7, 7)}, {});
    {
        YXDBStorage s(dir / "sub" / "korvi.db", false, true, 1, false);
        s.set(key, record(LABEL_NONE, 35, 20, BOUND_EXACT), MASK_ALL);
        testing::internal::CaptureStdout();
        // The directory "sub" does not exist, so the save fails. It must leave the record marked
        // as unsaved, or the save on close would have nothing to do.
        EXPECT_FALSE(s.flush());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ERROR Failed to open YXDB file at " + (dir / "sub" / "korvi.db").string()
                      + "\n");
        std::filesystem::create_directory(dir / "sub");
        // The capture starts inside the block because the destructor prints at its end, and it is
        // collected right after.
        testing::internal::CaptureStdout();
    }  // saved on close, because the records stayed dirty
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(dir / "sub" / "korvi.db"), ONE_RECORD_FILE);
}

}  // namespace

namespace {

TEST(YXDBStorage, CompressedDatabaseReadsBackIdentically)
{
    TempDir dir;
    auto    s = std::make_unique<YXDBStorage>(dir / "korvi.db", true, false, 0, false);
    // Black stays in rows 0 to 13 and White in row 14, so the stones never share a cell. The
    // values run down to -29199, and the text is empty at every 50th record.
    for (int i = 0; i < 200; i++)
        s->set(DBKey(RENJU, 15, 15, Color(i % 2), {Pos(i % 15, i / 15)}, {Pos(14 - i % 15, 14)}),
               record('w', -29000 - i, i, BOUND_EXACT, std::string(i % 50, 'a' + i % 26)),
               MASK_ALL);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s->flush());
    testing::internal::GetCapturedStdout();

    // The file is one LZ4 frame around the plain layout.
    const std::string file = readFile(dir / "korvi.db");
    ASSERT_GE(file.size(), 4u);
    // These are the LZ4 frame magic number 0x184D2204 with the low byte first.
    EXPECT_EQ(file.substr(0, 4), std::string("\x04\x22\x4d\x18", 4));
    const std::string cmd = "lz4 -dc " + (dir / "korvi.db").string() + " > "
                            + (dir / "plain.db").string() + " 2>/dev/null";
    // The lz4 tool has to be installed. It decodes the frame independently of the storage, and the
    // result must equal the plain layout byte for byte.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readFile(dir / "plain.db"), serialise(*s));

    // This storage reads LZ4 with the compressed flag off, and the next reads a plain file with it
    // on. The content decides how a file is read, and the flag only how it is saved.
    YXDBStorage reloaded(dir / "korvi.db", false, false, 0, false);
    expectSameEntries(allEntries(reloaded), allEntries(*s));
    YXDBStorage fromPlain(dir / "plain.db", true, false, 0, false);
    expectSameEntries(allEntries(fromPlain), allEntries(*s));
}

TEST(YXDBStorage, PlainFileStartingWithTheFrameMagicIsReadAsLz4)
{
    TempDir dir;
    // Replaces the record count by the frame magic. Read as a count it would be 407708164, so only
    // a plain file with exactly that many records could be mistaken for LZ4. The remaining bytes
    // are no valid frame, so the open throws.
    writeFile(dir / "korvi.db", std::string("\x04\x22\x4d\x18", 4) + ONE_RECORD_FILE.substr(4));
    EXPECT_THROW(YXDBStorage(dir / "korvi.db", false, false, 0, false), DBStorageError);
}

}  // namespace
