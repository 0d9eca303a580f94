#include "search/hashtable.h"

#include "util/output.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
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
    return static_cast<HashCluster *>(std::aligned_alloc(alignof(HashCluster), count * sizeof(HashCluster)));
}

void freeClusters(HashCluster *p)
{
    std::free(p);
}

}  // namespace

HashTable::HashTable(uint64_t sizeKB)
{
    resize(sizeKB);
}

HashTable::~HashTable()
{
    freeClusters(table);
}

void HashTable::resize(uint64_t sizeKB)
{
    // 16 clusters per KB. A count whose byte size cannot be represented is treated as a failed
    // allocation: the halving starts from the largest count that can.
    const bool     representable = sizeKB <= MAX_CLUSTERS / 16;
    const uint64_t requested     = std::max<uint64_t>(sizeKB * 16, 1);
    uint64_t       clusters      = representable ? requested : MAX_CLUSTERS;
    if (representable && clusters == numClusters && table)
        return;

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
    clear();
}

void HashTable::clear()
{
    const size_t n     = numThreadsHook ? std::max<size_t>(numThreadsHook(), 1) : 1;
    const uint64_t slice = numClusters / n;
    auto zero = [this](uint64_t begin, uint64_t end) {
        std::memset(static_cast<void *>(table + begin), 0, (end - begin) * sizeof(HashCluster));
    };

    if (n == 1)
        zero(0, numClusters);
    else {
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (size_t i = 0; i < n; i++)
            threads.emplace_back([=, this] { zero(i * slice, i + 1 == n ? numClusters : (i + 1) * slice); });
        for (std::thread &t : threads)
            t.join();
    }
    generation = 0;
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

        // Refresh the generation so the entry counts as used by this search.
        w2 = (w2 & 0x00ffffffu) | (uint32_t(generation) << 24);
        storeWord(e.words[2], w2);
        storeWord(e.words[0], key32 ^ w1 ^ w2);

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

}  // namespace Search
