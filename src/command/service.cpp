#include "command/service.h"

#include "command/gomocup.h"
#include "command/search_link.h"
#include "command/startup.h"
#include "config/model_file.h"
#include "config/version.h"
#include "core/config.h"
#include "core/evaluator.h"
#include "database/yxdbstorage.h"
#include "eval/staticeval.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/opening.h"
#include "search/threadpool.h"
#include "util/output.h"
#include "util/paths.h"
#include "util/strings.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace Command::GomocupProtocol {

namespace {

char boundChar(Bound bound)
{
    switch (bound) {
    case BOUND_UPPER: return '<';
    case BOUND_LOWER: return '>';
    case BOUND_EXACT: return '=';
    default: return 'x';
    }
}

// Installs a copy of the protocol board, bound to the main search thread and its evaluator,
// as that thread's board, and returns it. Without search threads the copy goes to standalone.
Board &mainThreadBoard(std::unique_ptr<Board> &standalone)
{
    auto &pool = Search::globalThreadPool;
    pool.waitForIdle(true);
    if (pool.size() == 0) {
        standalone = std::make_unique<Board>(*board, nullptr);
        return *standalone;
    }
    pool.setupEvaluators(*board, options.rule);
    Search::MainSearchThread *th = pool.main();
    th->board = std::make_unique<Board>(*board, th, th->evaluator.get());
    return *th->board;
}

void printMoveList(const char *title, const std::vector<Pos> &moves)
{
    MESSAGEL(title << '[' << moves.size() << "]: " << moves);
}

// The static value's win probability; mate values are certain.
double winRateOf(int value)
{
    if (value >= VAL_MATE_RANGE)
        return 1;
    if (value <= -VAL_MATE_RANGE)
        return 0;
    return 1 / (1 + std::exp(-value * Config::InvScalingFactor));
}

}  // namespace

fs::path readPathArgument(std::istream &is)
{
    std::string text;
    is >> std::ws;
    std::getline(is, text);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    trimSpaces(text);
    return pathFromConsoleString(text);
}

void showInfo()
{
    MESSAGEL(Config::EngineName << " Engine Ver " << Config::EngineVersion);
    MESSAGEL("INFO MAX_THREAD_NUM " << Search::ThreadPool::MaxThreads);
    MESSAGEL("INFO MAX_HASH_SIZE 30");
    yixinBoardMode = true;
    // Yixin-Board reads every "MESSAGE DATABASE" line as a record and fails on the save lines.
    Database::YXDBStorage::announceSaves = false;
    if (Config::MessageMode == Config::MsgMode::BRIEF)
        Config::MessageMode = Config::MsgMode::NORMAL;
}

void clearHash()
{
    SearchLink::waitForIdle();
    Search::globalHashTable.clear();
    MESSAGEL("Transposition table cleared.");
}

void showHashUsage()
{
    // The gate only raised the stop flag: a ponder that has just started still advances the
    // table's generation, which the count compares every entry with.
    SearchLink::waitForIdle();
    const uint64_t usage = Search::globalHashTable.usagePermille();
    MESSAGEL("Transposition table full: " << usage / 10 << '.' << usage % 10 << '%');
}

void dumpHash()
{
    const fs::path path = readPathArgument(std::cin);
    // The gate only raised the stop flag: a ponder may still be storing into the table.
    SearchLink::waitForIdle();

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A file that opens but cannot take the whole dump (a full disk) is a failure too.
    const bool dumped = file.is_open() && Search::globalHashTable.dump(file) && file.flush();
    if (dumped)
        MESSAGEL("Transposition table dumped: " << pathToConsoleString(path));
    else
        MESSAGEL("Failed to open file: " << pathToConsoleString(path));
}

void loadHash()
{
    const fs::path path = readPathArgument(std::cin);
    SearchLink::waitForIdle();

    // The table keeps its old content unless the whole dump was read. Only a regular file is
    // opened: a FIFO would block the protocol, a device would never end.
    std::ifstream file;
    if (isRegularFile(path))
        file.open(path, std::ios::binary);
    if (file.is_open() && Search::globalHashTable.load(file))
        MESSAGEL("Transposition table loaded successfully from " << pathToConsoleString(path));
    else
        MESSAGEL("Transposition table loaded failed, please check if the file is correct.");
}

