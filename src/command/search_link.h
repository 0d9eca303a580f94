#pragma once
// The calls the front-end makes into the search thread pool and the transposition table,
// gathered in one place so that the engine side is wired here and nowhere else.

#include <cstdint>

namespace Command::SearchLink {

// Zeroes the global transposition table.
void clearHashTable();

// Resizes the global transposition table to sizeKB kilobytes (which also clears it).
void resizeHashTable(uint64_t sizeKB);

// Removes the pool's evaluator maker and database storage before a configuration is read.
void removeEvaluatorMakerAndStorage();

// Raises the pool's stop flag: every running search, pondering included, ends soon.
void raiseStopFlag();

// Blocks until every search thread, the main one included, has finished searching.
void waitForIdle();

// Ends and joins every search thread.
void endSearchThreads();

}  // namespace Command::SearchLink
