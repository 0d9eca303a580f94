#include "search/hashtable.h"

#include "util/compressor.h"
#include "util/memory.h"
#include "util/numa.h"
#include "util/output.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iostream>  // the global table may print while statics are being built
#include <istream>
#include <limits>
#include <system_error>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace Search {

HashTable globalHashTable(16384);

namespace {

constexpr int      DEPTH_OFFSET = 20;
constexpr uint32_t MOVE_MASK    = 0x3ff;
constexpr int      MATE_STORED  = VAL_MATE_RANGE + 1;  // mates from here on are ply-relative
constexpr uint64_t MAX_CLUSTERS = std::numeric_limits<size_t>::max() / sizeof(HashCluster);

// Relaxed atomics: entries are shared by all threads without a lock; the check word turns
// torn entries into misses, so no ordering between the words is needed.
uint32_t loadWord(uint32_t &w)
{
    return std::atomic_ref<uint32_t>(w).load(std::memory_order_relaxed);
}

void storeWord(uint32_t &w, uint32_t v)
{
    std::atomic_ref<uint32_t>(w).store(v, std::memory_order_relaxed);
}

int depthByte(uint32_t w2) { return (w2 >> 16) & 0xff; }
int generationByte(uint32_t w2) { return w2 >> 24; }

int valueToTT(int value, int ply)
{
    if (value == VAL_NONE)
        return VAL_NONE;
    if (value >= MATE_STORED)
        return value + ply;
    if (value <= -MATE_STORED)
        return value - ply;
    return value;
}

int valueFromTT(int stored, int ply)
{
    if (stored == VAL_NONE)
        return VAL_NONE;
    if (stored >= MATE_STORED)
        return stored - ply;
    if (stored <= -MATE_STORED)
        return stored + ply;
    return stored;
}

HashCluster *allocClusters(uint64_t count)
{
    return static_cast<HashCluster *>(largePageAlloc(count * sizeof(HashCluster)));
}

void freeClusters(HashCluster *p)
{
    largePageFree(p);
}

struct ClustersDeleter
{
    void operator()(HashCluster *p) const { freeClusters(p); }
};
using ClusterArray = std::unique_ptr<HashCluster[], ClustersDeleter>;

// Dump files hold the clusters exactly as in memory, which is little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr char     DUMP_HEADER[32]     = "KORVI HASH DUMP VER 001";  // zero-padded
constexpr uint64_t DUMP_BATCH_CLUSTERS = 1024;

// An LZ4 frame yields at most 255 bytes per byte it holds, so a dump file of n bytes cannot
// hold more than 256 n / 64 clusters. Unbounded for a stream without a known size.
uint64_t clusterBoundOfFile(std::istream &in)
{
    const std::streampos start = in.tellg();
    if (start < 0) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return MAX_CLUSTERS;
    }
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear(in.rdstate() & ~std::ios::failbit);
    in.seekg(start);
    if (end < start)
        return MAX_CLUSTERS;
    return std::min<uint64_t>(MAX_CLUSTERS, uint64_t(end - start) * (256 / sizeof(HashCluster)));
}

}  // namespace

HashTable::HashTable(uint64_t sizeKB)
{
    resize(sizeKB);
}

HashTable::~HashTable()
{
    dropPending();
    freeClusters(table);
}

void HashTable::resize(uint64_t sizeKB, PageMaking making)
{
    // 16 clusters per KB. A count whose byte size cannot be represented is treated as a failed
    // allocation: the halving starts from the largest count that can.
    const bool     representable = sizeKB <= MAX_CLUSTERS / 16;
    const uint64_t requested     = std::max<uint64_t>(sizeKB * 16, 1);
    uint64_t       clusters      = representable ? requested : MAX_CLUSTERS;
    if (representable && clusters == clusterCount() && table) {
        if (making == PageMaking::Wait)
            finishTouching();
        return;
    }

    dropPending();
    // A larger table that can be had whole is made in the background; the table in use serves
    // until then. A smaller one reuses memory just freed, whose pages come quickly.
    if (making == PageMaking::InBackground && table && clusters > numClusters) {
        if (HashCluster *fresh = allocClusters(clusters)) {
            pending         = fresh;
            pendingClusters = clusters;
            startTouching();
            return;
        }
    }

    numClusters = clusters;
    if (table) {
        if (waitForIdleHook)
            waitForIdleHook();
        freeClusters(table);
        table = nullptr;
    }

    while (clusters > 0 && !(table = allocClusters(clusters)))
        clusters /= 2;

    if (!representable || clusters != requested) {
        numClusters = clusters;
        ERRORL("Failed to allocate " << sizeKB << " KB for transposition table.");
        if (clusters == 0)
            std::exit(1);
        MESSAGEL("Allocated " << numClusters / 16 << " KB for transposition table.");
    }
    mayHoldEntries.store(false, std::memory_order_relaxed);
    generation = 0;
    makePages(table, numClusters);
}

