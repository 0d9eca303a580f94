#pragma once
// The Gomocup protocol mode: the command loop, the command gate and the state the handlers share.

#include "core/board.h"
#include "core/types.h"
#include "search/searchoptions.h"

#include <atomic>
#include <functional>
#include <iosfwd>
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
// Set by YXSHOWINFO: silences the unknown-command error.
inline bool yixinBoardMode = false;
// True from the start of a requested search until its result has been reported.
inline std::atomic<bool> thinking {false};
// Set by INFO CAUTION_FACTOR; START uses it in place of the configured candidate range.
inline std::optional<CandidateRange> candidateRangeOverride;

// Reads and handles one command word; true means the loop must end.
bool processCommand();

// Reads the next command word; false at the end of the input. A failed state left by a
// handler's malformed number is cleared first, so the word after it is read normally.
bool readCommandWord(std::istream &is, std::string &word);

// Runs handler only when a game has been started; otherwise reports it and reads nothing.
void requireGameStarted(const std::function<void()> &handler);

}  // namespace GomocupProtocol

}  // namespace Command
