/*
 * Checks the CSV export, merge and split of record databases on storages held in memory. Export
 * text doubles as a snapshot: the merge tests compare whole exports to show that two storages
 * agree or that the source stayed unchanged. Most split tests share one small source tree, play a
 * board to a position in it, split from there, and compare the keys that arrive with a hand-listed
 * set. Positions in these trees are named by move lists, which are replayed on a board to get
 * their keys.
 */
#include "core/config.h"
#include "database/dbtools.h"
#include "dbtree_util.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace Database;
using namespace DBTest;

namespace {

std::string exportText(DBStorage &storage)
{
    std::ostringstream out;
    exportDatabaseToCSV(storage, out);
    return out.str();
}

// Many distinct keys: one stone on boards of several sizes under every rule.
std::vector<DBKey> manyKeys(size_t count)
{
    std::vector<DBKey> keys;
    // Each rule gives 8 sizes times 225 cells, 1800 keys, so 5400 is the most this can return. The
    // test of count in each loop header ends all four levels together; for 4001 the third rule
    // supplies the last 401.
    for (int rule = 0; rule < 3 && keys.size() < count; rule++)
        for (int size = 15; size <= 22 && keys.size() < count; size++)
            for (int y = 0; y < 15 && keys.size() < count; y++)
                for (int x = 0; x < 15 && keys.size() < count; x++)
                    keys.emplace_back(Rule(rule), size, size, WHITE, std::vector {Pos(x, y)},
                                      std::vector<Pos> {});
    return keys;
}

}  // namespace

TEST(ExportCSV, SmallDatabase)
{
    auto storage = memoryStorage();
    EXPECT_EQ(exportText(*storage), "index,key,label,value,depth,bound,text\n");

    auto put = [&](Rule rule, int size, Color side, std::vector<Pos> black, std::vector<Pos> white,
                   const DBRecord &r) {
        storage->set(DBKey(rule, size, size, side, black, white), r, MASK_ALL);
    };
    // Inserted out of order: rows follow the key order.
    put(RENJU, 15, WHITE, {Pos(7, 7)}, {}, record('\xc8', 29990, 40, BOUND_EXACT));
    put(FREESTYLE, 15, BLACK, {Pos(7, 7)}, {Pos(8, 6)}, record(' ', 0, -2, BOUND_UPPER));
    put(FREESTYLE, 15, BLACK, {}, {}, record('x', 0, 0, BOUND_NONE));
    put(STANDARD, 15, WHITE, {Pos(0, 0)}, {}, record(LABEL_NULL, 0, 0, BOUND_NONE));
    put(FREESTYLE, 20, WHITE, {Pos(0, 0)}, {}, record('W', -29980, 1, BOUND_EXACT));
    put(FREESTYLE, 15, BLACK, {Pos(7, 7)}, {Pos(6, 6)}, record('\x07', 5, 3, BOUND_LOWER, "two\nlines"));
    put(FREESTYLE, 15, WHITE, {Pos(7, 7)}, {}, record(LABEL_NONE, -35, 12, BOUND_EXACT, R"(say "hi" \ back)"));

    // Rule sorts before board size, so the 20x20 freestyle row precedes the 15x15 standard one. A
    // space or an unprintable label appears as a signed number in parentheses: 0xc8 is 200 - 256 =
    // -56. In the text, quotes and backslashes gain a backslash while the line break stays raw, so
    // one row can span two lines.
    EXPECT_EQ(exportText(*storage), "index,key,label,value,depth,bound,text\n"
                                    "0,f-15-15---b,x,0,0,none,\"\"\n"
                                    "1,f-15-15-h8--w,(none),-35,12,exact,\"say \\\"hi\\\" \\\\ back\"\n"
                                    "2,f-15-15-h8-g7-b,(7),5,3,lower,\"two\nlines\"\n"
                                    "3,f-15-15-h8-i7-b,(32),0,-2,upper,\"\"\n"
                                    "4,f-20-20-a1--w,W,-29980,1,exact,\"\"\n"
                                    "5,s-15-15-a1--w,(null),0,0,none,\"\"\n"
                                    "6,r-15-15-h8--w,(-56),29990,40,exact,\"\"\n");
}

