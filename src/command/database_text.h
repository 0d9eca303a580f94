#pragma once
// Text forms of database keys and records used by the database mode.

#include "database/dbkey.h"
#include "database/dbrecord.h"
#include "database/dbstorage.h"

#include <iosfwd>
#include <string_view>

namespace Command {

// Prints the record stored under `key` as one line on standard output, "(null)" when none.
void printDBRecord(Database::DBStorage &storage, const Database::DBKey &key);

// Reads name/value token pairs up to the end of the current line and applies them, in order,
// to a copy of `start`. Throws std::invalid_argument; `out` is then partly changed.
void parseDBRecord(Database::DBRecord &out, std::istream &in, const Database::DBRecord &start);

// Reads a key text "rule-width-height-black-white-side", e.g. "f-15-15-h8-i9-b". The key is
// taken as written, not brought into canonical form. Throws std::invalid_argument.
void parseDBKey(Database::DBKey &out, std::string_view text);

}  // namespace Command
