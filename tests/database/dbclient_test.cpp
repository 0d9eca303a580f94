/*
 * Exercises the database client between a board and its storage: how positions become keys that
 * ignore symmetry, when records are cached, written back or refused, and how board texts and child
 * positions are found again. Boards are built from move lists, saved and queried through a client,
 * and the storage behind it is inspected directly to see what has really arrived. The cache tests
 * use a storage that counts calls, while the file and thread tests save to disk. A client writes
 * back late, so scopes and sync calls decide what the storage holds at each check.
 */
#include "core/board.h"
#include "core/config.h"
#include "core/symmetry.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "dbtest_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

using namespace Database;
using namespace DBTest;

namespace {

// An in-memory storage that counts the calls a client makes.
class CountingStorage : public DBStorage
{
public:
    bool get(const DBKey &key, DBRecord &out, RecordMask mask) override
    {
        gets++;
        return inner.get(key, out, mask);
    }
    void set(const DBKey &key, const DBRecord &record, RecordMask mask) override
    {
        sets++;
        inner.set(key, record, mask);
    }
    void   del(const DBKey &key) override { inner.del(key); }
    // Reports success without passing the call on, so a flush through this wrapper leaves the
    // inner storage's file path alone.
    bool   flush() override { return true; }
    size_t size() override { return inner.size(); }
    size_t scan(size_t start, size_t maxCount,
                std::vector<std::pair<DBKey, DBRecord>> &out) override
    {
        return inner.scan(start, maxCount, out);
    }

    // Public so that a test can reset them after seeding the storage and then count the client's
    // own calls.
    int         gets = 0, sets = 0;
    // Reading through inner shows what has been written back without raising the counts.
    YXDBStorage inner {"/nonexistent/never-saved.db", false, false, 0, false};
};

// A move list; Pos::PASS plays a pass.
std::unique_ptr<Board> makeBoard(int size, Rule rule, const std::vector<Pos> &moves)
{
    auto board = std::make_unique<Board>(size, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    // Black moves first and each entry, a pass included, hands the turn over. Two passes in a row
    // therefore leave the colours of later stones unchanged.
    for (Pos m : moves)
        m == Pos::PASS ? board->makePass() : board->makeMove(rule, m);
    return board;
}

std::vector<Pos> mapped(const std::vector<Pos> &moves, int size, int sym)
{
    // Order is kept and passes stay as they are, so each stone keeps its colour on the transformed
    // board.
    std::vector<Pos> out;
    for (Pos m : moves)
        out.push_back(m == Pos::PASS ? m : transformPos(m, size, size, Symmetry(sym)));
    return out;
}

DBKey keyOf(const Board &board, Rule rule, int *sym = nullptr)
{
    DBKey key;
    constructDBKey(key, board, rule, sym);
    return key;
}

TEST(DBKey, AllEightSymmetricBoardsGiveOneKey)
{
    const std::vector<Pos> moves = {Pos(7, 7), Pos(8, 8), Pos(8, 6), Pos(3, 12), Pos(10, 2)};
    const DBKey            canonical = keyOf(*makeBoard(15, RENJU, moves), RENJU);
    for (int t = 0; t < SYMMETRY_NB; t++) {
        const auto  board = makeBoard(15, RENJU, mapped(moves, 15, t));
        int         sym   = -1;
        const DBKey key   = keyOf(*board, RENJU, &sym);
        // Compares the fields before the stones and the stones in use, two bytes each; bytes of
        // the key after them are not compared.
        EXPECT_EQ(std::memcmp(&key, &canonical, offsetof(DBKey, stones) + 2 * key.numStones()), 0)
            << "image " << t << ": " << keyText(key) << " vs " << keyText(canonical);
        // The reported symmetry maps this board's stones onto the key.
        const auto check = makeBoard(15, RENJU, mapped(mapped(moves, 15, t), 15, sym));
        EXPECT_EQ(keyText(keyOf(*check, RENJU)), keyText(key)) << "image " << t;
    }
    EXPECT_EQ(keyText(canonical).substr(0, 8), "r-15-15-");
    // Five moves have been played, so White, which is 1, is to move.
    EXPECT_EQ(canonical.sideToMove, 1);
}

TEST(DBKey, FromBoard)
{
    // Starts at -1 so that the 0 checked below must have been written by the call. A lone centre
    // stone looks the same under all eight symmetries, and the identity is the one reported.
    int sym = -1;
    EXPECT_EQ(keyText(keyOf(*makeBoard(15, FREESTYLE, {Pos(7, 7)}), FREESTYLE, &sym)),
              "f-15-15-h8--w");
    EXPECT_EQ(sym, 0);
    EXPECT_EQ(keyText(keyOf(*makeBoard(15, STANDARD, {}), STANDARD)), "s-15-15---b");
    // Passes do not enter the key; the side to move does.
    const std::vector<Pos> moves = {Pos(7, 7), Pos(7, 8)};
    const std::string      plain = keyText(keyOf(*makeBoard(15, FREESTYLE, moves), FREESTYLE));
    EXPECT_EQ(keyText(keyOf(*makeBoard(15, FREESTYLE,
                                       {Pos(7, 7), Pos::PASS, Pos::PASS, Pos(7, 8)}),
                            FREESTYLE)),
              plain);
    const auto afterPass = makeBoard(15, FREESTYLE, {Pos(7, 7), Pos(7, 8), Pos::PASS});
    // Two moves leave Black to move, so plain ends in b; the extra pass changes just that letter
    // to w.
    EXPECT_EQ(keyText(keyOf(*afterPass, FREESTYLE)), plain.substr(0, plain.size() - 1) + "w");
}

class DBClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // These settings are global, so each test of the fixture starts from the same values
        // whatever ran before.
        Config::DatabaseOverwriteExactBias      = 3;
        Config::DatabaseOverwriteDepthBoundBias = -1;
    }
    // Built anew for each test and destroyed after the test body, so a client declared in the body
    // can still write back to it from its destructor.
    CountingStorage storage;
};