TEST(ExportCSV, AndMergeCrossScanBatches)
{
    auto source = memoryStorage();
    const auto keys = manyKeys(4001);
    for (size_t i = 0; i < keys.size(); i++)
        source->set(keys[i], record('w', int(i % 1000), 1, BOUND_NONE), MASK_ALL);

    // Splitting at line breaks gives one row per record only because these records carry no text.
    std::istringstream lines(exportText(*source));
    std::string        line;
    std::getline(lines, line);
    std::set<std::string> seen;
    size_t                rows = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.substr(0, line.find(',')), std::to_string(rows)) << line;
        // Without the index, a record exported twice collapses in the set and leaves seen smaller
        // than rows.
        seen.insert(line.substr(line.find(',') + 1));
        rows++;
    }
    EXPECT_EQ(rows, keys.size());
    EXPECT_EQ(seen.size(), keys.size());

    auto destination = memoryStorage();
    // With an empty destination even Disabled takes each record, so the count equals the whole
    // source.
    EXPECT_EQ(mergeDatabase(*destination, *source, OverwriteRule::Disabled), keys.size());
    EXPECT_EQ(exportText(*destination), exportText(*source));
}

TEST(MergeDatabase, OverwriteRules)
{
    const auto k = [](int i) {
        return DBKey(FREESTYLE, 15, 15, WHITE, std::vector {Pos(i, 0)}, std::vector<Pos> {});
    };
    // Per key: the destination's record and the source's.
    const std::vector<std::pair<DBRecord, DBRecord>> pairs = {
        {record(LABEL_NULL, 0, 0, BOUND_NONE), record('d', 0, 3, BOUND_NONE)},
        // One ply shallower: the merge gives no depth bias, so only `always` takes it.
        {record(LABEL_NONE, 10, 20, BOUND_NONE), record(LABEL_NONE, 30, 19, BOUND_NONE)},
        {record(LABEL_NONE, 10, 5, BOUND_NONE), record('w', -29990, 0, BOUND_EXACT)},
        {record('w', -29980, 30, BOUND_EXACT), record('w', -29990, 2, BOUND_EXACT)},
    };
    struct Case
    {
        OverwriteRule     rule;
        std::vector<bool> replaced;  // per pair
    };
    // The first pair is true throughout because its old record has no data. The last pair
    // separates the rules: both labels are w, so BetterLabel keeps the old record, BetterValue
    // prefers magnitude 29990 to 29980, and BetterDepthBound keeps the old record, whose depth is
    // 30 against 2.
    const Case cases[] = {
        {OverwriteRule::Disabled, {true, false, false, false}},
        {OverwriteRule::Always, {true, true, true, true}},
        {OverwriteRule::BetterLabel, {true, false, true, false}},
        {OverwriteRule::BetterValue, {true, false, true, true}},
        {OverwriteRule::BetterDepthBound, {true, false, true, false}},
        {OverwriteRule::BetterValueDepthBound, {true, false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.rule));
        auto destination = memoryStorage(), source = memoryStorage();
        for (size_t i = 0; i < pairs.size(); i++) {
            destination->set(k(int(i)), pairs[i].first, MASK_ALL);
            source->set(k(int(i)), pairs[i].second, MASK_ALL);
        }
        // Keys 10 and 11 lie beyond the pair indices 0 to 3. The first exists only in the
        // destination and must survive; the second exists only in the source and must be added
        // under each rule.
        const DBRecord kept = record('x', 1, 1, BOUND_NONE), added = record('l', 2, 2, BOUND_NONE);
        destination->set(k(10), kept, MASK_ALL);
        source->set(k(11), added, MASK_ALL);
        const auto sourceBefore = exportText(*source);

        // Starts at 1 for the record that only the source holds, so Disabled expects 1 + 1 = 2 and
        // Always 1 + 4 = 5.
        size_t expected = 1;
        for (bool r : c.replaced)
            expected += r;
        EXPECT_EQ(mergeDatabase(*destination, *source, c.rule), expected);

        DBRecord got;
        for (size_t i = 0; i < pairs.size(); i++) {
            ASSERT_TRUE(destination->get(k(int(i)), got, MASK_ALL));
            EXPECT_TRUE(sameRecord(got, c.replaced[i] ? pairs[i].second : pairs[i].first)) << i;
        }
        ASSERT_TRUE(destination->get(k(10), got, MASK_ALL));
        EXPECT_TRUE(sameRecord(got, kept));
        ASSERT_TRUE(destination->get(k(11), got, MASK_ALL));
        EXPECT_TRUE(sameRecord(got, added));
        EXPECT_EQ(exportText(*source), sourceBefore);
    }
}

