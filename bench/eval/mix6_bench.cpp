// One incremental cycle of the mix6 evaluator: a move, the value for the side to move, the undo.

#include "evaluator_cycle.h"

#include "core/config.h"
#include "core/hash.h"
#include "core/evaluator.h"
#include "eval/mix6/mix6evaluator.h"
#include "eval/mix6/mix6netstate.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using namespace Evaluation::mix6;

// A weight of random, moderate values; the timing does not depend on what they are.
std::unique_ptr<Mix6Weight> randomWeight()
{
    auto       w = std::make_unique<Mix6Weight>();
    SplitMix64 rng(3);
    for (auto &row : w->mapping)
        for (int16_t &v : row)
            v = int16_t(int(rng() % 4001) - 2000);
    for (float *f : {&w->valueScale, &w->policyNegScale, &w->policyPosScale})
        *f = 0.001f;
    for (auto *layer : {&w->valueL1Weight, &w->valueL2Weight})
        for (auto &row : *layer)
            for (float &v : row)
                v = float(int(rng() % 201) - 100) / 400.0f;
    return w;
}

void BM_Mix6MoveEvaluateUndo(benchmark::State &state)
{
    const Config::MsgMode savedMode = Config::MessageMode;
    Config::MessageMode             = Config::MsgMode::NONE;
    const auto            path =
        bench::writeWeightFile("mix6", MIX6_ARCH_HASHES[0], {bench::bytesOf(*randomWeight())});
    Mix6Evaluator eval(15, FREESTYLE, path, path, 0);
    std::filesystem::remove(path);
    bench::runMoveEvaluateUndo(state, eval, int(state.range(0)));
    Config::MessageMode = savedMode;
}
BENCHMARK(BM_Mix6MoveEvaluateUndo)->Arg(20);

// The policy of every empty cell of a 15x15 board holding `stones` random stones.
void BM_Mix6Policy(benchmark::State &state)
{
    const auto   w = randomWeight();
    Mix6NetState net(15);
    net.reset(*w, 0);
    Evaluation::PolicyScores scores(15, 15);
    SplitMix64               rng(5);
    for (int placed = 0; placed < state.range(0);) {
        const int x = int(rng() % 15), y = int(rng() % 15);
        if (scores.computeFlag[y * 15 + x])
            continue;
        scores.computeFlag[y * 15 + x] = true;
        net.addStone(*w, placed++ % 2 ? WHITE : BLACK, x, y);
    }
    for (int c = 0; c < 15 * 15; c++)
        scores.computeFlag[c] = !scores.computeFlag[c];
    for (auto _ : state) {
        net.policyHead(*w, scores);
        benchmark::DoNotOptimize(scores.score[0]);
    }
}
BENCHMARK(BM_Mix6Policy)->Arg(20);

}  // namespace
