/*
 * Measures two things on a fixed list of positions: how fast a board makes and undoes moves, and
 * how fast searches run to a given depth. benchmark() saves the engine settings, runs and prints
 * both parts, and restores the settings when it ends. The search part works through the global
 * thread pool, hash table and Config values, so it must not overlap another search. Node counts
 * and root values are gathered in list order and folded into one checksum, which makes a change in
 * search behaviour visible.
 */
#include "command/benchmark.h"

#include "command/argparse.h"
#include "core/board.h"
#include "search/hashtable.h"
#include "search/searchoptions.h"
#include "search/threadpool.h"
#include "util/clock.h"
#include "util/output.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace Command {

// Each entry holds rule, board size, search depth and moves. The checksum covers the results in
// list order, so after an edit or a reordering it can no longer be compared with earlier ones.
std::vector<BenchPosition> initBenchPositions()
{
    return {
        {FREESTYLE, 15, 15, "h8g7f6g8g9"},
        {FREESTYLE, 15, 16, "h2h5h4f6"},
        {FREESTYLE, 20, 15, "e2f2h3g3g6h5f9"},
        {FREESTYLE, 20, 16, "f5e3b7h5g3g4i6e4h4d4f2i5f4f6e5d6d7e7f8"},
        {STANDARD, 15, 15, "h8h7j6i7f7"},
        {STANDARD, 15, 16, "f6i9h8"},
        {STANDARD, 15, 16, "b3k10g2f6"},
        {RENJU, 15, 15, "h8i9j10i8i7g9"},
        {RENJU, 15, 16, "h8h9j9j8f8i7g7i9h6e9f6k7l6i10i6f9g9g11h10i11i8"},
        {RENJU, 15, 16, "h8h9h6i10i6i9g9g8j11i7"},
    };
}

const std::vector<BenchPosition> BenchPositions = initBenchPositions();

// Sixteen clusters count as one KB, so 262144 clusters are saved as 16384. The size is kept in KB
// because the destructor hands it to resize().
BenchSettingsBackup::BenchSettingsBackup()
    : numThreads(Search::globalThreadPool.size())
    , hashSizeKB(Search::globalHashTable.clusterCount() / 16)
    , aspirationWindow(Config::AspirationWindow)
    , numIterationAfterSingularRoot(Config::NumIterationAfterSingularRoot)
    , numIterationAfterMate(Config::NumIterationAfterMate)
    , messageMode(Config::MessageMode)
{}

// Runs on every normal exit from the owning scope and also while an exception unwinds it, for
// instance one thrown for a bad position string.
BenchSettingsBackup::~BenchSettingsBackup()
{
    Search::globalThreadPool.setNumThreads(numThreads);
    Search::globalHashTable.resize(hashSizeKB);
    Config::MessageMode                   = messageMode;
    Config::AspirationWindow              = aspirationWindow;
    Config::NumIterationAfterSingularRoot = numIterationAfterSingularRoot;
    Config::NumIterationAfterMate         = numIterationAfterMate;
}

namespace {

// The position's stones on a new board of its size.
std::unique_ptr<Board> setUpBoard(const BenchPosition &position, std::vector<Pos> &moves)
{
    // The board comes back empty: the stones are only parsed into moves, and each caller plays
    // them itself.
    auto board = std::make_unique<Board>(position.boardSize, CandidateRange::SQUARE3_LINE4);
    board->resetGame(position.rule);
    moves = parsePositionString(position.moves, position.boardSize, position.boardSize);
    return board;
}

template <Rule R>
void makeAndUndo(Board &board, const std::vector<Pos> &moves, uint64_t iterations)
{
    for (uint64_t i = 0; i < iterations; i++) {
        for (Pos move : moves)
            board.makeMove<R, MoveKind::FULL>(move);
        // One undo for each move made brings the board back to its starting state, so the next
        // iteration can play the same cells again.
        for (size_t k = 0; k < moves.size(); k++)
            board.undoMove<R, MoveKind::FULL>();
    }
}

void makeAndUndo(Rule rule, Board &board, const std::vector<Pos> &moves, uint64_t iterations)
{
    switch (rule) {
    case FREESTYLE: makeAndUndo<FREESTYLE>(board, moves, iterations); break;
    case STANDARD: makeAndUndo<STANDARD>(board, moves, iterations); break;
    default: makeAndUndo<RENJU>(board, moves, iterations); break;
    }
}

// Leaves rule and maxDepth to runSearchBench(), which sets them for each position. The time limit,
// pondering and opening moves are off, so that results do not depend on the machine's speed.
Search::SearchOptions benchSearchOptions()
{
    Search::SearchOptions options;
    options.openingRule        = Search::SearchOptions::NONE;
    options.swapable           = false;
    options.pondering          = false;
    options.timeLimit          = false;
    options.disableOpeningMove = true;
    options.showDetail         = 0;
    options.turnTime           = 0;
    options.matchTime          = 0;
    options.timeLeft           = 0;
    options.maxNodes           = 0;
    options.maxMemory          = 0;
    options.startDepth         = 2;
    options.multiPV            = 1;
    options.strength           = 100;
    options.balanceMode        = Search::SearchOptions::BALANCE_NONE;
    options.balanceBias        = 0;
    options.maxMoves           = std::numeric_limits<int32_t>::max();
    options.drawResult         = 0;
    options.blockMoves.clear();
    return options;
}

uint64_t ratePerSecond(uint64_t count, int64_t timeMs)
{
    // A run shorter than a millisecond counts as one, which avoids a division by zero. 2000000
    // moves in 400 ms give 5000000 per second.
    return count * 1000 / uint64_t(std::max<int64_t>(timeMs, 1));
}

}  // namespace

