/*
 * Plays games of the engine against itself and can store them as data entries. parseSettings turns
 * the command line into one SelfplaySettings and opens the writer; selfplay moves that writer into
 * a slot shared with the signal guard, sets up the global pool and hash table, and calls
 * playGames. Each game gets a new board and opening, is searched move by move until adjudicate
 * ends it or no root move is left, and is then written by writeGame. One random source feeds board
 * sizes, openings, node budgets and sampling, so their draws share one sequence.
 */
#include "command/selfplay.h"

#include "command/argparse.h"
#include "command/options.h"
#include "command/selfplay_rules.h"
#include "command/selfplay_signal.h"
#include "core/board.h"
#include "core/config.h"
#include "search/hashtable.h"
#include "search/openinggenerator.h"
#include "search/searchoptions.h"
#include "search/threadpool.h"
#include "tuning/packedbinarywriter.h"
#include "util/clock.h"
#include "util/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Command {

namespace {

// output, opening and the two boardsize bounds have no default, so count tells parseSettings
// whether they were given. number has none either, and reading it when it is missing throws.
cxxopts::Options selfplayOptions()
{
    using cxxopts::value;
    cxxopts::Options options("korvi selfplay", "");
    options.add_options()  //
        ("o,output", "Save data entries of played games to a binary file", value<std::string>(), "")
        ("n,number", "Number of games to play", value<uint64_t>(), "")
        ("s,boardsize", "Board size in [5,22]. Can be overriden by boardsize-min/boardsize-max",
         value<int>()->default_value("15"), "")
        ("boardsize-min", "Minimal board size in [5,22]", value<int>(), "")
        ("boardsize-max", "Maximal board size in [5,22]", value<int>(), "")
        ("r,rule", "One of [freestyle, standard, renju] rule",
         value<std::string>()->default_value("freestyle"), "")
        ("t,thread", "Number of search threads to use",
         value<uint64_t>()->default_value(std::to_string(Config::DefaultThreadNum)), "")
        ("opening",
         "Path to the opening book file. If not specified, auto generated openings are used",
         value<std::string>(), "")
        ("no-compress", "Do not compress for saving binary file")
        ("hashsize", "Hash size of the transposition table (in MB)",
         value<uint64_t>()->default_value("128"), "")
        ("mean-nodes", "Mean of a normal distribution of num search nodes",
         value<double>()->default_value("100000"), "")
        ("var-nodes", "Variance of a normal distribution of num search nodes",
         value<double>()->default_value("10000"), "")
        ("mate-ply", "Judge win/loss if there is only mate-ply before mate (must be at least 1)",
         value<int>()->default_value("1"), "")
        ("draw-count",
         "Draw if |value| <= draw-value occurred for [draw-count] consecutive moves, and at "
         "least min-draw-ply stones are on board (0 for not enabled)",
         value<int>()->default_value("7"), "")
        ("draw-value",
         "Draw if |value| <= [draw-value] occurred for draw-count consecutive moves, and at "
         "least min-draw-ply stones are on board",
         value<int>()->default_value("10"), "")
        ("min-draw-ply",
         "Draw if |value| <= draw-value occurred for draw-count consecutive moves, and at "
         "least [min-draw-ply] stones are on board",
         value<int>()->default_value("100"), "")
        ("force-draw-ply", "Force draw after this ply (0 for not enabled)",
         value<int>()->default_value("0"), "")
        ("force-draw-plyleft", "Force draw when left ply is less than this (0 for not enabled)",
         value<int>()->default_value("25"), "")
        ("sampling-freq-root", "Sampling frequency when saving data entry from root position",
         value<double>()->default_value("1.0"), "")
        ("sampling-freq-pv", "Sampling frequency when saving data entry from PV position",
         value<double>()->default_value("0.0"), "")
        ("sample-mate-only", "Sampling only after mate/mated from root position")
        ("min-move", "Minimal number of moves per opening", value<int>()->default_value("1"), "")
        ("max-move", "Maximal number of moves per opening", value<int>()->default_value("10"), "")
        ("min-area-size", "Minimal size of local area", value<int>()->default_value("4"), "")
        ("max-area-size", "Maximal size of local area", value<int>()->default_value("8"), "")
        ("balance1-node", "Maximal nodes for balance1 search",
         value<uint64_t>()->default_value("500000"), "")
        ("balance2-node", "Maximal nodes for balance2 search",
         value<uint64_t>()->default_value("1000000"), "")
        ("balance-window", "Eval in [-window, window] is considered as balanced",
         value<int>()->default_value("50"), "")
        ("q,no-search-message", "Disable message output during balance move search")
        ("report-interval", "Time (ms) between two progress report message",
         value<int64_t>()->default_value("60000"), "")
        ("h,help", "Print selfplay usage");
    return options;
}

// Filled once by parseSettings and passed on as const. The plain numbers have no initial value, so
// an instance is usable only after parseSettings has returned.
struct SelfplaySettings
{
    uint64_t                       number;
    int                            minBoardSize, maxBoardSize;
    Rule                           rule;
    uint64_t                       numThreads;
    uint64_t                       hashSizeMB;
    double                         meanNodes, varNodes;
    AdjudicationRules              adjudication;
    double                         samplingFreqRoot, samplingFreqPv;
    bool                           sampleMateOnly;
    int64_t                        reportInterval;
    bool                           noSearchMessage;
    // Tells a file without openings, where games start on an empty board, from no file at all,
    // where openings are generated.
    bool                           hasOpeningFile = false;
    std::vector<std::vector<Pos>>  openings;
    // Read from the options only when no opening file is given.
    RandomOpeningGenerator::Config generatorConfig;
};

// Reads one position per line for a square board of boardSize. One bad line refuses the whole
// file: the parser's message is wrapped with the line number and thrown on.
std::vector<std::vector<Pos>> readOpenings(const std::string &path, int boardSize)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("unable to open opening file " + path);

