#include "evaluator_cycle.h"

#include "core/config.h"
#include "core/evaluator.h"
#include "core/hash.h"
#include "eval/nnuev2/evaluator.h"
#include "eval/nnuev2/netstate.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using Evaluation::nnuev2::NNUEv2NetState;
using Evaluation::nnuev2::Weight;

// Speed does not depend on the values, only on the record's size: pseudo-random rows keep the
// table from being one page of zeros in the cache.
const Weight &benchWeight()
{
    static const std::unique_ptr<Weight> w = [] {
        auto       w = std::make_unique<Weight>();
        SplitMix64 rng(1);
        for (auto &row : w->mapping)
            for (int16_t &v : row)
                v = int16_t(rng() >> 54);
        return w;
    }();
    return *w;
}

// A 15x15 state with 40 random stones off its last row.
std::unique_ptr<NNUEv2NetState> midGame(const Weight &w)
{
    auto s = std::make_unique<NNUEv2NetState>(15);
    s->reset(w);
    SplitMix64 rng(7);
    bool       taken[225] = {};
    for (int i = 0; i < 40; i++) {
        int cell;
        do
            cell = int(rng() % 210);  // rows 0..13: row 14 stays empty
        while (taken[cell]);
        taken[cell] = true;
        s->update(w, EMPTY, i % 2 ? WHITE : BLACK, cell % 15, cell / 15);
    }
    return s;
}

void BM_NNUEv2PlaceAndRemove(benchmark::State &state)
{
    const Weight &w = benchWeight();
    auto          s = midGame(w);
    int           x = 0;
    for (auto _ : state) {
        // Cells of one empty row, so each placement is legal and every window changes.
        s->update(w, EMPTY, BLACK, x, 14);
        s->update(w, BLACK, EMPTY, x, 14);
        x = (x + 1) % 15;
        benchmark::DoNotOptimize(s->mapSumOf(0));
    }
    state.SetItemsProcessed(2 * state.iterations());
}

template <typename V>
void BM_NNUEv2TrunkAndHeads(benchmark::State &state)
{
    const Weight                &w = benchWeight();
    auto                         s = midGame(w);
    Evaluation::PolicyScores     scores(15, 15);
    for (int c = 0; c < 225; c += 3)  // about the candidates of a middle game
        scores.computeFlag[c] = true;
    for (auto _ : state) {
        s->computeConvolution<V>(w);
        benchmark::DoNotOptimize(s->valueHead<V>(w));
        s->policyHead<V>(w, scores);
        benchmark::DoNotOptimize(scores.score[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

// A search step through the evaluator and the board's hooks.
void BM_NNUEv2EvaluatorMoveEvaluateUndo(benchmark::State &state)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto path = bench::writeWeightFile("nnuev2", Evaluation::nnuev2::NNUEV2_ARCH_HASH,
                                             {bench::bytesOf(benchWeight())});
    Evaluation::nnuev2::NNUEv2Evaluator eval(15, FREESTYLE, path, path);
    std::filesystem::remove(path);
    bench::runMoveEvaluateUndo(state, eval, int(state.range(0)));
}

BENCHMARK(BM_NNUEv2EvaluatorMoveEvaluateUndo)->Arg(40);
BENCHMARK(BM_NNUEv2PlaceAndRemove);
BENCHMARK(BM_NNUEv2TrunkAndHeads<Evaluation::nnuev2::NativeTrunkPath>)
    ->Name("BM_NNUEv2TrunkAndHeads/native");
BENCHMARK(BM_NNUEv2TrunkAndHeads<Evaluation::nnuev2::PortableInt16x16>)
    ->Name("BM_NNUEv2TrunkAndHeads/portable");

}  // namespace
