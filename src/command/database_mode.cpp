/*
 * Runs a command loop over one open database. database() parses the command line, opens the
 * storage and picks the input, either the text of the `commands` option or standard input.
 * DatabaseSession then reads one word at a time, and the method that the word selects takes its
 * own arguments from the same stream. The session's shared state is a current board and rule:
 * PUTBOARD sets them, and the board, delete, split and lib import commands work on them. The
 * storage must outlive the session, so database() destroys it last, which is also when it may be
 * saved.
 */
#include "command/database_mode.h"

#include "command/argparse.h"
#include "command/database_storage.h"
#include "command/database_text.h"
#include "command/options.h"
#include "core/board.h"
#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/dbtools.h"
#include "database/libimport.h"
#include "util/clock.h"
#include "util/output.h"
#include "util/paths.h"
#include "util/strings.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Command {

namespace {

namespace fs = std::filesystem;
using Database::DBKey;
using Database::DBRecord;
using Database::DBStorage;

void printOK() { std::cout << "OK" << std::endl; }

// Reads from just behind the command word up to the line break and consumes the break. The result
// normally starts with the blank after the word, so callers that want a path trim it. A command
// without arguments gives an empty text.
std::string restOfLine(std::istream &in)
{
    std::string rest;
    std::getline(in, rest);
    return rest;
}

// The storage refuses some writes (a key or text the file cannot hold) with an error line of
// its own and no result, so a write counts only once the record reads back as asked. A text
// on a record without label is stored with the none label.
bool writeRecord(DBStorage &storage, const DBKey &key, const DBRecord &record)
{
    // The result of set says nothing here, so the record is fetched again with the same mask and
    // compared field by field. On false the caller prints no OK.
    storage.set(key, record, Database::MASK_ALL);
    DBRecord stored;
    if (!storage.get(key, stored, Database::MASK_ALL))
        return false;
    const bool labelKept = stored.label == record.label
                           || (record.label == Database::LABEL_NULL && !record.text.empty()
                               && stored.label == Database::LABEL_NONE);
    return labelKept && stored.value == record.value && stored.depthBound == record.depthBound
           && stored.text == record.text;
}

// State of one run of the mode. It owns the board but only refers to the storage and the input
// stream, so both must outlive it. Commands run one after another on the calling thread, and each
// finds the board and rule as the previous one left them.
class DatabaseSession
{
public:
    DatabaseSession(DBStorage &storage, fs::path storagePath, std::istream &in)
        : storage(storage)
        , storagePath(std::move(storagePath))
        , in(in)
        , board(std::make_unique<Board>(15, Config::DefaultCandidateRange))
        , rule(FREESTYLE)
    {
        // The rule member is declared after the board and thus set after it, so the reset waits
        // for the constructor body. Until a PUTBOARD succeeds, commands see an empty 15x15
        // freestyle board.
        board->resetGame(rule);
    }

    void run()
    {
        for (;;) {
            std::string word;
            in >> word;
            // A word that ran into the end of the input is not a complete command.
            if (in.eof())
                return;
            // A failed number read in a command leaves the fail bit set, and the next word read
            // then fails at once. Clearing it lets the loop go on with the unread text. For
            // "PUTBOARD f x 15 h8" the width fails at "x" and is reported as out of range, then
            // "x", "15" and "h8" each come back as unknown commands.
            if (in.fail()) {
                in.clear();
                continue;
            }
            // Command words match in either case; arguments are read later by the methods and keep
            // theirs.
            toUpperInPlace(word);
            if (word == "QUIT")
                return;
            runCommand(word);
        }
    }

private:
    void runCommand(const std::string &word)
    {
        if (word == "PUTBOARD")
            putBoard();
        else if (word == "CURRENTBOARD")
            currentBoard();
        else if (word == "CURRENTKEY")
            std::cout << boardKey() << std::endl;
        else if (word == "BOARDGET")
            printDBRecord(storage, boardKey());
        else if (word == "BOARDSET")
            setRecord(boardKey());
        else if (word == "BOARDDEL") {
            // OK is printed whether or not there was a record to delete.
            storage.del(boardKey());
            printOK();
        }
        else if (word == "KEYGET") {
            if (DBKey key; readKey(key))
                printDBRecord(storage, key);
        }
        else if (word == "KEYSET") {
            if (DBKey key; readKey(key))
                setRecord(key);
            else
                restOfLine(in);  // the record pairs go with the refused key, not as commands
        }
        else if (word == "KEYDEL") {
            if (DBKey key; readKey(key)) {
                storage.del(key);
                printOK();
            }
        }
        else if (word == "DBSIZE")
            std::cout << storage.size() << std::endl;
        else if (word == "DBFLUSH") {
            // A failed save has printed its own error line.
            if (storage.flush())
                printOK();
        }
        else if (word == "DBTOCSV")
            exportCSV();
        else if (word == "DBDELETEALL")
            deleteAll();
        else if (word == "DBMERGE")
            merge();
        else if (word == "DBSPLIT")
            splitBranch();
        else if (word == "LIBTODB")
            importLib();
        else
            ERRORL("Unknown command: " << word);
    }