    std::vector<std::vector<Pos>> openings;
    int                           lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        lineNumber++;
        if (line.empty())
            continue;
        try {
            openings.push_back(parsePositionString(line, boardSize, boardSize));
        }
        catch (const std::exception &e) {
            throw std::runtime_error("illegal opening [line " + std::to_string(lineNumber)
                                     + "]: " + e.what());
        }
    }
    return openings;
}

// Reads and checks every option, then opens the data file into writer.
SelfplaySettings parseSettings(cxxopts::Options &options, int argc, char *argv[],
                               std::unique_ptr<Tuning::DataWriter> &writer)
{
    SelfplaySettings s;
    const auto       args = options.parse(argc, argv);
    if (args.count("help")) {
        std::cout << options.help() << std::endl;
        std::exit(0);
    }
    rejectStrayWords(args);

    // Either bound switches to the range form, where both are read and boardsize is ignored.
    // Giving just one of them throws, because the other has no default.
    if (args.count("boardsize-min") || args.count("boardsize-max")) {
        s.minBoardSize = args["boardsize-min"].as<int>();
        s.maxBoardSize = args["boardsize-max"].as<int>();
        if (s.maxBoardSize < s.minBoardSize)
            throw std::invalid_argument("invalid board size range");
    }
    else
        s.minBoardSize = s.maxBoardSize = args["boardsize"].as<int>();
    // Two comparisons are enough since the minimum is not above the maximum: 5 to 22 passes, 4 to
    // 10 fails the first and 15 to 23 the second.
    if (s.minBoardSize < 5 || s.maxBoardSize > 22)
        throw std::invalid_argument("board size must in range [5,22]");

    if (args.count("opening")) {
        const std::string path = args["opening"].as<std::string>();
        // The positions of the file are parsed for one board size, so every game has to use that
        // size.
        if (s.minBoardSize != s.maxBoardSize)
            throw std::invalid_argument("opening file can only be used with constant board size");
        s.hasOpeningFile = true;
        s.openings       = readOpenings(path, s.minBoardSize);
    }
    else
        s.generatorConfig = parseOpengenConfig(args);

    AdjudicationRules &adj = s.adjudication;
    s.number               = args["number"].as<uint64_t>();
    s.rule                 = parseRule(args["rule"].as<std::string>());
    // At least one thread is needed, because playGames reads its results from the pool's main
    // thread.
    s.numThreads           = std::max<uint64_t>(args["thread"].as<uint64_t>(), 1);
    s.hashSizeMB           = args["hashsize"].as<uint64_t>();
    s.meanNodes            = args["mean-nodes"].as<double>();
    s.varNodes             = args["var-nodes"].as<double>();
    adj.matePly            = args["mate-ply"].as<int>();
    adj.drawValue          = args["draw-value"].as<int>();
    adj.drawCount          = args["draw-count"].as<int>();
    adj.minDrawPly         = args["min-draw-ply"].as<int>();
    adj.forceDrawPly       = args["force-draw-ply"].as<int>();
    adj.forceDrawPlyLeft   = args["force-draw-plyleft"].as<int>();
    s.samplingFreqRoot     = args["sampling-freq-root"].as<double>();
    s.samplingFreqPv       = args["sampling-freq-pv"].as<double>();
    s.sampleMateOnly       = args.count("sample-mate-only") > 0;
    s.reportInterval       = args["report-interval"].as<int64_t>();
    s.noSearchMessage      = args.count("no-search-message") > 0;

    constexpr int MaxMatePly = 484;  // keeps the decisive bound well inside the mate range
    if (s.meanNodes <= 0)
        throw std::invalid_argument("mean-nodes must be greater than 0");
    if (adj.matePly < 1)
        throw std::invalid_argument("mate-ply must be at least 1");
    // The limit itself is refused, so 483 is the largest accepted value.
    if (adj.matePly >= MaxMatePly)
        throw std::invalid_argument("mate-ply must be less than " + std::to_string(MaxMatePly));
    if (adj.drawValue < 0)
        throw std::invalid_argument("draw-value must be at least 0");
    if (adj.drawCount < 0)
        throw std::invalid_argument("draw-count must be at least 0");
    if (adj.minDrawPly < 0)
        throw std::invalid_argument("min-draw-ply must be at least 0");
    if (adj.forceDrawPly < 0)
        throw std::invalid_argument("force-draw-ply must be at least 0");

    // Created last: a refused argument leaves no file behind, nor truncates one.
    if (args.count("output")) {
        const int type = args.count("no-compress") ? 0 : 1;
        writer = std::make_unique<Tuning::PackedBinaryDataWriter>(args["output"].as<std::string>(),
                                                                  type);
    }
    return s;
}