TEST_F(DBClientTest, RepeatedQueryReadsTheStorageOnce)
{
    const auto board = makeBoard(15, FREESTYLE, {Pos(7, 7)});
    // Seeded past the client, so the first query has to read the storage and the second is
    // answered from the cache. The seeding counts as a set, not as a get.
    storage.set(keyOf(*board, FREESTYLE), record('w', -29990, 20, BOUND_EXACT), MASK_ALL);
    DBClient client(storage, RecordMask(7), 16, 16);
    DBRecord out;
    ASSERT_TRUE(client.query(*board, FREESTYLE, out));
    ASSERT_TRUE(client.query(*board, FREESTYLE, out));
    EXPECT_EQ(storage.gets, 1);
    EXPECT_EQ(out.label, 'w');
    EXPECT_EQ(out.depth(), 20);
}

TEST_F(DBClientTest, SaveRespectsTheOverwriteRuleAndWritesBackLate)
{
    const auto  board = makeBoard(15, FREESTYLE, {Pos(7, 7), Pos(8, 8)});
    const DBKey key   = keyOf(*board, FREESTYLE);
    storage.set(key, record(LABEL_NONE, 10, 30, BOUND_EXACT), MASK_ALL);
    // Forgets the seeding, so the later check for 0 sees the client's writes alone.
    storage.sets = 0;
    DBRecord out;
    {
        DBClient client(storage, RecordMask(7), 16, 16);
        // A lower bound at depth 10 may not replace an exact value at depth 30, and the query
        // after it still sees 10.
        EXPECT_FALSE(client.save(*board, FREESTYLE, record(LABEL_NONE, 99, 10, BOUND_LOWER),
                                 OverwriteRule::BetterValueDepthBound));
        ASSERT_TRUE(client.query(*board, FREESTYLE, out));
        EXPECT_EQ(out.value, 10);

        // Now the record is replaced, but in the cache alone: the client answers 99 while the
        // storage still holds 10 and has seen no write. The sync carries it over.
        EXPECT_TRUE(client.save(*board, FREESTYLE, record(LABEL_NONE, 99, 10, BOUND_LOWER),
                                OverwriteRule::Always));
        ASSERT_TRUE(client.query(*board, FREESTYLE, out));
        EXPECT_EQ(out.value, 99);
        ASSERT_TRUE(storage.inner.get(key, out, MASK_ALL));
        EXPECT_EQ(out.value, 10);
        EXPECT_EQ(storage.sets, 0);

        client.sync(false);
        ASSERT_TRUE(storage.inner.get(key, out, MASK_ALL));
        EXPECT_EQ(out.value, 99);

        // This record is shallower still, but it has the label 'l' and the value 29990 and is
        // accepted over the unlabelled bound now held.
        EXPECT_TRUE(client.save(*board, FREESTYLE, record('l', 29990, 5, BOUND_LOWER),
                                OverwriteRule::BetterValueDepthBound));
    }  // the destructor writes back
    // No sync followed the last save, so finding 'l' here shows that the destructor wrote it.
    ASSERT_TRUE(storage.inner.get(key, out, MASK_ALL));
    EXPECT_EQ(out.label, 'l');
}

