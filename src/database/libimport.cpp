#include "database/libimport.h"

#include "core/board.h"
#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/overwrite.h"
#include "database/renlibreader.h"
#include "util/output.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>

namespace Database {

namespace {

constexpr uint16_t EXACT_AT_DEPTH_0 = DBRecord::packDepthBound(0, BOUND_EXACT);
constexpr int      MAX_LIB_EVAL     = 20000;

// The leading decimal number from `from` on, read as atoi does, saturated to int.
int leadingNumber(const std::string &text, size_t from)
{
    const long long n = std::strtoll(text.c_str() + from, nullptr, 10);
    return int(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

// A mate n plies from the start of the game, seen from the board's position. A distance that
// no 16-bit value can express as a mate is dropped rather than wrapped into a wrong value.
bool setMateDistance(DBRecord &record, const Board &board, int n, bool lastMoverLoses)
{
    if (board.ply() >= n || int64_t(n) - board.ply() >= VAL_MATE)
        return false;
    const int value   = VAL_MATE - (n - board.ply());
    record.value      = int16_t(lastMoverLoses ? value : -value);
    record.depthBound = EXACT_AT_DEPTH_0;
    return true;
}

void writeParentBoardText(DBStorage &storage, Board &board, Rule rule, const std::string &text)
{
    const Pos move = board.lastMove();
    board.undoMove(rule);
    {
        DBClient client(storage, MASK_TEXT, 0, 0);
        client.setBoardText(board, rule, move, text);
    }  // written back here
    board.makeMove(rule, move);
}

// Turns the node text into the record's label and value, or into a board text of the parent.
void applyNodeText(DBRecord &record, DBStorage &storage, Board &board, Rule rule,
                   const std::string &text)
{
    const char  first = text[0];
    const Color side  = board.sideToMove();
    if (first == 'L' || first == 'W') {
        record.label = first == 'L' ? LABEL_LOSE : LABEL_WIN;
        if (text.size() > 1)
            setMateDistance(record, board, leadingNumber(text, 1), first == 'L');
    } else if ((side == BLACK && first == Config::DatabaseLibBlackWinMark)
               || (side == WHITE && first == Config::DatabaseLibWhiteWinMark))
        record.label = LABEL_WIN;
    else if ((side == BLACK && first == Config::DatabaseLibBlackLoseMark)
             || (side == WHITE && first == Config::DatabaseLibWhiteLoseMark))
        record.label = LABEL_LOSE;
    else if ((first == 'v' || first == 'm') && text.size() >= 2) {
        const int n       = std::clamp(leadingNumber(text, 1), -MAX_LIB_EVAL, MAX_LIB_EVAL);
        record.value      = int16_t(first == 'v' ? -n : n);
        record.depthBound = EXACT_AT_DEPTH_0;
    } else if (board.ply() > 0)
        writeParentBoardText(storage, board, rule, text);
}

std::string withUnixNewlines(std::string text)
{
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at++)
        text.erase(at, 1);
    return text;
}

// Imports one node; true when a record was written.
bool importNode(DBStorage &storage, Board &board, Rule rule, const std::string *text,
                const std::string *comment)
{
    DBKey key;
    constructDBKey(key, board, rule);
    DBRecord   record {LABEL_NONE, 0, 0, {}};
    DBRecord   old;
    const bool hasOld = storage.get(key, old, MASK_ALL);
    RecordMask mask   = MASK_NONE;

    if (text) {
        if (!text->empty())
            applyNodeText(record, storage, board, rule, *text);
        mask = mask | MASK_LABEL | MASK_VALUE | MASK_DEPTH_BOUND;
    }

    if (comment && !Config::DatabaseLibIgnoreComment) {
        const std::string added = withUnixNewlines(*comment);
        if (!hasOld)
            record.setComment(added);
        else {
            std::string merged = old.comment();
            if (!merged.empty() && merged.back() != '\b')
                merged += '\b';
            merged += added;
            // Keep the board texts the stored record holds: the text is written whole.
            record.text = old.text;
            record.setComment(merged);
        }
        mask = mask | MASK_TEXT;
    }

    // A node with neither text nor comment only makes sure the position has a record.
    if (hasOld
        && (mask == MASK_NONE
            || !checkOverwrite(old, record, OverwriteRule::BetterValue,
                               Config::DatabaseOverwriteExactBias,
                               Config::DatabaseOverwriteDepthBoundBias)))
        return false;
    storage.set(key, record, mask == MASK_NONE ? MASK_LABEL | MASK_VALUE | MASK_DEPTH_BOUND : mask);
    return true;
}

}  // namespace

size_t importLibToDatabase(DBStorage &storage, std::istream &in, Rule rule, int boardSize)
{
    size_t written = 0;
    try {
        RenlibReader reader(in);
        reader.read(boardSize, rule,
                    [&](Board &board, bool, const std::string *text, const std::string *comment) {
                        if (importNode(storage, board, rule, text, comment))
                            written++;
                    });
    } catch (const std::exception &e) {
        ERRORL("Error when reading lib file: " << e.what());
    }
    return written;
}

}  // namespace Database