MoveBenchResult runMoveBench(const std::vector<BenchPosition> &positions, uint64_t moveBudget)
{
    if (positions.empty())
        return {0, 0};
    const uint64_t perPosition = positions.size() > moveBudget ? 0 : moveBudget / positions.size();

    MoveBenchResult result {0, 0};
    for (const BenchPosition &position : positions) {
        std::vector<Pos> moves;
        auto             board      = setUpBoard(position, moves);
        const uint64_t   m          = moves.size();
        // With the default budget and ten positions, perPosition is 200000. A 19-move position is
        // then repeated 10526 times, which counts 199994 moves. The m > 0 test keeps a position
        // without moves from dividing by zero.
        const uint64_t   iterations = m <= perPosition && m > 0 ? perPosition / m : 0;

        // The clock starts after parsing and board set-up, so these do not count towards the move
        // rate.
        const int64_t start = now();
        makeAndUndo(position.rule, *board, moves, iterations);
        result.totalTimeMs += now() - start;
        result.totalMoves += m * iterations;
    }
    return result;
}

SearchBenchResult runSearchBench(const std::vector<BenchPosition> &positions)
{
    auto &pool = Search::globalThreadPool;
    // Under the protocol a ponder may still be ending; the settings are read by its threads.
    pool.waitForIdle(true);

    Config::MessageMode                   = Config::MsgMode::NONE;
    Config::AspirationWindow              = true;
    Config::NumIterationAfterSingularRoot = 0;
    Config::NumIterationAfterMate         = 0;
    // With several threads the node counts could vary from run to run, and the checksum with them.
    pool.setNumThreads(1);
    Search::globalHashTable.resize(16384);
    Search::SearchOptions options = benchSearchOptions();

    SearchBenchResult                       result {0, 0, 0};
    std::vector<std::pair<uint64_t, Value>> searches;
    for (const BenchPosition &position : positions) {
        std::vector<Pos> moves;
        auto             board = setUpBoard(position, moves);
        for (Pos move : moves)
            board->makeMove(position.rule, move);
        options.rule     = position.rule;
        options.maxDepth = position.depth;
        // Without this, entries left by one position could alter the node count of the next. It
        // stays outside the timed part.
        pool.clear(true);

        const int64_t start = now();
        pool.startThinking(*board, options, true);
        pool.waitForIdle(true);
        result.totalTimeMs += now() - start;

        uint64_t nodes = 0;
        // Node counts and root moves are read only once the pool is idle, when the search no
        // longer changes them.
        for (size_t i = 0; i < pool.size(); i++)
            nodes += pool.at(i)->numNodes.load();
        const auto &rootMoves = pool.main()->rootMoves;
        // A search without root moves still adds an entry, with VAL_NONE, so the checksum covers
        // each position.
        searches.emplace_back(nodes, rootMoves.empty() ? VAL_NONE : Value(rootMoves[0].value));
        result.totalNodes += nodes;
    }
    result.hash = benchHash(searches);
    return result;
}

uint32_t benchHash(const std::vector<std::pair<uint64_t, Value>> &results)
{
    XXH64_state_t *state = XXH64_createState();
    XXH64_reset(state, 16);
    for (const auto &[nodes, value] : results) {
        std::array<unsigned char, 12> bytes;
        // Shifting the bytes out makes the result independent of the host's byte order: 258
        // becomes 2, 1 and six zeros.
        for (int i = 0; i < 8; i++)
            bytes[i] = (unsigned char)(nodes >> (8 * i));
        for (int i = 0; i < 4; i++)
            bytes[8 + i] = (unsigned char)(uint32_t(int32_t(value)) >> (8 * i));
        XXH64_update(state, bytes.data(), 8);
        XXH64_update(state, bytes.data() + 8, 4);
    }
    const uint64_t digest = XXH64_digest(state);
    XXH64_freeState(state);
    // For example, a digest of 0x1234567800000001 folds to 0x12345679.
    return uint32_t(digest >> 32) ^ uint32_t(digest);
}

void benchmark()
{
    // Must be constructed before runSearchBench() changes the settings it saves.
    BenchSettingsBackup backup;

    MESSAGEL("==========Move Bench==========");
    const MoveBenchResult moveResult = runMoveBench(BenchPositions);
    MESSAGEL("Total Time (ms): " << moveResult.totalTimeMs);
    MESSAGEL("Moves/s: " << ratePerSecond(moveResult.totalMoves, moveResult.totalTimeMs));

    MESSAGEL("=========Search Bench=========");
    const SearchBenchResult searchResult = runSearchBench(BenchPositions);
    MESSAGEL("Total Time (ms): " << searchResult.totalTimeMs);
    MESSAGEL("Nodes: " << searchResult.totalNodes);
    MESSAGEL("Nodes/s: " << ratePerSecond(searchResult.totalNodes, searchResult.totalTimeMs));
    MESSAGEL("Hash: " << std::hex << searchResult.hash);
}

}  // namespace Command
