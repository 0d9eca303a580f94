/*
 * Adds up a weighted vote per first move while walking the threads, and keeps a best thread that a
 * stronger vote or a mate value replaces.
 */
#include "search/ab/bestthread.h"

#include "core/config.h"
#include "database/dbsettings.h"
#include "search/ab/searchdata.h"
#include "search/searchthread.h"
#include "search/threadpool.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace Search::AB {

SearchThread *pickBestThread(ThreadPool &pool)
{
    SearchThread *main = pool.threads[0].get();
    if (main->dbClient && !Config::DatabaseReadonlyMode)
        return main;

    // Every thread needs at least one root move with a non-empty line, since both are read
    // unchecked.
    int minValue = VAL_INF;
    for (const auto &t : pool.threads)
        minValue = std::min(minValue, t->rootMoves[0].value);

    std::unordered_map<int, int64_t> votes;
    SearchThread                    *best = main;
    for (const auto &t : pool.threads) {
        const Pos     move  = t->rootMoves[0].pv[0];
        const int     value = t->rootMoves[0].value;
        const int32_t depth = static_cast<const ABSearchData &>(*t->searchData).completedDepth;
        // With a minimum of 20, value 50 at depth 10 adds (50 - 20 + 15) * 10 = 450; the 15 lets
        // the worst thread count too.
        votes[move] += int64_t(value - minValue + 15) * depth;

        const int bestValue = best->rootMoves[0].value;
        if (std::abs(bestValue) >= VAL_MATE_RANGE) {
            if (value > bestValue)
                best = t.get();
        }
        else if (value != VAL_NONE && std::abs(value) >= VAL_MATE_RANGE)
            best = t.get();
        else if (value >= -VAL_MATE_RANGE + 1 && votes[move] > votes[best->rootMoves[0].pv[0]])
            best = t.get();
    }
    return best;
}

}  // namespace Search::AB