namespace {

constexpr int  SPLIT_SIZE = 9;
constexpr Rule SPLIT_RULE = FREESTYLE;

// A source tree around the line a1 -> a2, with positions off the line and out of reach.
struct SplitTree
{
    // Members are initialised in declaration order, so a line must stay below the one it extends.
    // Colours alternate from Black: c2 followed by (3,3) and b2 followed by (5,5) both give Black
    // (4,4), (5,5), (3,3) and White (6,3), (2,2), hence one shared position.
    const std::vector<Pos> a1 {Pos(4, 4)};
    const std::vector<Pos> a2 = a1 + std::vector {Pos(6, 3)};
    const std::vector<Pos> b1 = a2 + std::vector {Pos(3, 3)};
    const std::vector<Pos> b2 = b1 + std::vector {Pos(2, 2)};
    const std::vector<Pos> b3 = b2 + std::vector {Pos(1, 1)};
    const std::vector<Pos> c1 = a2 + std::vector {Pos(5, 5)};
    const std::vector<Pos> c2 = c1 + std::vector {Pos(2, 2)};
    // Reached from b2 and from c2.
    const std::vector<Pos> t  = c2 + std::vector {Pos(3, 3)};
    // Below a position without a record: out of reach.
    const std::vector<Pos> hidden = a2 + std::vector {Pos(7, 1), Pos(0, 8)};
    const std::vector<Pos> sibling {Pos(4, 4), Pos(3, 4)};
    const std::vector<Pos> corner {Pos(0, 0)};

    // The positions reachable from a2 through recorded positions, without a2 itself.
    std::vector<std::vector<Pos>> subtree() const { return {b1, b2, b3, c1, c2, t}; }

    std::unique_ptr<YXDBStorage> source() const
    {
        auto s = memoryStorage();
        // The running value differs per line, so a record copied under the wrong key fails the
        // comparison.
        int  i = 0;
        store(*s, SPLIT_SIZE, SPLIT_RULE, {}, record('x', 0, 0, BOUND_NONE, "empty board"));
        for (const auto &line : {a1, a2, b1, b2, b3, c1, c2, t, hidden, sibling, corner})
            store(*s, SPLIT_SIZE, SPLIT_RULE, line, record(LABEL_NONE, i++, 4, BOUND_EXACT, "r"));
        return s;
    }
};

std::set<std::string> keyTexts(const std::vector<std::vector<Pos>> &lines)
{
    std::set<std::string> out;
    for (const auto &line : lines)
        out.insert(keyTextOf(SPLIT_SIZE, SPLIT_RULE, line));
    return out;
}

std::set<std::string> keysIn(DBStorage &storage)
{
    std::set<std::string> out;
    for (const auto &[key, record] : contents(storage))
        out.insert(key);
    return out;
}

}  // namespace

