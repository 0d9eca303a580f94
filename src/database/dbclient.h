#pragma once
// Per-thread access to a storage by position, with a read cache and a write-back cache.

#include "database/dbkey.h"
#include "database/dbrecord.h"
#include "database/dbstorage.h"
#include "database/overwriterule.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Board;

namespace Database {

namespace RecordCache {

struct Entry
{
    uint64_t hash;
    DBKey    key;  // canonical
    DBRecord record;
    bool     dirty;  // differs from the storage's record
};

}  // namespace RecordCache

class DBClient
{
public:
    // Sizes of 0 are taken as 1.
    DBClient(DBStorage &storage, RecordMask mask, size_t cacheSize, size_t recordCacheSize);
    ~DBClient();
    DBClient(const DBClient &)            = delete;
    DBClient &operator=(const DBClient &) = delete;

    bool query(const Board &board, Rule rule, DBRecord &out);
    // Appends the records of the children that have one, row by row. The board is played
    // on and restored.
    void queryChildren(Board &board, Rule rule, std::vector<std::pair<Pos, DBRecord>> &out);
    std::string queryBoardText(const Board &board, Rule rule, Pos move);
    void        setBoardText(Board &board, Rule rule, Pos move, const std::string &text);
    // True when the record went into the cache.
    bool save(const Board &board, Rule rule, const DBRecord &record, OverwriteRule overwriteRule);
    void del(const Board &board, Rule rule);

    // What a delete filter decides for a stored child; any other value acts as Skip.
    enum class DelType : int { Skip = 0, Recurse = 1, Delete = 2 };
    // Called concurrently from several threads with the child's label, value and depthBound.
    using DelFilter = std::function<DelType(DBRecord &)>;
    // Deletes the stored children of the position that the filter selects (every child when
    // it is empty) with whatever only they lead to, on every hardware thread, and clears the
    // position's own board texts.
    void delChildren(const Board &board, Rule rule, const DelFilter &filter);
    // Writes every changed record back; with `clear` also empties both caches.
    void sync(bool clear);

    struct RecordSlot
    {
        static constexpr uint64_t EMPTY = ~uint64_t(0);

        uint64_t    hash = EMPTY;
        uint8_t     rule = 0, boardSize = 0;
        char        label      = LABEL_NULL;
        int16_t     value      = 0;
        uint16_t    depthBound = 0;
        std::string text;
    };

private:
    using EntryList = std::list<RecordCache::Entry>;

    // Cache lookups need both the hash and the rule and size: the board's key covers neither.
    static uint64_t positionHash(const Board &board, Rule rule);
    RecordSlot     &slotOf(uint64_t hash) { return slots[hash & slotMask]; }
    bool            slotHolds(const RecordSlot &slot, uint64_t hash, Rule rule, int size) const;
    EntryList::iterator findEntry(uint64_t hash, Rule rule, int size);
    void                insertEntry(uint64_t hash, const DBKey &key, const DBRecord &record,
                                    bool dirty);
    void                fillSlot(uint64_t hash, Rule rule, int size, const DBRecord &record);
    Pos  boardTextMove(const Board &board, Rule rule, Pos move, DBKey &key);
    void delParentBoardTexts(const DBKey &key, int boardSize);

    DBStorage                                         &storage;
    RecordMask                                         mask;
    EntryList                                          lru;  // most recently used first
    std::unordered_map<uint64_t, EntryList::iterator> lruIndex;
    size_t                                             lruCapacity;
    std::vector<RecordSlot>                            slots;
    size_t                                             slotMask;
};

}  // namespace Database
