// One incremental cycle of the mix6 evaluator: a move, the value for the side to move, the undo.

#include "core/board.h"
#include "core/config.h"
#include "core/hash.h"
#include "eval/mix6/mix6evaluator.h"
#include "eval/weightfile.h"
#include "util/compressor.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace Evaluation::mix6;

// A weight file of random, moderate values; the timing does not depend on what they are.
std::filesystem::path writeRandomWeight()
{
    const auto path = std::filesystem::temp_directory_path()
                      / ("korvi_bench_" + std::to_string(getpid()) + ".mix6");
    auto       w    = std::make_unique<Mix6Weight>();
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

    std::ofstream file(path, std::ios::binary);
    Compressor    compressor(file, Compressor::LZ4);
    std::ostream &out    = compressor.openOutputStream();
    const uint32_t head[5] = {Evaluation::WEIGHT_FILE_MAGIC, MIX6_ARCH_HASHES[0], 0x7, ~0u, 0};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    out.write(reinterpret_cast<const char *>(w.get()), sizeof(Mix6Weight));
    compressor.closeStream(out);
    return path;
}

void BM_Mix6MoveEvaluateUndo(benchmark::State &state)
{
    const Config::MsgMode savedMode = Config::MessageMode;
    Config::MessageMode             = Config::MsgMode::NONE;
    const auto    path              = writeRandomWeight();
    Mix6Evaluator eval(15, FREESTYLE, path, path, 0);
    std::filesystem::remove(path);

    Board base(15, CandidateRange::SQUARE3_LINE4);
    base.resetGame(FREESTYLE);
    SplitMix64 rng(5);
    while (base.nonPassMoveCount() < int(state.range(0))) {
        const Pos p(int(rng() % 15), int(rng() % 15));
        if (base.isEmpty(p))
            base.makeMove(FREESTYLE, p);
    }
    Board            board(base, nullptr, &eval);
    std::vector<Pos> moves;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++)
            if (board.cell(Pos(x, y)).isCandidate())
                moves.push_back(Pos(x, y));

    int64_t cycles = 0;
    for (auto _ : state) {
        for (Pos p : moves) {
            board.makeMove(FREESTYLE, p);
            benchmark::DoNotOptimize(eval.computeValue(board).value);
            board.undoMove(FREESTYLE);
        }
        cycles += int64_t(moves.size());
    }
    state.SetItemsProcessed(cycles);
    Config::MessageMode = savedMode;
}
BENCHMARK(BM_Mix6MoveEvaluateUndo)->Arg(20);

}  // namespace
