#include "core/hash.h"
#include "search/hashtable.h"
#include "../util/address_space.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Search::HashTable;

struct Probe
{
    bool  hit   = false;
    int   value = 1111, eval = 2222, depth = 3333;
    bool  isPv  = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos(77);
};

Probe probe(HashTable &tt, uint64_t key, int ply = 0)
{
    Probe p;
    p.hit = tt.probe(key, p.value, p.eval, p.isPv, p.bound, p.move, p.depth, ply);
    return p;
}

constexpr uint64_t KEY = 0x0123456789abcdefULL;

TEST(HashTable, ResizeCounts)
{
    HashTable tt(0);
    EXPECT_EQ(tt.clusterCount(), 1u);
    tt.resize(1);
    EXPECT_EQ(tt.clusterCount(), 16u);

    tt.store(KEY, 5, 6, false, BOUND_LOWER, Pos(1, 2), 3, 0);
    tt.generation = 9;
    tt.resize(1);  // same size: neither reallocated nor cleared
    EXPECT_TRUE(probe(tt, KEY).hit);
    EXPECT_EQ(tt.generation, 9);
    tt.resize(2);
    EXPECT_EQ(tt.clusterCount(), 32u);
    EXPECT_FALSE(probe(tt, KEY).hit);
    EXPECT_EQ(tt.generation, 0);
}

TEST(HashTable, FieldsRoundTrip)
{
    struct Case
    {
        int   value, eval;
        bool  isPv;
        Bound bound;
        Pos   move;
        int   depth;
    };
    const Case cases[] = {
        {0, 0, false, BOUND_NONE, Pos::NONE, 0},
        {VAL_NONE, -32768, true, BOUND_EXACT, Pos(21, 21), 235},
        {-29500, 32767, false, BOUND_UPPER, Pos(0, 0), -20},
        {29500, -1, true, BOUND_LOWER, Pos(1023), -1},
        {-1, 5, false, BOUND_EXACT, Pos(7, 14), 1},
        {20000, -20000, true, BOUND_NONE, Pos(21, 0), 100},
        {-32768 + 2768, 1, false, BOUND_LOWER, Pos(0, 21), 234},
    };
    HashTable tt(0);
    for (uint8_t gen : {0, 1, 128, 255})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << int(gen) << " " << c.value << " " << c.eval << " "
                                            << c.depth);
            tt.clear();
            tt.generation = gen;
            tt.store(KEY, c.value, c.eval, c.isPv, c.bound, c.move, c.depth, 0);
            Probe p = probe(tt, KEY);
            ASSERT_TRUE(p.hit);
            EXPECT_EQ(p.value, c.value);
            EXPECT_EQ(p.eval, c.eval);
            EXPECT_EQ(p.isPv, c.isPv);
            EXPECT_EQ(p.bound, c.bound);
            EXPECT_EQ(p.move, c.move);
            EXPECT_EQ(p.depth, c.depth);
            // The entry carries the current generation; depth -20 reads as never written.
            EXPECT_EQ(tt.usagePermille(), c.depth == -20 ? 0u : 200u);
        }
}

TEST(HashTable, PassAndNegativeValuesStayInTheirFields)
{
    HashTable tt(0);
    tt.store(KEY, -1, -1, false, BOUND_UPPER, Pos::PASS, 7, 0);
    Probe p = probe(tt, KEY);
    ASSERT_TRUE(p.hit);
    EXPECT_EQ(p.value, -1);
    EXPECT_EQ(p.eval, -1);
    EXPECT_FALSE(p.isPv);
    EXPECT_EQ(p.bound, BOUND_UPPER);
    EXPECT_EQ(p.depth, 7);
    EXPECT_EQ(int(p.move), 1023);  // only the move's ten bits are kept
    EXPECT_EQ(tt.usagePermille(), 200u);
}

TEST(HashTable, NeverWrittenEntryMatchesKeyWithZeroLowHalf)
{
    HashTable tt(0);
    Probe p = probe(tt, 0x1234567800000000ULL);
    ASSERT_TRUE(p.hit);
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.eval, 0);
    EXPECT_FALSE(p.isPv);
    EXPECT_EQ(p.bound, BOUND_NONE);
    EXPECT_EQ(p.move, Pos::NONE);
    EXPECT_EQ(p.depth, -20);

    Probe miss = probe(tt, KEY);
    EXPECT_FALSE(miss.hit);
    EXPECT_EQ(miss.value, 1111);  // outputs untouched on a miss
    EXPECT_EQ(miss.move, Pos(77));
}

