// The mix7 network's incremental cycle: a synthetic weight file (random values), then moves,
// evaluations and undos on a middle-game board; and the state's stone updates alone.

#include "evaluator_cycle.h"

#include "core/config.h"
#include "core/hash.h"
#include "eval/mix7/mix7evaluator.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <memory>

namespace {

using namespace Evaluation::mix7;

std::unique_ptr<Mix7Weight> randomWeight()
{
    auto       w = std::make_unique<Mix7Weight>();
    SplitMix64 rng(3);
    auto      *raw = reinterpret_cast<int16_t *>(w.get());
    // The int16 part of the record, up to the float layers.
    for (size_t i = 0; i < offsetof(Mix7Weight, valueL1Weight) / 2; i++)
        raw[i] = int16_t(rng());
    const auto unit = [&rng] { return float(int64_t(rng() % 2001) - 1000) / 4000.0f; };
    for (auto &row : w->valueL1Weight)
        for (float &v : row)
            v = unit();
    for (auto &row : w->valueL2Weight)
        for (float &v : row)
            v = unit();
    for (auto &row : w->valueL3Weight)
        for (float &v : row)
            v = unit();
    w->policyNegScale = w->policyPosScale = 5e-5f;
    w->valueConvSumScale = w->valueMapSumScale = 1e-4f;
    return w;
}

// One search step: a move, the child's value, the undo.
void BM_Mix7MoveEvaluateUndo(benchmark::State &state)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto path =
        bench::writeWeightFile("mix7", MIX7_ARCH_HASH, {bench::bytesOf(*randomWeight())});
    Mix7Evaluator ev(15, FREESTYLE, path, path, 0);
    std::filesystem::remove(path);
    bench::runMoveEvaluateUndo(state, ev, 30);
}
BENCHMARK(BM_Mix7MoveEvaluateUndo);

// The state's placement and removal alone, in each kernel form.
template <typename Ops>
void BM_Mix7AddRemoveStone(benchmark::State &state)
{
    static const auto weight = randomWeight();
    Mix7NetState      s(15);
    s.reset<Ops>(*weight, 0);
    int i = 0;
    for (auto _ : state) {
        const int       x = i % 15, y = (i / 15) % 15;
        const ValueSums snapshot = s.valueSums();
        s.addStone<Ops>(*weight, BLACK, x, y);
        s.removeStone<Ops>(*weight, BLACK, x, y, snapshot);
        benchmark::ClobberMemory();
        i++;
    }
}
BENCHMARK(BM_Mix7AddRemoveStone<NativeOps>);
BENCHMARK(BM_Mix7AddRemoveStone<PortableOps>);

}  // namespace
