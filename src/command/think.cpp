#include "command/gomocup.h"

#include "command/search_link.h"
#include "command/startup.h"
#include "core/config.h"
#include "util/output.h"

#include <iostream>
#include <system_error>
#include <thread>

namespace Command::GomocupProtocol {

namespace {

void printMoves(std::initializer_list<Pos> moves)
{
    const int size = board->size();
    bool      first = true;
    for (Pos move : moves) {
        std::cout << (first ? "" : " ") << outputCoordXConvert(move, size) << ','
                  << outputCoordYConvert(move, size);
        first = false;
    }
    std::cout << std::endl;
}

bool isPlayableCell(Pos move)
{
    return move >= 0 && move < GRID_CELL_COUNT && board->isInBoard(move) && board->isEmpty(move);
}

// A search that ends without a move to play (a full board, or Black left with forbidden points
// only) still answers the manager: the engine passes, as long as the history has room.
void playNoMove()
{
    if (board->ply() + 1 < board->cellCount() + Board::EXTRA_PLIES) {
        board->makePass();
        printMoves({Pos::PASS});
    }
    else
        ERRORL("No move is available.");
}

// Called with commandMutex held, once the search has ended.
void reportResult(Board &searchedBoard)
{
    // Cleared before the reply goes out: a manager answers the reply at once, and the gate
    // would drop that command while the flag is still set. Under the mutex held here the
    // command waits until the reply is out and any ponder has started.
    thinking.exchange(false);
    const SearchLink::ThinkResult result = SearchLink::thinkResult();
    outputThinkResult(result.action, result.bestMove);
    if (result.ponderAfterSearch)
        SearchLink::startThinking(searchedBoard, options, true);
}

void thinkThreadBody(Board &searchedBoard)
{
    SearchLink::waitForIdle();
    std::lock_guard<std::mutex> lock(commandMutex);
    reportResult(searchedBoard);
}

}  // namespace

void think(Board &searchBoard, uint16_t multiPV, Search::SearchOptions::BalanceMode balanceMode,
           bool swapable, bool disableOpeningMove)
{
    options.multiPV            = multiPV;
    options.balanceMode        = balanceMode;
    options.swapable           = swapable;
    options.disableOpeningMove = disableOpeningMove;
    // The reload and the set-up of the search count in the turn, as they do for the manager.
    options.requestTime = commandArrival;

    // A reload waits for every search thread, so a running ponder is told to stop first.
    if (SearchLink::isPondering())
        SearchLink::raiseStopFlag();
    if (Config::ReloadConfigEachMove)
        loadConfig();

    thinking.exchange(true);
    SearchLink::startThinking(searchBoard, options, false);
    try {
        std::thread(thinkThreadBody, std::ref(searchBoard)).detach();
    } catch (const std::system_error &e) {
        // Nothing can wait for the search: it answers now with what it has found.
        ERRORL("Failed to start the think thread (" << e.what() << "), answering at once.");
        SearchLink::raiseStopFlag();
        SearchLink::waitForIdle();
        reportResult(searchBoard);
    }
}

void outputThinkResult(Search::ResultAction action, Pos bestMove)
{
    switch (action) {
    case Search::SWAP: std::cout << "SWAP" << std::endl; return;

    case Search::PLAY_TWO_MOVES: {
        const std::vector<Pos> pv = SearchLink::thinkResult().pv;
        if (pv.empty() || !isPlayableCell(pv[0])) {
            playNoMove();
            return;
        }
        board->makeMove(options.rule, pv[0]);
        if (pv.size() < 2 || !isPlayableCell(pv[1])) {
            printMoves({pv[0]});
            return;
        }
        board->makeMove(options.rule, pv[1]);
        printMoves({pv[0], pv[1]});
        return;
    }

    case Search::PLAY_MOVE:
    default:
        if (!isPlayableCell(bestMove)) {
            playNoMove();
            return;
        }
        board->makeMove(options.rule, bestMove);
        printMoves({bestMove});
        return;
    }
}

}  // namespace Command::GomocupProtocol
