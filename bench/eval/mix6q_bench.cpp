/*
 * Times the mix6q network at two levels: its state driven directly with a chosen kernel, and the
 * whole evaluator behind a board. Both start from the same random weight. The direct benchmarks
 * place stones through the state's update, read the value or policy head, and take the stone back
 * by the reverse update, so the list of empty cells made at setup holds throughout. The evaluator
 * benchmark first writes the weight to a file, because the evaluator loads its own.
 */
#include "evaluator_cycle.h"

#include "core/config.h"
#include "core/hash.h"
#include "eval/mix6q/mix6qevaluator.h"
#include "eval/mix6q/mix6qkernels.h"
#include "eval/mix6q/mix6qnetstate.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace Evaluation::mix6q;

// Random int8 tables and parameters; the arithmetic costs the same whatever the values.
std::unique_ptr<Mix6QWeight> randomWeight()
{
    auto       w = std::make_unique<Mix6QWeight>();
    SplitMix64 rng(7);
    w->mappingTables.resize(1);
    // The table is filled eight bytes at a time, which is much quicker than drawing a number for
    // each int8 entry.
    auto *bytes = reinterpret_cast<uint64_t *>(&w->mappingTables[0]);
    for (size_t i = 0; i < sizeof(MappingTable) / 8; i++)
        bytes[i] = rng();
    for (auto &p : w->mappingPreluWeight)
        p = int16_t(rng() % 4096);
    for (auto &row : w->valueL1Weight)
        for (auto &v : row)
            v = int8_t(rng());
    for (auto &row : w->valueL2Weight)
        for (auto &v : row)
            v = int8_t(rng());
    w->policyScale = w->valueScale = 0.01f;
    return w;
}

// A network state with the cells that were empty when it was built. The list is not updated by
// later stones, so whoever places one must remove it before the next cell is used.
struct Position
{
    std::unique_ptr<Mix6QNetState> state;
    std::vector<std::pair<int, int>> emptyCells;
};

// A 15x15 state with `stones` random stones of both colours.
Position makePosition(const Mix6QWeight &w, int stones)
{
    Position p {std::make_unique<Mix6QNetState>(15, 0), {}};
    p.state->reset(w, 0);
    std::vector<bool> taken(225);
    SplitMix64        rng(3);
    for (int i = 0; i < stones; i++) {
        // Draws repeat until a free cell turns up, so stones may not exceed 225; the benchmarks
        // also need one cell left over.
        int c;
        do
            c = int(rng() % 225);
        while (taken[c]);
        taken[c] = true;
        // An update names the old and the new content of a cell. The index runs row by row: c = 47
        // gives x = 2, y = 3.
        p.state->update(w, EMPTY, Color(i % 2), c % 15, c / 15);
    }
    for (int c = 0; c < 225; c++)
        if (!taken[c])
            p.emptyCells.emplace_back(c % 15, c / 15);
    return p;
}

// Place a stone, value the position, take the stone back: one search node's network work.
template <typename K>
void BM_Mix6QMoveEvaluateUndo(benchmark::State &state)
{
    const auto w = randomWeight();
    Position   p = makePosition(*w, int(state.range(0)));
    size_t     i = 0;
    for (auto _ : state) {
        // The index wraps round the list: with 30 stones there are 195 empty cells, and iteration
        // 195 is back at the first.
        const auto [x, y] = p.emptyCells[i++ % p.emptyCells.size()];
        p.state->updateWith<K>(*w, EMPTY, BLACK, x, y);
        benchmark::DoNotOptimize(p.state->valueHeadWith<K>(*w));
        // The undo is the same update with old and new content swapped.
        p.state->updateWith<K>(*w, BLACK, EMPTY, x, y);
    }
    state.SetItemsProcessed(state.iterations());
}

// The policy of every empty cell.
template <typename K>
void BM_Mix6QPolicy(benchmark::State &state)
{
    const auto               w = randomWeight();
    Position                 p = makePosition(*w, 30);
    Evaluation::PolicyScores scores(15, 15);
    for (auto [x, y] : p.emptyCells)
        scores.computeFlag[y * 15 + x] = true;
    for (auto _ : state) {
        // No stone changes between reads, so the cost of following a move is left out here;
        // BM_Mix6QMovePolicyUndo includes it.
        p.state->policyHeadWith<K>(*w, scores);
        benchmark::DoNotOptimize(scores.score[0]);
    }
}

// Place a stone, read the policy of every empty cell, take the stone back: the convolution
// follows the changed activations of both steps at each read.
template <typename K>
void BM_Mix6QMovePolicyUndo(benchmark::State &state)
{
    const auto               w = randomWeight();
    Position                 p = makePosition(*w, int(state.range(0)));
    Evaluation::PolicyScores scores(15, 15);
    // The flags are set once and not changed by the moves, so each read scores the same number of
    // cells, the one just filled among them.
    for (auto [x, y] : p.emptyCells)
        scores.computeFlag[y * 15 + x] = true;
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = p.emptyCells[i++ % p.emptyCells.size()];
        p.state->updateWith<K>(*w, EMPTY, BLACK, x, y);
        p.state->policyHeadWith<K>(*w, scores);
        benchmark::DoNotOptimize(scores.score[0]);
        p.state->updateWith<K>(*w, BLACK, EMPTY, x, y);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same step through the evaluator and the board's hooks.
void BM_Mix6QEvaluatorMoveEvaluateUndo(benchmark::State &state)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto    w     = randomWeight();
    // The file body starts with the number of mapping tables; it must match the single table
    // written after it.
    const int32_t count = 1;
    char          block[PARAMETER_BLOCK_BYTES] = {};  // zero parameters but for the scales
    // The two scales are the last eight bytes of the block: the policy scale first, then the value
    // scale.
    std::memcpy(block + PARAMETER_BLOCK_BYTES - 8, &w->policyScale, 4);
    std::memcpy(block + PARAMETER_BLOCK_BYTES - 4, &w->valueScale, 4);
    const auto path = bench::writeWeightFile(
        "mix6q", ARCH_HASH,
        {bench::bytesOf(count), bench::bytesOf(w->mappingTables[0]), std::span<const char>(block)});
    Mix6QEvaluator eval(15, FREESTYLE, path, 0);
    // The file can go as soon as the constructor returns, since the evaluator has read it by then.
    std::filesystem::remove(path);
    bench::runMoveEvaluateUndo(state, eval, int(state.range(0)));
}

BENCHMARK(BM_Mix6QEvaluatorMoveEvaluateUndo)->Arg(30);
BENCHMARK(BM_Mix6QMoveEvaluateUndo<PortableKernel>)->Arg(30);
BENCHMARK(BM_Mix6QPolicy<PortableKernel>);
#ifdef __AVX2__
BENCHMARK(BM_Mix6QMoveEvaluateUndo<Avx2Kernel>)->Arg(30);
BENCHMARK(BM_Mix6QPolicy<Avx2Kernel>);
BENCHMARK(BM_Mix6QMovePolicyUndo<Avx2Kernel>)->Arg(30);
#endif
#ifdef __AVX512BW__
BENCHMARK(BM_Mix6QMoveEvaluateUndo<Avx512Kernel>)->Arg(30);
BENCHMARK(BM_Mix6QMovePolicyUndo<Avx512Kernel>)->Arg(30);
#endif

}  // namespace
