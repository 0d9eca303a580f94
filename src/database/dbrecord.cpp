/*
 * Reads and edits the one text field of a record, which holds an optional block of per-move texts,
 * opened by a fixed prefix, and the comment after the first '\b'. Text without the prefix is all
 * comment. Each setter rebuilds its own part and keeps the other, so they can be called in either
 * order. The cell label is worked out separately, from label, value and bound.
 */
#include "database/dbrecord.h"

#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace Database {

namespace {

constexpr std::string_view BOARD_TEXT_PREFIX = "@BTXT@";

bool hasBoardTexts(const std::string &text) { return text.starts_with(BOARD_TEXT_PREFIX); }

// One character per coordinate: 3 gives '3' and 14 gives 'E', so the line of x 3, y 14 starts with
// "3E".
char coordChar(int v) { return char(v < 10 ? '0' + v : 'A' + (v - 10)); }

bool lineIsFor(std::string_view line, Pos pos)
{
    return line.size() >= 2 && line[0] == coordChar(pos.x()) && line[1] == coordChar(pos.y());
}

// The lines of the block that follows the prefix, up to the first '\b'.
template <typename Fn>
void forEachLine(const std::string &text, Fn &&fn)
{
    const size_t     end = std::min(text.find('\b'), text.size());
    std::string_view block(text.data() + BOARD_TEXT_PREFIX.size(), end - BOARD_TEXT_PREFIX.size());
    while (true) {
        const size_t nl = block.find('\n');
        // fn returns false to stop early. It also gets empty lines, such as the one after a
        // closing '\n', so callers check the length.
        if (!fn(block.substr(0, nl)) || nl == std::string_view::npos)
            return;
        block.remove_prefix(nl + 1);
    }
}

// Erases the block and its '\b', leaving only the comment.
void eraseBlock(std::string &text)
{
    const size_t sep = text.find('\b');
    text.erase(0, sep == std::string::npos ? std::string::npos : sep + 1);
}

}  // namespace

std::string DBRecord::comment() const
{
    std::string result;
    if (!hasBoardTexts(text))
        result = text;
    else if (size_t sep = text.find('\b'); sep != std::string::npos)
        result = text.substr(sep + 1);
    std::replace(result.begin(), result.end(), '\b', '\n');
    return result;
}

void DBRecord::setComment(const std::string &comment)
{
    if (!hasBoardTexts(text))
        text.clear();
    else if (size_t sep = text.find('\b'); sep != std::string::npos)
        text.erase(sep);
    // Without a block the comment is the whole text and takes no separator.
    if (!text.empty())
        text.push_back('\b');
    text += comment;
}

std::string DBRecord::boardText(Pos pos) const
{
    if (!hasBoardTexts(text))
        return {};
    std::string result;
    forEachLine(text, [&](std::string_view line) {
        if (!lineIsFor(line, pos))
            return true;
        result.assign(line.substr(2));
        return false;
    });
    return result;
}

void DBRecord::setBoardText(Pos pos, std::string newText)
{
    // A '\n' would end the line and a '\b' the whole block, so neither may stay in a move's text.
    std::erase_if(newText, [](char c) { return c == '\b' || std::isspace((unsigned char)c); });

    std::string block(BOARD_TEXT_PREFIX);
    bool        anyLine = false;
    if (hasBoardTexts(text)) {
        forEachLine(text, [&](std::string_view line) {
            // Skipping the old line of pos serves both replacing and removing; lines with
            // coordinates but no text go too.
            if (line.size() > 2 && !lineIsFor(line, pos)) {
                block.append(line).push_back('\n');
                anyLine = true;
            }
            return true;
        });
        eraseBlock(text);
    }
    if (!newText.empty()) {
        block.push_back(coordChar(pos.x()));
        block.push_back(coordChar(pos.y()));
        block += newText;
        anyLine = true;
    }
    // With no line left the block is already erased, and text stays as the bare comment without a
    // prefix.
    if (!anyLine)
        return;
    if (!text.empty())
        block.push_back('\b');
    text = block + text;
}

void DBRecord::clearBoardTexts()
{
    if (hasBoardTexts(text))
        eraseBlock(text);
}

std::string DBRecord::displayLabel() const
{
    const int absValue = std::abs(int(value));
    switch (label) {
    case LABEL_NULL: return {};
    case LABEL_NONE: {
        if (!isExact())
            return {};
        int rate;
        if (value <= -VAL_MATE_RANGE)
            rate = 99;
        else if (value >= VAL_MATE_RANGE)
            rate = 0;
        else {
            // The rate is for the player who made the last move, so it falls as value rises; value
            // 0 gives 50%.
            const double r = 1.0 / (1.0 + std::exp(value * Config::InvScalingFactor));
            rate           = std::clamp(int(double(float(r)) * 100.0), 0, 99);
        }
        return std::to_string(rate) + "%";
    }
    default: break;
    }

    const char lower = char(std::tolower((unsigned char)label));
    // The label keeps its stored letter case. A value of -29990 gives 30001 - 29990, so "w11";
    // -29500 or above gives "w*".
    if (lower == 'w')
        return label + (value < -29500 ? std::to_string(30001 - absValue) : "*");
    if (lower == 'l')
        return label + (value >= 29501 ? std::to_string(30001 - absValue) : "*");
    if ((unsigned char)label >= 1 && (unsigned char)label <= 127)
        return std::string(1, label);
    return {};
}

}  // namespace Database