TEST(HashTable, MateValuesAreNodeRelative)
{
    struct Case
    {
        int value, storePly, probePly, expected;
    };
    const Case cases[] = {
        {29990, 4, 6, 29988},  // held as 29994
        {29501, 3, 0, 29504},
        {29500, 7, 2, 29500},  // not a stored mate
        {-29500, 7, 2, -29500},
        {-29501, 3, 1, -29503},
        {-29990, 4, 6, -29988},
        {VAL_NONE, 10, 0, VAL_NONE},
        {1234, 10, 0, 1234},
    };
    HashTable tt(0);
    for (const Case &c : cases) {
        tt.store(KEY, c.value, 0, false, BOUND_EXACT, Pos::NONE, 5, c.storePly);
        EXPECT_EQ(probe(tt, KEY, c.probePly).value, c.expected) << c.value;
    }
}

TEST(HashTable, SameKeyStores)
{
    HashTable tt(0);
    const Pos a(3, 3), b(4, 4);
    tt.store(KEY, 10, 0, false, BOUND_LOWER, a, 10, 0);

    tt.store(KEY, 20, 0, false, BOUND_UPPER, b, 7, 0);  // 7 + 2 < 10, not exact: ignored
    EXPECT_EQ(probe(tt, KEY).value, 10);
    EXPECT_EQ(probe(tt, KEY).move, a);

    tt.store(KEY, 30, 0, false, BOUND_LOWER, Pos::NONE, 8, 0);  // 8 + 2 is not below 10
    EXPECT_EQ(probe(tt, KEY).value, 30);
    EXPECT_EQ(probe(tt, KEY).move, a);  // no new move keeps the old one

    tt.store(KEY, 40, 0, true, BOUND_EXACT, b, -5, 0);  // exact overwrites whatever the depth
    Probe p = probe(tt, KEY);
    EXPECT_EQ(p.value, 40);
    EXPECT_EQ(p.depth, -5);
    EXPECT_EQ(p.move, b);
    EXPECT_TRUE(p.isPv);
}

TEST(HashTable, ReplacementByWorth)
{
    HashTable tt(0);  // one cluster: every key competes for its five entries
    SplitMix64 rng(7);
    uint64_t   keys[8];
    for (uint64_t &k : keys)
        k = rng();

    const int depths[5] = {10, 3, 7, 3, 9};
    for (int i = 0; i < 5; i++)
        tt.store(keys[i], 0, 0, false, BOUND_LOWER, Pos(1, 1), depths[i], 0);
    // A key that held no entry takes the least worth, the lower index on ties, and no old move.
    tt.store(keys[5], 0, 0, false, BOUND_LOWER, Pos::NONE, 4, 0);
    EXPECT_FALSE(probe(tt, keys[1]).hit);
    EXPECT_TRUE(probe(tt, keys[3]).hit);
    EXPECT_EQ(probe(tt, keys[5]).move, Pos::NONE);

    // Entries of older searches lose worth; a probe refreshes an entry.
    tt.generation = 8;
    for (int i : {0, 2, 3, 4})
        EXPECT_TRUE(probe(tt, keys[i]).hit);
    tt.store(keys[6], 0, 0, false, BOUND_LOWER, Pos(2, 2), 30, 0);
    EXPECT_FALSE(probe(tt, keys[5]).hit);  // 24 - 8 is below the refreshed 23
    EXPECT_TRUE(probe(tt, keys[3]).hit);
}

TEST(HashTable, ReplacementAfterGenerationWrap)
{
    HashTable tt(0);
    SplitMix64 rng(11);
    uint64_t   keys[6];
    for (uint64_t &k : keys)
        k = rng();

    tt.generation = 255;
    for (int i = 0; i < 4; i++)
        tt.store(keys[i], 0, 0, false, BOUND_LOWER, Pos::NONE, -19, 0);
    tt.generation = uint8_t(tt.generation + 1);  // wraps to 0
    tt.store(keys[4], 0, 0, false, BOUND_LOWER, Pos::NONE, 100, 0);  // into the empty entry
    // The stale shallow entries are worth 1 + 255 - 0, more than the fresh deep one (120).
    tt.store(keys[5], 0, 0, false, BOUND_LOWER, Pos::NONE, 0, 0);
    EXPECT_FALSE(probe(tt, keys[4]).hit);
    for (int i : {0, 1, 2, 3, 5})
        EXPECT_TRUE(probe(tt, keys[i]).hit) << i;
}

