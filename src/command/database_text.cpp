/*
 * Converts database keys and records between their binary fields and the text that users type and
 * read. Printing and parsing share their conventions: labels that are not printable stand in
 * brackets, bounds have names, and record texts are quoted. The parsers report bad input by
 * std::invalid_argument and leave the error line to the caller. Numbers are read leniently by one
 * helper, and each field then applies its own range or width.
 */
#include "command/database_text.h"

#include "command/argparse.h"
#include "util/strings.h"

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Command {

namespace {

// Leading blanks, an optional sign, then digits up to the first other character; no digits
// give 0. Saturates far beyond every field it feeds, whose low bits are then taken.
int64_t leadingNumber(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'
                            || s[i] == '\v' || s[i] == '\f'))
        i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // At LIMIT / 10 or above, the next digit sets v to LIMIT, where it then stays. Below that, v *
    // 10 + 9 cannot overflow, and neither can the negation at the end.
    constexpr int64_t LIMIT = int64_t(1) << 62;
    int64_t           v     = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        v = v >= LIMIT / 10 ? LIMIT : v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

std::string labelText(char label)
{
    if (label == Database::LABEL_NULL)
        return "(null)";
    if (label == Database::LABEL_NONE)
        return "(none)";
    // The range leaves out the blank, 0x20, so that a label is always a visible word in the output
    // line.
    if (label >= 0x21 && label <= 0x7e)
        return std::string(1, label);
    std::string text = "(";
    // Going through int8_t gives the same number whether char is signed or not: byte 0xFD prints
    // as "(-3)", and parseLabel turns -3 back into 0xFD.
    text += std::to_string(int(int8_t(label)));
    text += ')';
    return text;
}

const char *boundText(Bound bound)
{
    static constexpr const char *TEXTS[] = {"none", "upper", "lower", "exact"};
    // The mask keeps the index within the four names, whose order must follow the numeric values
    // of Bound.
    return TEXTS[bound & BOUND_EXACT];
}

char parseLabel(const std::string &value)
{
    // Tested before the bracket form, so a lone "(" is a label of its own.
    if (value.size() == 1)
        return value[0];
    if (value.empty() || value[0] != '(')
        throw std::invalid_argument("invalid label");
    const size_t close = value.find(')', 1);
    if (close == std::string::npos)
        throw std::invalid_argument("unclosed label");
    const std::string inner = value.substr(1, close - 1);
    if (inner == "null")
        return Database::LABEL_NULL;
    // Only the low byte counts, so "(300)" gives 44. Bracketed text without leading digits gives
    // 0.
    return char(uint8_t(leadingNumber(inner)));
}

// Stones travel through Pos, whose grid holds at most MAX_BOARD_SIZE columns, and the file
// format refuses larger boards; a wider key could only name a garbled position.
int keyDimension(std::string_view part, const char *name)
{
    const int64_t v = leadingNumber(part);
    if (v < 0 || v > MAX_BOARD_SIZE)
        throw std::invalid_argument(std::string("key ") + name + " " + std::to_string(v)
                                    + " out of range [0," + std::to_string(MAX_BOARD_SIZE) + "]");
    return int(v);
}

}  // namespace

void printDBRecord(Database::DBStorage &storage, const Database::DBKey &key)
{
    Database::DBRecord record;
    if (!storage.get(key, record, Database::MASK_ALL)) {
        std::cout << "(null)" << std::endl;
        return;
    }
    // Quoting escapes quotes and backslashes in the text, so parseDBRecord can read the printed
    // form back as one token.
    std::cout << "label " << labelText(record.label) << " value " << record.value << " depth "
              << record.depth() << " bound " << boundText(record.bound()) << " text "
              << std::quoted(record.text) << std::endl;
}

void parseDBRecord(Database::DBRecord &out, std::istream &in, const Database::DBRecord &start)
{
    out = start;

    // '\r' counts as part of a line break so that CRLF input ends the record like LF does.
    auto atLineEnd = [&] {
        const int c = in.peek();
        return c == '\n' || c == '\r';
    };
    // The whole line is consumed before any pair is interpreted. An unknown name or bad value
    // therefore leaves nothing behind that the caller could mistake for commands.
    std::vector<std::string> tokens;
    while (!atLineEnd()) {
        std::string token;
        // A token in double quotes may contain blanks. At the end of the input the extraction
        // fails, which ends the loop with the tokens read so far.
        if (!(in >> std::quoted(token)))
            break;
        tokens.push_back(std::move(token));
        // Stops at the line break, which `>>` would skip as white space; without this, a blank at
        // the end of a line would pull in the next line.
        while (in.peek() == ' ' || in.peek() == '\t')
            in.get();
    }
    if (tokens.size() % 2)
        throw std::invalid_argument("incomplete key-value pair of key " + tokens.back());

    // Later pairs override earlier ones. `value` keeps its low 16 bits, so 70000 becomes 4464.
    // `depth` sits above the two bound bits: depth 5 on a record with an exact bound gives 5 << 2
    // | 3 = 23.
    for (size_t i = 0; i < tokens.size(); i += 2) {
        const std::string &name = tokens[i], &value = tokens[i + 1];
        if (name == "label")
            out.label = parseLabel(value);
        else if (name == "value")
            out.value = int16_t(uint16_t(leadingNumber(value)));
        else if (name == "depth")
            out.depthBound =
                uint16_t((uint64_t(leadingNumber(value)) << 2) | (out.depthBound & BOUND_EXACT));
        else if (name == "bound") {
            Bound bound;
            if (value == "lower")
                bound = BOUND_LOWER;
            else if (value == "upper")
                bound = BOUND_UPPER;
            else if (value == "exact")
                bound = BOUND_EXACT;
            else if (value == "none")
                bound = BOUND_NONE;
            else
                throw std::invalid_argument("invalid bound");
            // Replaces just the two bound bits, so `depth` and `bound` can come in either order.
            out.depthBound = uint16_t((out.depthBound & ~BOUND_EXACT) | bound);
        }
        else if (name == "text")
            out.text = value;
        else
            throw std::invalid_argument("unknown record name " + name);
    }
}

void parseDBKey(Database::DBKey &out, std::string_view text)
{
    const std::vector<std::string_view> parts = split(text, "-", true);
    if (parts.size() != 6)
        throw std::invalid_argument("key must have 6 parts");

    Rule rule;
    if (parts[0] == "f")
        rule = FREESTYLE;
    else if (parts[0] == "s")
        rule = STANDARD;
    else if (parts[0] == "r")
        rule = RENJU;
    else
        throw std::invalid_argument("invalid rule " + std::string(parts[0]));

    const int width  = keyDimension(parts[1], "width");
    const int height = keyDimension(parts[2], "height");
    const std::vector<Pos> black = parsePositionString(parts[3], width, height);
    const std::vector<Pos> white = parsePositionString(parts[4], width, height);

    if (parts[5] != "b" && parts[5] != "w")
        throw std::invalid_argument("invalid sideToMove " + std::string(parts[5]));
    // The limit applies to both colours together.
    if (black.size() + white.size() > size_t(Database::MAX_STONES))
        throw std::invalid_argument("too many stones in key (at most "
                                    + std::to_string(Database::MAX_STONES) + ")");

    // The only write to `out` comes after all checks, so a throw leaves the caller's key as it
    // was.
    out = Database::DBKey(rule, width, height, parts[5] == "b" ? BLACK : WHITE, black, white);
}

}  // namespace Command
