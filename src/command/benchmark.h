#pragma once
// The benchmark of the bench mode and the BENCH command: board moves and undos, then fixed-depth
// searches of a fixed set of positions with a checksum of their results.

#include "core/config.h"
#include "core/types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Command {

struct BenchPosition
{
    Rule        rule;
    int32_t     boardSize;
    int32_t     depth;  // depth limit of the search part
    std::string moves;  // position string, Black first
};

std::vector<BenchPosition> initBenchPositions();

// The ten positions, built before main.
extern const std::vector<BenchPosition> BenchPositions;

// The settings the search part changes, saved on construction and put back on destruction.
class BenchSettingsBackup
{
public:
    BenchSettingsBackup();
    ~BenchSettingsBackup();
    BenchSettingsBackup(const BenchSettingsBackup &)            = delete;
    BenchSettingsBackup &operator=(const BenchSettingsBackup &) = delete;

private:
    uint64_t        numThreads;
    uint64_t        hashSizeKB;
    bool            aspirationWindow;
    int32_t         numIterationAfterSingularRoot;
    int32_t         numIterationAfterMate;
    Config::MsgMode messageMode;
};

struct MoveBenchResult
{
    uint64_t totalMoves;
    int64_t  totalTimeMs;
};

// Makes and undoes each position's moves as many whole times as fit in its equal share of
// moveBudget.
MoveBenchResult runMoveBench(const std::vector<BenchPosition> &positions,
                             uint64_t                          moveBudget = 2000000);

struct SearchBenchResult
{
    uint64_t totalNodes;
    int64_t  totalTimeMs;
    uint32_t hash;
};

// Searches each position to its depth from a cleared pool and table, after switching to one
// thread, a 16384 KB table and quiet, fixed-length searches; it leaves those settings in place,
// so callers hold a BenchSettingsBackup around it.
SearchBenchResult runSearchBench(const std::vector<BenchPosition> &positions);

// The checksum of the searches: XXH64 (seed 16) of each search's node count (8 bytes) and
// first root move value (4 bytes), little-endian, with the digest's halves folded by XOR.
uint32_t benchHash(const std::vector<std::pair<uint64_t, Value>> &results);

// Both parts on BenchPositions, printed as status lines; every setting changed is put back.
void benchmark();

}  // namespace Command