TEST_F(DBClientTest, TextClientSkipsTheOverwriteTestUnlessDisabled)
{
    const auto board = makeBoard(15, FREESTYLE, {Pos(7, 7)});
    storage.set(keyOf(*board, FREESTYLE), record('w', -29990, 90, BOUND_EXACT), MASK_ALL);
    // Walks through overwrite rules 0 to 5. The stored record is exact at depth 90 and the new one
    // has depth 0, yet a client limited to text saves under all of them but rule 0.
    for (int r = 0; r <= 5; r++) {
        DBClient   client(storage, MASK_TEXT, 4, 4);
        const bool saved = client.save(*board, FREESTYLE, record(LABEL_NONE, 0, 0, BOUND_NONE, "t"),
                                       OverwriteRule(r));
        EXPECT_EQ(saved, r != 0) << r;
    }
}

TEST_F(DBClientTest, RuleAndBoardSizeNeverShareACachedRecord)
{
    const std::vector<Pos> moves = {Pos(7, 7), Pos(8, 8)};
    const auto free15 = makeBoard(15, FREESTYLE, moves);
    const auto std15  = makeBoard(15, STANDARD, moves);
    const auto free16 = makeBoard(16, FREESTYLE, moves);
    // The hash keys are equal across rule and size, so a cache that compared hashes alone would
    // mix these positions up. The ASSERTs make sure the test still has that clash to work with.
    ASSERT_EQ(free15->zobristKey(), std15->zobristKey());
    ASSERT_EQ(free15->zobristKey(), free16->zobristKey());

    // Cache sizes of 1 put every position into the same slot and entry.
    for (size_t cacheSize : {size_t(1), size_t(64)}) {
        // A fresh storage for each cache size, so the record count at the end starts from zero.
        CountingStorage s;
        DBClient        client(s, MASK_ALL, cacheSize, cacheSize);
        EXPECT_TRUE(client.save(*free15, FREESTYLE, record('w', -29990, 1, BOUND_EXACT),
                                OverwriteRule::BetterValueDepthBound));
        DBRecord out;
        // Both boards share the hash of the saved record but differ from it in rule or size, so
        // the queries have to miss.
        EXPECT_FALSE(client.query(*std15, STANDARD, out));
        EXPECT_FALSE(client.query(*free16, FREESTYLE, out));
        // The same stones queried under the wrong rule, with the record cached.
        EXPECT_FALSE(client.query(*free15, STANDARD, out));

        EXPECT_TRUE(client.save(*std15, STANDARD, record('l', 29990, 2, BOUND_EXACT),
                                OverwriteRule::BetterValueDepthBound));
        // With a single slot, saving std15 has pushed free15 out, so its record must come back
        // from the storage.
        ASSERT_TRUE(client.query(*free15, FREESTYLE, out));
        EXPECT_EQ(out.label, 'w');
        ASSERT_TRUE(client.query(*std15, STANDARD, out));
        EXPECT_EQ(out.label, 'l');
        EXPECT_FALSE(client.query(*free16, FREESTYLE, out));
        client.sync(false);
        // The failed queries leave nothing behind; the two records are those of free15 and std15.
        EXPECT_EQ(s.size(), 2u);
    }
}

