/*
 * Generates openings until the requested number has been accepted, writing each as one line to a
 * file or to standard output. opengen reads and checks its options in one try block, sets the
 * global search settings, hash table and thread pool, and then loops over a
 * RandomOpeningGenerator. An argument error ends the process in the catch, so the code after the
 * try block can rely on all values being set.
 */
#include "command/opengen.h"

#include "command/argparse.h"
#include "command/options.h"
#include "command/search_link.h"
#include "core/config.h"
#include "search/openinggenerator.h"
#include "util/clock.h"
#include "util/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace Command {

namespace {

// number and output have no default: a missing number makes the read in opengen throw, while a
// missing output means standard output. Defaults are given as strings because cxxopts parses them
// like typed values.
cxxopts::Options opengenOptions()
{
    using cxxopts::value;
    cxxopts::Options options("korvi opengen");
    options.add_options()                                                                   //
        ("n,number", "Number of openings to generate", value<uint64_t>())                   //
        ("o,output", "Save openings to a text file", value<std::string>())                  //
        ("s,boardsize", "Size of board in [5,22]", value<int>()->default_value("15"))       //
        ("r,rule", "One of [freestyle, standard, renju] rule",
         value<std::string>()->default_value("freestyle"))
        ("t,thread", "Number of search threads to use",
         value<uint64_t>()->default_value(std::to_string(Config::DefaultThreadNum)))
        ("hashsize", "Hash size of the transposition table (in MB)",
         value<uint64_t>()->default_value("128"))
        ("min-move", "Minimal number of moves per opening", value<int>()->default_value("1"))
        ("max-move", "Maximal number of moves per opening", value<int>()->default_value("10"))
        ("min-area-size", "Minimal size of local area", value<int>()->default_value("4"))
        ("max-area-size", "Maximal size of local area", value<int>()->default_value("8"))
        ("balance1-node", "Maximal nodes for balance1 search",
         value<uint64_t>()->default_value("500000"))
        ("balance2-node", "Maximal nodes for balance2 search",
         value<uint64_t>()->default_value("1000000"))
        ("balance-window", "Eval in [-window, window] is considered as balanced",
         value<int>()->default_value("50"))
        ("q,no-search-message", "Disable message output during balance move search")
        ("report-interval", "Time (ms) between two progress report message",
         value<int64_t>()->default_value("10000"))
        ("h,help", "Print opengen usage");
    return options;
}

}  // namespace

void opengen(int argc, char *argv[])
{
    cxxopts::Options options = opengenOptions();

    std::ofstream                  file;
    // Points at standard output until a file is opened. The stream itself is declared outside the
    // try block so that it outlives the writing loop.
    std::ostream                  *out = &std::cout;
    uint64_t                       number;
    Rule                           rule;
    uint64_t                       numThreads;
    int                            boardSize;
    uint64_t                       hashSizeMB;
    int64_t                        reportInterval;
    bool                           noSearchMessage;
    RandomOpeningGenerator::Config config;
    try {
        const auto args = options.parse(argc, argv);
        if (args.count("help")) {
            std::cout << options.help() << std::endl;
            std::exit(0);
        }
        rejectStrayWords(args);

        // Opened before the other checks, so a later argument error leaves an empty file.
        if (args.count("output")) {
            const std::string path = args["output"].as<std::string>();
            file.open(path);
            if (!file)
                throw std::runtime_error("unable to open file " + path);
            out = &file;
        }

        number          = args["number"].as<uint64_t>();
        rule            = parseRule(args["rule"].as<std::string>());
        numThreads      = args["thread"].as<uint64_t>();
        boardSize       = args["boardsize"].as<int>();
        hashSizeMB      = args["hashsize"].as<uint64_t>();
        reportInterval  = args["report-interval"].as<int64_t>();
        noSearchMessage = args.count("no-search-message") > 0;
        config          = parseOpengenConfig(args);

        if (number == 0)
            throw std::invalid_argument("there must be at least one opening to generate");
        // Both ends are allowed: 5 and 22 pass, 4 and 23 throw.
        if (boardSize < 5 || boardSize > 22)
            throw std::invalid_argument("boardsize must be in range [5,22]");
    }
    catch (const std::exception &e) {
        ERRORL("opengen argument: " << e.what());
        std::exit(1);
    }

    if (noSearchMessage)
        Config::MessageMode = Config::MsgMode::NONE;
    Config::NumIterationAfterMate         = 0;
    Config::NumIterationAfterSingularRoot = 64;
    // The option is in megabytes and the table takes kilobytes, so the default 128 becomes 131072.
    SearchLink::resizeHashTable(hashSizeMB * 1024);
    // A thread count of 0 is raised to 1, so that there is a thread to search with.
    SearchLink::setNumThreads(std::max<uint64_t>(numThreads, 1));
    SearchLink::clearPool(false);

    // Seeded from the clock, so two runs with the same options normally give different openings.
    RandomOpeningGenerator generator(boardSize, rule, config, uint64_t(now()));

    // With both node limits at 0 the verdict of generate is not used, and each opening it makes is
    // taken.
    const bool    noSearch = config.balance1Nodes == 0 && config.balance2Nodes == 0;
    const int64_t start    = now();
    int64_t       last     = start;
    uint64_t      written  = 0;
    while (written < number) {
        const bool balanced = generator.generate();
        // An opening is kept when no balance is asked for or when generate calls it balanced. With
        // the default window of 50 and non-zero node limits, a false verdict leads to another try
        // and leaves written unchanged, so the number of tries has no fixed bound.
        if (!(config.balanceWindow < 1 || balanced || noSearch))
            continue;

        *out << generator.moveSequence() << std::endl;
        written++;
        // Checked only after an opening is written, so a long run of rejected ones passes without
        // a report. For the rate, 200 openings in 10000 ms give 200 / 10.0 = 20 per second.
        if (now() - last >= reportInterval) {
            MESSAGEL("Generated " << written << " of " << number << " openings, opening/s = "
                                  << written / ((now() - start) / 1000.0));
            last = now();
        }
    }

    MESSAGEL("Completed generating " << number << " openings.");
}

}  // namespace Command