void reloadConfig()
{
    const fs::path path = readPathArgument(std::cin);
    configPath          = path;
    overrideModelPath.clear();
    allowInternalConfig = path.empty();
    if (path.empty())
        MESSAGEL("No external config specified, reload internal config.");

    if (!loadConfig())
        ERRORL("Failed to load config. Please check if config file is correct.");
    // The load replaced the evaluator maker, and with it every thread's evaluator.
    else if (board)
        SearchLink::prepareEvaluators(board->size(), options.rule);
}

void loadModel()
{
    const fs::path path = readPathArgument(std::cin);
    // The classic tables are read by every search thread without a lock.
    SearchLink::waitForIdle();

    // The model reader installs fields as it reads them: keep the tables in use to put back
    // when the file turns out to be bad, so that a refused file changes nothing.
    std::stringstream previous(std::ios::in | std::ios::out | std::ios::binary);
    Config::exportModel(previous);
    if (!loadModelFromFile(path))
        Config::loadModel(previous);
}

void exportModel()
{
    const fs::path path = readPathArgument(std::cin);
    std::ofstream  file(path, std::ios::binary | std::ios::trunc);
    if (file.is_open()) {
        Config::exportModel(file);
        if (file.flush())
            return;
    }
    ERRORL("Unable to open weight file: " << quotedPath(path));
}

void traceBoard()
{
    std::unique_ptr<Board> standalone;
    Board                 &traced = mainThreadBoard(standalone);
    const std::string      text   = traced.traceText();
    for (std::string_view line : split(text, "\r\n", false))
        MESSAGEL(line);
}

void traceSearch()
{
    std::unique_ptr<Board> standalone;
    Board                 &traced = mainThreadBoard(standalone);
    const Rule             rule   = options.rule;
    const bool             white  = traced.sideToMove() == WHITE;

    std::vector<Pos> moves;
    {
        Search::MoveSelector selector(rule, traced);
        for (Pos move; (move = selector.nextMove()) != Pos::NONE;)
            moves.push_back(move);
    }
    printMoveList("Legal Moves", moves);
    removeSymmetricMoves(traced, moves);
    printMoveList("Root Moves(exclude symmetry)", moves);

    const int staticValue = Evaluation::staticEvaluate(traced, rule) * (white ? -1 : 1);
    MESSAGEL("Static Eval[Black]: " << Value(staticValue) << " (WDL " << std::fixed
                                    << std::setprecision(1) << winRateOf(staticValue) * 100
                                    << ", SF " << std::setprecision(2) << Config::ScalingFactor
                                    << ")");

    if (Evaluation::Evaluator *evaluator = traced.evaluator()) {
        const Evaluation::EvalValue ev = evaluator->computeValue(traced);
        MESSAGEL("Evaluator Eval[Black]: " << Value(white ? -ev.value : ev.value) << std::fixed
                                           << std::setprecision(4) << " WR: "
                                           << (white ? ev.loss : ev.win) << " LR: "
                                           << (white ? ev.win : ev.loss) << " DR: " << ev.draw);
    }

    int   value, eval, depth;
    bool  isPv;
    Bound bound;
    Pos   move;
    if (!Search::globalHashTable.probe(traced.zobristKey(), value, eval, isPv, bound, move, depth,
                                       0)) {
        MESSAGEL("No TTEntry found.");
        return;
    }
    MESSAGEL("TTEntry: " << (isPv ? "(pv)" : ""));
    MESSAGEL("  depth: " << depth);
    MESSAGEL("  value: (" << boundChar(bound) << ") " << Value(value));
    MESSAGEL("  eval: " << Value(eval));
    MESSAGEL("  bestmove: " << move);
}

}  // namespace Command::GomocupProtocol