TEST_F(DBClientTest, ZeroCacheSizesActAsOneEntry)
{
    const auto a = makeBoard(15, FREESTYLE, {Pos(7, 7)});
    const auto b = makeBoard(15, FREESTYLE, {Pos(6, 7)});
    DBClient   client(storage, MASK_ALL, 0, 0);
    EXPECT_TRUE(client.save(*a, FREESTYLE, record('w', -29990, 1, BOUND_EXACT), OverwriteRule::Always));
    // a sits unwritten in the one entry there is. Saving b needs that entry and forces a out to
    // the storage.
    EXPECT_EQ(storage.sets, 0);
    EXPECT_TRUE(client.save(*b, FREESTYLE, record('l', 29990, 1, BOUND_EXACT), OverwriteRule::Always));
    EXPECT_EQ(storage.sets, 1);  // a was evicted and written
    DBRecord out;
    // Counting restarts to tell the two answers apart: b is still cached, while a has to be read
    // again.
    storage.gets = 0;
    ASSERT_TRUE(client.query(*b, FREESTYLE, out));
    EXPECT_EQ(storage.gets, 0);
    ASSERT_TRUE(client.query(*a, FREESTYLE, out));
    EXPECT_EQ(out.label, 'w');
    EXPECT_EQ(storage.gets, 1);
}

TEST_F(DBClientTest, PositionsWithPassesSurviveAFile)
{
    TempDir                                 dir;
    // Six games with six different keys. The second and third use the same cells with the colours
    // exchanged. The fourth and fifth hold the same three black stones with different sides to
    // move. The last is an empty board with White to move.
    const std::vector<std::vector<Pos>> games = {
        {Pos(7, 7), Pos::PASS},
        {Pos(7, 7), Pos(8, 8), Pos::PASS},
        {Pos::PASS, Pos(7, 7), Pos(8, 8)},
        {Pos(7, 7), Pos::PASS, Pos(8, 8), Pos::PASS, Pos(9, 9)},
        {Pos(7, 7), Pos::PASS, Pos(9, 9), Pos::PASS, Pos(8, 8), Pos::PASS},
        {Pos::PASS},
    };
    {
        // This storage is gone before another one opens the same file, so the records read further
        // down come from disk.
        YXDBStorage s(dir / "korvi.db", true, false, 0, false);
        DBClient    client(s, MASK_ALL, 8, 8);
        for (size_t i = 0; i < games.size(); i++)
            EXPECT_TRUE(client.save(*makeBoard(15, RENJU, games[i]), RENJU,
                                    record('w', -29000 - int(i), int(i), BOUND_EXACT),
                                    OverwriteRule::Always));
        client.sync(false);
        EXPECT_EQ(s.size(), games.size());
        // Keeps whatever flush prints out of the test output.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(s.flush());
        testing::internal::GetCapturedStdout();
    }
    YXDBStorage s(dir / "korvi.db", true, false, 0, false);
    ASSERT_EQ(s.size(), games.size());
    DBClient client(s, MASK_ALL, 8, 8);
    for (size_t i = 0; i < games.size(); i++) {
        DBRecord out;
        ASSERT_TRUE(client.query(*makeBoard(15, RENJU, games[i]), RENJU, out)) << i;
        // The value carries the game's number, so a record returned for the wrong game would show.
        EXPECT_EQ(out.value, -29000 - int(i));
    }
}

