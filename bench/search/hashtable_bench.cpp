/*
 * Times storing into and probing the transposition table with random 64-bit keys, once for a small
 * table and once for a large one. Both benchmarks walk the same 65536 keys in a circle, made
 * before the timed loop.
 */
#include "core/hash.h"
#include "search/hashtable.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Search::HashTable;

// Random keys, as a search probes them; the tables are sized to fit the caches (1 MB) or not.
std::vector<uint64_t> randomKeys(size_t n)
{
    SplitMix64            rng(42);
    std::vector<uint64_t> keys(n);
    for (uint64_t &k : keys)
        k = rng();
    return keys;
}

void BM_HashStore(benchmark::State &state)
{
    HashTable  tt(uint64_t(state.range(0)));
    const auto keys = randomKeys(1 << 16);
    size_t     i    = 0;
    for (auto _ : state) {
        // The mask wraps the index at 65536 and must change together with the number of keys.
        const uint64_t k = keys[i++ & 0xffff];
        // The value is the key's low byte, 0 to 255, and the depth its top four bits, 0 to 15.
        tt.store(k, int(k & 0xff), 0, false, BOUND_LOWER, Pos(3, 4), int(k >> 60), 0);
    }
}
BENCHMARK(BM_HashStore)->Arg(1024)->Arg(256 * 1024);

void BM_HashProbe(benchmark::State &state)
{
    HashTable  tt(uint64_t(state.range(0)));
    const auto keys = randomKeys(1 << 16);
    // Only keys at even indices are stored, so every second probe asks for a key that was not put
    // in.
    for (size_t i = 0; i < keys.size(); i += 2)
        tt.store(keys[i], 1, 0, false, BOUND_LOWER, Pos(3, 4), 5, 0);
    size_t i = 0;
    for (auto _ : state) {
        int   value, eval, depth;
        bool  isPv;
        Bound bound;
        Pos   move;
        benchmark::DoNotOptimize(
            tt.probe(keys[i++ & 0xffff], value, eval, isPv, bound, move, depth, 0));
    }
}
BENCHMARK(BM_HashProbe)->Arg(1024)->Arg(256 * 1024);

}  // namespace
