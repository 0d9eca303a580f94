#pragma once
// Helpers of the tree walks that run on every hardware thread from one position.

#include "core/types.h"

#include <functional>
#include <vector>

class Board;

namespace Database {

// The board's empty cells, row by row for thread 0 and permuted for every other thread, so
// that threads walking the same tree reach different subtrees first.
std::vector<Pos> threadOrderedEmptyCells(const Board &board, int threadIndex);

// Runs work(t) on one thread per hardware thread (one thread when the count is unknown) and,
// meanwhile, alongside() on the calling thread, then joins them; the first exception thrown
// by any of them is rethrown after the join.
void runOnHardwareThreads(const std::function<void(int threadIndex)> &work,
                          const std::function<void()>                &alongside = {});

}  // namespace Database
