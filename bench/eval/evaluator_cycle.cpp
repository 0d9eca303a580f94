/*
 * Writes a weight file that an evaluator can load, and times the move, evaluate, undo cycle on a
 * board tied to that evaluator. The file is one compressed stream: a five-word header, then the
 * caller's parts in the order given. The random stones are played on a board without an evaluator,
 * and a copy of it gets the evaluator, so the setup moves are not part of what the evaluator
 * follows.
 */
#include "evaluator_cycle.h"

#include "core/board.h"
#include "core/hash.h"
#include "eval/weightfile.h"
#include "util/compressor.h"

#include <fstream>
#include <unistd.h>
#include <vector>

namespace bench {

std::filesystem::path writeWeightFile(const std::string                          &tag,
                                      uint32_t                                    archHash,
                                      std::initializer_list<std::span<const char>> body)
{
    // The process id keeps parallel runs apart; a second call with the same tag in one process
    // overwrites the first file.
    const auto path = std::filesystem::temp_directory_path()
                      / ("korvi_bench_" + tag + "_" + std::to_string(getpid()) + ".nnue");
    std::ofstream  file(path, std::ios::binary);
    Compressor     compressor(file, Compressor::LZ4);
    std::ostream  &out     = compressor.openOutputStream();
    const uint32_t head[5] = {Evaluation::WEIGHT_FILE_MAGIC, archHash, 0x7, ~0u, 0};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    for (std::span<const char> part : body)
        out.write(part.data(), std::streamsize(part.size()));
    compressor.closeStream(out);
    return path;
}

void runMoveEvaluateUndo(benchmark::State &state, Evaluation::Evaluator &evaluator, int stones)
{
    Board base(15, CandidateRange::SQUARE3_LINE4);
    base.resetGame(FREESTYLE);
    SplitMix64 rng(5);
    // Occupied cells are drawn again. stones must stay below 225, as the timed loop needs at least
    // one empty cell for its modulo.
    while (base.nonPassMoveCount() < stones) {
        const Pos p(int(rng() % 15), int(rng() % 15));
        if (base.isEmpty(p))
            base.makeMove(FREESTYLE, p);
    }
    Board            board(base, nullptr, &evaluator);
    std::vector<Pos> empties;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++)
            if (board.isEmpty(Pos(x, y)))
                empties.push_back(Pos(x, y));

    size_t next = 0;
    for (auto _ : state) {
        board.makeMove(FREESTYLE, empties[next++ % empties.size()]);
        benchmark::DoNotOptimize(evaluator.computeValue(board));
        board.undoMove(FREESTYLE);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace bench
