#include "command/gomocup.h"

#include "command/benchmark.h"
#include "command/database_commands.h"
#include "command/search_link.h"
#include "command/service.h"
#include "command/timed_input.h"
#include "config/version.h"
#include "util/output.h"
#include "util/strings.h"

#include <chrono>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

namespace Command {

namespace GomocupProtocol {

namespace {

void about()
{
    std::cout << "name=\"" << Config::EngineName << "\", version=\"" << Config::EngineVersion
              << "\", author=\"" << Config::EngineAuthor << "\", country=\""
              << Config::EngineCountry << "\"" << std::endl;
}

struct CommandEntry
{
    std::string_view word;
    void (*handler)();  // null: the command's handler is not part of this build
    bool needsGame;
    bool stops;  // raises the stop flag before it runs, which ends a pondering search
};

// Compared in this order; the first match runs.
constexpr CommandEntry Commands[] = {
    {"END", nullptr, false, true},
    {"ABOUT", about, false, true},
    {"START", start, false, true},
    {"RECTSTART", rectStart, false, true},
    {"INFO", readInfo, false, true},
    {"YXSHOWINFO", showInfo, false, true},
    {"YXHASHCLEAR", clearHash, false, true},
    {"YXSHOWHASHUSAGE", showHashUsage, false, true},
    {"YXHASHDUMP", dumpHash, false, true},
    {"YXHASHLOAD", loadHash, false, true},
    {"YXSETDATABASE", setDatabase, false, true},
    {"YXSAVEDATABASE", saveDatabase, false, true},
    {"YXDBTOTXT", databaseToText, false, true},
    {"YXLIBTODB", libToDatabase, false, true},
    {"RELOADCONFIG", reloadConfig, false, true},
    {"LOADMODEL", loadModel, false, true},
    {"EXPORTMODEL", exportModel, false, true},
    {"BENCH", benchmark, false, true},
    {"RESTART", restart, true, true},
    {"TAKEBACK", takeBack, true, true},
    {"BEGIN", begin, true, true},
    {"TURN", turn, true, false},
    {"BOARD", [] { getPosition(true); }, true, true},
    {"YXBOARD", [] { getPosition(false); }, true, true},
    {"YXBLOCK", [] { readBlockMoves(false); }, true, true},
    {"YXBLOCKUNDO", [] { readBlockMoves(true); }, true, true},
    {"YXBLOCKRESET", resetBlockMoves, true, false},
    {"YXNBEST", nbest, true, true},
    {"YXSHOWFORBID", showForbid, true, false},
    {"YXBALANCEONE", [] { balance(Search::SearchOptions::BALANCE_ONE); }, true, true},
    {"YXBALANCETWO", [] { balance(Search::SearchOptions::BALANCE_TWO); }, true, true},
    {"YXQUERYDATABASEALL", [] { queryDatabaseAll(true); }, true, false},
    {"YXQUERYDATABASEONE", [] { queryDatabaseOne(true); }, true, false},
    {"YXQUERYDATABASETEXT", [] { queryDatabaseText(true); }, true, false},
    {"YXQUERYDATABASEALLT", [] {
         queryDatabaseAll(true);
         queryDatabaseText(false);
     }, true, false},
    {"YXEDITTVDDATABASE", editDatabaseTVD, true, true},
    {"YXEDITTEXTDATABASE", editDatabaseText, true, true},
    {"YXEDITLABELDATABASE", editDatabaseLabel, true, true},
    {"YXDELETEDATABASEONE", [] { deleteDatabaseOne(true); }, true, true},
    {"YXDELETEDATABASEALL", [] { deleteDatabaseAll(true); }, true, true},
    {"YXSEARCHDEFEND", searchDefend, true, true},
    {"YXDBSPLIT", databaseSplit, true, true},
    {"YXDBMERGE", databaseMerge, true, true},
    {"SWAP2BOARD", swap2Board, true, true},
    {"TRACEBOARD", traceBoard, true, true},
    {"TRACESEARCH", traceSearch, true, true},
};

const CommandEntry *findCommand(std::string_view word)
{
    for (const auto &entry : Commands)
        if (entry.word == word)
            return &entry;
    return nullptr;
}

}  // namespace

bool readCommandWord(std::istream &is, std::string &word)
{
    // Only a failed conversion is recovered; a read error (badbit) ends the input.
    if (is.fail() && !is.bad() && !is.eof())
        is.clear();
    is >> word;
    // A word that ends at the end of the input is not run.
    return !is.eof() && !is.fail();
}

void requireGameStarted(const std::function<void()> &handler)
{
    if (!board) {
        ERRORL("No game has been started.");
        return;
    }
    handler();
}

bool processCommand()
{
    std::string word;
    if (!readCommandWord(std::cin, word))
        return true;
    commandArrival = TimedLineBuffer::arrivalOf(std::cin.rdbuf());
    toUpperInPlace(word);

    if (word == "STOP" || word == "YXSTOP") {
        SearchLink::raiseStopFlag();
        return false;
    }
    // A running search request owns the board until it reports: drop the word (its
    // arguments stay in the input and are dropped word by word too). END still ends the
    // engine: a search without a time limit would otherwise never let it exit.
    if (thinking.load()) {
        if (word != "END")
            return false;
        SearchLink::raiseStopFlag();
        return true;
    }

    std::lock_guard<std::mutex> lock(commandMutex);
    const CommandEntry         *entry = findCommand(word);
    if (!entry || entry->stops)
        SearchLink::raiseStopFlag();

    if (!entry) {
        if (!yixinBoardMode)
            ERRORL("Unknown command: " << word);
        return false;
    }
    if (entry->word == "END")
        return true;

    auto run = [entry] {
        if (entry->handler)
            entry->handler();
        else
            ERRORL("Command " << entry->word << " is not available in this build.");
    };
    if (entry->needsGame)
        requireGameStarted(run);
    else
        run();
    return false;
}

}  // namespace GomocupProtocol

void gomocupLoop()
{
    using namespace std::chrono_literals;
    // Never destroyed: its reader may still wait for input while the process ends.
    static TimedLineBuffer *const input = []() -> TimedLineBuffer * {
        try {
            return new TimedLineBuffer(0);
        } catch (const std::system_error &) {
            return nullptr;  // no reader thread: commands count from when they are read
        }
    }();
    if (input)
        std::cin.rdbuf(input);
    for (auto &[key, param] : infoParamRegistry())
        param->start();
    while (!GomocupProtocol::processCommand())
        std::this_thread::sleep_for(1ms);

    // The input may end while a requested search still runs: stop it (it may have no time
    // limit), let it report its move, then end any ponder it started, so that main never
    // tears the pool down under a search.
    SearchLink::raiseStopFlag();
    while (GomocupProtocol::thinking.load())
        std::this_thread::sleep_for(1ms);
    // The think thread clears the flag while it holds the mutex to report.
    {
        std::lock_guard<std::mutex> lock(GomocupProtocol::commandMutex);
    }
    SearchLink::raiseStopFlag();
    SearchLink::waitForIdle();
}

}  // namespace Command