    // The key is rebuilt from the board at every call, so it cannot go stale after a PUTBOARD.
    DBKey boardKey() const
    {
        DBKey key;
        Database::constructDBKey(key, *board, rule);
        return key;
    }

    // Takes one blank-delimited word as the key. On false the error line is already printed and
    // the rest of the input line is still unread.
    bool readKey(DBKey &key)
    {
        std::string text;
        in >> text;
        try {
            parseDBKey(key, text);
            return true;
        } catch (const std::exception &e) {
            ERRORL("Invalid key: " << e.what());
            return false;
        }
    }

    void putBoard()
    {
        std::string ruleWord, position;
        // A number that cannot be read leaves 0 or stays 0, which the range checks below turn into
        // an error line.
        int         width = 0, height = 0;
        in >> ruleWord >> width >> height >> position;
        try {
            if (width < 5 || width > 22)
                throw std::invalid_argument("board width out of range [5,22]");
            if (height < 5 || height > 22)
                throw std::invalid_argument("board height out of range [5,22]");
            if (width != height)
                throw std::invalid_argument(
                    "currently board width and board height must be the same");
            rule                        = parseRule(ruleWord);
            const std::vector<Pos> moves = parsePositionString(position, width, height);
            // A board gets its size when it is constructed, so another size needs a new object,
            // while an equal size reuses the old one and only resets it.
            if (board->size() != width)
                board = std::make_unique<Board>(width, Config::DefaultCandidateRange);
            board->resetGame(rule);
            for (Pos move : moves)
                board->makeMove(rule, move);
            printOK();
        } catch (const std::exception &e) {
            ERRORL("Invalid input: " << e.what());
        }
    }

    void currentBoard() const
    {
        // An empty board prints a placeholder so that the line still has four fields.
        std::cout << rule << ' ' << board->size() << ' ' << board->size() << ' '
                  << (board->nonPassMoveCount() == 0 ? "(empty)" : board->moveSequence())
                  << std::endl;
    }

    // Starts from the stored record, so pairs that are not given keep their values: on a record
    // with value 30, "BOARDSET label w" changes the label and leaves 30. The result of get is
    // ignored because a missing record just means starting from a fresh DBRecord. A parse error
    // returns before anything is written.
    void setRecord(const DBKey &key)
    {
        DBRecord start;
        storage.get(key, start, Database::MASK_ALL);
        DBRecord record;
        try {
            parseDBRecord(record, in, start);
        } catch (const std::exception &e) {
            ERRORL("Invalid record: " << e.what());
            return;
        }
        if (writeRecord(storage, key, record))
            printOK();
    }

    // Truncating the database file itself would leave nothing to load: the storage saves
    // only when it changed, so the overwritten file would stay.
    bool isDatabaseFile(const fs::path &path) const
    {
        // Compares the files themselves, not the spelling, so "a.db" and "./a.db" match. For a
        // path that does not exist yet the call reports an error through ec and returns false,
        // which lets a new csv file through.
        std::error_code ec;
        return fs::equivalent(path, storagePath, ec);
    }

    void exportCSV()
    {
        std::string path = restOfLine(in);
        trimSpaces(path);
        // Without a path the CSV goes to standard output, and no OK follows that could be taken
        // for a row.
        if (path.empty()) {
            Database::exportDatabaseToCSV(storage, std::cout);
            std::cout.flush();
            return;
        }
        // This must come before the open below, which already empties the file.
        if (isDatabaseFile(path)) {
            ERRORL("Failed to open csv file " << path << ": it is the database file");
            return;
        }
        std::ofstream file(path, std::ios::trunc);
        if (!file.is_open()) {
            ERRORL("Failed to open csv file " << path);
            return;
        }
        Database::exportDatabaseToCSV(storage, file);
        // Buffered rows may fail only when they are flushed, so the stream is closed first and its
        // state tested afterwards.
        file.close();
        if (!file) {
            ERRORL("Failed to write csv file " << path);
            return;
        }
        printOK();
    }

