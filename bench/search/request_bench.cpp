// Nodes per second of whole fixed-depth requests on 1 and 8 threads.

#include "config/internal_config.h"
#include "config/loader.h"
#include "core/board.h"
#include "core/config.h"
#include "search/threadpool.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

// A named position with its search depth. The array has room for twelve moves, and count tells how
// many are given; raise it together with the list.
struct BenchPosition
{
    const char *name;
    Pos         moves[12];
    int         count;
    int         depth;
};

const BenchPosition POSITIONS[] = {
    {"opening", {Pos(7, 7), Pos(8, 8), Pos(8, 7), Pos(9, 8), Pos(6, 8)}, 5, 13},
    {"midgame",
     {Pos(7, 7), Pos(8, 8), Pos(6, 8), Pos(8, 6), Pos(8, 7), Pos(6, 7), Pos(9, 9), Pos(7, 9),
      Pos(9, 6), Pos(5, 8)},
     10,
     12},
};

void loadClassicModel()
{
    // Loads the configuration once per process, however often the benchmarks ask. Messages are
    // switched off after the load, so the configuration cannot turn them on again.
    static const bool loaded = [] {
        std::istringstream is {std::string(Config::InternalConfig)};
        Config::loadConfig(is, false);
        Config::MessageMode = Config::MsgMode::NONE;
        return true;
    }();
    (void)loaded;
}

void BM_SearchRequest(benchmark::State &state)
{
    loadClassicModel();
    const BenchPosition &p       = POSITIONS[state.range(0)];
    const size_t         threads = size_t(state.range(1));
    Board board(15, CandidateRange::SQUARE3_LINE4);
    board.resetGame(FREESTYLE);
    // Stops at count, because the array's remaining entries are not moves of the position.
    for (int i = 0; i < p.count; i++)
        board.makeMove(FREESTYLE, p.moves[i]);

    Search::SearchOptions opts;
    opts.maxDepth = p.depth;
    Search::globalThreadPool.setNumThreads(threads);

    uint64_t nodes = 0;
    for (auto _ : state) {
        // The clear lies inside the timed loop, so its cost is part of the request's time.
        Search::globalThreadPool.clear(true);
        Search::globalThreadPool.startThinking(board, opts, false);
        Search::globalThreadPool.waitForIdle(true);
        nodes += Search::globalThreadPool.nodesSearched();
    }
    state.SetLabel(p.name);
    state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
    // The pool is global, so it goes back to one thread for whatever runs next.
    Search::globalThreadPool.setNumThreads(1);
}
// Two positions by two thread counts make four runs. Wall time is used because the pool's threads
// do the searching.
BENCHMARK(BM_SearchRequest)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