TEST_F(DBClientTest, BoardTextsOfSymmetricMovesAreOneLine)
{
    // One stone in the centre: all eight images of a move are the same child.
    auto     board = makeBoard(15, FREESTYLE, {Pos(7, 7)});
    DBClient client(storage, MASK_ALL, 16, 16);
    client.setBoardText(*board, FREESTYLE, Pos(5, 6), "hello");
    for (int t = 0; t < SYMMETRY_NB; t++)
        EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, transformPos(Pos(5, 6), 15, 15, Symmetry(t))),
                  "hello")
            << t;
    // (5, 6) is two columns and one row from the centre, while (6, 6) is one and one, so it is not
    // among the images.
    EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, Pos(6, 6)), "");
    EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, Pos(7, 7)), "");  // occupied
    EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, Pos::PASS), "");

    // The child was created (seen through a symmetric board once written back), and the
    // board came back unchanged.
    EXPECT_EQ(board->ply(), 1);
    client.sync(false);
    board->makeMove(FREESTYLE, Pos(9, 8));
    DBRecord child;
    EXPECT_TRUE(client.query(*board, FREESTYLE, child));
    EXPECT_EQ(child.label, LABEL_NONE);
    board->undoMove(FREESTYLE);

    // Writing another image replaces the one line.
    client.setBoardText(*board, FREESTYLE, Pos(8, 9), "again");
    DBRecord parent;
    ASSERT_TRUE(client.query(*board, FREESTYLE, parent));
    // A single line has no line break; a separate line for the new image would have added one.
    EXPECT_EQ(std::count(parent.text.begin(), parent.text.end(), '\n'), 0) << parent.text;
    EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, Pos(5, 6)), "again");
}

TEST_F(DBClientTest, BoardTextMoveIsTheSameForEverySymmetricEquivalent)
{
    struct Case
    {
        std::vector<Pos> moves;
        std::vector<int> group;  // the symmetries that fix the position
    };
    // In the first case the stones lie on the diagonal, but (3, 3) is White and (11, 11) is Black,
    // which rules out the half turn. In the second the passes give Black all four arms around
    // White's centre stone.
    const Case cases[] = {
        {{Pos(7, 7), Pos(3, 3), Pos(11, 11)}, {SYM_IDENTITY, SYM_TRANSPOSE}},
        // A pinwheel: the quarter turns only, no mirror.
        {{Pos(8, 5), Pos(7, 7), Pos(5, 6), Pos::PASS, Pos(6, 9), Pos::PASS, Pos(9, 8)},
         {SYM_IDENTITY, SYM_ROT90, SYM_ROT180, SYM_ROT270}},
    };
    for (const Case &c : cases) {
        CountingStorage s;
        auto            board = makeBoard(15, FREESTYLE, c.moves);
        DBClient        client(s, MASK_ALL, 4, 4);
        // Name each orbit of cells by its first member in row order.
        auto orbitName = [&](Pos m) {
            // The smallest cell among the images names them all: with the transpose, (2, 5) and
            // (5, 2) are both called 5_2.
            Pos first = m;
            for (int t : c.group)
                first = std::min(first, transformPos(m, 15, 15, Symmetry(t)));
            return std::to_string(first.x()) + "_" + std::to_string(first.y());
        };
        std::set<std::string> orbits;
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 15; x++)
                if (board->isEmpty(Pos(x, y))) {
                    // Each orbit is written once for every cell in it, with the same text. If the
                    // images became separate lines, the line count below would be too high.
                    client.setBoardText(*board, FREESTYLE, Pos(x, y), orbitName(Pos(x, y)));
                    orbits.insert(orbitName(Pos(x, y)));
                }
        // Reading starts after all writes are done, so a text overwritten by that of another orbit
        // would be noticed.
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 15; x++) {
                if (!board->isEmpty(Pos(x, y)))
                    continue;
                EXPECT_EQ(client.queryBoardText(*board, FREESTYLE, Pos(x, y)),
                          orbitName(Pos(x, y)));
            }
        // One line per orbit.
        DBRecord parent;
        ASSERT_TRUE(client.query(*board, FREESTYLE, parent));
        // A break separates lines and does not end the last one, hence the + 1. The first case has
        // 12 free diagonal cells and 105 mirrored pairs, so 117 lines; the second has 220 free
        // cells in groups of four, so 55.
        EXPECT_EQ(size_t(std::count(parent.text.begin(), parent.text.end(), '\n')) + 1,
                  orbits.size());
    }
}

