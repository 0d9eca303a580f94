/*
 * Answers record lookups for a position from two caches before asking the storage: a direct-mapped
 * array of slots, then a list in order of last use. A save goes into both and marks the list entry
 * dirty; the storage sees the change when that entry is evicted, displaced or synced. Slots are
 * therefore overwritten without any write-back. The storage must outlive the client, because the
 * destructor still writes to it.
 */
#include "database/dbclient.h"

#include "core/board.h"
#include "core/config.h"
#include "core/symmetry.h"
#include "database/dbsettings.h"
#include "database/overwrite.h"
#include "util/output.h"

#include <algorithm>

namespace Database {

namespace {

DBRecord slotRecord(const DBClient::RecordSlot &slot)
{
    DBRecord r;
    r.label      = slot.label;
    r.value      = slot.value;
    r.depthBound = slot.depthBound;
    r.text       = slot.text;
    return r;
}

bool sameRuleAndSize(const DBKey &key, Rule rule, int size)
{
    return key.rule == rule && key.boardWidth == size && key.boardHeight == size;
}

}  // namespace

// slotMask reads slots.size(), so slots must stay declared before it. The mask keeps indices in
// range for any size but reaches every slot only for a power of two: 8 slots give mask 7, while 6
// give mask 5, which reaches just slots 0, 1, 4 and 5.
DBClient::DBClient(DBStorage &storage, RecordMask mask, size_t cacheSize, size_t recordCacheSize)
    : storage(storage)
    , mask(mask)
    , lruCapacity(std::max<size_t>(cacheSize, 1))
    , slots(std::max<size_t>(recordCacheSize, 1))
    , slotMask(slots.size() - 1)
{}

DBClient::~DBClient()
{
    // An exception leaving a destructor would end the program, so a failed write is only logged;
    // call sync beforehand where the failure must be handled.
    try {
        sync(false);
    } catch (const std::exception &e) {
        ERRORL("Failed to write database records back: " << e.what());
    }
}

uint64_t DBClient::positionHash(const Board &board, Rule rule)
{
    // Spreads one position over distinct hashes per rule and size, so both stay cached.
    const uint64_t variant = uint64_t(rule) << 8 | uint64_t(board.size());
    // Renju on size 15 gives variant 2 << 8 | 15 = 527; the multiplier spreads those few low bits
    // over the word before the XOR.
    return board.zobristKey() ^ (variant * 0x9e3779b97f4a7c15ULL);
}

bool DBClient::slotHolds(const RecordSlot &slot, uint64_t hash, Rule rule, int size) const
{
    return slot.hash == hash && slot.rule == rule && slot.boardSize == size;
}

DBClient::EntryList::iterator DBClient::findEntry(uint64_t hash, Rule rule, int size)
{
    auto it = lruIndex.find(hash);
    // The stored key settles rule and size in case two of them meet at one hash. The stones are
    // not compared.
    if (it == lruIndex.end() || !sameRuleAndSize(it->second->key, rule, size))
        return lru.end();
    return it->second;
}

void DBClient::insertEntry(uint64_t hash, const DBKey &key, const DBRecord &record, bool dirty)
{
    EntryList::iterator entry;
    if (auto it = lruIndex.find(hash); it != lruIndex.end()) {
        // Only another rule or size can share the hash here; keep its change.
        entry = it->second;
        if (entry->dirty)
            storage.set(entry->key, entry->record, mask);
    } else if (lru.size() < lruCapacity) {
        lru.emplace_front();
        entry = lru.begin();
    } else {
        // The capacity is at least 1, so a full list has a last node to reuse. Its old hash must
        // leave the index, and its change must be written, before the fields are overwritten
        // below.
        entry = std::prev(lru.end());
        lruIndex.erase(entry->hash);
        if (entry->dirty)
            storage.set(entry->key, entry->record, mask);
    }
    // Splicing relinks the node without moving it, so the iterators held in lruIndex stay valid.
    lru.splice(lru.begin(), lru, entry);
    entry->hash   = hash;
    entry->key    = key;
    entry->record = record;
    entry->dirty  = dirty;
    lruIndex[hash] = lru.begin();
}

void DBClient::fillSlot(uint64_t hash, Rule rule, int size, const DBRecord &record)
{
    RecordSlot &slot = slotOf(hash);
    slot.hash        = hash;
    slot.rule        = uint8_t(rule);
    slot.boardSize   = uint8_t(size);
    slot.label       = record.label;
    slot.value       = record.value;
    slot.depthBound  = record.depthBound;
    slot.text        = record.text;
}

bool DBClient::query(const Board &board, Rule rule, DBRecord &out)
{
    const uint64_t hash = positionHash(board, rule);
    const int      size = board.size();
    // A hit here does not refresh the list order, so a record served from its slot can still age
    // out of the list.
    if (const RecordSlot &slot = slotOf(hash); slotHolds(slot, hash, rule, size)) {
        out = slotRecord(slot);
        return true;
    }
    if (auto entry = findEntry(hash, rule, size); entry != lru.end()) {
        lru.splice(lru.begin(), lru, entry);
        out = entry->record;
        return true;
    }

    DBKey key;
    constructDBKey(key, board, rule);
    DBRecord record;
    // A miss is not cached: a later query asks the storage again. The caller's record is left
    // untouched.
    if (!storage.get(key, record, mask))
        return false;
    insertEntry(hash, key, record, false);
    fillSlot(hash, rule, size, record);
    out = std::move(record);
    return true;
}

bool DBClient::save(const Board &board, Rule rule, const DBRecord &record,
                    OverwriteRule overwriteRule)
{
    const uint64_t hash     = positionHash(board, rule);
    const int      size     = board.size();
    // Without label, value or depth bound in the mask there is nothing to weigh old against new
    // by, so the test is skipped. Disabled still goes through checkOverwrite when an old record is
    // found.
    const bool     skipTest = overwriteRule != OverwriteRule::Disabled
                          && (overwriteRule == OverwriteRule::Always
                              || (mask & (MASK_LABEL | MASK_VALUE | MASK_DEPTH_BOUND)) == 0);
    auto mayReplace = [&](const DBRecord &old) {
        return skipTest
               || checkOverwrite(old, record, overwriteRule, Config::DatabaseOverwriteExactBias,
                                 Config::DatabaseOverwriteDepthBoundBias);
    };

    if (auto entry = findEntry(hash, rule, size); entry != lru.end()) {
        lru.splice(lru.begin(), lru, entry);
        if (!mayReplace(entry->record))
            return false;
        entry->record = record;
        entry->dirty  = true;
        // query looks at the slot first, so a slot not updated here could keep returning the old
        // record.
        fillSlot(hash, rule, size, record);
        return true;
    }

    DBKey key;
    constructDBKey(key, board, rule);
    if (!skipTest) {
        // A slot can outlive its list entry and then spares a storage read. With no old record
        // found, the save goes ahead under any rule.
        if (const RecordSlot &slot = slotOf(hash); slotHolds(slot, hash, rule, size)) {
            if (!mayReplace(slotRecord(slot)))
                return false;
        } else if (DBRecord old; storage.get(key, old, MASK_ALL) && !mayReplace(old))
            return false;
    }
    insertEntry(hash, key, record, true);
    fillSlot(hash, rule, size, record);
    return true;
}

void DBClient::queryChildren(Board &board, Rule rule, std::vector<std::pair<Pos, DBRecord>> &out)
{
    const bool skipForbidden = rule == RENJU && board.sideToMove() == BLACK;
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++) {
            const Pos move(x, y);
            if (!board.isEmpty(move) || (skipForbidden && board.isForbidden(move)))
                continue;
            // The child's hash is taken from the board, so the move must be on it during the
            // query. The skip tests run before this, which keeps makeMove and undoMove paired.
            board.makeMove(rule, move);
            if (DBRecord record; query(board, rule, record))
                out.emplace_back(move, std::move(record));
            board.undoMove(rule);
        }
}

