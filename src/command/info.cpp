/*
 * Applies INFO settings: readInfo takes a key, offers it to the registered settings and then
 * matches it against the built-in ones. Simple values go straight into the shared options or
 * Config, while the set functions also bring the board, threads, hash table or database into line
 * with the new value. It runs on the protocol thread under commandMutex. Settings may arrive
 * before START, so code that touches the board checks that there is one.
 */
#include "command/gomocup.h"

#include "command/search_link.h"
#include "config/database_maker.h"
#include "core/config.h"
#include "database/dbsettings.h"
#include "database/dbstorage.h"
#include "util/output.h"
#include "util/strings.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace Command {

std::map<std::string, std::unique_ptr<InfoParam>> &infoParamRegistry()
{
    // Built on the first call, so a component that registers from a static initialiser finds it
    // ready whatever the initialisation order. The map owns its settings.
    static std::map<std::string, std::unique_ptr<InfoParam>> registry;
    return registry;
}

bool readRegisteredInfoParam(const std::string &key, std::istream &is)
{
    auto &registry = infoParamRegistry();
    // The key is compared as typed, before readInfo upper-cases it, so a registered setting is
    // case-sensitive and takes precedence over a built-in key of the same spelling.
    auto  it       = registry.find(key);
    if (it == registry.end())
        return false;
    it->second->read(is);
    return true;
}

