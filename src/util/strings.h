#pragma once
// In-place string edits and a splitter into views.

#include <string>
#include <string_view>
#include <vector>

// Removes leading and trailing ' ' only; tabs and line ends stay.
void trimSpaces(std::string &s);

// Upper-cases the letters a to z; every other byte, including those above 0x7f, stays.
void toUpperInPlace(std::string &s);

// Replaces every occurrence of `from`, resuming behind each inserted text so it is never
// matched again. An empty `from` leaves s unchanged.
void replaceAll(std::string &s, std::string_view from, std::string_view to);

// Parts of s between any of the delimiter characters. With keepEmpty, empty parts between
// delimiters or before a leading one stay, but a trailing delimiter yields no empty part.
std::vector<std::string_view> split(std::string_view s, std::string_view delimiters, bool keepEmpty);