// A line of play found by a search: pv starts from the position after the first ply moves of the
// game. It is kept until the game ends because its entry also needs the final result.
struct PvSample
{
    int32_t          ply;
    std::vector<Pos> pv;
};

// State i holds the move that led to it, so the loop begins at 1; state 0 has no move before it.
// On an empty board ply is 0 and the list stays empty.
std::vector<Pos> moveHistory(const Board &board)
{
    std::vector<Pos> moves;
    moves.reserve(board.ply());
    for (int i = 1; i <= board.ply(); i++)
        moves.push_back(board.stateAt(i).lastMove);
    return moves;
}

// Passes fill no cell and are left out of the subtraction: 225 cells with 12 moves, two of them
// passes, leave 215.
int emptyCellCount(const Board &board)
{
    return board.cellCount() - board.nonPassMoveCount();
}

// Writes the game's own positions through a filter, then one entry for each PV sample. It must run
// after the last move, since it takes the move list from the final board.
void writeGame(Tuning::DataWriter &writer, const SelfplaySettings &s, SelfplayRandom &random,
               const Board &board, int openingMoves, int result, int firstMatePly,
               const std::vector<PvSample> &samples)
{
    Tuning::GameEntry game;
    game.moves        = moveHistory(board);
    game.openingMoves = openingMoves;
    game.boardSize    = uint8_t(board.size());
    game.rule         = uint8_t(s.rule);
    game.result       = uint8_t(result);

    // While no mate value has been seen the widened -1 is above every move count.
    const uint64_t mateStart = uint64_t(int64_t(firstMatePly));
    // With sampleMateOnly and a firstMatePly of 30, entries of 29 moves or fewer are dropped and
    // longer ones go on to the frequency test. A frequency of 1.0 or more keeps them without a
    // random draw.
    writer.writeGameFiltered(game, [&](const Tuning::DataEntry &entry) {
        if (s.sampleMateOnly && entry.moves.size() < mateStart)
            return false;
        return s.samplingFreqRoot >= 1.0 || random.uniformReal() <= s.samplingFreqRoot;
    });

    // These samples were already drawn during the game, so the filter above is not applied to
    // them.
    for (const PvSample &sample : samples) {
        Tuning::DataEntry entry;
        // sample.ply was taken before the move from that position was made, so it is below the
        // length of the finished game and the range stays inside game.moves.
        entry.moves.assign(game.moves.begin(), game.moves.begin() + sample.ply);
        entry.moves.insert(entry.moves.end(), sample.pv.begin(), sample.pv.end());
        entry.boardSize = game.boardSize;
        entry.rule      = game.rule;
        // result holds for the side to move at an even move count, so an odd count swaps it: 2
        // becomes 0, 0 becomes 2 and 1 stays 1. With 20 game moves and a pv of 3 the count is 23,
        // and the result is swapped.
        entry.result    = uint8_t(entry.moves.size() % 2 == 0 ? result : 2 - result);
        entry.bestMove  = Pos(board.size(), board.size());
        writer.writeEntry(entry);
    }
}

