#pragma once
// The transposition table shared by all search threads without a lock.

#include "core/bound.h"
#include "core/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <thread>

namespace Search {

// Three little-endian words. Word 0 is the key's low 32 bits XOR words 1 and 2, so an entry
// whose words come from two different stores fails to match and reads as a miss.
//   word 1: bits 0-15 value (ply-relative mates), bits 16-31 static evaluation
//   word 2: bits 0-9 move, 13-14 bound, 15 isPv, 16-23 depth + 20 (0: never written),
//           24-31 generation of the last store or hit
struct HashEntry
{
    uint32_t words[3];
};

// One cache line: five entries and four zero bytes.
struct alignas(64) HashCluster
{
    HashEntry entries[5];
    uint32_t  padding;
};
static_assert(sizeof(HashCluster) == 64);

class HashTable
{
public:
    static constexpr int CLUSTER_SIZE = 5;

    explicit HashTable(uint64_t sizeKB);
    ~HashTable();
    HashTable(const HashTable &)            = delete;
    HashTable &operator=(const HashTable &) = delete;

    // How a resize makes the new memory's pages. In the background, a table that grows is
    // made by a thread of its own while the table in use keeps serving, so that a search
    // started at once neither waits for the new pages nor faults on them; the new table takes
    // over at the first search that starts after it is made.
    enum class PageMaking { Wait, InBackground };

    // KB × 16 clusters (1 for 0 KB); halves the count until the memory can be had, exits the
    // program when not even one cluster can. The size already in use keeps the contents.
    void resize(uint64_t sizeKB, PageMaking making = PageMaking::Wait);
    // Waits until a table being made is ready and puts it in use. Not while a search runs.
    void finishTouching();
    // Puts a table made in the background in use if it is ready; the thread pool calls it
    // while every search thread is idle. The table it replaces takes its entries with it.
    void adoptMadeTable();
    // Zeroes every cluster, one thread per search thread, and resets the generation; a table
    // made in the background meanwhile takes over.
    void clear();

    // Outputs are written only on a hit. value comes back relative to the root at this ply.
    bool probe(uint64_t key, int &value, int &eval, bool &isPv, Bound &bound, Pos &move,
               int &depth, int ply);
    // depth in -20..235; move is a board cell or Pos::NONE.
    void store(uint64_t key, int value, int eval, bool isPv, Bound bound, Pos move, int depth,
               int ply);

    // Writes the table as one LZ4 frame: header, cluster count, generation, clusters. False
    // when the stream could not take all of it.
    bool dump(std::ostream &out) const;
    // Replaces the table by a dump's content. On any failure the table in use stays as it was.
    bool load(std::istream &in);

    // Per-mille share of sampled entries written or hit in the current generation.
    uint64_t usagePermille() const;

    void prefetch(uint64_t key) const { __builtin_prefetch(clusterOf(key)); }

    // The size of the table in use, or of the one that takes over from it.
    uint64_t clusterCount() const { return pending ? pendingClusters : numClusters; }

    // Search count modulo 256, advanced by the searcher at the start of every search.
    uint8_t generation = 0;

    // The thread pool fills these: memory is freed only while the search threads are idle,
    // and clearing uses one thread per search thread. Unset (no pool yet) means no wait and
    // one thread.
    static inline void (*waitForIdleHook)()  = nullptr;
    static inline size_t (*numThreadsHook)() = nullptr;

private:
    // Notes that the table may no longer be all zero. Read before it is written, so that the
    // line every probe reads is written once per clear, not at every store.
    void markWritten()
    {
        if (!mayHoldEntries.load(std::memory_order_relaxed))
            mayHoldEntries.store(true, std::memory_order_relaxed);
    }

    // Writes zeros over every cluster with n threads, bound to the NUMA nodes above 8.
    void zeroClusters(size_t n);
    void makePages(HashCluster *clusters, uint64_t count);
    void startTouching();
    void adoptPending();
    // Ends the making of a table that is not in use yet and frees it.
    void dropPending();

    HashCluster *clusterOf(uint64_t key) const
    {
        return &table[uint64_t((unsigned __int128)key * numClusters >> 64)];
    }

    HashCluster *table       = nullptr;
    uint64_t     numClusters = 0;
    // The next table while its pages are made; pendingMade is raised when they are.
    HashCluster      *pending         = nullptr;
    uint64_t          pendingClusters = 0;
    std::atomic<bool> pendingMade {false};
    // False while every cluster is known to be zero (a new mapping, or just cleared), so that a
    // clear has nothing to do: the configuration clears the table at every start-up.
    std::atomic<bool> mayHoldEntries {false};
    std::thread       toucher;
    std::atomic<bool> stopTouching {false};
};

extern HashTable globalHashTable;

}  // namespace Search
