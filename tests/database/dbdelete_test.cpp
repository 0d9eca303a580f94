#include "database/dbclient.h"
#include "dbtree_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

using namespace Database;
using namespace DBTest;
using DelType = DBClient::DelType;

namespace {

constexpr int  SIZE = 9;
constexpr Rule RULE = FREESTYLE;

// Forwards to a memory storage and notes which keys were written and deleted.
class LoggingStorage : public DBStorage
{
public:
    bool get(const DBKey &key, DBRecord &out, RecordMask mask) override
    {
        return inner->get(key, out, mask);
    }
    void set(const DBKey &key, const DBRecord &record, RecordMask mask) override
    {
        note(written, key);
        inner->set(key, record, mask);
    }
    void del(const DBKey &key) override
    {
        note(deleted, key);
        inner->del(key);
    }
    bool   flush() override { return true; }
    size_t size() override { return inner->size(); }
    size_t scan(size_t start, size_t maxCount,
                std::vector<std::pair<DBKey, DBRecord>> &out) override
    {
        return inner->scan(start, maxCount, out);
    }

    std::set<std::string> written, deleted;

private:
    void note(std::set<std::string> &keys, const DBKey &key)
    {
        std::lock_guard guard(mutex);
        keys.insert(keyText(key));
    }

    std::mutex                   mutex;
    std::unique_ptr<YXDBStorage> inner = memoryStorage();
};

// Root R (Black to move) with a stored tree below it and stored positions outside it. No
// symmetry maps R onto itself, so every move names a child of its own.
struct DeleteTree
{
    const std::vector<Pos> ancestor {Pos(4, 4)};
    const std::vector<Pos> root = ancestor + std::vector {Pos(6, 3)};

    // Deleted by the label filter: 'w', and everything only it leads to.
    const std::vector<Pos> c1     = root + std::vector {Pos(3, 3)};
    const std::vector<Pos> c1g    = c1 + std::vector {Pos(2, 2)};
    const std::vector<Pos> c1gg   = c1g + std::vector {Pos(1, 1)};
    // Below c1 too, but also a child of q outside the tree: protected.
    const std::vector<Pos> x      = c1 + std::vector {Pos(6, 6)};
    const std::vector<Pos> xg     = x + std::vector {Pos(7, 7)};
    const std::vector<Pos> q      = {Pos(4, 4), Pos(6, 6), Pos(3, 3)};
    // 'x': skipped, so its 'w' child is never looked at.
    const std::vector<Pos> c2     = root + std::vector {Pos(3, 5)};
    const std::vector<Pos> c2g    = c2 + std::vector {Pos(2, 5)};
    // 'd': walked below; its 'w' child goes with its subtree, a label-less child stays.
    const std::vector<Pos> c3     = root + std::vector {Pos(5, 5)};
    const std::vector<Pos> c3win  = c3 + std::vector {Pos(6, 5)};
    const std::vector<Pos> c3wing = c3win + std::vector {Pos(7, 5)};
    const std::vector<Pos> c3none = c3 + std::vector {Pos(6, 1)};
    // A chain of 'd' records from c3 down to a 'w' at depth 6.
    std::vector<std::vector<Pos>> chain;
    // 'w' child of the root that another stored parent reaches.
    const std::vector<Pos> c4 = root + std::vector {Pos(7, 1)};
    const std::vector<Pos> p4 = {Pos(7, 1), Pos(6, 3)};
    const std::vector<Pos> unrelated {Pos(0, 0)};

    DeleteTree()
    {
        std::vector<Pos> line = c3;
        for (Pos m : {Pos(2, 6), Pos(2, 7), Pos(1, 7), Pos(1, 6), Pos(1, 5), Pos(0, 5)})
            chain.push_back(line = line + std::vector {m});
    }