TEST_F(DBClientTest, DeleteRemovesTheParentsLineInAnyOrientation)
{
    // The parent is stored in the orientation of a mirrored board.
    const std::vector<Pos> parentMoves = {Pos(7, 7), Pos(9, 4)};
    auto                   mirrored    = makeBoard(15, STANDARD, mapped(parentMoves, 15, SYM_FLIP_X));
    {
        // The scope ends this client, whose destructor writes parent and children to the storage
        // before the next client reads them.
        DBClient client(storage, MASK_ALL, 0, 0);
        client.setBoardText(*mirrored, STANDARD, transformPos(Pos(2, 12), 15, 15, SYM_FLIP_X), "line");
        client.setBoardText(*mirrored, STANDARD, transformPos(Pos(3, 3), 15, 15, SYM_FLIP_X), "other");
    }
    auto child = makeBoard(15, STANDARD, {Pos(7, 7), Pos(9, 4), Pos(2, 12)});
    auto parent = makeBoard(15, STANDARD, parentMoves);
    {
        DBClient client(storage, MASK_ALL, 16, 16);
        DBRecord out;
        // setBoardText created this child from the mirrored board, and it is found here through
        // the unmirrored one.
        ASSERT_TRUE(client.query(*child, STANDARD, out));
        EXPECT_EQ(client.queryBoardText(*parent, STANDARD, Pos(2, 12)), "line");
        // Deleting the child also takes its line out of the parent's text; the line for (3, 3)
        // must survive.
        client.del(*child, STANDARD);
        EXPECT_FALSE(client.query(*child, STANDARD, out));
        EXPECT_EQ(client.queryBoardText(*parent, STANDARD, Pos(2, 12)), "");
        EXPECT_EQ(client.queryBoardText(*parent, STANDARD, Pos(3, 3)), "other");
    }
    DBRecord stored;
    // The parent is checked in the storage too, after the client has written back, so the removal
    // is not just a change in the cache.
    ASSERT_TRUE(storage.inner.get(keyOf(*parent, STANDARD), stored, MASK_ALL));
    EXPECT_EQ(stored.text.find("line"), std::string::npos);
}

TEST_F(DBClientTest, QueryChildrenRowByRow)
{
    // No symmetry fixes the position, so every child is its own key.
    auto     board = makeBoard(15, FREESTYLE, {Pos(7, 7), Pos(9, 8)});
    DBClient client(storage, MASK_ALL, 16, 16);
    // Saved out of row order, each with its column as the value. The children must come back
    // sorted by row and then column: (8, 2), (1, 9), (3, 9).
    for (Pos m : {Pos(3, 9), Pos(8, 2), Pos(1, 9)}) {
        board->makeMove(FREESTYLE, m);
        client.save(*board, FREESTYLE, record('a', m.x(), 1, BOUND_NONE), OverwriteRule::Always);
        board->undoMove(FREESTYLE);
    }
    std::vector<std::pair<Pos, DBRecord>> children;
    client.queryChildren(*board, FREESTYLE, children);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].first, Pos(8, 2));
    EXPECT_EQ(children[1].first, Pos(1, 9));
    EXPECT_EQ(children[2].first, Pos(3, 9));
    EXPECT_EQ(children[2].second.value, 3);
    EXPECT_EQ(board->ply(), 2);
}

