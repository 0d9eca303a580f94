#pragma once
// Opening-database storages named by command-line options.

#include "command/options.h"
#include "database/dbstorage.h"

#include <memory>
#include <string>
#include <string_view>

namespace Command {

// Replaces `options` by a new parser named `programName` with the storage options.
void addDatabaseOptions(cxxopts::Options &options, const std::string &programName);

// Opens the storage that the parsed options name. Throws the parser's error when `url` has no
// value, std::invalid_argument for an unknown type, and whatever the storage throws on load.
std::unique_ptr<Database::DBStorage> createDatabaseFromOptions(const cxxopts::ParseResult &args);

// Storage options given as one text (words split at white space, no quoting). Prints the error
// line and returns null on any failure.
std::unique_ptr<Database::DBStorage> createDatabaseFromArgs(std::string_view text);

}  // namespace Command
