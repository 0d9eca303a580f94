/*
 * Measures how fast the board updates itself: a move and its undo over every candidate cell of
 * four seeded positions, and the plain copy of a board. The positions are built before the timed
 * loop from fixed seeds, so runs can be compared with each other. Because each move is taken back
 * at once, a board is again in the state its candidate list was read from, and that list stays
 * valid for the whole run.
 */
#include "core/board.h"
#include "core/hash.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A 15x15 middle-game position: `stones` moves played on random candidate cells.
std::unique_ptr<Board> makePosition(Rule rule, int stones, uint64_t seed)
{
    auto board = std::make_unique<Board>(15, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    board->makeMove(rule, Pos(7, 7));
    SplitMix64 rng(seed);
    // The centre stone counts too, so stones = 10 leaves nine moves to draw.
    while (board->nonPassMoveCount() < stones) {
        std::vector<Pos> cands;
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 15; x++)
                if (board->isCandidate(Pos(x, y)))
                    cands.push_back(Pos(x, y));
        // The list is gathered again for each draw because the last move changed the candidates;
        // the modulo needs it to be non-empty.
        board->makeMove(rule, cands[rng() % cands.size()]);
    }
    return board;
}

std::vector<Pos> candidatesOf(const Board &board)
{
    std::vector<Pos> cands;
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++)
            if (board.isCandidate(Pos(x, y)))
                cands.push_back(Pos(x, y));
    return cands;
}

template <Rule R, MoveKind K>
void BM_MoveUndo(benchmark::State &state)
{
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::vector<Pos>>       moves;
    for (uint64_t seed = 1; seed <= 4; seed++) {
        boards.push_back(makePosition(R, int(state.range(0)), seed));
        moves.push_back(candidatesOf(*boards.back()));
    }
    int64_t pairs = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < boards.size(); i++) {
            Board &b = *boards[i];
            for (Pos p : moves[i]) {
                b.makeMove<R, K>(p);
                b.undoMove<R, K>();
            }
            // One iteration sweeps four boards, so the work is counted in move-undo pairs and not
            // in iterations.
            pairs += int64_t(moves[i].size());
        }
        benchmark::DoNotOptimize(boards[0]->currentState().value);
    }
    state.SetItemsProcessed(pairs);
    state.counters["pairs/s"] = benchmark::Counter(double(pairs), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MoveUndo<FREESTYLE, MoveKind::FULL>)->Arg(10)->Arg(40);
BENCHMARK(BM_MoveUndo<RENJU, MoveKind::FULL>)->Arg(10)->Arg(40);
BENCHMARK(BM_MoveUndo<FREESTYLE, MoveKind::NO_VALUE>)->Arg(40);
BENCHMARK(BM_MoveUndo<RENJU, MoveKind::NO_VALUE>)->Arg(40);

void BM_BoardCopy(benchmark::State &state)
{
    const auto board = makePosition(RENJU, int(state.range(0)), 7);
    for (auto _ : state) {
        // The copy is built and destroyed inside the loop, so the time covers both.
        Board copy(*board, nullptr);
        benchmark::DoNotOptimize(copy.zobristKey());
    }
}
BENCHMARK(BM_BoardCopy)->Arg(10)->Arg(40);

}  // namespace
