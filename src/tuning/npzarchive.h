#pragma once
// The npz training archive: for N positions, the seven arrays of features and targets that an
// outside trainer reads, each position rebuilt by replaying its moves on a board.

#include "tuning/dataentry.h"

#include <iosfwd>
#include <vector>

namespace Tuning {

// Builds the arrays of entries (rows in vector order) and writes the zip archive of them into
// out, from its current position, without flushing it; entries is consumed. Throws a
// std::runtime_error for an entry that no board can replay (board size outside 5..22, unknown
// rule, a move off the board or on a taken cell, a policy of the wrong length) before anything
// is written, and when the archive cannot be stored.
void flushToStream(std::ostream &out, std::vector<DataEntry> entries);

}  // namespace Tuning