// The mapping comes zero-filled, but its pages are made only on first write: left alone, the
// first search would pay for a page fault at nearly every probe. Making pages can be slow (on
// a virtual machine the host may have to back each one, and engines started together all
// make theirs at once), hence the background thread for a table that grows.
void HashTable::makePages(HashCluster *clusters, uint64_t count)
{
    constexpr uint64_t PAGE_CLUSTERS = 4096 / sizeof(HashCluster);
    for (uint64_t c = 0; c < count; c += PAGE_CLUSTERS) {
        if (stopTouching.load(std::memory_order_relaxed))
            return;
        clusters[c].padding = 0;
    }
}

void HashTable::startTouching()
{
    pendingMade.store(false, std::memory_order_relaxed);
    try {
        toucher = std::thread([this] {
            makePages(pending, pendingClusters);
            pendingMade.store(true, std::memory_order_release);
        });
    } catch (const std::system_error &) {
        makePages(pending, pendingClusters);  // no thread: the caller waits instead
        pendingMade.store(true, std::memory_order_release);
    }
}

void HashTable::finishTouching()
{
    if (toucher.joinable())
        toucher.join();
    if (pending) {
        if (waitForIdleHook)
            waitForIdleHook();
        adoptPending();
    }
}

void HashTable::adoptMadeTable()
{
    if (!pending || !pendingMade.load(std::memory_order_acquire))
        return;
    if (toucher.joinable())
        toucher.join();
    adoptPending();
}

void HashTable::adoptPending()
{
    freeClusters(table);
    table           = pending;
    numClusters     = pendingClusters;
    pending         = nullptr;
    pendingClusters = 0;
    mayHoldEntries.store(false, std::memory_order_relaxed);
    generation = 0;
}

void HashTable::dropPending()
{
    stopTouching.store(true, std::memory_order_relaxed);
    if (toucher.joinable())
        toucher.join();
    stopTouching.store(false, std::memory_order_relaxed);
    freeClusters(pending);
    pending         = nullptr;
    pendingClusters = 0;
}

void HashTable::clear()
{
    adoptMadeTable();
    generation = 0;
    if (!mayHoldEntries.load(std::memory_order_relaxed))
        return;
    mayHoldEntries.store(false, std::memory_order_relaxed);
    zeroClusters(numThreadsHook ? std::max<size_t>(numThreadsHook(), 1) : 1);
}

