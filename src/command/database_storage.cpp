/*
 * Turns storage options into an open YXDBStorage. addDatabaseOptions declares the options and
 * their defaults, and createDatabaseFromOptions opens what the parsed result names and reports
 * failures by exception. createDatabaseFromArgs wraps both for a plain text line: it splits the
 * text, parses it with a parser of its own and turns any exception into an error line and a null
 * result.
 */
#include "command/database_storage.h"

#include "database/yxdbstorage.h"
#include "util/output.h"

#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <stdexcept>
#include <vector>

namespace Command {

void addDatabaseOptions(cxxopts::Options &options, const std::string &programName)
{
    using cxxopts::value;
    // Assigning a new parser drops every option added before, so callers add theirs afterwards.
    // `url` has no default, which makes it the one option a user must give.
    options = cxxopts::Options(programName);
    options.add_options()                                                                  //
        ("url", "Database URL", value<std::string>())                                      //
        ("type", "Database type", value<std::string>()->default_value("yixindb"))          //
        ("yixindb-compressed-save", "YixinDB - compressed save",
         value<bool>()->default_value("true"))
        ("yixindb-save-on-close", "YixinDB - saved on close", value<bool>()->default_value("true"))
        ("yixindb-backup-on-save", "YixinDB - backup before saving",
         value<bool>()->default_value("true"))
        ("yixindb-ignore-corrupted", "YixinDB - ignore corrupted data",
         value<bool>()->default_value("false"));
}

std::unique_ptr<Database::DBStorage> createDatabaseFromOptions(const cxxopts::ParseResult &args)
{
    const std::string url  = args["url"].as<std::string>();
    const std::string type = args["type"].as<std::string>();
    if (type != "yixindb")
        throw std::invalid_argument("unknown database type " + type);
    // Every save of a file in a folder that is not there would fail.
    const std::filesystem::path path(url);
    std::error_code             ec;
    // A bare name such as "book.db" has no parent path and passes; "dir/book.db" needs "dir" to be
    // a directory. With the error code overload, a failed lookup counts as not a directory instead
    // of throwing its own error.
    if (path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ec))
        throw std::runtime_error("the folder of " + url + " does not exist");

    auto storage = std::make_unique<Database::YXDBStorage>(
        path, args["yixindb-compressed-save"].as<bool>(),
        args["yixindb-save-on-close"].as<bool>(),
        args["yixindb-backup-on-save"].as<bool>() ? 1 : 0,
        args["yixindb-ignore-corrupted"].as<bool>());
    // An empty storage, such as one for a new file, prints no line.
    if (const size_t n = storage->size())
        MESSAGEL("Yixindb loaded " << n << " entries from " << url);
    return storage;
}

std::unique_ptr<Database::DBStorage> createDatabaseFromArgs(std::string_view text)
{
    try {
        std::vector<std::string> words;
        std::istringstream       in {std::string(text)};
        for (std::string word; in >> word;)
            words.push_back(std::move(word));

        const std::string         programName = "database create";
        // The parser expects the program name in front, as in main. The pointers refer into
        // programName and words, so the words are all collected first: growing that vector later
        // could move the strings and leave the pointers dangling.
        std::vector<const char *> argv {programName.c_str()};
        for (const std::string &word : words)
            argv.push_back(word.c_str());

        cxxopts::Options options(programName);
        addDatabaseOptions(options, programName);
        return createDatabaseFromOptions(options.parse(int(argv.size()), argv.data()));
    } catch (const std::exception &e) {
        ERRORL("Failed to create database: " << e.what());
        return nullptr;
    }
}

}  // namespace Command
