/*
 * Turns the command line into a running mode: main picks the mode, sets the config and model
 * paths, loads the config, runs the mode and ends the search threads. Options unknown here are let
 * through, because the tool modes parse argc and argv again. The config must load before runMode
 * is called. An argument error, a config that does not load or a mode that reports failure gives
 * exit code 1.
 */
#include "command/benchmark.h"
#include "command/database_mode.h"
#include "command/dataprep.h"
#include "command/gomocup.h"
#include "command/opengen.h"
#include "command/options.h"
#include "command/search_link.h"
#include "command/selfplay.h"
#include "command/startup.h"
#include "command/tuning.h"

#include "util/output.h"
#include "util/strings.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

enum class Mode { GOMOCUP, BENCH, OPENGEN, TUNING, SELFPLAY, DATAPREP, DATABASE };

struct ModeEntry
{
    std::string_view word;
    Mode             mode;
};

constexpr ModeEntry Modes[] = {
    {"GOMOCUP", Mode::GOMOCUP},   {"BENCH", Mode::BENCH},       {"OPENGEN", Mode::OPENGEN},
    {"TUNING", Mode::TUNING},     {"SELFPLAY", Mode::SELFPLAY}, {"DATAPREP", Mode::DATAPREP},
    {"DATABASE", Mode::DATABASE},
};

// Takes the word by value because it is upper-cased in place, which makes the match ignore case:
// "bench" becomes "BENCH" and finds its entry. A word outside the table throws, and main's catch
// reports it.
Mode parseMode(std::string word)
{
    toUpperInPlace(word);
    for (const auto &entry : Modes)
        if (entry.word == word)
            return entry.mode;
    throw std::invalid_argument("unknown mode " + word);
}

// False when the mode's run failed, which the exit code reports.
bool runMode(Mode mode, int argc, char *argv[])
{
    switch (mode) {
    case Mode::GOMOCUP: Command::gomocupLoop(); break;
    case Mode::BENCH: Command::benchmark(); break;
    case Mode::OPENGEN: Command::opengen(argc, argv); break;
    // This result and that of tuning go back to main; a mode that breaks out of the switch counts
    // as succeeded once it returns.
    case Mode::DATAPREP: return Command::dataprep(argc, argv);
    case Mode::TUNING: return Command::tuning(argc, argv);
    case Mode::DATABASE: Command::database(argc, argv); break;
    case Mode::SELFPLAY: Command::selfplay(argc, argv); break;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    Command::initPaths(argc, argv);

    Mode mode;
    try {
        cxxopts::Options options("korvi", "");
        options.add_options()                                                   //
            ("mode", "One of [gomocup, bench, opengen, tuning] running modes",  //
             cxxopts::value<std::string>()->default_value("gomocup"), "")       //
            ("config", "Path to the specified config file", cxxopts::value<std::string>(), "")
            ("model", "Override model in config file", cxxopts::value<std::string>(), "")
            ("h,help", "Print usage");
        options.parse_positional({"mode"});
        options.positional_help("[mode]").show_positional_help();
        // Tool modes parse the same command line again with options of their own.
        options.allow_unrecognised_options();

        const auto args = options.parse(argc, argv);
        mode            = parseMode(args["mode"].as<std::string>());

        // Help for a tool mode is left to that mode, whose own options this parser does not list.
        if (args.count("help") && (mode == Mode::GOMOCUP || mode == Mode::BENCH)) {
            std::cout << options.help() << std::endl;
            return 0;
        }
        // The tool modes check their own command lines. These two take no word but the mode;
        // a word right after an option of a tool mode may be that option's value.
        if (mode == Mode::GOMOCUP || mode == Mode::BENCH) {
            // For the words "--foo", "5", "6" the option lets 5 pass as its possible value, 5
            // clears the flag and 6 throws. After "--foo=5" the flag stays false, since the value
            // is already joined to the option.
            bool mayBeValue = false;
            for (const std::string &word : args.unmatched()) {
                const bool isOption = word.size() > 1 && word[0] == '-';
                if (!isOption && !mayBeValue)
                    throw std::invalid_argument("unexpected argument " + word);
                mayBeValue = isOption && word.find('=') == std::string::npos;
            }
        }

        // There is no default value, so count is 0 unless the user named a file. Naming one also
        // turns the internal config off.
        if (args.count("config")) {
            Command::configPath          = args["config"].as<std::string>();
            Command::allowInternalConfig = false;
        }
        else
            Command::configPath = Command::getDefaultConfigPath();

        if (args.count("model"))
            Command::overrideModelPath = args["model"].as<std::string>();
    }
    catch (const std::exception &e) {
        ERRORL("parsing argument: " << e.what());
        return 1;
    }

    if (!Command::loadConfig()) {
        ERRORL("Failed to load config, please check if config is correct.");
        return 1;
    }

    const bool succeeded = runMode(mode, argc, argv);
    Command::SearchLink::endSearchThreads();
    return succeeded ? 0 : 1;
}
