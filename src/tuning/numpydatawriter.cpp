/*
 * Collects entries in a buffer and, whenever the buffer is full, hands them to a new thread that
 * writes one archive. The calling thread opens the temporary file and moves the entries into a
 * SaveTask, so a running save shares no data with the buffer that is filling up again. Errors of a
 * save travel through its future and surface in a later asyncSaveToDir or in waitForSaves. The
 * file name comes from a running XOR of entry digests.
 */
#include "tuning/numpydatawriter.h"

#include "tuning/npzarchive.h"
#include "util/output.h"

#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace Tuning {

namespace {

    // Owns the XXH64 state and feeds it values byte by byte, low byte first, so a digest is the
    // same on hosts of either byte order. It must not be copied, as each destructor frees the
    // state.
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
            // The bit pattern is hashed, not the numeric value, so 0.0 and -0.0 give different
            // digests.
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                                      uint8_t(bits >> 24)};
            XXH64_update(state, bytes, 4);
        }
    };

    // Unique per save: two writers may save archives of the same name at the same time.
    std::string temporaryPathOf(const std::string &path)
    {
        // The process id separates processes and the atomic counter separates saves within one.
        // The suffix keeps the file in the target's directory, so the later rename stays within
        // one file system.
        static std::atomic<uint64_t> counter {0};
        return path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    }

    // What a save thread owns for its whole life.
    struct SaveTask
    {
        std::ofstream                      file;
        std::vector<DataEntry>             entries;
        NumpyDataWriter::FileSavedCallback onFileSaved;
        std::string                        path;
        std::string                        tmp;  // written first, renamed to path when whole

        void run()
        {
            try {
                NumpyDataWriter::DataBuffer::flushToStream(file, std::move(entries));
                // Closing flushes what is still buffered, so fail() is meaningful only afterwards
                // and the rename must wait for it.
                file.close();
                if (file.fail())
                    throw std::runtime_error("can not write output file: " + path);
                std::filesystem::rename(tmp, path);
            }
            catch (...) {
                file.close();
                // The error_code overload does not throw for a failed removal, so the original
                // exception is the one passed on.
                std::error_code ignored;
                std::filesystem::remove(tmp, ignored);
                throw;
            }
            // Called on the save thread once the archive has its final name. An exception from the
            // callback lands in the future, but the archive stays.
            if (onFileSaved)
                onFileSaved(path);
        }
    };

}  // namespace

uint64_t entryDigest(const DataEntry &entry)
{
    Hasher h;
    // Moves are hashed in playing order, so the same stones reached in another order give another
    // digest.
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
    // XOR makes the name independent of the order in which entries arrive; an entry added twice
    // cancels itself out of it.
    hash ^= entryDigest(entry);
}

void NumpyDataWriter::DataBuffer::asyncSaveToDir(std::string dir, FileSavedCallback onFileSaved)
{
    // Sixteen hex digits and the terminating null.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::string path = dir + "/" + name + ".npz";

    // Written under a temporary name and renamed when complete, so that an archive of the
    // final name is always whole, even after a kill.
    std::string   tmp = temporaryPathOf(path);
    // Opened here and not on the save thread, so that a failure reaches the caller while entries
    // and hash are still untouched.
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        throw std::runtime_error("can not open output file: " + path);

    // Held by pointer because the lambda's call operator is const, while run() has to change the
    // file and the entries.
    auto task = std::make_unique<SaveTask>(SaveTask {std::move(file), std::move(entries),
                                                     std::move(onFileSaved), path, tmp});
    // A moved-from vector has no guaranteed content; clearing makes the buffer definitely empty.
    entries.clear();
    // The name stays a digest of what the buffer holds even when reaping throws below.
    hash = 0;
    // The async policy is required: a deferred task would run only when waited for, and the poll
    // below would never see it ready.
    futures.push_back(
        std::async(std::launch::async, [task = std::move(task)]() { task->run(); }));

    for (auto it = futures.begin(); it != futures.end();) {
        if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        // Taken out of the vector before get(), which may throw; a used-up future left behind
        // would break later waits.
        std::future<void> done = std::move(*it);
        it                     = futures.erase(it);
        done.get();
    }
}

void NumpyDataWriter::DataBuffer::waitForSaves()
{
    // Every future is drained before anything is rethrown, so no save is still running when the
    // caller sees the first failure.
    std::exception_ptr failure;
    for (auto &future : futures) {
        try {
            future.get();
        }
        catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    futures.clear();
    if (failure)
        std::rethrow_exception(failure);
}

void NumpyDataWriter::DataBuffer::clear()
{
    entries.clear();
    hash = 0;
}

void NumpyDataWriter::DataBuffer::flushToStream(std::ostream &out, std::vector<DataEntry> entries)
{
    // The qualification is needed: the plain name would find this member again and recurse.
    Tuning::flushToStream(out, std::move(entries));
}

NumpyDataWriter::NumpyDataWriter(std::string outputDir, uint64_t maxEntriesPerFile,
                                 FileSavedCallback onFileSaved)
    : buffer(std::make_unique<DataBuffer>())
    , outputDir(std::move(outputDir))
    , maxEntriesPerFile(maxEntriesPerFile)
    , onFileSaved(std::move(onFileSaved))
{}

// Catches the exception because none may leave a destructor. Whichever way the body ends,
// destroying buffer afterwards waits for the running saves.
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

void NumpyDataWriter::finish()
{
    if (buffer->size() > 0)
        buffer->asyncSaveToDir(outputDir, onFileSaved);
    buffer->waitForSaves();
}

void NumpyDataWriter::discard()
{
    // Emptied first, so that the destructor finds nothing left to save.
    buffer->clear();
    try {
        buffer->waitForSaves();
    }
    catch (const std::exception &) {
        // The run has already failed; a save that failed too left no archive.
    }
}

void NumpyDataWriter::writeEntry(const DataEntry &entry)
{
    buffer->addEntry(entry);
    // Tested after adding: with a limit of 1000, 2500 entries give two full archives and leave 500
    // for finish() or the destructor. A limit of 0 acts like 1.
    if (buffer->size() >= maxEntriesPerFile)
        buffer->asyncSaveToDir(outputDir, onFileSaved);
}

}  // namespace Tuning
