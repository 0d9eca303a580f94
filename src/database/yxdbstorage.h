#pragma once
// Record storage in one Yixin-format database file, kept wholly in memory.

#include "database/dbstorage.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <shared_mutex>

namespace Database {

// The map key: a key's header and exactly its used stones.
class CompactDBKey
{
public:
    uint8_t  rule;
    uint8_t  boardWidth;
    uint8_t  boardHeight;
    uint8_t  sideToMove;
    uint16_t numBlackStones;
    uint16_t numWhiteStones;

    explicit CompactDBKey(const DBKey &key);

    const int16_t *stoneData() const { return stones.get(); }
    DBKey          toDBKey() const;

private:
    std::unique_ptr<int16_t[]> stones;
};

struct CompactDBKeyLess
{
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const
    {
        return compareKeyParts(a, b) < 0;
    }
};

class YXDBStorage : public DBStorage
{
public:
    // Loads the file when it exists; throws DBStorageError or DBStorageCorruptedRecordError.
    YXDBStorage(std::filesystem::path path, bool compressedSave, bool saveOnClose,
                int numBackupsOnSave, bool ignoreCorrupted);
    ~YXDBStorage() override;

    bool   get(const DBKey &key, DBRecord &out, RecordMask mask) override;
    void   set(const DBKey &key, const DBRecord &record, RecordMask mask) override;
    void   del(const DBKey &key) override;
    bool   flush() override;
    size_t size() override;
    size_t scan(size_t start, size_t maxCount,
                std::vector<std::pair<DBKey, DBRecord>> &out) override;

    std::filesystem::path backupFilePath(int k) const;

    // Whether a save prints its start and end status lines. Off for an analysis front-end
    // that takes every database status line for a record.
    static inline std::atomic<bool> announceSaves {true};

    // The file body without any LZ4 frame around it.
    void readFromStream(std::istream &in, bool ignoreCorrupted);
    void writeToStream(std::ostream &out);

private:
    using RecordMap = std::map<CompactDBKey, DBRecord, CompactDBKeyLess>;

    void readRecords(std::istream &in, bool ignoreCorrupted);
    void writeRecords(std::ostream &out) const;
    bool saveFile();

    std::filesystem::path path;
    RecordMap             records;
    std::shared_mutex     lock;
    int                   numBackupsOnSave;
    bool                  compressedSave;
    bool                  saveOnClose;
    bool                  dirty;
};

}  // namespace Database
