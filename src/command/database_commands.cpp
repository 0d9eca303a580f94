/*
 * Carries out the protocol's database commands: opening, saving, converting, splitting and merging
 * a database, and querying, editing or deleting the records around one position. Arguments come
 * from std::cin, replies go out as message lines, and the work is done on the storage attached to
 * the global thread pool. Commands that take a position play it on the shared board, which keeps
 * it afterwards. A command reads its arguments before it checks whether it may run, because words
 * left in the input would be taken for the next commands. Record access goes through a short-lived
 * DBClient whose mask names the fields it deals with.
 */
#include "command/database_commands.h"

#include "command/gomocup.h"
#include "command/search_link.h"
#include "command/service.h"
#include "config/database_maker.h"
#include "core/config.h"
#include "database/dbstorage.h"
#include "database/dbtools.h"
#include "database/libimport.h"
#include "search/threadpool.h"
#include "util/clock.h"
#include "util/output.h"
#include "util/paths.h"
#include "util/strings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace Command::GomocupProtocol {

namespace fs = std::filesystem;
using Database::DBClient;
using Database::DBRecord;
using DelType = DBClient::DelType;

namespace {

// Null while no database is attached, so callers test it first. It is looked up afresh by each
// command because setDatabase() can replace the storage.
Database::DBStorage *poolStorage()
{
    return Search::globalThreadPool.databaseStorage();
}

bool sameFile(const fs::path &a, const fs::path &b)
{
    std::error_code ec, ea, eb;
    if (fs::equivalent(a, b, ec))
        return true;
    // equivalent() needs files that exist, so a database not yet written to disk is compared by
    // its normalised path instead. If either path cannot be resolved, the two count as different.
    const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Blanks, tabs and a CR left by a CR LF line end.
void trimBlanks(std::string &s)
{
    const char *blanks = " \t\r\n";
    const size_t first  = s.find_first_not_of(blanks);
    // A string of blanks alone has no first character to keep, and substr() would throw if given
    // npos.
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// x,y: two numbers with one character between them; a missing number reads as -1.
void parseCoordItem(const std::string &item, int &x, int &y)
{
    std::istringstream is(item);
    x = y = -1;
    // A failed extraction stores 0 or a limit of int in x, and 0 would pass for a real coordinate,
    // hence the reset to -1. "7,8" gives 7 and 8, "7" gives 7 and -1, and ",8" gives -1 and 8.
    if (!(is >> x))
        x = -1;
    // Reading the first number may have set the fail or end-of-file state, and get() would then
    // return nothing even if a separator follows.
    is.clear();
    if (is.get() == std::istringstream::traits_type::eof())
        return;
    if (!(is >> y))
        y = -1;
}

// The empty cell that a protocol pair names on the current board, if any. Pairs outside the
// board are refused before the conversion, which would wrap them onto another cell.
std::optional<Pos> emptyCellOf(int x, int y)
{
    const int size = board->size();
    if (x < 0 || y < 0 || x >= size || y >= size)
        return std::nullopt;
    const Pos pos = inputCoordConvert(x, y, size);
    if (!board->isInBoard(pos) || !board->isEmpty(pos))
        return std::nullopt;
    return pos;
}

// A text argument: a quoted string (a backslash takes the next character as it is), or one word.
std::string readTextArgument(std::istream &is)
{
    is >> std::ws;
    // An unquoted argument ends at the next blank. A quoted one may span blanks and line ends, and
    // without a closing quote it runs to the end of the input. A backslash followed by n gives the
    // letter n, not a line break.
    std::string text;
    if (is.peek() != '"') {
        is >> text;
        return text;
    }
    is.get();
    for (int c; (c = is.get()) != std::istream::traits_type::eof() && c != '"';) {
        if (c == '\\') {
            c = is.get();
            if (c == std::istream::traits_type::eof())
                break;
        }
        text.push_back(char(c));
    }
    return text;
}

// The counterpart of the quoted form in readTextArgument(): text escaped here and put between
// quotes is read back there unchanged.
std::string escapeQuoted(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Editing commands dereference poolStorage() right after this returns true, so the null test has
// to stay part of it.
bool editsAllowed()
{
    return poolStorage() && !Config::DatabaseReadonlyMode;
}

bool isWinOrLoss(char l)
{
    return l == 'w' || l == 'W' || l == 'l' || l == 'L';
}
// Matches lower case only, so a record labelled 'W' passes isWinOrLoss() but not this test.
bool isResult(char l)
{
    return l == 'd' || l == 'l' || l == 'w';
}
bool isWin(char l)
{
    return l == 'w' || l == 'W';
}
bool isLoss(char l)
{
    return l == 'l' || l == 'L';
}

}  // namespace

// ---- The database file --------------------------------------------------------------------

void setDatabase()
{
    const fs::path path = readPathArgument(std::cin);
    if (path.empty() || Config::DatabaseType.empty())
        return;

    // Reopening the file that is open now: the open storage saves itself first, so the new one
    // reads its unsaved records instead of overwriting them later.
    const bool reopen = poolStorage() && sameFile(path, Config::DatabaseURL);
    // The comparison with the open file has to come before this line, because it uses the URL that
    // is overwritten here.
    Config::DatabaseURL = path.string();
    if (reopen)
        SearchLink::setDatabaseStorage(nullptr);
    // If no storage can be created, a different database that was open stays attached; after a
    // reopen none is attached.
    if (auto storage = Config::createDefaultDBStorage(""))
        SearchLink::setDatabaseStorage(std::move(storage));
}

// Says nothing when no database is attached or when the flush fails, so the message stands for a
// completed save.
void saveDatabase()
{
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    const int64_t start = now();
    // The storage reports its own write errors.
    if (storage->flush())
        MESSAGEL("Saved database file using " << now() - start << " ms.");
}

void databaseToText()
{
    const fs::path path = readPathArgument(std::cin);
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    // Opening with trunc empties an existing file at once, before any record has been exported.
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        ERRORL("Failed to open file: " << pathToConsoleString(path));
        return;
    }
    Database::exportDatabaseToCSV(*storage, out);
    // Buffered output may reach the disk only here, so the stream is tested after closing to catch
    // a late write error such as a full disk.
    out.close();
    if (!out) {
        ERRORL("Failed to write file: " << pathToConsoleString(path));
        return;
    }
    MESSAGEL("Wrote database to txt file " << pathToConsoleString(path));
}

void libToDatabase()
{
    const fs::path path = readPathArgument(std::cin);
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    MESSAGEL("Importing from lib file " << pathToConsoleString(path)
                                        << ", this might take a while...");
    const int64_t start = now();
    std::ifstream in;
    // On some platforms a directory can be opened as a stream and fails only on reading. Such a
    // path leaves the stream closed and ends in the same error as a missing file.
    if (isRegularFile(path))
        in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        ERRORL("Failed to open file: " << pathToConsoleString(path));
        return;
    }
    // An import may come before any board exists; 15 is then taken as the board size.
    const uint64_t count =
        Database::importLibToDatabase(*storage, in, options.rule, board ? board->size() : 15);
    MESSAGEL("Imported " << count << " records from lib file using " << now() - start << " ms.");
}

// Hands the current board and rule to splitDatabase(), so the outcome depends on the position set
// up beforehand. The attached storage stays the active one, and the destination is released on
// return.
void databaseSplit()
{
    const fs::path path = readPathArgument(std::cin);
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    const int64_t start       = now();
    auto          destination = Config::createDefaultDBStorage(path.generic_string());
    if (!destination)
        return;
    const uint64_t count = Database::splitDatabase(*storage, *destination, *board, options.rule);
    // Saved here whatever the save-on-close setting, so that the reply means the file exists.
    if (!destination->flush())
        return;
    MESSAGEL("Write " << count << " records into the spilted database using " << now() - start
                      << " ms.");
}

void databaseMerge()
{
    const fs::path path = readPathArgument(std::cin);
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    auto source = Config::createDefaultDBStorage(path.generic_string());
    if (!source)
        return;
    // The attached storage receives the records and the opened one is only the source. The
    // configured overwrite rule is passed on for records present in both.
    const uint64_t merged =
        Database::mergeDatabase(*storage, *source, Config::DatabaseOverwriteRule);
    MESSAGEL("Merged " << merged << " out of " << uint64_t(source->size())
                       << " records into the database.");
}

// ---- The records of one position ----------------------------------------------------------

bool readDatabasePosition()
{
    board->resetGame(options.rule);
    bool        allPlayed = true;
    std::string item;
    while (std::cin >> item) {
        std::string upper = item;
        toUpperInPlace(upper);
        if (upper == "DONE")
            break;
        int x, y;
        parseCoordItem(item, x, y);
        if (auto pos = emptyCellOf(x, y))
            board->makeMove(options.rule, *pos);
        else {
            ERRORL("Coord is not valid or empty.");
            allPlayed = false;
        }
    }
    return allPlayed;
}

// Packs up to four bytes into one number, the first byte highest: "A" gives 65 and "AB" gives 65 *
// 256 + 66 = 16706. Further bytes are dropped, and an empty label gives -1.
int32_t packedLabel(const std::string &displayLabel)
{
    if (displayLabel.empty())
        return -1;
    int32_t packed = 0;
    for (size_t i = 0; i < displayLabel.size() && i < 4; i++)
        packed = int32_t(uint32_t(packed) << 8) | int32_t(int8_t(displayLabel[i]));
    return packed;
}

// Lists the children of the position, one line each, between a REFRESH and a DONE line. A skipped
// item does not stop it: the query then runs on the stones that were accepted.
void queryDatabaseAll(bool readPosition)
{
    if (readPosition)
        readDatabasePosition();
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    const Rule rule = options.rule;
    DBClient   client(*storage, Database::MASK_ALL, 0, 0);

    MESSAGEL("DATABASE REFRESH");
    std::vector<std::pair<Pos, DBRecord>> children;
    client.queryChildren(*board, rule, children);
    const int size = board->size();
    for (const auto &[move, record] : children) {
        // depthBound holds the bound in its two low bits and the depth above them, so 43 is
        // printed as 10 and 3. The comment is reduced to a 0 or 1 flag; its text is fetched with
        // queryDatabaseText().
        MESSAGEL("DATABASE " << outputCoordXConvert(move, size) << ' '
                             << outputCoordYConvert(move, size) << ' '
                             << packedLabel(record.displayLabel()) << ' ' << record.value << ' '
                             << (record.depthBound >> 2) << ' ' << (record.depthBound & 3) << ' '
                             << (record.comment().empty() ? 0 : 1) << ' '
                             << client.queryBoardText(*board, rule, move));
    }
    MESSAGEL("DATABASE DONE");

    DBRecord record;
    // A position that was looked at without having a record gets an unlabelled one. The empty
    // board is left out, and so is a read-only database. This comes after the listing, so the
    // reply does not depend on it.
    if (!Config::DatabaseReadonlyMode && board->ply() > 0 && !client.query(*board, rule, record)) {
        const DBRecord visited {Database::LABEL_NONE, 0, 0, ""};
        client.save(*board, rule, visited, Database::OverwriteRule::Disabled);
    }
}

void queryDatabaseOne(bool readPosition)
{
    if (readPosition)
        readDatabasePosition();
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    DBClient client(*storage, Database::MASK_ALL, 0, 0);
    DBRecord record;
    // A record with LABEL_NULL is answered as if there were none. The label is printed as a
    // number, 'w' as 119, and an absent record as four zeros.
    if (client.query(*board, options.rule, record) && record.label != Database::LABEL_NULL)
        MESSAGEL("DATABASE ONE " << int(int8_t(record.label)) << ' ' << record.value << ' '
                                 << (record.depthBound >> 2) << ' ' << (record.depthBound & 3)
                                 << ' ' << record.displayLabel());
    else
        MESSAGEL("DATABASE ONE 0 0 0 0");
}

void queryDatabaseText(bool readPosition)
{
    if (readPosition)
        readDatabasePosition();
    Database::DBStorage *storage = poolStorage();
    if (!storage)
        return;
    DBClient client(*storage, Database::MASK_ALL, 0, 0);
    DBRecord record;
    // A missing record and an empty comment give the same reply, a pair of quotes with nothing
    // between them.
    if (client.query(*board, options.rule, record) && record.label != Database::LABEL_NULL)
        MESSAGEL("DATABASE TEXT \"" << escapeQuoted(record.comment()) << "\"");
    else
        MESSAGEL("DATABASE TEXT \"\"");
}

// Takes mask, label, value and depth, then the position. The mask chooses which of the fields are
// written, and the reply is the record as it stands after the edit.
void editDatabaseTVD()
{
    int mask = 0, label = 0, value = 0, depth = 0;
    std::cin >> mask >> label >> value >> depth;
    // A malformed number would leave the position's items to be read as commands.
    if (std::cin.fail() && !std::cin.eof())
        std::cin.clear();
    readDatabasePosition();
    if (!editsAllowed())
        return;

    // Upper-case result labels are stored in lower case, the form isResult() looks for: 87 ('W')
    // becomes 119 ('w').
    if (label == 'D' || label == 'L' || label == 'W')
        label += 'a' - 'A';
    const Database::RecordMask fields = Database::RecordMask(uint32_t(mask) & Database::MASK_ALL);
    {
        DBClient client(*poolStorage(), fields, 0, 0);
        // The depth goes above the two bound bits, which are both set: depth 10 is stored as 43
        // and reads back as 10 and 3.
        DBRecord record {char(label), int16_t(value), uint16_t(depth * 4 + 3), ""};
        // Clearing the text clears the comment only: the board labels of the children stay.
        DBRecord stored;
        if ((fields & Database::MASK_TEXT) && client.query(*board, options.rule, stored)) {
            record.text = stored.text;
            record.setComment("");
        }
        client.save(*board, options.rule, record, Database::OverwriteRule::Always);
        // queryDatabaseOne() reads through a client of its own, so the edit must have reached the
        // storage by then. That is why it is synced and this client's scope ends first.
        client.sync(true);
    }
    queryDatabaseOne(false);
}

void editDatabaseText()
{
    std::string text = readTextArgument(std::cin);
    readDatabasePosition();
    if (!editsAllowed())
        return;

    trimSpaces(text);
    // The mask limits the write to the text, so label, value and depth of an existing record stay
    // as they are.
    DBClient client(*poolStorage(), Database::MASK_TEXT, 0, 0);
    DBRecord record;
    // The stored record is loaded first because its text also carries the board labels of the
    // children, which setComment() must find there to keep. Only a position without a record
    // starts from a blank one.
    if (!client.query(*board, options.rule, record))
        record = DBRecord {Database::LABEL_NONE, 0, 0, ""};
    record.setComment(text);
    client.save(*board, options.rule, record, Database::OverwriteRule::Always);
}

// Reads the cell, the label up to the end of the line, and then the position. The label may
// therefore contain blanks inside it.
void editDatabaseLabel()
{
    std::string coord, label;
    std::cin >> coord;
    std::cin.get();
    std::getline(std::cin, label);
    readDatabasePosition();

    int x, y;
    parseCoordItem(coord, x, y);
    // Checked only after the position has been played, because the cell must be empty on that
    // board and not on the previous one.
    const std::optional<Pos> move = emptyCellOf(x, y);
    if (!move) {
        ERRORL("Coord is not valid or empty.");
        return;
    }
    if (!editsAllowed())
        return;
    trimBlanks(label);
    DBClient client(*poolStorage(), Database::MASK_TEXT, 0, 0);
    client.setBoardText(*board, options.rule, *move, label);
}

// A deletion runs only on the position that was asked for: with a skipped item it would hit
// another position (an empty board's children are the whole database).
void deleteDatabaseOne(bool readPosition)
{
    if (readPosition && !readDatabasePosition())
        return;
    if (!editsAllowed())
        return;
    // Removes the record of the position itself; deleteDatabaseAll() deals with its children.
    DBClient client(*poolStorage(), Database::MASK_ALL, 0, 0);
    client.del(*board, options.rule);
}

// Translates an upper-case type name into a filter that decides record by record. The RECURSIVE
// forms answer Recurse where the plain ones answer Skip for a record that is not deleted. n
// matters to the two WLINSTEP types alone. An unknown name gives nullopt, which the caller must
// keep apart from an empty filter.
std::optional<DBClient::DelFilter> deleteFilterOf(const std::string &type, int n)
{
    using Condition = bool (*)(const DBRecord &);
    auto select = [](Condition condition, DelType onTrue, DelType onFalse) {
        // Captured by value, because the filter is used after this function has returned.
        return DBClient::DelFilter(
            [=](DBRecord &r) { return condition(r) ? onTrue : onFalse; });
    };
    constexpr DelType Skip = DelType::Skip, Recurse = DelType::Recurse, Delete = DelType::Delete;
    const Condition wl     = [](const DBRecord &r) { return isWinOrLoss(r.label); };
    const Condition wld    = [](const DBRecord &r) { return isResult(r.label); };
    const Condition w      = [](const DBRecord &r) { return isWin(r.label); };
    const Condition l      = [](const DBRecord &r) { return isLoss(r.label); };
    // Together with inStep below this splits wins and losses without overlap: a win at -29500
    // belongs here and one at -29501 there, with the signs reversed for losses.
    const Condition noStep = [](const DBRecord &r) {
        return (isWin(r.label) && r.value > -29501) || (isLoss(r.label) && r.value < 29501);
    };

    if (type == "NONWL")
        return select(wl, Skip, Delete);
    if (type == "NONWLRECURSIVE")
        return select(wl, Recurse, Delete);
    if (type == "NONWLD")
        return select(wld, Skip, Delete);
    if (type == "NONWLDRECURSIVE")
        return select(wld, Recurse, Delete);
    if (type == "W")
        return select(w, Delete, Skip);
    if (type == "WRECURSIVE")
        return select(w, Delete, Recurse);
    if (type == "L")
        return select(l, Delete, Skip);
    if (type == "LRECURSIVE")
        return select(l, Delete, Recurse);
    if (type == "WL")
        return select(wl, Delete, Skip);
    if (type == "WLRECURSIVE")
        return select(wl, Delete, Recurse);
    if (type == "WLD")
        return select(wld, Delete, Skip);
    if (type == "WLDRECURSIVE")
        return select(wld, Delete, Recurse);
    if (type == "WLNOSTEP")
        return select(noStep, Delete, Skip);
    if (type == "WLNOSTEPRECURSIVE")
        return select(noStep, Delete, Recurse);
    if (type == "WLINSTEP" || type == "WLINSTEPRECURSIVE") {
        const DelType keep = type == "WLINSTEP" ? Skip : Recurse;
        return DBClient::DelFilter([=](DBRecord &r) {
            const bool inStep =
                (isWin(r.label) && r.value < -29500) || (isLoss(r.label) && r.value > 29500);
            if (!inStep)
                return keep;
            // The distance to 30001 is compared with n, so a win at -29990 has distance 11 and is
            // deleted for n = 11 or more. A larger n deletes more records.
            return n >= 30001 - std::abs(int(r.value)) ? Delete : keep;
        });
    }
    return std::nullopt;
}

// The type word is optional. Without it the filter stays empty and the children are deleted
// whatever their label.
void deleteDatabaseAll(bool readPosition)
{
    DBClient::DelFilter filter;
    bool                known = true;
    std::cin >> std::ws;
    const int next = std::cin.peek();
    // The first letter tells a type word from the start of the position, which is a coordinate or
    // DONE. It is only peeked at, so a position is left whole for readDatabasePosition().
    if (next == 'L' || next == 'l' || next == 'N' || next == 'n' || next == 'W' || next == 'w') {
        std::string type;
        std::cin >> type;
        toUpperInPlace(type);
        int n = 0;
        if (type == "WLINSTEP" || type == "WLINSTEPRECURSIVE") {
            std::cin >> n;
            // A malformed n reads as 0, and clearing the error lets the position after it still be
            // read.
            if (std::cin.fail() && !std::cin.eof())
                std::cin.clear();
        }
        if (auto f = deleteFilterOf(type, n))
            filter = std::move(*f);
        else {
            ERRORL("Unknown database delete type " << type);
            known = false;
        }
    }
    // Runs even after an unknown type, so that the position's items are consumed before the
    // command gives up.
    const bool asked = !readPosition || readDatabasePosition();
    // An empty filter deletes every child: an unknown type must delete nothing.
    if (!known || !asked || !editsAllowed())
        return;

    Database::DBStorage *storage = poolStorage();
    MESSAGEL("Deleting child records, this might take a while...");
    const uint64_t oldCount = storage->size();
    const int64_t  start    = now();
    {
        DBClient client(*storage, Database::MASK_ALL, 0, 0);
        client.delChildren(*board, options.rule, filter);
    }
    // Counted after the client's scope has ended, so the client is finished with the storage by
    // then.
    const uint64_t newCount = storage->size();
    // The counts are unsigned, so the comparison keeps a grown database from showing a huge
    // number.
    MESSAGEL("Done deleting " << (oldCount > newCount ? oldCount - newCount : 0)
                              << " records using " << now() - start << " ms.");
    // Sends the refreshed list of children. The board already holds the position, so nothing more
    // is read from the input.
    queryDatabaseAll(false);
}

}  // namespace Command::GomocupProtocol
