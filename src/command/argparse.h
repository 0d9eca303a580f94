#pragma once
// Parsers shared by the command-line tools. Bad input throws std::invalid_argument; the
// caller prints the message with its own lead-in.

#include "core/types.h"
#include "search/openinggenerator.h"

#include <string_view>
#include <vector>

namespace cxxopts {
class ParseResult;
}

// Accepts f/F/0/freestyle/Freestyle, s/S/1/standard/Standard, r/R/2/4/renju/Renju.
Rule parseRule(std::string_view text);

// Compact coordinates such as "h8i9": every lower-case letter is a number by itself (a = 1),
// every digit run is one number; numbers pair up as (column, row), both counted from 1.
std::vector<Pos> parsePositionString(std::string_view text, int maxX, int maxY);

// Throws std::invalid_argument for a word of a tool mode's command line that no option took
// (a "false" after a flag, a misspelt value); the first such word is the mode word itself.
void rejectStrayWords(const cxxopts::ParseResult &args);

// Reads the random-opening options; a missing or mistyped option throws the parser's own error.
RandomOpeningGenerator::Config parseOpengenConfig(const cxxopts::ParseResult &args);
