#include "tuning/numpydatawriter.h"

#include "tuning/npzarchive.h"
#include "util/output.h"

#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Tuning {

namespace {

    struct Hasher
    {
        XXH64_state_t *state = XXH64_createState();

        Hasher()
        {
            if (!state)
                throw std::bad_alloc();
            XXH64_reset(state, 0);
        }
        ~Hasher() { XXH64_freeState(state); }

        void u8(uint8_t v) { XXH64_update(state, &v, 1); }
        void u16(uint16_t v)
        {
            const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
            XXH64_update(state, bytes, 2);
        }
        void f32(float v)
        {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                                      uint8_t(bits >> 24)};
            XXH64_update(state, bytes, 4);
        }
    };

    // What a save thread owns for its whole life.
    struct SaveTask
    {
        std::ofstream                      file;
        std::vector<DataEntry>             entries;
        NumpyDataWriter::FileSavedCallback onFileSaved;
        std::string                        path;

        void run()
        {
            try {
                NumpyDataWriter::DataBuffer::flushToStream(file, std::move(entries));
                // Closed before the report, so a reported archive is complete on disk.
                file.close();
                if (file.fail())
                    throw std::runtime_error("can not write output file: " + path);
            }
            catch (...) {
                // No archive is better than one that looks whole and is not.
                file.close();
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
                throw;
            }
            if (onFileSaved)
                onFileSaved(path);
        }
    };

}  // namespace

uint64_t entryDigest(const DataEntry &entry)
{
    Hasher h;
    for (Pos move : entry.moves)
        h.u16(uint16_t(move._pos));
    h.u8(entry.boardSize);
    h.u8(entry.rule);
    h.u8(entry.result);
    h.u16(uint16_t(entry.bestMove._pos));
    for (float v : entry.policy)
        h.f32(v);
    return XXH64_digest(h.state);
}

NumpyDataWriter::DataBuffer::~DataBuffer()
{
    // A failure left unreaped here has nobody to go to.
    for (auto &future : futures)
        future.wait();
}

void NumpyDataWriter::DataBuffer::addEntry(const DataEntry &entry)
{
    entries.push_back(entry);
    hash ^= entryDigest(entry);
}

void NumpyDataWriter::DataBuffer::asyncSaveToDir(std::string dir, FileSavedCallback onFileSaved)
{
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::string path = dir + "/" + name + ".npz";

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        throw std::runtime_error("can not open output file: " + path);

    auto task = std::make_unique<SaveTask>(
        SaveTask {std::move(file), std::move(entries), std::move(onFileSaved), path});
    entries.clear();
    // The name stays a digest of what the buffer holds even when reaping throws below.
    hash = 0;
    futures.push_back(
        std::async(std::launch::async, [task = std::move(task)]() { task->run(); }));

    for (auto it = futures.begin(); it != futures.end();) {
        if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        std::future<void> done = std::move(*it);
        it                     = futures.erase(it);
        done.get();
    }
}

void NumpyDataWriter::DataBuffer::flushToStream(std::ostream &out, std::vector<DataEntry> entries)
{
    Tuning::flushToStream(out, std::move(entries));
}

NumpyDataWriter::NumpyDataWriter(std::string outputDir, uint64_t maxEntriesPerFile,
                                 FileSavedCallback onFileSaved)
    : buffer(std::make_unique<DataBuffer>())
    , outputDir(std::move(outputDir))
    , maxEntriesPerFile(maxEntriesPerFile)
    , onFileSaved(std::move(onFileSaved))
{}

NumpyDataWriter::~NumpyDataWriter()
{
    if (buffer->size() == 0)
        return;
    try {
        buffer->asyncSaveToDir(outputDir, onFileSaved);
    }
    catch (const std::exception &e) {
        ERRORL("numpy data writer: " << e.what());
    }
}

void NumpyDataWriter::writeEntry(const DataEntry &entry)
{
    buffer->addEntry(entry);
    if (buffer->size() >= maxEntriesPerFile)
        buffer->asyncSaveToDir(outputDir, onFileSaved);
}

}  // namespace Tuning