TEST(SplitDatabase, CopiesThePathAndTheSubtree)
{
    const SplitTree tree;
    auto            source = tree.source();
    const auto      before = contents(*source);

    auto board       = playMoves(SPLIT_SIZE, SPLIT_RULE, tree.a2);
    auto destination = memoryStorage();
    // Six positions below a2 plus a1 and a2 make 8. The record of the empty board is not among
    // them, though the path starts there.
    auto expected    = tree.subtree();
    expected.push_back(tree.a1);
    expected.push_back(tree.a2);
    EXPECT_EQ(splitDatabase(*source, *destination, *board, SPLIT_RULE), expected.size());
    EXPECT_EQ(keysIn(*destination), keyTexts(expected));
    for (const auto &[key, r] : contents(*destination))
        EXPECT_TRUE(sameRecord(r, before.at(key))) << key;
    // The caller's board must come back at the position it was passed in.
    EXPECT_EQ(board->ply(), 2);
    EXPECT_EQ(keysIn(*source).size(), before.size());
}

TEST(SplitDatabase, AtTheEmptyBoardCopiesOnlyTheSubtree)
{
    const SplitTree tree;
    auto            source = tree.source();
    auto            board  = playMoves(SPLIT_SIZE, SPLIT_RULE, {});
    auto            destination = memoryStorage();
    auto            expected    = tree.subtree();
    // From the empty board sibling and corner are in reach too, giving 10 records. The line hidden
    // is not, because its parent has no record, and the starting position itself is not copied.
    for (const auto &line : {tree.a1, tree.a2, tree.sibling, tree.corner})
        expected.push_back(line);
    EXPECT_EQ(splitDatabase(*source, *destination, *board, SPLIT_RULE), expected.size());
    EXPECT_EQ(keysIn(*destination), keyTexts(expected));
}

TEST(SplitDatabase, KeepsWhatTheDestinationHoldsAndCountsOnlyNewRecords)
{
    const SplitTree tree;
    auto            source      = tree.source();
    auto            destination = memoryStorage();
    const DBRecord  mine        = record('d', 7, 7, BOUND_LOWER, "mine");
    store(*destination, SPLIT_SIZE, SPLIT_RULE, tree.a1, mine);
    // b3 hangs only from b2, so holding b2 keeps b3 from being copied, while t still arrives
    // through c2. Holding a1 does not stop the path from going on to a2.
    store(*destination, SPLIT_SIZE, SPLIT_RULE, tree.b2, mine);

    auto board = playMoves(SPLIT_SIZE, SPLIT_RULE, tree.a2);
    // New: a2 on the path, and b1, c1, c2 and t below it; a held position ends the walk.
    EXPECT_EQ(splitDatabase(*source, *destination, *board, SPLIT_RULE), 5u);
    DBRecord got;
    for (const auto &line : {tree.a1, tree.b2}) {
        ASSERT_TRUE(destination->get(keyOf(SPLIT_SIZE, SPLIT_RULE, line), got, MASK_ALL));
        EXPECT_TRUE(sameRecord(got, mine));
    }
}

TEST(SplitDatabase, ReplaysPassesAsPasses)
{
    const std::vector<Pos> line {Pos(4, 4), Pos::PASS, Pos(3, 3)};
    auto                   source = memoryStorage();
    // Stores the positions after one, two and three moves, so each step of the path, the pass
    // included, has a record.
    for (size_t n = 1; n <= line.size(); n++)
        store(*source, SPLIT_SIZE, SPLIT_RULE, std::vector(line.begin(), line.begin() + n),
              record(LABEL_NONE, int(n), 0, BOUND_NONE));
    const auto child = line + std::vector {Pos(2, 2)};
    store(*source, SPLIT_SIZE, SPLIT_RULE, child, record('w', 0, 0, BOUND_NONE));

    auto board       = playMoves(SPLIT_SIZE, SPLIT_RULE, line);
    auto destination = memoryStorage();
    EXPECT_EQ(splitDatabase(*source, *destination, *board, SPLIT_RULE), 4u);
    EXPECT_EQ(keysIn(*destination), keysIn(*source));
    EXPECT_EQ(board->ply(), 3);
    // Black moves first, so the second move is White's pass, and the board must still count it
    // after the split.
    EXPECT_EQ(board->passMoveCountOf(WHITE), 1);
}