// Expects a board that has just been reset, since the opening's moves are made on top of what is
// there. An opening file without positions adds no move.
void placeOpening(Board &board, const SelfplaySettings &s, SelfplayRandom &random)
{
    if (!s.hasOpeningFile) {
        RandomOpeningGenerator generator(board.size(), s.rule, s.generatorConfig, random.state());
        const RandomOpeningGenerator::Config &c = s.generatorConfig;
        // When no balance is asked for, or both node limits are 0, one generate call is enough
        // whatever it returns. Otherwise the empty loop repeats until generate returns true, and
        // the moves of that last run are copied to the board.
        const bool once = c.balanceWindow <= 0 || (c.balance1Nodes == 0 && c.balance2Nodes == 0);
        while (!generator.generate() && !once) {}
        for (int i = 1; i <= generator.ply(); i++)
            board.makeMove(s.rule, generator.stateAt(i).lastMove);
        if (!s.noSearchMessage)
            MESSAGEL("Put generated opening " << generator.moveSequence());
    }
    else if (!s.openings.empty()) {
        // The upper bound is the last index, which is why an empty list is excluded first: it
        // would give the range 0 to -1.
        const auto &opening = s.openings[random.uniformInt(0, int64_t(s.openings.size()) - 1)];
        // Shifting a 64-bit number right by 61 leaves its top three bits, a value from 0 to 7. The
        // same k is used for every move, so the stones keep their places relative to each other.
        const int   k       = int(random.next() >> 61);
        for (Pos move : opening)
            board.makeMove(s.rule, applySymmetry(move, k, board.size()));
    }
}

// Settings shared by all move searches of a game. The time limit is off, so effort is bounded by
// maxDepth and by maxNodes, which is not set here: playGames must fill it in before each search.
Search::SearchOptions moveSearchOptions(Rule rule)
{
    Search::SearchOptions options;
    options.rule               = rule;
    options.openingRule        = Search::SearchOptions::NONE;
    options.swapable           = false;
    options.disableOpeningMove = true;
    options.pondering          = false;
    options.timeLimit          = false;
    options.showDetail         = 0;
    options.maxDepth           = 99;
    options.startDepth         = 2;
    options.multiPV            = 1;
    options.strength           = 100;
    options.balanceMode        = Search::SearchOptions::BALANCE_NONE;
    return options;
}

