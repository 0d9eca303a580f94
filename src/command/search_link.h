#pragma once
// The protocol's calls into the search thread pool and the transposition table, each a thin
// wrapper. The tool modes, which own a pool for their whole run, use it directly.

#include "core/types.h"
#include "search/resultaction.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Board;
namespace Database {
class DBStorage;
}
namespace Search {
struct SearchOptions;
}

namespace Command::SearchLink {

// Zeroes the global transposition table.
void clearHashTable();

// Resizes the global transposition table to sizeKB kilobytes (which also clears it). With
// inBackground its pages are made while the engine goes on; until then a search uses the part
// made so far.
void resizeHashTable(uint64_t sizeKB, bool inBackground = false);

// Raises the pool's stop flag: every running search, pondering included, ends soon.
void raiseStopFlag();

// Blocks until every search thread, the main one included, has finished searching.
void waitForIdle();

// Ends and joins every search thread.
void endSearchThreads();

// The number of search threads of the pool; 0 before the first START.
size_t numThreads();

// Rebuilds the pool with n search threads.
void setNumThreads(size_t n);

// Clears every thread's search state (and the transposition table with clearAll).
void clearPool(bool clearAll);

// Installs storage as the pool's database (null removes it); the old one is destroyed.
void setDatabaseStorage(std::unique_ptr<Database::DBStorage> storage);

// Builds every search thread's evaluator for a game of this size and rule, when a network is
// configured, so that the first search of the game does not wait for its weights.
void prepareEvaluators(int boardSize, Rule rule);

// Starts a search of board on the pool and returns at once.
void startThinking(const Board &board, const Search::SearchOptions &options, bool pondering);

// Whether the main search thread is running a pondering search.
bool isPondering();

// What the main search thread left after its last search.
struct ThinkResult
{
    Search::ResultAction action = Search::PLAY_MOVE;
    Pos                  bestMove;           // Pos::NONE when the search found no move
    std::vector<Pos>     pv;                 // of the best root move; empty without root moves
    bool                 ponderAfterSearch = false;
};
ThinkResult thinkResult();

}  // namespace Command::SearchLink
