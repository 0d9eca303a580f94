/*
 * Times two steps of a database lookup on one fixed freestyle board of twelve stones: turning the
 * position into a key, and a client query that finds nothing. The board is built once per
 * benchmark and only read in the loops.
 */
#include "core/board.h"
#include "database/dbclient.h"
#include "database/dbkey.h"
#include "database/yxdbstorage.h"

#include <benchmark/benchmark.h>

namespace {

std::unique_ptr<Board> midgameBoard()
{
    auto board = std::make_unique<Board>(15, CandidateRange::SQUARE3_LINE4);
    board->resetGame(FREESTYLE);
    // The order matters, since the sides alternate: (7,7), (8,6) and (9,7) belong to the first
    // player.
    const Pos moves[] = {Pos(7, 7), Pos(8, 8), Pos(8, 6), Pos(6, 8), Pos(9, 7), Pos(7, 9),
                         Pos(10, 6), Pos(5, 7), Pos(6, 6), Pos(9, 9), Pos(4, 4), Pos(11, 3)};
    for (Pos m : moves)
        board->makeMove(FREESTYLE, m);
    return board;
}

void BM_ConstructDBKey(benchmark::State &state)
{
    const auto     board = midgameBoard();
    // One key is refilled in each iteration, which keeps its construction out of the timing.
    Database::DBKey key;
    for (auto _ : state) {
        Database::constructDBKey(key, *board, FREESTYLE);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_ConstructDBKey);

// A probe that misses both caches and the storage: the search's common case.
void BM_ClientQueryMiss(benchmark::State &state)
{
    Database::YXDBStorage storage("/nonexistent/bench.db", false, false, 0, false);
    Database::DBClient    client(storage, Database::RecordMask(7), 2048, 16384);
    const auto            board = midgameBoard();
    Database::DBRecord    out;
    for (auto _ : state)
        benchmark::DoNotOptimize(client.query(*board, FREESTYLE, out));
}
BENCHMARK(BM_ClientQueryMiss);

}  // namespace