// Plays the games one after another on the global pool. The pool must already have a thread,
// because pool.main() is dereferenced after each search.
void playGames(const SelfplaySettings &s, SelfplayWriterSlot &slot)
{
    auto          &pool = Search::globalThreadPool;
    SelfplayRandom random {uint64_t(now())};
    const int64_t  start      = now();
    int64_t        lastReport = start;
    uint64_t       played = 0, totalPlies = 0;

    for (uint64_t i = 0; i < s.number; i++) {
        const int size = int(random.uniformInt(s.minBoardSize, s.maxBoardSize));
        Board     board(size, Config::DefaultCandidateRange);
        board.resetGame(s.rule);
        if (!s.noSearchMessage)
            MESSAGEL("Start game " << i << ", boardsize = " << size);

        placeOpening(board, s, random);

        Search::SearchOptions options = moveSearchOptions(s.rule);
        AdjudicationState     state;
        // Done for each game once its opening is in place, so the first search starts from a
        // cleared pool and does not build on earlier games.
        pool.clear(true);
        // Taken before the first searched move, so the stored game can tell opening moves from
        // played ones.
        const int             openingMoves = board.ply();
        std::vector<PvSample> samples;

        Value outcome = VAL_ZERO;
        // An opening that fills the board leaves nothing to search, and the outcome stays
        // VAL_ZERO.
        if (emptyCellCount(board) > 0) {
            for (;;) {
                // Drawn anew for every move, so the search effort varies within a game as well as
                // between games.
                options.maxNodes = nodeBudget(random.normal(), s.meanNodes, s.varNodes);
                pool.startThinking(board, options, false);
                // The search runs on the pool's own threads, so this wait must come before the
                // main thread's results are read and before the board changes.
                pool.waitForIdle(true);

                const Search::MainSearchThread &th = *pool.main();
                // Must be tested before front() is used below, which needs an element. The game
                // ends here without another move on the board.
                if (th.rootMoves.empty()) {
                    outcome = Value(-VAL_MATE);
                    break;
                }

                // Keeps at most one line per search, that of the first root move whose pv begins
                // with previousBestMove. The empty test guards front(), and the ply stored is the
                // one before the coming move.
                if (s.samplingFreqPv >= 1.0 || random.uniformReal() <= s.samplingFreqPv) {
                    for (const Search::RootMove &rm : th.rootMoves)
                        if (!rm.pv.empty() && rm.pv.front() == th.previousBestMove) {
                            samples.push_back({board.ply(), rm.previousPv});
                            break;
                        }
                }

                // Read for the position before the move, while adjudicate gets the ply and the
                // empty cells after it. The same value becomes the outcome when the game is ended.
                const Value v = Value(th.rootMoves.front().value);
                board.makeMove(s.rule, th.bestMove);
                if (adjudicate(s.adjudication, state, v, board.ply(), emptyCellCount(board))) {
                    outcome = v;
                    break;
                }
            }
        }

        const int result = gameResult(outcome, board.sideToMove());
        // The whole game goes through one slot.write call. Without a writer the game is still
        // played and counted, but not stored.
        if (slot.hasWriter())
            slot.write([&](Tuning::DataWriter &writer) {
                writeGame(writer, s, random, board, openingMoves, result, state.firstMatePly,
                          samples);
            });

        played++;
        totalPlies += board.ply();
        // played is at least 1 here, so the division is defined. averagePly uses whole numbers and
        // includes opening moves: 3 games with 100 plies in all show 33. For the rate, 30 games in
        // 60000 ms show 30 per minute.
        if (now() - lastReport >= s.reportInterval) {
            MESSAGEL("Played " << played << " of " << s.number << " games, averagePly = "
                               << totalPlies / played << ", game/min = "
                               << played / ((now() - start) / 60000.0));
            lastReport = now();
        }
    }
}

}  // namespace

void selfplay(int argc, char *argv[])
{
    cxxopts::Options                    options = selfplayOptions();
    std::unique_ptr<Tuning::DataWriter> writer;
    SelfplaySettings                    settings;
    try {
        settings = parseSettings(options, argc, argv, writer);
    }
    catch (const std::exception &e) {
        ERRORL("selfplay argument: " << e.what());
        std::exit(1);
    }
    // Without output the slot stays empty and nothing is written.
    if (!writer)
        MESSAGEL("No output file is specified, played games will not be saved.");
    // Ownership of the writer moves to the slot. The slot is declared outside the inner block, so
    // it outlives the guard that refers to it.
    auto slot = std::make_unique<SelfplayWriterSlot>(std::move(writer));

    {
        SelfplaySignalGuard signalGuard(*slot);

        if (!settings.openings.empty())
            MESSAGEL("Readed " << settings.openings.size() << " openings for selfplay.");
        else if (settings.hasOpeningFile)
            MESSAGEL("No openings for selfplay, will use empty board for opening.");
        else
            MESSAGEL("No opening file is specified, will use automatic opening generation.");

        if (settings.noSearchMessage)
            Config::MessageMode = Config::MsgMode::NONE;
        Config::AspirationWindow              = true;
        Config::NumIterationAfterMate         = 10;
        Config::NumIterationAfterSingularRoot = 10;

        Search::globalThreadPool.setNumThreads(settings.numThreads);
        // Megabytes become kilobytes here: the default 128 gives 131072.
        Search::globalHashTable.resize(settings.hashSizeMB * 1024);

        playGames(settings, *slot);

        MESSAGEL("Completed playing " << settings.number << " games.");
        // Closes the slot while the guard is still in place; the guard ends with the block right
        // after.
        slot->close();
    }
}

}  // namespace Command