// The line name of a move in the board-text block of the position's canonical key: the
// move in the key's orientation, reduced over the key's own symmetries so that every
// symmetric equivalent of the move names one line.
Pos DBClient::boardTextMove(const Board &board, Rule rule, Pos move, DBKey &key)
{
    int symmetry = 0;
    constructDBKey(key, board, rule, &symmetry);
    const int s = board.size();
    // The move must go through the same symmetry that turned the board into the key, or it would
    // name a cell in another orientation.
    return minimalSymmetricMove(key, transformPos(move, s, s, Symmetry(symmetry)));
}

std::string DBClient::queryBoardText(const Board &board, Rule rule, Pos move)
{
    if (!board.isInBoard(move) || !board.isEmpty(move))
        return {};
    DBRecord record;
    if (!query(board, rule, record))
        return {};
    DBKey key;
    return record.boardText(boardTextMove(board, rule, move, key));
}

void DBClient::setBoardText(Board &board, Rule rule, Pos move, const std::string &text)
{
    if (!board.isInBoard(move) || !board.isEmpty(move))
        return;
    DBRecord record;
    if (!query(board, rule, record))
        record = DBRecord {LABEL_NONE, 0, 0, {}};

    // A line names a child; make sure the child exists.
    board.makeMove(rule, move);
    if (DBRecord child; !text.empty() && !query(board, rule, child))
        save(board, rule, DBRecord {LABEL_NONE, 0, 0, {}}, OverwriteRule::Always);
    board.undoMove(rule);

    DBKey key;
    // Built only after undoMove, because the line name depends on the parent's key and symmetry,
    // not the child's.
    record.setBoardText(boardTextMove(board, rule, move, key), text);
    save(board, rule, record, OverwriteRule::Always);
}