    void fill(DBStorage &s) const
    {
        DBRecord rootRecord = record(LABEL_NONE, 12, 8, BOUND_EXACT);
        rootRecord.setBoardText(Pos(3, 3), "note");
        rootRecord.setComment("my comment");
        store(s, SIZE, RULE, root, rootRecord);
        store(s, SIZE, RULE, ancestor, record('d', 0, 10, BOUND_EXACT));
        store(s, SIZE, RULE, c1, record('w', -29990, 0, BOUND_EXACT));
        store(s, SIZE, RULE, c1g, record('x', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c1gg, record('d', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, x, record(LABEL_NONE, 5, 3, BOUND_LOWER));
        store(s, SIZE, RULE, xg, record('d', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, q, record('d', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c2, record('x', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c2g, record('w', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c3, record('d', 0, 0, BOUND_NONE, "text the filter must not see"));
        store(s, SIZE, RULE, c3win, record('w', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c3wing, record('x', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c3none, record(LABEL_NONE, 0, 0, BOUND_NONE));
        for (size_t i = 0; i < chain.size(); i++)
            store(s, SIZE, RULE, chain[i], record(i + 1 < chain.size() ? 'd' : 'w', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, c4, record('w', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, p4, record('d', 0, 0, BOUND_NONE));
        store(s, SIZE, RULE, unrelated, record('w', 0, 0, BOUND_NONE));
    }

    std::set<std::string> keys(const std::vector<std::vector<Pos>> &lines) const
    {
        std::set<std::string> out;
        for (const auto &line : lines)
            out.insert(keyTextOf(SIZE, RULE, line));
        return out;
    }
};

std::set<std::string> keysOf(const std::map<std::string, DBRecord> &records)
{
    std::set<std::string> out;
    for (const auto &[key, record] : records)
        out.insert(key);
    return out;
}

std::set<std::string> minus(std::set<std::string> a, const std::set<std::string> &b)
{
    for (const std::string &k : b)
        a.erase(k);
    return a;
}

// Runs delChildren at the tree's root; every record but the root's must come out unchanged
// or deleted, and only `expectDeleted` may be deleted.
void runDelete(const DeleteTree &tree, const DBClient::DelFilter &filter,
               const std::set<std::string> &expectDeleted)
{
    LoggingStorage storage;
    tree.fill(storage);
    const auto before = contents(storage);
    storage.written.clear();

    auto board = playMoves(SIZE, RULE, tree.root);
    {
        DBClient client(storage, MASK_ALL, 0, 0);
        client.delChildren(*board, RULE, filter);
    }

    const auto after   = contents(storage);
    const auto rootKey = keyTextOf(SIZE, RULE, tree.root);
    EXPECT_EQ(keysOf(after), minus(keysOf(before), expectDeleted));
    for (const auto &[key, record] : after)
        if (key != rootKey) {
            EXPECT_TRUE(sameRecord(record, before.at(key))) << key;
        }
    EXPECT_EQ(minus(storage.deleted, expectDeleted), std::set<std::string> {});
    EXPECT_EQ(storage.written, std::set<std::string> {rootKey});

    // The root keeps its record, without its board texts.
    const DBRecord &root = after.at(rootKey);
    EXPECT_TRUE(sameRecord(root, record(LABEL_NONE, 12, 8, BOUND_EXACT, "my comment")));
    EXPECT_EQ(board->ply(), int(tree.root.size()));
}

}  // namespace

TEST(DeleteChildren, LabelFilterDeletesSelectedSubtreesOnly)
{
    const DeleteTree  tree;
    std::atomic<bool> sawText {false};
    // Skip, Recurse, Delete and an out-of-range decision that must act as Skip.
    auto filter = [&](DBRecord &r) {
        if (!r.text.empty())
            sawText = true;
        switch (r.label) {
        case 'w': return DelType::Delete;
        case 'd': return DelType::Recurse;
        case 'x': return DelType::Skip;
        default: return DelType(7);
        }
    };
    runDelete(tree, filter,
              tree.keys({tree.c1, tree.c1g, tree.c1gg, tree.c3win, tree.c3wing, tree.chain.back()}));
    EXPECT_FALSE(sawText);
}

TEST(DeleteChildren, EmptyFilterDeletesEveryChildNotReachedOtherwise)
{
    const DeleteTree tree;
    auto deleted = tree.keys({tree.c1, tree.c1g, tree.c1gg, tree.c2, tree.c2g, tree.c3, tree.c3win,
                              tree.c3wing, tree.c3none});
    for (const auto &k : tree.keys(tree.chain))
        deleted.insert(k);
    runDelete(tree, {}, deleted);
}

TEST(DeleteChildren, FiltersThatNeverDeleteKeepEverything)
{
    const DeleteTree tree;
    for (DelType decision : {DelType::Skip, DelType::Recurse, DelType(-1), DelType(3)}) {
        SCOPED_TRACE(int(decision));
        runDelete(tree, [decision](DBRecord &) { return decision; }, {});
    }
}

TEST(DeleteChildren, RootWithoutRecordStaysWithoutOne)
{
    auto storage = memoryStorage();
    const std::vector<Pos> root {Pos(4, 4)};
    store(*storage, SIZE, RULE, root + std::vector {Pos(4, 5)}, record('w', 0, 0, BOUND_NONE));
    store(*storage, SIZE, RULE, {Pos(0, 0), Pos(1, 1)}, record('w', 0, 0, BOUND_NONE));

    auto board = playMoves(SIZE, RULE, root);
    {
        DBClient client(*storage, MASK_ALL, 0, 0);
        client.delChildren(*board, RULE, {});
    }
    EXPECT_EQ(keysOf(contents(*storage)),
              std::set<std::string> {keyTextOf(SIZE, RULE, {Pos(0, 0), Pos(1, 1)})});
}

TEST(DeleteChildren, DirtyCachedRecordsAreWrittenBeforeTheWalk)
{
    // A child saved through the client's cache only must be found and deleted too.
    auto storage = memoryStorage();
    const std::vector<Pos> root {Pos(4, 4)};
    auto                   board = playMoves(SIZE, RULE, root);
    DBClient               client(*storage, MASK_ALL, 16, 16);
    board->makeMove(RULE, Pos(3, 4));
    ASSERT_TRUE(client.save(*board, RULE, record('w', 0, 0, BOUND_NONE), OverwriteRule::Always));
    board->undoMove(RULE);
    EXPECT_EQ(storage->size(), 0u);

    client.delChildren(*board, RULE, {});
    client.sync(false);
    EXPECT_EQ(storage->size(), 0u);
}
