#pragma once
// The abstract record store keyed by canonical keys, and its errors.

#include "database/dbkey.h"
#include "database/dbrecord.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Database {

class DBStorageError : public std::runtime_error
{
public:
    explicit DBStorageError(const std::string &message) : std::runtime_error(message) {}
};

class DBStorageCorruptedRecordError : public DBStorageError
{
public:
    DBStorageCorruptedRecordError(const std::string &path, const std::string &detail)
        : DBStorageError(path + ": corrupted database record"
                         + (detail.empty() ? std::string() : " (" + detail + ")"))
    {}
};

class DBStorage
{
public:
    virtual ~DBStorage() = default;

    // Copies the masked fields of the stored record into `out`; false when absent.
    virtual bool get(const DBKey &key, DBRecord &out, RecordMask mask) = 0;
    // Inserts the whole record, or copies the masked fields over a present one.
    virtual void set(const DBKey &key, const DBRecord &record, RecordMask mask) = 0;
    virtual void del(const DBKey &key) = 0;
    // Makes the records persistent; false when that failed.
    virtual bool flush() = 0;
    virtual size_t size() = 0;
    // Appends at most maxCount records from position `start` on, in key order; returns the
    // position to continue from, or 0 once the end was reached.
    virtual size_t scan(size_t start, size_t maxCount,
                        std::vector<std::pair<DBKey, DBRecord>> &out) = 0;
};

}  // namespace Database
