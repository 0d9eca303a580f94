#pragma once
// Writes training positions as npz training archives, one archive per fixed number of entries,
// each saved on a thread of its own.

#include "tuning/datawriter.h"

#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Tuning {

class NumpyDataWriter : public DataWriter
{
public:
    using FileSavedCallback = std::function<void(std::string)>;

    class DataBuffer
    {
    public:
        // Waits for every save still running, oldest first.
        ~DataBuffer();

        void addEntry(const DataEntry &entry);
        size_t size() const { return entries.size(); }
        // Saves everything buffered as dir/<16 hex digits of the name hash>.npz on a new thread.
        // Throws when the file cannot be opened (the buffer is then kept) and rethrows the
        // failure of an earlier save found finished.
        void asyncSaveToDir(std::string dir, FileSavedCallback onFileSaved);
        // Waits for every save still running; rethrows the first failure among them.
        void waitForSaves();
        // Drops the buffered entries unsaved.
        void clear();
        static void flushToStream(std::ostream &out, std::vector<DataEntry> entries);

    private:
        uint64_t                       hash = 0;  // XOR of the digests of the buffered entries
        std::vector<DataEntry>         entries;
        std::vector<std::future<void>> futures;
    };

    // outputDir must exist; it is used as given.
    NumpyDataWriter(std::string outputDir, uint64_t maxEntriesPerFile,
                    FileSavedCallback onFileSaved);
    // Saves the remaining entries as one last archive and waits for every save.
    ~NumpyDataWriter() override;

    void writeEntry(const DataEntry &entry) override;
    // Saves the remaining entries and waits for every save; throws when any of them failed.
    void finish();
    // Drops the remaining entries unsaved (after a failed run) and waits for every save.
    void discard();

private:
    std::unique_ptr<DataBuffer> buffer;
    std::string                 outputDir;
    uint64_t                    maxEntriesPerFile;
    FileSavedCallback           onFileSaved;
};

// XXH64 (seed 0) of an entry's moves, size, rule, result, best move and policy, little-endian.
uint64_t entryDigest(const DataEntry &entry);

}  // namespace Tuning
