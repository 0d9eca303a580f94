// The mix7 network's incremental cycle: a synthetic weight file (random values) written once to
// a temporary file, then moves, evaluations and undos on a middle-game board.

#include "core/board.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "core/hash.h"
#include "eval/mix7/mix7evaluator.h"
#include "util/compressor.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <unistd.h>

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

// A weight file for every rule and size, removed at exit.
const std::filesystem::path &weightFile()
{
    static const struct File
    {
        std::filesystem::path path = std::filesystem::temp_directory_path()
                                     / ("korvi_mix7_bench_" + std::to_string(getpid()) + ".nnue");
        File()
        {
            const uint32_t header[5] = {0xacd8cc6a, MIX7_ARCH_HASH, 0x7, 0xffffffff, 0};
            const auto     weight    = randomWeight();
            std::ofstream  out(path, std::ios::binary);
            Compressor     compressor(out, Compressor::LZ4);
            std::ostream  &s = compressor.openOutputStream();
            s.write(reinterpret_cast<const char *>(header), sizeof header);
            s.write(reinterpret_cast<const char *>(weight.get()), sizeof(Mix7Weight));
        }
        ~File() { std::filesystem::remove(path); }
    } file;
    return file.path;
}

// One search step: a move, the child's value, the undo.
void BM_Mix7MoveEvaluateUndo(benchmark::State &state)
{
    Config::MessageMode = Config::MsgMode::NONE;
    Mix7Evaluator ev(15, FREESTYLE, weightFile(), weightFile(), 0);
    Board         base(15, CandidateRange::SQUARE3_LINE4);
    base.resetGame(FREESTYLE);
    SplitMix64 rng(5);
    while (base.nonPassMoveCount() < 30) {
        Pos p;
        do
            p = Pos(int(rng() % 15), int(rng() % 15));
        while (!base.isEmpty(p));
        base.makeMove(FREESTYLE, p);
    }
    Board            board(base, nullptr, &ev);
    std::vector<Pos> empties;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++)
            if (board.isEmpty(Pos(x, y)))
                empties.push_back(Pos(x, y));
    size_t next = 0;
    for (auto _ : state) {
        const Pos p = empties[next++ % empties.size()];
        board.makeMove(FREESTYLE, p);
        benchmark::DoNotOptimize(ev.computeValue(board));
        board.undoMove(FREESTYLE);
    }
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
