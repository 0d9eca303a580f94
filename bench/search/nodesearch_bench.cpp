// Single-thread fixed-depth searches of 15x15 middle-game positions through the pool: the
// speed of the node searches in nodes per second.

#include "config/internal_config.h"
#include "config/loader.h"
#include "core/board.h"
#include "core/config.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

std::unique_ptr<Board> positionOf(Rule rule, const std::string &stones)
{
    auto board = std::make_unique<Board>(15, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    std::istringstream in(stones);
    // Each cell is a lowercase column letter and a row counted from 1: "h8" gives 'h' - 'a' = 7
    // and 8 - 1 = 7, so Pos(7, 7).
    for (std::string cell; in >> cell;)
        board->makeMove(rule, Pos(cell[0] - 'a', std::stoi(cell.substr(1)) - 1));
    return board;
}

// Moves in playing order, twelve and fourteen of them; both counts are even, so the first player
// is to move.
const char *const POSITIONS[] = {
    "h8 i9 h10 j8 i7 g9 g8 h9 j9 f10 f8 e8",
    "h8 g9 i9 j10 h10 h9 j9 k9 g7 f6 i10 i8 k10 j11",
};

void BM_FixedDepthSearch(benchmark::State &state)
{
    // The library may call this function several times per benchmark; the static loads the
    // configuration on the first call only.
    static const bool configured = [] {
        std::istringstream text {std::string(Config::InternalConfig)};
        return Config::loadConfig(text, false);
    }();
    (void)configured;
    // Set after the load, so a mode given by the configuration does not win.
    Config::MessageMode = Config::MsgMode::NONE;

    const Rule  rule  = Rule(state.range(0));
    auto        board = positionOf(rule, POSITIONS[state.range(1)]);
    auto       &pool  = Search::globalThreadPool;
    pool.setNumThreads(1);

    Search::SearchOptions opts;
    opts.rule               = rule;
    opts.maxDepth           = int(state.range(2));
    opts.disableOpeningMove = true;

    uint64_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Cleared outside the timing, so that each iteration searches afresh instead of profiting
        // from the results of the one before.
        pool.clear(true);
        state.ResumeTiming();
        pool.startThinking(*board, opts, false);
        pool.waitForIdle();
        // Read only once the pool is idle, when the count is final.
        nodes += pool.nodesSearched();
    }
    state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
    // The average per iteration shows the size of the tree: 3000000 nodes over three iterations
    // are reported as 1000000.
    state.counters["nodes"]   = benchmark::Counter(double(nodes), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_FixedDepthSearch)
    ->ArgsProduct({{FREESTYLE, STANDARD, RENJU}, {0, 1}, {12}})
    ->UseRealTime()  // the search runs on the pool's thread
    ->Unit(benchmark::kMillisecond);
