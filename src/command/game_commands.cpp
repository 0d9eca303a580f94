/*
 * Handles the protocol commands that set up or change the game, keep the list of blocked cells and
 * start searches. Handlers read their arguments from std::cin and work on the shared board and
 * options while processCommand holds commandMutex. Coordinates that are to be played or blocked
 * pass through inputPos first. Searches are started through think, whose reply is printed later by
 * another thread. Apart from START and RECTSTART, the command table runs these handlers only once
 * a board exists, and they rely on that when they dereference it.
 */
#include "command/gomocup.h"

#include "command/search_link.h"
#include "core/config.h"
#include "search/opening.h"
#include "util/output.h"
#include "util/strings.h"

#include <algorithm>
#include <bitset>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

namespace Command::GomocupProtocol {

namespace {

using Search::SearchOptions;

// x,y: two numbers with one separator character between them.
bool readCoordPair(std::istream &is, int &x, int &y)
{
    is >> x;
    // Takes whatever single character stands here, so "7,7" and "7 7" both read. If x failed, the
    // stream stays failed and y is not read either.
    is.get();
    is >> y;
    return !is.fail();
}

// The cell (or the pass) a protocol pair names. Pairs outside the board are refused before
// the conversion, which would otherwise wrap them onto a neighbouring row or the border.
std::optional<Pos> inputPos(int x, int y)
{
    const int size = board->size();
    if (x == 0 && y == -1)
        return Pos::PASS;
    // On a board of size 15, 15,3 is refused here; a y of -1 gets through only in the pass pair
    // 0,-1 tested above.
    if (x < 0 || y < 0 || x >= size || y >= size)
        return std::nullopt;
    return inputCoordConvert(x, y, size);
}

// Passes use up no cell, so the ply count needs its own limit. With 225 cells the last ply that
// still allows a pass is 223 + EXTRA_PLIES.
bool hasRoomForPass(int ply)
{
    return ply + 1 < board->cellCount() + Board::EXTRA_PLIES;
}

// The numbers of a list item such as 7,7,2: numbers separated by one character each; a number
// that is missing (or malformed) reads as -1.
template <size_t N>
void readItemNumbers(const std::string &item, int (&out)[N])
{
    std::istringstream is(item);
    for (size_t i = 0; i < N; i++) {
        out[i] = -1;
        if (i > 0 && is.get() == std::istringstream::traits_type::eof())
            break;
        // A failed read leaves the offending character in the stream, so 7,,2 gives 7, -1, 2: the
        // second comma stops the middle number and then serves as the separator before the 2.
        int v;
        if (is >> v)
            out[i] = v;
        else if (is.eof())
            break;
        else
            is.clear();
    }
}

// Reads list items up to DONE (or the end of the input), one whitespace-delimited word each.
template <typename F>
void forEachListItem(F &&onItem)
{
    std::string item;
    while (std::cin >> item) {
        std::string upper = item;
        toUpperInPlace(upper);
        if (upper == "DONE")
            return;
        // An item the callback rejects does not end the loop. The rest of the list is still
        // consumed up to DONE, so its items are not mistaken for commands.
        onItem(item);
    }
}

// Checks nothing itself: the caller must already know that the cell is empty, or that there is
// room for the pass.
void playStoneOrPass(Pos pos)
{
    if (pos == Pos::PASS)
        board->makePass();
    else
        board->makeMove(options.rule, pos);
}

}  // namespace

void start()
{
    // Read as 64 bits so that an oversized number meets the range check before the cast to int
    // could change it. A refused size leaves the current game as it was.
    int64_t size;
    std::cin >> size;
    if (std::cin.fail() || size < 5 || size > MAX_BOARD_SIZE) {
        ERRORL("Unsupported board size!");
        return;
    }
    // A board of the same size is reused, since restart resets it. Its candidate range is already
    // right, because CAUTION_FACTOR rebuilds an existing board itself.
    if (!board || board->size() != size)
        board = std::make_unique<Board>(int(size),
                                        candidateRangeOverride.value_or(Config::DefaultCandidateRange));
    // Must come before restart, which prepares the evaluators: new threads come without them. A
    // count already set by THREAD_NUM is kept.
    if (SearchLink::numThreads() == 0)
        SearchLink::setNumThreads(Config::DefaultThreadNum);
    restart();
}

// Reads the two sizes only to take them off the input, then refuses; the current board stays.
void rectStart()
{
    int w, h;
    readCoordPair(std::cin, w, h);
    ERRORL("Rectangular board is not supported.");
}

// Also the last step of START, so the OK printed here answers both commands, after the evaluators
// are prepared.
void restart()
{
    board->resetGame(options.rule);
    SearchLink::clearPool(false);
    SearchLink::prepareEvaluators(board->size(), options.rule);
    std::cout << "OK" << std::endl;
}

void takeBack()
{
    // The pair is only consumed; the last move is undone whichever cell it names.
    int x, y;
    readCoordPair(std::cin, x, y);
    if (board->ply() < 1) {
        ERRORL("Board is empty now.");
        return;
    }
    if (board->lastMove() == Pos::PASS)
        board->undoPass();
    else
        board->undoMove(options.rule);
    std::cout << "OK" << std::endl;
}

void begin()
{
    if (board->ply() != 0) {
        ERRORL("Board is not empty.");
        return;
    }
    think(*board, 1, SearchOptions::BALANCE_NONE, false, false);
}

// The command table does not raise the stop flag for TURN, so a pondering search may still be
// running when this handler starts.
void turn()
{
    int  x, y;
    bool read           = readCoordPair(std::cin, x, y);
    options.multiPV     = 1;
    options.balanceMode = SearchOptions::BALANCE_NONE;

    // A failed read becomes nullopt and ends in the error branch below. So does a pass without
    // room, because the second test excludes passes.
    const std::optional<Pos> pos = read ? inputPos(x, y) : std::nullopt;
    if (pos == Pos::PASS && hasRoomForPass(board->ply()))
        board->makePass();
    else if (pos && *pos != Pos::PASS && board->isEmpty(*pos))
        board->makeMove(options.rule, *pos);
    else {
        ERRORL("Coord is not valid or empty.");
        return;
    }
    think(*board, 1, SearchOptions::BALANCE_NONE, false, false);
}

// Works in two passes: the list is first checked and collected, then played, because the colours
// depend on the first owned item. Rejected items are reported and skipped, and the remaining ones
// still form the position.
void getPosition(bool thinkAfter)
{
    board->resetGame(options.rule);
    options.multiPV     = 1;
    options.balanceMode = SearchOptions::BALANCE_NONE;

    struct Item
    {
        Pos pos;
        int owner;  // 1 the engine, 2 the opponent, 3 checked and ignored
    };
    std::vector<Item>            items;
    std::bitset<GRID_CELL_COUNT> placed;  // a cell named twice would be played twice
    int                          placedCount = 0;
    bool                         lastWasPass = false;

    forEachListItem([&](const std::string &text) {
        int v[3];
        readItemNumbers(text, v);
        const std::optional<Pos> pos = inputPos(v[0], v[1]);
        const int                c   = v[2];

        if (pos == Pos::PASS && (c == 1 || c == 2)) {
            if (lastWasPass) {
                ERRORL("Consecutive pass is not supported. There must be one non-pass move "
                       "between two passes.");
                return;
            }
            // The board is still empty here, so placedCount stands in for the ply the pass would
            // be played at.
            if (!hasRoomForPass(placedCount)) {
                ERRORL("Coord is not valid or empty, or color is not valid.");
                return;
            }
        }
        else if (!pos || *pos == Pos::PASS || !board->isEmpty(*pos) || c < 1 || c > 3
                 || (c != 3 && placed[*pos])) {
            // After 7,7,1 an item 7,7,2 ends here. After 7,7,3 it does not, since items of owner 3
            // are never marked as placed.
            ERRORL("Coord is not valid or empty, or color is not valid.");
            return;
        }

        items.push_back({*pos, c});
        if (c != 3) {
            if (*pos != Pos::PASS)
                placed.set(*pos);
            placedCount++;
            lastWasPass = *pos == Pos::PASS;
        }
    });

    // The first owned item is black's. A list starting 7,7,2 makes the opponent black and the
    // engine white; with no owned items the engine is black.
    auto        firstOwned  = std::find_if(items.begin(), items.end(),
                                           [](const Item &i) { return i.owner != 3; });
    const Color engineColor = firstOwned != items.end() && firstOwned->owner == 2 ? WHITE : BLACK;

    for (const Item &item : items) {
        if (item.owner == 3)
            continue;
        const Color color = item.owner == 1 ? engineColor : ~engineColor;
        // Two items in a row may have the same owner: for 7,7,1 and 8,8,1 the side is flipped back
        // to black before the second stone.
        if (board->sideToMove() != color)
            board->flipSide();
        playStoneOrPass(item.pos);
    }
    // The engine is to move whatever the stone counts: after the single item 7,7,1 the turn goes
    // back to black.
    if (board->sideToMove() != engineColor)
        board->flipSide();

    if (thinkAfter)
        think(*board, 1, SearchOptions::BALANCE_NONE, false, false);
}

void readBlockMoves(bool remove)
{
    forEachListItem([remove](const std::string &text) {
        int v[3];
        readItemNumbers(text, v);
        const std::optional<Pos> pos = inputPos(v[0], v[1]);
        if (!pos || *pos == Pos::PASS) {
            ERRORL("Block coord is a pass or invalid.");
            return;
        }
        // Kept free of duplicates. The list lives in the shared options, so restart does not empty
        // it.
        std::vector<Pos> &blocks = options.blockMoves;
        if (remove)
            blocks.erase(std::remove(blocks.begin(), blocks.end(), *pos), blocks.end());
        else if (std::find(blocks.begin(), blocks.end(), *pos) == blocks.end())
            blocks.push_back(*pos);
    });
}

void resetBlockMoves()
{
    options.blockMoves.clear();
}

void nbest()
{
    // A malformed number stores 0, which the call below raises to one line.
    std::cin >> options.multiPV;
    think(*board, std::max<uint16_t>(options.multiPV, 1), SearchOptions::BALANCE_NONE, false,
          false);
}

void showForbid()
{
    std::ostringstream line;
    line << "FORBID ";
    if (board->sideToMove() == BLACK) {
        const int size = board->size();
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const Pos pos(x, y);
                // Each cell adds four digits with no separator, so converted coordinates 7 and 3
                // print as 0703. With white to move the line is just "FORBID .".
                if (board->isEmpty(pos) && board->isForbidden(pos))
                    line << std::setfill('0') << std::setw(2) << outputCoordXConvert(pos, size)
                         << std::setw(2) << outputCoordYConvert(pos, size);
            }
    }
    std::cout << line.str() << '.' << std::endl;
}

