// Deleting the stored children of a position, and what only they lead to, on many threads.

#include "core/board.h"
#include "database/dbclient.h"
#include "database/dbwalk.h"

#include <memory>
#include <mutex>
#include <set>

namespace Database {

namespace {

using DelType   = DBClient::DelType;
using DelFilter = DBClient::DelFilter;

// Depths 0 to 3 track the keys being deleted, depth 4 the keys being walked after Recurse:
// near the root a shared subtree is large enough that joining or skipping it pays.
constexpr int TRACKED_DELETE_DEPTHS = 4;
constexpr int TRACKED_RECURSE_DEPTH = 4;

struct KeyLess
{
    bool operator()(const DBKey &a, const DBKey &b) const { return compareDBKey(a, b) < 0; }
};

class SharedKeySet
{
public:
    bool contains(const DBKey &key)
    {
        std::lock_guard guard(mutex);
        return keys.count(key) != 0;
    }
    bool insert(const DBKey &key)
    {
        std::lock_guard guard(mutex);
        return keys.insert(key).second;
    }
    void erase(const DBKey &key)
    {
        std::lock_guard guard(mutex);
        keys.erase(key);
    }

private:
    std::mutex               mutex;
    std::set<DBKey, KeyLess> keys;
};

// The keys some thread is working below; one instance per walk function and call.
struct WalkSets
{
    SharedKeySet deletingKeys[TRACKED_DELETE_DEPTHS];
    SharedKeySet recursingKeys;
};

// What one thread's walk shares with the other threads.
struct DeleteWalk
{
    DBStorage       &storage;
    Rule             rule;
    const DelFilter &filter;
    int              threadIndex;
    WalkSets        &filteredSets;
    WalkSets        &subtreeSets;
};

// Per-position keys, on the heap: the walk may nest as deep as the board has cells.
struct WalkKeys
{
    DBKey position, child, parent;
};

void delChildrenFiltered(DeleteWalk &walk, Board &board, int depth);
void delSubtree(DeleteWalk &walk, Board &board, int depth);

// Whether a stored position other than `exclude` leads to `child` in one move.
bool hasOtherStoredParent(DBStorage &storage, const DBKey &child, const DBKey *exclude,
                          DBKey &parent)
{
    // The stones of the side that made the last move: each of them may have been it.
    const bool lastWasBlack = child.sideToMove == WHITE;
    const int  first        = lastWasBlack ? 0 : child.numBlackStones;
    const int  count        = lastWasBlack ? child.numBlackStones : child.numWhiteStones;
    for (int i = first; i < first + count; i++) {
        parentDBKey(parent, child, i);
        normalizeDBKey(parent);
        if (exclude && compareDBKey(parent, *exclude) == 0)
            continue;
        if (DBRecord record; storage.get(parent, record, MASK_NONE))
            return true;
    }
    return false;
}

// The board stands at the child of keys.child.
void deleteChild(DeleteWalk &walk, Board &board, int depth, WalkSets &sets, WalkKeys &keys,
                 const DBKey *exclude)
{
    if (hasOtherStoredParent(walk.storage, keys.child, exclude, keys.parent))
        return;
    walk.storage.del(keys.child);
    // Lets a thread that finds the child already gone join clearing its subtree.
    const bool tracked = depth < TRACKED_DELETE_DEPTHS && sets.deletingKeys[depth].insert(keys.child);
    delSubtree(walk, board, depth + 1);
    if (tracked)
        sets.deletingKeys[depth].erase(keys.child);
}

void recurseChild(DeleteWalk &walk, Board &board, int depth, WalkSets &sets, const DBKey &child)
{
    if (depth != TRACKED_RECURSE_DEPTH) {
        delChildrenFiltered(walk, board, depth + 1);
        return;
    }
    if (!sets.recursingKeys.insert(child))
        return;  // another thread is walking it
    delChildrenFiltered(walk, board, depth + 1);
    sets.recursingKeys.erase(child);
}

// One thread's walk below the board's position. A deleted position (no filter) does not
// protect its children, so any stored parent of theirs is another one.
void walkChildren(DeleteWalk &walk, Board &board, int depth, const DelFilter &filter,
                  WalkSets &sets, bool positionStored)
{
    if (board.nonPassMoveCount() >= board.cellCount())
        return;

    auto keys = std::make_unique<WalkKeys>();
    if (positionStored)
        constructDBKey(keys->position, board, walk.rule);
    const DBKey     *exclude  = positionStored ? &keys->position : nullptr;
    const RecordMask readMask = filter ? MASK_LABEL | MASK_VALUE | MASK_DEPTH_BOUND : MASK_NONE;

    for (Pos move : threadOrderedEmptyCells(board, walk.threadIndex)) {
        board.makeMove(walk.rule, move);
        constructDBKey(keys->child, board, walk.rule);
        if (DBRecord record; walk.storage.get(keys->child, record, readMask)) {
            const DelType decision = filter ? filter(record) : DelType::Delete;
            if (decision == DelType::Recurse)
                recurseChild(walk, board, depth, sets, keys->child);
            else if (decision == DelType::Delete)
                deleteChild(walk, board, depth, sets, *keys, exclude);
        } else if (depth < TRACKED_DELETE_DEPTHS && sets.deletingKeys[depth].contains(keys->child))
            delSubtree(walk, board, depth + 1);
        board.undoMove(walk.rule);
    }
}

void delChildrenFiltered(DeleteWalk &walk, Board &board, int depth)
{
    walkChildren(walk, board, depth, walk.filter, walk.filteredSets, true);
}

void delSubtree(DeleteWalk &walk, Board &board, int depth)
{
    static const DelFilter deleteAll;
    walkChildren(walk, board, depth, deleteAll, walk.subtreeSets, false);
}

}  // namespace

void DBClient::delChildren(const Board &board, Rule rule, const DelFilter &filter)
{
    sync(true);

    WalkSets filteredSets, subtreeSets;
    runOnHardwareThreads([&](int t) {
        Board      copy(board, nullptr);
        DeleteWalk walk {storage, rule, filter, t, filteredSets, subtreeSets};
        delChildrenFiltered(walk, copy, 0);
    });

    if (DBRecord record; query(board, rule, record)) {
        record.clearBoardTexts();
        save(board, rule, record, OverwriteRule::Always);
    }
}

}  // namespace Database