void DBClient::del(const Board &board, Rule rule)
{
    // The parents' lines are edited in the storage directly; cached copies of them, clean or
    // dirty, would bring the removed lines back.
    sync(true);
    DBKey key;
    constructDBKey(key, board, rule);
    storage.del(key);
    delParentBoardTexts(key, board.size());
}

void DBClient::delParentBoardTexts(const DBKey &key, int boardSize)
{
    // The stones of the side that made the last move: each of them may have led here.
    const bool     lastWasBlack = key.sideToMove == WHITE;
    // With 3 black and 2 white stones and White to move, stones 0 to 2 are tried; with Black to
    // move, stones 3 and 4.
    const int      first        = lastWasBlack ? 0 : key.numBlackStones;
    const int      count        = lastWasBlack ? key.numBlackStones : key.numWhiteStones;
    DBKey          parent;
    for (int i = first; i < first + count; i++) {
        const int16_t removed = key.stones[i];
        parentDBKey(parent, key, i);

        int symmetry = 0;
        // The parent gets an orientation of its own, so the removed stone is carried into it with
        // the symmetry returned here.
        normalizeDBKey(parent, &symmetry);
        DBRecord record;
        if (!storage.get(parent, record, MASK_TEXT))
            continue;
        const Pos move = minimalSymmetricMove(
            parent, transformPos(Pos(stoneX(removed), stoneY(removed)), boardSize, boardSize,
                                 Symmetry(symmetry)));
        // Mirrored stones can lead to the same parent and line; the second one then finds the line
        // empty and skips the write.
        if (record.boardText(move).empty())
            continue;
        record.setBoardText(move, {});
        // Only the text was requested above, so a wider mask here would write fields that were
        // never loaded.
        storage.set(parent, record, MASK_TEXT);
    }
}

void DBClient::sync(bool clear)
{
    for (RecordCache::Entry &entry : lru)
        if (entry.dirty) {
            storage.set(entry.key, entry.record, mask);
            // Cleared after the write, so an entry whose write throws stays dirty for the next
            // sync.
            entry.dirty = false;
        }
    if (clear) {
        lru.clear();
        lruIndex.clear();
        for (RecordSlot &slot : slots)
            slot.hash = RecordSlot::EMPTY;
    }
}

}  // namespace Database