TEST(HashTable, UsagePermille)
{
    HashTable tt(0);  // smaller than 64 KB: sampled whole
    EXPECT_EQ(tt.usagePermille(), 0u);
    SplitMix64 rng(3);
    const uint64_t a = rng(), b = rng();
    tt.store(a, 0, 0, false, BOUND_LOWER, Pos::NONE, 1, 0);
    tt.store(b, 0, 0, false, BOUND_LOWER, Pos::NONE, 1, 0);
    EXPECT_EQ(tt.usagePermille(), 400u);
    tt.generation++;
    EXPECT_EQ(tt.usagePermille(), 0u);
    probe(tt, a);
    EXPECT_EQ(tt.usagePermille(), 200u);

    // 64 KB: only the first of 1024 clusters is sampled.
    tt.resize(64);
    for (int i = 0; i < 100000; i++)
        tt.store(rng(), 0, 0, false, BOUND_LOWER, Pos::NONE, 1, 0);
    EXPECT_EQ(tt.usagePermille(), 1000u);
    tt.clear();
    tt.store(1, 0, 0, false, BOUND_LOWER, Pos::NONE, 1, 0);  // lands in cluster 0
    EXPECT_EQ(tt.usagePermille(), 200u);
}

size_t threeThreads()
{
    return 3;
}
size_t twentyThreads()
{
    return 20;
}
int idleWaits = 0;
void countIdleWait()
{
    idleWaits++;
}

TEST(HashTable, ClearWithSeveralThreads)
{
    for (auto hook : {threeThreads, twentyThreads}) {
        HashTable::numThreadsHook = hook;
        for (uint64_t kb : {0, 1, 3}) {
            HashTable tt(kb);
            SplitMix64 rng(kb);
            std::vector<uint64_t> keys(200);
            for (uint64_t &k : keys) {
                k = rng() | 1;  // never matches an all-zero entry
                tt.store(k, 1, 1, true, BOUND_EXACT, Pos(5, 5), 9, 0);
            }
            tt.generation = 4;
            tt.clear();
            EXPECT_EQ(tt.generation, 0);
            for (uint64_t k : keys)
                EXPECT_FALSE(probe(tt, k).hit);
        }
    }
    HashTable::numThreadsHook = nullptr;
}

