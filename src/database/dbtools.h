#pragma once
// Whole-database tools that work on storages directly: CSV export, merge and split.

#include "core/types.h"
#include "database/dbstorage.h"
#include "database/overwriterule.h"

#include <cstddef>
#include <iosfwd>

class Board;

namespace Database {

// One header line, then one row per record in key order.
void exportDatabaseToCSV(DBStorage &storage, std::ostream &out);

// Copies every source record that the rule lets replace the destination's (or that the
// destination lacks); returns the number written.
size_t mergeDatabase(DBStorage &destination, DBStorage &source, OverwriteRule rule);

// Copies the positions along the board's move history and the stored subtree below it from
// source to destination, keeping the destination's records; returns how many were added.
size_t splitDatabase(DBStorage &source, DBStorage &destination, const Board &board, Rule rule);

// Copies the stored subtree below the board's position that the destination lacks, each
// record after its own subtree. The board is played on and restored.
void copySubtree(DBStorage &source, DBStorage &destination, Board &board, Rule rule,
                 int threadIndex, int depth);

}  // namespace Database
