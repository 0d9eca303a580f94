/*
 * Writes the core types as short text and converts cells between board coordinates and those used
 * for input and output. The names of Color, Rule and Pattern come from arrays indexed by value, so
 * each array must follow its enum's order. The two output converters together undo
 * inputCoordConvert, provided Config::IOCoordMode and boardSize stay the same in between.
 */
#include "core/types.h"

#include "core/config.h"

#include <ostream>

std::ostream &operator<<(std::ostream &os, Pos pos)
{
    if (pos == Pos::PASS)
        return os << "Pass";
    if (pos == Pos::NONE)
        return os << "None";
    // Letters count from A and rows from 1, so Pos(7, 7) prints H8.
    return os << char('A' + pos.x()) << pos.y() + 1;
}

std::ostream &operator<<(std::ostream &os, const std::vector<Pos> &list)
{
    for (size_t i = 0; i < list.size(); i++) {
        if (i)
            os << ' ';
        os << list[i];
    }
    return os;
}

std::ostream &operator<<(std::ostream &os, Color color)
{
    static constexpr const char *NAMES[] = {"Black", "White", "Wall", "Empty"};
    return os << (color <= EMPTY ? NAMES[color] : "?");
}

std::ostream &operator<<(std::ostream &os, Rule rule)
{
    static constexpr const char *NAMES[] = {"Freestyle", "Standard", "Renju"};
    return os << (rule < RULE_NB ? NAMES[rule] : "?");
}

std::ostream &operator<<(std::ostream &os, Pattern pattern)
{
    static constexpr const char *NAMES[] = {"DEAD", "OVERLINE", "B1", "F1",  "B2",
                                            "F2",   "F2A",      "F2B", "B3", "F3",
                                            "F3S",  "B4",       "F4",  "F5"};
    return os << (pattern < PATTERN_NB ? NAMES[pattern] : "?");
}

std::ostream &operator<<(std::ostream &os, Pattern4 p4)
{
    if (p4 == P4_FORBID)
        return os << 'X';
    // Letters run backwards as the value rises, so P4_FIVE gets the earliest one.
    if (p4 >= P4_TWO && p4 <= P4_FIVE)
        return os << char('N' - p4);
    return os << '.';
}

std::ostream &operator<<(std::ostream &os, Value value)
{
    // As an int, the last line uses the stream's own output; streaming value there would call this
    // operator again.
    const int v = value;
    if (v == VAL_NONE)
        return os << "VAL_NONE";
    if (v == VAL_INF)
        return os << "VAL_INF";
    if (v == -VAL_INF)
        return os << "-VAL_INF";
    if (v == VAL_MATE_RANGE)
        return os << "+M*";
    if (v == -VAL_MATE_RANGE)
        return os << "-M*";
    // The distance to VAL_MATE is printed: VAL_MATE - 5 gives +M5.
    if (v > VAL_MATE_RANGE)
        return os << "+M" << VAL_MATE - v;
    if (v < -VAL_MATE_RANGE)
        return os << "-M" << v + VAL_MATE;
    return os << v;
}

Pos inputCoordConvert(int x, int y, int boardSize)
{
    // Matched before conversion, since a flip would turn row -1 into boardSize.
    if (x == 0 && y == -1)
        return Pos::PASS;
    switch (Config::IOCoordMode) {
    case CoordConversionMode::X_FLIPY: return Pos(x, boardSize - 1 - y);
    // On a board of 15, input (3, 5) becomes Pos(5, 11), and the output converters return 14 - 11
    // = 3 and 5.
    case CoordConversionMode::FLIPY_X: return Pos(y, boardSize - 1 - x);
    default: return Pos(x, y);
    }
}

int outputCoordXConvert(Pos pos, int boardSize)
{
    if (pos == Pos::PASS)
        return 0;
    switch (Config::IOCoordMode) {
    case CoordConversionMode::FLIPY_X: return boardSize - 1 - pos.y();
    default: return pos.x();
    }
}

int outputCoordYConvert(Pos pos, int boardSize)
{
    if (pos == Pos::PASS)
        return -1;
    switch (Config::IOCoordMode) {
    case CoordConversionMode::X_FLIPY: return boardSize - 1 - pos.y();
    case CoordConversionMode::FLIPY_X: return pos.x();
    default: return pos.y();
    }
}