uint64_t residentBytes()
{
    unsigned long size = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// A search that found the pages unmade would fault on nearly every probe: the resize has them
// made without any probe, either before it returns or in the background.
TEST(HashTable, ResizedMemoryIsMadeResidentWithoutAnyProbe)
{
    for (HashTable::PageMaking making :
         {HashTable::PageMaking::Wait, HashTable::PageMaking::InBackground}) {
        HashTable      tt(1);
        const uint64_t before = residentBytes();
        tt.resize(64 * 1024, making);
        tt.finishTouching();
        EXPECT_GE(residentBytes() - before, uint64_t(60) << 20);
        tt.store(KEY, 5, 6, true, BOUND_EXACT, Pos(3, 4), 7, 0);
        EXPECT_TRUE(probe(tt, KEY).hit);
    }
}

long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A manager sends the memory limit right before the first move it times: the table in use
// serves that search, which neither waits for the new pages nor faults on them, and the new
// table takes over once made.
TEST(HashTable, GrowingInTheBackgroundKeepsTheTableInUseUntilTheNewOneIsMade)
{
    HashTable  tt(1024);
    SplitMix64 rng(7);
    std::vector<uint64_t> keys(20000);
    for (uint64_t &k : keys)
        k = rng();
    auto storeAll = [&] {
        for (uint64_t k : keys)
            tt.store(k, 1, 2, false, BOUND_EXACT, Pos(5, 5), 9, 0);
    };
    storeAll();  // a sanitizer's shadow of the table in use is made here
    tt.store(KEY, 5, 6, true, BOUND_EXACT, Pos(3, 4), 7, 0);

    tt.resize(512 * 1024, HashTable::PageMaking::InBackground);
    EXPECT_EQ(tt.clusterCount(), 512u * 1024 * 16);
    EXPECT_TRUE(probe(tt, KEY).hit);
    const long faults = minorFaultsOfThisThread();
    storeAll();
    EXPECT_LT(minorFaultsOfThisThread() - faults, 32);

    tt.finishTouching();
    EXPECT_EQ(tt.clusterCount(), 512u * 1024 * 16);
    EXPECT_FALSE(probe(tt, KEY).hit);  // a resize starts empty
    storeAll();
    int hits = 0;
    for (uint64_t k : keys)
        hits += probe(tt, k).hit;
    EXPECT_EQ(hits, int(keys.size()));
}

// The search start takes the new table as soon as it is made, without waiting for it before.
TEST(HashTable, MadeTableTakesOverWithoutAWait)
{
    HashTable tt(1024);
    tt.store(KEY, 5, 6, true, BOUND_EXACT, Pos(3, 4), 7, 0);
    tt.resize(64 * 1024, HashTable::PageMaking::InBackground);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe(tt, KEY).hit && std::chrono::steady_clock::now() < deadline) {
        tt.adoptMadeTable();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(probe(tt, KEY).hit);
}

TEST(HashTable, WaitsForIdleSearchBeforeFreeing)
{
    HashTable::waitForIdleHook = countIdleWait;
    idleWaits = 0;
    {
        HashTable tt(1);  // nothing to free yet
        EXPECT_EQ(idleWaits, 0);
        tt.resize(1);
        EXPECT_EQ(idleWaits, 0);
        tt.resize(2);
        EXPECT_EQ(idleWaits, 1);
    }
    HashTable::waitForIdleHook = nullptr;
}

TEST(HashTable, ConcurrentStoresNeverYieldMixedEntries)
{
    HashTable  tt(0);
    SplitMix64 rng(99);
    uint64_t   keys[16];
    for (uint64_t &k : keys)
        k = rng();
    auto valueOf = [](int i) { return i * 7 - 50; };

    std::atomic<bool>  stop {false};
    std::atomic<int>   bad {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 100000; n++) {
                const int i = (n * 5 + t) % 16;
                tt.store(keys[i], valueOf(i), -valueOf(i), i & 1, Bound(i & 3), Pos(i, i), i, 0);
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            for (int i = 0; i < 16; i++) {
                Probe p = probe(tt, keys[i]);
                if (p.hit
                    && (p.value != valueOf(i) || p.eval != -valueOf(i) || p.depth != i
                        || p.move != Pos(i, i) || p.bound != Bound(i & 3)))
                    bad++;
            }
        }
    });
    for (int t = 0; t < 3; t++)
        threads[t].join();
    stop = true;
    threads[3].join();
    EXPECT_EQ(bad.load(), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
using memory_test::limitAddressSpace;

TEST(HashTableDeathTest, ShrinksWhenMemoryIsShort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // No page-making thread may come or go between the measure and the request.
            Search::globalHashTable.finishTouching();
            limitAddressSpace(384);
            HashTable tt(1048576);
            std::exit(tt.clusterCount() == 262144 * 16 ? 0 : 12);
        },
        testing::ExitedWithCode(0),
        "ERROR Failed to allocate 1048576 KB for transposition table.\n"
        "MESSAGE Allocated 262144 KB for transposition table.");
}

TEST(HashTableDeathTest, SizeWhoseByteCountOverflows)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2^58 + 1 KB: its byte count wraps to 1024 in 64 bits.
    EXPECT_EXIT(
        {
            Search::globalHashTable.finishTouching();
            HashTable tt(0);
            tt.finishTouching();
            limitAddressSpace(384);
            tt.resize((1ULL << 58) + 1);
            tt.store(KEY, 1, 2, false, BOUND_EXACT, Pos(1, 1), 3, 0);
            std::exit(tt.clusterCount() == (1ULL << 22) - 1 && probe(tt, KEY).hit ? 0 : 12);
        },
        testing::ExitedWithCode(0),
        "ERROR Failed to allocate 288230376151711745 KB for transposition table.\n"
        "MESSAGE Allocated 262143 KB for transposition table.");
}
#endif

}  // namespace
