#pragma once
// Import of a Renlib opening library into a storage.

#include "core/types.h"
#include "database/dbstorage.h"

#include <cstddef>
#include <iosfwd>

namespace Database {

// Writes a record for every position the library reaches, with the results and values of
// the node texts, board texts into the parents and the comments. A format error is printed
// as an error line; the records written until then stay. Returns the number written.
size_t importLibToDatabase(DBStorage &storage, std::istream &in, Rule rule, int boardSize);

}  // namespace Database