TEST_F(DBClientTest, QueryChildrenSkipsForbiddenPointsForBlackUnderRenju)
{
    // Black to move; (7, 7) would make two open threes.
    const std::vector<Pos> moves = {Pos(5, 7), Pos(0, 0),  Pos(6, 7), Pos(14, 0),
                                    Pos(7, 5), Pos(0, 14), Pos(7, 6), Pos(14, 14)};
    // One client serves both rules. The rule is part of the key, so children saved under RENJU do
    // not show up under STANDARD.
    DBClient client(storage, MASK_ALL, 16, 16);
    for (Rule rule : {RENJU, STANDARD}) {
        auto board = makeBoard(15, rule, moves);
        // Black's stones form a pair in row 7 and a pair in column 7, both ending next to (7, 7).
        // The point is forbidden under RENJU and ordinary under STANDARD.
        ASSERT_EQ(board->isForbidden(Pos(7, 7)), rule == RENJU);
        for (Pos m : {Pos(7, 7), Pos(10, 10)}) {
            board->makeMove(rule, m);
            // The forbidden child is saved too, so its absence from the RENJU list comes from
            // being skipped and not from having no record.
            client.save(*board, rule, record('a', m.x(), 1, BOUND_NONE), OverwriteRule::Always);
            board->undoMove(rule);
        }
        std::vector<std::pair<Pos, DBRecord>> children;
        client.queryChildren(*board, rule, children);
        ASSERT_EQ(children.size(), rule == RENJU ? 1u : 2u);
        // (10, 10) lies in a later row than (7, 7), so it is the last child under both rules.
        EXPECT_EQ(children.back().first, Pos(10, 10));
    }
}

}  // namespace

namespace {

// Clients on several threads share one storage while it is saved.
TEST(DBClientThreads, ConcurrentClientsAndSavesKeepEveryRecord)
{
    TempDir                  dir;
    YXDBStorage              storage(dir / "korvi.db", false, false, 1, false);
    // 6 * 120 = 720 positions in all, the count expected at the end both in memory and in the
    // file.
    constexpr int            THREADS = 6, PER_THREAD = 120;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            // Each thread has a client of its own; the storage is what they share. t is captured
            // by value because the loop goes on changing it.
            DBClient client(storage, RecordMask(7), 8, 8);
            for (int i = 0; i < PER_THREAD; i++) {
                // Two stones, distinct per thread and index, with no symmetric twin.
                auto board = makeBoard(15, STANDARD, {Pos(t + 1, 0), Pos(i % 15, 2 + i / 15)});
                client.save(*board, STANDARD, record('a', i, t, BOUND_EXACT),
                            OverwriteRule::BetterValueDepthBound);
                DBRecord out;
                EXPECT_TRUE(client.query(*board, STANDARD, out));
            }
        });
    testing::internal::CaptureStdout();
    // These saves may run while threads are still adding records, so each can catch a different
    // part of them.
    for (int k = 0; k < 5; k++)
        EXPECT_TRUE(storage.flush());
    // A thread's client is destroyed inside the thread and writes back what it still holds, so the
    // joins must come before the last flush and the count.
    for (auto &th : threads)
        th.join();
    EXPECT_TRUE(storage.flush());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(storage.size(), size_t(THREADS * PER_THREAD));
    // Loads the file into a second storage to see that the last save held all records.
    YXDBStorage reloaded(dir / "korvi.db", false, false, 0, false);
    EXPECT_EQ(reloaded.size(), size_t(THREADS * PER_THREAD));
}

}  // namespace
