/*
 * Turns a strength percentage into a depth cap and a noise factor, then picks a root move by
 * adding random amounts to the values of the first lines.
 */
#include "search/ab/strength.h"

#include "core/hash.h"
#include "search/rootmove.h"
#include "search/searchthread.h"
#include "search/threadpool.h"
#include "util/clock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Search::AB {

namespace {

// One generator for the process, seeded on first use.
double nextUniform()
{
    static std::mutex mutex;
    static SplitMix64 rng {uint64_t(now())};
    std::lock_guard lock(mutex);
    const double r = double(rng()) / 18446744073709551616.0;  // 2^64
    // A draw close to 2^64 rounds up to exactly 1 as a double, which would leave the range [0, 1).
    return r < 1.0 ? r : std::nextafter(1.0, 0.0);
}

}  // namespace

// Strength 0 gives depthCap 4 and noise 0.9; strength 100 gives 16 and 0.1.
StrengthControl::StrengthControl(uint16_t strengthPercent)
    : strength(strengthPercent)
    , depthCap(int(24 * (1 - std::exp2(-strengthPercent / 100.0))) + 4)
    , noise(0.1 * strengthPercent / 100 + 0.9 * (1 - strengthPercent / 100.0))
{}

Pos StrengthControl::pickMove(const ThreadPool &pool, uint32_t numPv) const
{
    const std::vector<RootMove> &rootMoves = pool.threads[0]->rootMoves;
    if (numPv == 0)
        return rootMoves[0].pv[0];

    const int top    = rootMoves[0].value;
    const int spread = top - rootMoves[numPv - 1].value;
    int       bestScore = -VAL_INF;
    Pos       result    = rootMoves[0].pv[0];
    for (uint32_t i = 0; i < numPv; i++) {
        const double g     = nextUniform();
        // With noise 0.9, a top of 100 and a last line at 60, that line scores about 96 to 131 and
        // the first 100 to 135.
        const int    score = int(noise * (top - rootMoves[i].value)
                                 + std::min(spread, 120) * (noise * g))
                          + rootMoves[i].value;
        if (score > bestScore) {
            bestScore = score;
            result    = rootMoves[i].pv[0];
        }
    }
    return result;
}

}  // namespace Search::AB