void HashTable::zeroClusters(size_t n)
{
    const uint64_t slice = numClusters / n;
    auto zero = [this](uint64_t begin, uint64_t end) {
        std::memset(static_cast<void *>(table + begin), 0, (end - begin) * sizeof(HashCluster));
    };

    if (n == 1) {
        zero(0, numClusters);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(n);
    // Each thread first touches its own slice, on its own node when many threads run.
    size_t started = 0;
    try {
        for (; started < n; started++)
            threads.emplace_back([=, this] {
                if (n > 8)
                    bindThreadToGroup(started);
                zero(started * slice, started + 1 == n ? numClusters : (started + 1) * slice);
            });
    } catch (const std::system_error &) {
        // The system refused a thread: the slices left are cleared here.
        zero(started * slice, numClusters);
    }
    for (std::thread &t : threads)
        t.join();
}

bool HashTable::probe(uint64_t key, int &value, int &eval, bool &isPv, Bound &bound, Pos &move,
                      int &depth, int ply)
{
    const uint32_t key32   = uint32_t(key);
    HashCluster   *cluster = clusterOf(key);

    for (HashEntry &e : cluster->entries) {
        const uint32_t w1 = loadWord(e.words[1]);
        uint32_t       w2 = loadWord(e.words[2]);
        if ((loadWord(e.words[0]) ^ w1 ^ w2) != key32)
            continue;

        // Refresh the generation so the entry counts as used by this search. An entry that is
        // current already is left alone: a write would dirty a line that every thread reads.
        if (generationByte(w2) != generation) {
            markWritten();
            w2 = (w2 & 0x00ffffffu) | (uint32_t(generation) << 24);
            storeWord(e.words[2], w2);
            storeWord(e.words[0], key32 ^ w1 ^ w2);
        }

        value = valueFromTT(int16_t(w1 & 0xffff), ply);
        eval  = int16_t(w1 >> 16);
        isPv  = (w2 >> 15) & 1;
        bound = Bound((w2 >> 13) & 3);
        move  = Pos(int(w2 & MOVE_MASK));
        depth = depthByte(w2) - DEPTH_OFFSET;
        return true;
    }
    return false;
}

void HashTable::store(uint64_t key, int value, int eval, bool isPv, Bound bound, Pos move,
                      int depth, int ply)
{
    const uint32_t key32   = uint32_t(key);
    HashCluster   *cluster = clusterOf(key);

    HashEntry *slot      = nullptr;
    uint32_t   slotWord2 = 0;
    bool       sameKey   = false;
    int        minWorth  = std::numeric_limits<int>::max();
    for (HashEntry &e : cluster->entries) {
        const uint32_t w2 = loadWord(e.words[2]);
        if ((loadWord(e.words[0]) ^ loadWord(e.words[1]) ^ w2) == key32) {
            slot      = &e;
            slotWord2 = w2;
            sameKey   = true;
            break;
        }
        // Old generations and shallow entries go first; the difference is taken unwrapped.
        const int worth = depthByte(w2) + generationByte(w2) - int(generation);
        if (worth < minWorth) {
            minWorth  = worth;
            slot      = &e;
            slotWord2 = w2;
        }
    }

    if (sameKey && bound != BOUND_EXACT && depth + 2 < depthByte(slotWord2) - DEPTH_OFFSET)
        return;
    if (sameKey && move == Pos::NONE)
        move = Pos(int(slotWord2 & MOVE_MASK));

    const uint32_t w1 = uint32_t(uint16_t(eval)) << 16 | uint16_t(valueToTT(value, ply));
    const uint32_t w2 = uint32_t(isPv) << 15 | (uint32_t(bound) & 3) << 13
                        | (uint32_t(depth + DEPTH_OFFSET) & 0xff) << 16
                        | (uint32_t(int(move)) & MOVE_MASK) | uint32_t(generation) << 24;
    markWritten();
    storeWord(slot->words[1], w1);
    storeWord(slot->words[2], w2);
    storeWord(slot->words[0], key32 ^ w1 ^ w2);
}

uint64_t HashTable::usagePermille() const
{
    // A table below 1024 clusters is sampled whole.
    const uint64_t sampled = numClusters / 1024 ? numClusters / 1024 : numClusters;
    uint64_t       count   = 0;
    for (uint64_t i = 0; i < sampled; i++)
        for (HashEntry &e : table[i].entries) {
            const uint32_t w2 = loadWord(e.words[2]);
            count += depthByte(w2) != 0 && generationByte(w2) == generation;
        }
    return count * 1000 / (CLUSTER_SIZE * sampled);
}

bool HashTable::dump(std::ostream &out) const
{
    bool written;
    {
        Compressor    compressor(out, Compressor::LZ4);
        std::ostream &os = compressor.openOutputStream("");
        os.write(DUMP_HEADER, sizeof(DUMP_HEADER));
        os.write(reinterpret_cast<const char *>(&numClusters), sizeof(numClusters));
        os.put(char(generation));

        // Entries are copied word by word, as a search may still be storing into them.
        std::vector<HashCluster> batch(std::min(numClusters, DUMP_BATCH_CLUSTERS));
        for (uint64_t first = 0; first < numClusters && os; first += batch.size()) {
            const uint64_t count = std::min<uint64_t>(batch.size(), numClusters - first);
            for (uint64_t i = 0; i < count; i++) {
                HashCluster &src = table[first + i];
                HashCluster &dst = batch[i];
                for (int e = 0; e < CLUSTER_SIZE; e++)
                    for (int w = 0; w < 3; w++)
                        dst.entries[e].words[w] = loadWord(src.entries[e].words[w]);
                dst.padding = 0;
            }
            os.write(reinterpret_cast<const char *>(batch.data()),
                     std::streamsize(count * sizeof(HashCluster)));
        }
        written = bool(os);
        compressor.closeStream(os);  // ends the frame; a failure there fails out
    }
    return written && bool(out);
}

bool HashTable::load(std::istream &in)
{
    if (waitForIdleHook)
        waitForIdleHook();

    const uint64_t bound = clusterBoundOfFile(in);
    Compressor     compressor(in, Compressor::LZ4);
    std::istream  *is = compressor.openInputStream("");
    if (!is)
        return false;

    char     header[sizeof(DUMP_HEADER)];
    uint64_t count = 0;
    char     gen   = 0;
    if (!is->read(header, sizeof(header)) || std::memcmp(header, DUMP_HEADER, sizeof(header)) != 0)
        return false;
    if (!is->read(reinterpret_cast<char *>(&count), sizeof(count)) || !is->get(gen))
        return false;
    if (count == 0 || count > bound)
        return false;

    // The table in use stays until the whole file has been read into the new one.
    ClusterArray fresh(allocClusters(count));
    if (!fresh)
        return false;
    for (uint64_t first = 0; first < count && *is; first += DUMP_BATCH_CLUSTERS) {
        const uint64_t n = std::min(DUMP_BATCH_CLUSTERS, count - first);
        is->read(reinterpret_cast<char *>(&fresh[first]), std::streamsize(n * sizeof(HashCluster)));
    }
    if (!*is || is->peek() != std::char_traits<char>::eof())
        return false;

    dropPending();
    freeClusters(table);
    table       = fresh.release();
    numClusters = count;
    generation  = uint8_t(gen);
    mayHoldEntries.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace Search