    void deleteAll()
    {
        MESSAGEL("Deleting all child records, this might take a while...");
        const int64_t start      = now();
        const size_t  sizeBefore = storage.size();
        {
            // The inner block destroys the client before the size is read again, so whatever it
            // still does at its end is part of the reported count.
            Database::DBClient client(storage, Database::MASK_ALL, 0, 0);
            client.delChildren(*board, rule, {});
        }
        MESSAGEL("Done deleting " << sizeBefore - storage.size() << " records using "
                                  << now() - start << " ms.");
    }

    void merge()
    {
        // The rest of the line is a list of storage options, as in "DBMERGE --url other.db". On
        // null the error line has been printed, and the session goes on with its own storage
        // unchanged.
        std::unique_ptr<DBStorage> other = createDatabaseFromArgs(restOfLine(in));
        if (!other)
            return;
        const size_t written =
            Database::mergeDatabase(storage, *other, Config::DatabaseOverwriteRule);
        MESSAGEL("Merged " << written << " out of " << other->size()
                           << " records into the database.");
    }

    void splitBranch()
    {
        // The target storage is opened from options as in merge(). This method does not flush it,
        // so it relies on the target's save-on-close option, on by default, which takes effect
        // when `other` is destroyed at return, after the last message.
        std::unique_ptr<DBStorage> other = createDatabaseFromArgs(restOfLine(in));
        if (!other)
            return;
        MESSAGEL("Spliting branch " << board->moveSequence() << ", this might take a while...");
        const int64_t start   = now();
        const size_t  written = Database::splitDatabase(storage, *other, *board, rule);
        MESSAGEL("Write " << written << " records into the spilted database using "
                          << now() - start << " ms.");
    }

    void importLib()
    {
        std::string path = restOfLine(in);
        trimSpaces(path);
        std::ifstream file;
        // Some platforms let a stream open a directory, so anything but a regular file is left
        // unopened and falls into the error below. Binary mode keeps the bytes free of line break
        // translation.
        if (isRegularFile(path))
            file.open(path, std::ios::binary);
        if (!file.is_open() || !file.good()) {
            ERRORL("Failed to open lib file " << path);
            return;
        }
        // The records are imported for the session's rule and board size, so a PUTBOARD has to
        // come first for anything but 15x15 freestyle.
        const size_t n = Database::importLibToDatabase(storage, file, rule, board->size());
        MESSAGEL("Imported " << n << " records from lib file " << path);
    }

    DBStorage             &storage;
    // Used just to keep a CSV export from overwriting the open database.
    const fs::path         storagePath;
    std::istream          &in;
    std::unique_ptr<Board> board;
    Rule                   rule;
};

}  // namespace

void database(int argc, char *argv[])
{
    // Declared outside the try block because the session below still uses them after parsing.
    std::unique_ptr<DBStorage> storage;
    std::istringstream         commands;
    fs::path                   storagePath;
    bool                       fromCommands = false;
    try {
        cxxopts::Options options("korvi database");
        // This call replaces the whole parser, so the mode's own options have to be added after
        // it.
        addDatabaseOptions(options, "korvi database");
        options.add_options()  //
            ("commands", "Database commands (seperate multiple commands with ';')",
             cxxopts::value<std::string>()->default_value(""))
            ("h,help", "Print database usage");

        const auto args = options.parse(argc, argv);
        if (args.count("help")) {
            std::cout << options.help() << std::endl;
            std::exit(0);
        }
        rejectStrayWords(args);

        std::string text = args["commands"].as<std::string>();
        for (char &c : text)
            if (c == ';')
                c = '\n';
        if (!text.empty()) {
            // The added line break completes the last word, which run() would otherwise drop as
            // cut off by the end of the input: "DBSIZE;DBFLUSH" becomes two full lines. Since
            // every ';' is a separator, no argument can contain one here.
            commands.str(text + '\n');
            fromCommands = true;
        }

        storage = createDatabaseFromOptions(args);
        if (args.count("url"))
            storagePath = args["url"].as<std::string>();
    } catch (const std::exception &e) {
        ERRORL("database command: " << e.what());
        std::exit(1);
    }

    DatabaseSession(*storage, storagePath, fromCommands ? commands : std::cin).run();
    // Destroying the storage saves it when its save-on-close option is set.
    storage.reset();
}

}  // namespace Command