void balance(SearchOptions::BalanceMode mode)
{
    int32_t bias = 0;
    std::cin >> bias;
    // The reply's view is the opponent's; -INT32_MIN does not fit, so it saturates.
    const int64_t signedBias = mode == SearchOptions::BALANCE_TWO ? -int64_t(bias) : bias;
    // With BALANCE_TWO a bias of 30 is stored as -30, and -2147483648 becomes 2147483647.
    options.balanceBias      = int32_t(std::min<int64_t>(signedBias, INT32_MAX));
    if (board->ply() == 0)
        expandCandidatesInQuadrant(*board);
    think(*board, 1, mode, false, true);
}

void searchDefend()
{
    // ply counts passes too, so they are added back: 225 cells with 10 plies, 2 of them passes,
    // leave 225 + 2 - 10 = 217 empty cells.
    const int empty = board->cellCount() + board->passMoveCountOf(BLACK)
                      + board->passMoveCountOf(WHITE) - board->ply();
    options.multiPV = uint16_t(empty);
    think(*board, uint16_t(std::max(empty, 1)), SearchOptions::BALANCE_NONE, false, false);
}

void swap2Board()
{
    options.openingRule = SearchOptions::SWAP2;
    getPosition(false);

    // With stones on the board the reply comes from a search that may swap; an empty list asks for
    // an opening, which is printed directly.
    if (board->ply() != 0) {
        think(*board, 1, SearchOptions::BALANCE_NONE, true, false);
        return;
    }

    const int            size = board->size();
    Search::ResultAction action;
    Pos                  bestMove;
    std::vector<Pos>     stones;
    if (pickOpeningMove(*board, options.rule, options.openingRule, action, bestMove)) {
        // The chosen opening is read back from the board's own history, oldest move first. The
        // fallback stones below are only printed, not played.
        for (int ply = 1; ply <= board->ply(); ply++)
            stones.push_back(board->stateAt(ply).lastMove);
    }
    else {
        MESSAGEL("No available opening is in database!");
        stones = {Pos(0, 0), Pos(2, 1), Pos(2, 4)};
    }
    for (size_t i = 0; i < stones.size(); i++)
        std::cout << (i ? " " : "") << outputCoordXConvert(stones[i], size) << ','
                  << outputCoordYConvert(stones[i], size);
    std::cout << std::endl;
}

}  // namespace Command::GomocupProtocol