namespace GomocupProtocol {

namespace {

using Search::SearchOptions;

constexpr int64_t NoMatchTimeLimit = 9223372036854775807;

// The value of key; one that cannot be read as a T is reported and changes nothing.
template <typename T>
std::optional<T> readValue(const std::string &key)
{
    // A number outside the range of T fails like a word does: STRENGTH 70000 does not fit uint16_t
    // and is reported. The stream stays failed until readCommandWord clears it.
    T value {};
    if (std::cin >> value)
        return value;
    ERRORL("Invalid value for INFO " << key << ".");
    return std::nullopt;
}

// Must run after each change of turnTime or matchTime. Since it looks at both, the two keys may
// come in either order.
void updateTimeLimit()
{
    // The Yixin board sends this pair for analysis without a time limit.
    const bool analysis =
        yixinBoardMode && options.matchTime == 100000000 && options.turnTime == 2000000;
    options.timeLimit = options.turnTime > 0 && options.matchTime > 0 && !analysis;
}

// A manager sends the memory limit just before a game; the turn it then times must not wait
// for the table's pages.
void resizeTable(uint64_t sizeKB)
{
    SearchLink::resizeHashTable(clampTableSizeKB(sizeKB), true);
}

// Takes bytes, while options.maxMemory and the table size are in KB. A limit that is too small is
// reported but still applied.
void setMaxMemory(int64_t bytes)
{
    if (bytes < 0) {
        MESSAGEL("Max memory must not be negative, keeping the current limit.");
        return;
    }
    const uint64_t reserveKB = Config::MemoryReservedMB * 1024;
    // The limit in KB used when the manager sends 0.
    int64_t        limitKB   = 358400;
    if (bytes != 0) {
        // Rounds down to whole KB: 83886080 bytes become 81920.
        limitKB = bytes >> 10;
        if (uint64_t(limitKB) < std::max<uint64_t>(Config::MemoryReservedMB, 10) * 1024)
            ERRORL("Max memory too small, might exceeds memory limits");
    }
    options.maxMemory = limitKB;
    // The comparison keeps the unsigned subtraction from wrapping: a limit at or below the reserve
    // gives a table of 1 KB.
    resizeTable(uint64_t(limitKB) > reserveKB ? uint64_t(limitKB) - reserveKB : 1);
}

// Unlike MAX_MEMORY this takes KB and subtracts no reserve. Both write options.maxMemory, so the
// later one wins, and the requested size is stored even if the table is then capped.
void setHashSize(int64_t sizeKB)
{
    if (sizeKB < 0) {
        MESSAGEL("Hash size must not be negative, keeping the current table.");
        return;
    }
    options.maxMemory = sizeKB;
    resizeTable(uint64_t(sizeKB));
}

// Sets the playing rule and the opening rule together, so an id without an opening rule clears an
// earlier one. Ids 5 and 6 play freestyle, as does an unknown id.
void setRule(int64_t id)
{
    Rule                       rule        = FREESTYLE;
    SearchOptions::OpeningRule openingRule = SearchOptions::NONE;
    switch (id) {
    case 0: break;
    case 1: rule = STANDARD; break;
    case 2:
    case 4: rule = RENJU; break;
    case 5: openingRule = SearchOptions::SWAP1; break;
    case 6: openingRule = SearchOptions::SWAP2; break;
    default: ERRORL("Unknown rule id: " << id << ". Rule is reset to freestyle..."); break;
    }

    const Rule previous = options.rule;
    options.rule        = rule;
    options.openingRule = openingRule;
    // A changed rule discards the moves on the board, and the evaluators are prepared for it.
    // Going from 0 to 5 changes only the opening rule, so the game stays.
    if (board && rule != previous) {
        board->resetGame(rule);
        SearchLink::clearPool(true);
        SearchLink::prepareEvaluators(board->size(), rule);
    }
}

// Rebuilds the board with the new candidate range and replays the game on it. The position
// reader may have flipped the side to move between stones, so colours are not implied by the
// ply: each stone is put down in its own colour, each pass is given to a side that still has
// passes to make, and the side to move is restored at the end.
void setCandidateRange(int64_t value)
{
    if (value < 0 || value >= int64_t(CandidateRange::CAND_RANGE_NB)) {
        MESSAGEL("Unknown caution_factor, setting to 1.");
        value = 1;
    }
    const CandidateRange range   = CandidateRange(value);
    // An unset override differs from every range, so the first CAUTION_FACTOR rebuilds an existing
    // board even if it names the range already in use.
    const bool           changed = candidateRangeOverride != range;
    candidateRangeOverride       = range;
    // Without a board the value just waits in candidateRangeOverride for START.
    if (!board || !changed)
        return;

    auto rebuilt = std::make_unique<Board>(board->size(), range);
    rebuilt->resetGame(options.rule);
    for (int ply = 1; ply <= board->ply(); ply++) {
        const Pos move = board->stateAt(ply).lastMove;
        if (move == Pos::PASS) {
            const Color side = rebuilt->sideToMove();
            // If black passed once in the game and that pass is already replayed, a further pass
            // with black to move must be white's, so the side is flipped.
            if (rebuilt->passMoveCountOf(side) >= board->passMoveCountOf(side))
                rebuilt->flipSide();
            rebuilt->makePass();
            continue;
        }
        // The old board still holds every stone, so the colour can be looked up by cell.
        if (rebuilt->sideToMove() != board->cell(move).piece)
            rebuilt->flipSide();
        rebuilt->makeMove(options.rule, move);
    }
    if (rebuilt->sideToMove() != board->sideToMove())
        rebuilt->flipSide();
    // Replaced only now because the replay reads the old board throughout; this assignment
    // destroys it.
    board = std::move(rebuilt);
    SearchLink::clearHashTable();
}

void setShowDetail(int64_t value)
{
    if (value < 0 || value > 3) {
        MESSAGEL("Unknown show_detail, setting to 0.");
        value = 0;
    }
    options.showDetail = uint8_t(value);
}

void setThreadNum(int64_t value)
{
    // Zero and negative counts become 1. An unchanged count returns early, which keeps the present
    // threads and their evaluators.
    const size_t n = size_t(std::max<int64_t>(value, 1));
    if (n == SearchLink::numThreads())
        return;
    SearchLink::setNumThreads(n);
    // New threads come without evaluators.
    if (board)
        SearchLink::prepareEvaluators(board->size(), options.rule);
}

void setUseDatabase(int64_t value)
{
    // The open storage saves itself as it is destroyed, before a new one reads the file: the
    // other order would leave the records it had not saved only in the backup.
    SearchLink::setDatabaseStorage(nullptr);
    // Any value other than 1 leaves no database open. Sending 1 again closes the current storage
    // and creates it anew.
    if (value == 1)
        SearchLink::setDatabaseStorage(Config::createDefaultDBStorage(""));
}

void setMaxMoves(int64_t value)
{
    // Zero or less becomes the largest int32_t, in effect no limit. The replacement comes before
    // the comparison, so a repeated 0 counts as unchanged and keeps the hash table.
    if (value < 1)
        value = 2147483647;
    if (value != options.maxMoves) {
        options.maxMoves = int32_t(value);
        SearchLink::clearHashTable();
    }
}

void setDrawResult(int64_t value)
{
    if (value < 0 || value > 2) {
        MESSAGEL("Unknown draw_result, setting to 0.");
        value = 0;
    }
    // Compared before the assignment below, which would otherwise hide the change, and after the
    // range check, so an invalid value counts as 0.
    const bool changed  = value != options.drawResult;
    options.drawResult = int32_t(value);
    if (changed)
        SearchLink::clearHashTable();
}


}  // namespace

uint64_t clampTableSizeKB(uint64_t sizeKB)
{
    // Half of the physical memory: a table that takes more would push everything else out.
    const long pages    = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell; the requested size is then used without a cap.
    if (pages <= 0 || pageSize <= 0)
        return sizeKB;
    // With 4194304 pages of 4096 bytes the cap is 2097152 * 4096 / 1024 = 8388608 KB.
    const uint64_t cap = uint64_t(pages) / 2 * uint64_t(pageSize) / 1024;
    if (sizeKB <= cap)
        return sizeKB;
    MESSAGEL("Hash size of " << sizeKB << " KB is more than this machine can hold, using " << cap
                             << " KB.");
    return cap;
}

// Some keys are accepted without effect, such as FOLDER and GAME_TYPE. Their value is still read,
// since it would otherwise be taken for the next command word.
void readInfo()
{
    std::string key;
    std::cin >> key;
    if (readRegisteredInfoParam(key, std::cin))
        return;
    toUpperInPlace(key);

    if (key == "TIMEOUT_TURN") {
        if (auto t = readValue<int64_t>(key)) {
            // A turn time of 0 is replaced by a short one, because updateTimeLimit would take 0
            // for no time limit at all.
            options.turnTime = *t == 0 ? Config::TurnTimeReserved + 50 : *t;
            updateTimeLimit();
        }
    }
    else if (key == "TIMEOUT_MATCH") {
        if (auto t = readValue<int64_t>(key)) {
            options.matchTime = *t == 0 ? NoMatchTimeLimit : *t;
            // Overwrites the remaining time, so a TIME_LEFT meant to differ from the match time
            // has to come after TIMEOUT_MATCH.
            options.timeLeft  = options.matchTime;
            updateTimeLimit();
        }
    }
    else if (key == "TIME_LEFT") {
        if (auto t = readValue<int64_t>(key))
            options.timeLeft = *t;
    }
    else if (key == "MAX_MEMORY") {
        if (auto v = readValue<int64_t>(key))
            setMaxMemory(*v);
    }
    else if (key == "HASH_SIZE") {
        if (auto v = readValue<int64_t>(key))
            setHashSize(*v);
    }
    else if (key == "RULE") {
        if (auto v = readValue<int64_t>(key))
            setRule(*v);
    }
    else if (key == "FOLDER")
        readValue<std::string>(key);
    else if (key == "MAX_DEPTH") {
        if (auto v = readValue<int32_t>(key))
            options.maxDepth = *v;
    }
    else if (key == "START_DEPTH") {
        if (auto v = readValue<int32_t>(key))
            options.startDepth = *v;
    }
    else if (key == "MAX_NODE") {
        // Reading -1 into an unsigned type wraps to UINT64_MAX, so -1 is stored as 0.
        if (auto n = readValue<uint64_t>(key))
            options.maxNodes = *n == UINT64_MAX ? 0 : *n;
    }
    else if (key == "SHOW_DETAIL") {
        if (auto v = readValue<int64_t>(key))
            setShowDetail(*v);
    }
    else if (key == "CAUTION_FACTOR") {
        if (auto v = readValue<int64_t>(key))
            setCandidateRange(*v);
    }
    else if (key == "THREAD_NUM") {
        if (auto v = readValue<int64_t>(key))
            setThreadNum(*v);
    }
    else if (key == "PONDERING") {
        // Only 1 switches this on; any other number switches it off. The other on/off keys below
        // work the same way.
        if (auto v = readValue<int64_t>(key))
            options.pondering = *v == 1;
    }
    else if (key == "GAME_TYPE" || key == "TIME_INCREMENT" || key == "THREAD_SPLIT_DEPTH"
             || key == "CHECKMATE" || key == "NBESTSYM" || key == "VCTHREAD")
        readValue<int64_t>(key);
    else if (key == "USEDATABASE") {
        if (auto v = readValue<int64_t>(key))
            setUseDatabase(*v);
    }
    else if (key == "DATABASE_READONLY") {
        if (auto v = readValue<int64_t>(key))
            Config::DatabaseReadonlyMode = *v == 1;
    }
    else if (key == "SWAPABLE") {
        if (auto v = readValue<int64_t>(key))
            options.swapable = *v == 1;
    }
    else if (key == "STRENGTH") {
        if (auto v = readValue<uint16_t>(key))
            options.strength = *v;
    }
    else if (key == "MAX_MOVES") {
        if (auto v = readValue<int64_t>(key))
            setMaxMoves(*v);
    }
    else if (key == "DRAW_RESULT") {
        if (auto v = readValue<int64_t>(key))
            setDrawResult(*v);
    }
    else if (key == "EVALUATOR_DRAW_BLACK_WINRATE") {
        // Values outside 0 to 1 are pulled to the nearer end without a message: 1.5 is stored as
        // 1.0.
        if (auto v = readValue<double>(key))
            Config::EvaluatorDrawBlackWinRate = std::clamp(*v, 0.0, 1.0);
    }
    else if (key == "EVALUATOR_DRAW_RATIO") {
        if (auto v = readValue<double>(key))
            Config::EvaluatorDrawRatio = std::clamp(*v, 0.0, 1.0);
    }
    else
        MESSAGEL("Unknown Info Parameter: " << key);
}

}  // namespace GomocupProtocol

}  // namespace Command
