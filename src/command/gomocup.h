#pragma once
// The Gomocup protocol mode: the command loop, the command gate and the state the handlers share.

#include "core/board.h"
#include "core/types.h"
#include "search/resultaction.h"
#include "search/searchoptions.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Command {

// Runs the protocol on standard input until END or the end of the input.
void gomocupLoop();

namespace GomocupProtocol {

// Held by the protocol thread for a whole command and by a think thread while it reports.
inline std::mutex commandMutex;
// The current game; null until START.
inline std::unique_ptr<Board> board;
// The options handed to every search request.
inline Search::SearchOptions options;
// Set by YXSHOWINFO: silences the unknown-command error and marks the analysis time values.
inline bool yixinBoardMode = false;
// True from the start of a requested search until its result has been reported.
inline std::atomic<bool> thinking {false};
// Set by INFO CAUTION_FACTOR; START uses it in place of the configured candidate range.
inline std::optional<CandidateRange> candidateRangeOverride;
// now() when the word of the command being handled was read: a manager's clock for the turn
// runs from there.
inline int64_t commandArrival = 0;

// Reads and handles one command word; true means the loop must end.
bool processCommand();

// Reads the next command word; false at the end of the input. A failed state left by a
// handler's malformed number is cleared first, so the word after it is read normally.
bool readCommandWord(std::istream &is, std::string &word);

// Runs handler only when a game has been started; otherwise reports it and reads nothing.
void requireGameStarted(const std::function<void()> &handler);

// Search requests: the reply is printed later by a detached think thread.
void think(Board &board, uint16_t multiPV, Search::SearchOptions::BalanceMode balanceMode,
           bool swapable, bool disableOpeningMove);
// Plays and prints a finished search's result; called with commandMutex held.
void outputThinkResult(Search::ResultAction action, Pos bestMove);

// Game and position commands; each reads its own arguments from standard input.
void start();
void rectStart();
void restart();
void takeBack();
void begin();
void turn();
void getPosition(bool think);
void readBlockMoves(bool remove);
void resetBlockMoves();
void nbest();
void showForbid();
void balance(Search::SearchOptions::BalanceMode mode);
void searchDefend();
void swap2Board();

// INFO key value.
void readInfo();
// A transposition-table size capped at what the machine can hold, with a status line when cut.
uint64_t clampTableSizeKB(uint64_t sizeKB);

}  // namespace GomocupProtocol

// A setting read by INFO before the built-in keys are looked at.
class InfoParam
{
public:
    virtual ~InfoParam()                = default;
    virtual void start()                = 0;  // when the protocol loop starts
    virtual void read(std::istream &is) = 0;
};

// Registered INFO settings by exact key; empty unless a component adds one.
std::map<std::string, std::unique_ptr<InfoParam>> &infoParamRegistry();

// Lets the registered setting of key read its value; false (nothing read) when there is none.
bool readRegisteredInfoParam(const std::string &key, std::istream &is);

}  // namespace Command
