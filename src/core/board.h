#pragma once
// The incremental game position. Besides the stones it keeps, for every empty cell, its line
// Patterns, Pattern4, move-ordering scores and classic evaluation term, and per ply the Pattern4
// counts, the latest threat cells, the candidate rectangle and the summed evaluation, so that no
// consumer ever scans the board.

#include "core/hash.h"
#include "core/pattern.h"
#include "core/types.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

namespace Evaluation {
class Evaluator;
}
namespace Search {
class SearchThread;
}

// What a move maintains: FULL also keeps cell values, the ply value and the evaluator in step;
// the trial kinds keep patterns, threats, keys and candidates only. NO_VALUE_KEEP_SIDE (Renju)
// places a stone of the side to move without passing the turn.
enum class MoveKind : uint8_t { FULL, NO_VALUE, NO_VALUE_KEEP_SIDE };

struct Cell
{
    Color    piece;
    uint8_t  spare;        // keeps the layout of the facts a move writes (see ComboFacts)
    Pattern4 pattern4[2];  // by colour, valid while the cell is empty
    int16_t  score[2];     // move-ordering score by colour
    int32_t  value;        // classic evaluation term: Black's table value minus White's
    uint8_t  pattern[4];   // by direction: low nibble Black's Pattern, high nibble White's

    Pattern patternOf(Color c, int dir) const
    {
        return Pattern(c == BLACK ? pattern[dir] & 0xf : pattern[dir] >> 4);
    }
};
static_assert(sizeof(Cell) == 16, "a move touches up to 40 cells; keep them at 16 bytes");

// Inclusive board-coordinate rectangle; empty when x0 > x1.
struct CandidateRect
{
    int8_t x0, y0, x1, y1;

    static constexpr CandidateRect empty() { return {127, 127, -128, -128}; }
    bool isEmpty() const { return x0 > x1 || y0 > y1; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct PlyState
{
    CandidateRect candArea;
    Pos           lastMove;
    Pos           lastOpenFourMove[2];     // by colour: the move that made its open-four count non-zero
    Pos           lastPattern4Cell[2][3];  // by colour: latest FOUR_THREE, OPEN_FOUR, FIVE cell (may be stale)
    uint16_t      pattern4Count[2][PATTERN4_NB];
    int32_t       value;  // sum of the empty cells' values, Black's view
};

// A cell of a move's window, whole, as it was before the move: the undo puts it back in one
// store.
struct UndoRecord
{
    Cell cell;
};

class Board
{
public:
    static constexpr int UNDO_ROW_SIZE = 40;   // 4 directions x 2 sides x half-window 5
    static constexpr int EXTRA_PLIES   = 485;  // room for passes beyond one move per cell

    Board(int boardSize, CandidateRange range);
    // Copy for a search thread: binds the thread and its evaluator and resyncs the evaluator to
    // the copied position. With no evaluator it is a plain copy that calls nothing.
    Board(const Board &other, Search::SearchThread *thread,
          Evaluation::Evaluator *evaluator = nullptr);
    ~Board();
    Board(const Board &)            = delete;
    Board &operator=(const Board &) = delete;

    // New game, moves and undos per rule (FULL kind) for callers that hold the rule at run time.
    void resetGame(Rule rule);
    void makeMove(Rule rule, Pos pos);
    void undoMove(Rule rule);

    template <Rule R>
    void resetGame();
    template <Rule R, MoveKind K>
    void makeMove(Pos pos);
    template <Rule R, MoveKind K>
    void undoMove();

    void makePass();
    void undoPass();
    void flipSide()
    {
        currentSide = ~currentSide;
        currentZobristKey = ~currentZobristKey;
    }
    void widenCandidateArea(Pos pos, int distance);

    // Renju: whether a Black stone at the empty cell pos is forbidden, for either side to move.
    // The board is unchanged afterwards.
    bool isForbidden(Pos pos);

    int      size() const { return boardSize; }
    int      cellCount() const { return boardCellCount; }
    int      ply() const { return currentPly; }
    int      nonPassMoveCount() const { return currentPly - passCount[BLACK] - passCount[WHITE]; }
    int      passMoveCountOf(Color c) const { return passCount[c]; }
    Color    sideToMove() const { return currentSide; }
    uint64_t zobristKey() const { return currentZobristKey ^ ZobristSideKeys[currentSide]; }
    // The key after the side to move plays pos (a move that passes the turn).
    uint64_t zobristKeyAfter(Pos pos) const
    {
        return currentZobristKey ^ ZobristCellKeys[currentSide][pos]
               ^ ZobristSideKeys[~currentSide];
    }
    Pos      lastMove() const { return plyStates[currentPly].lastMove; }
    Pos      lastMoveOf(Color c) const;

    const PlyState &currentState() const { return plyStates[currentPly]; }
    const PlyState &stateAt(int ply) const { return plyStates[ply]; }
    int p4Count(Color c, Pattern4 p4) const { return plyStates[currentPly].pattern4Count[c][p4]; }
    // The number of empty cells whose Pattern4 for c is lowest or higher.
    int p4CountFrom(Color c, Pattern4 lowest) const
    {
        int n = 0;
        for (int p4 = lowest; p4 < PATTERN4_NB; p4++)
            n += p4Count(c, Pattern4(p4));
        return n;
    }

    const Cell &cell(Pos pos) const { return cells[pos]; }
    // A candidate is an empty cell whose counter, the number of moves on the board whose range
    // holds it (or 1 once a widened area does), is above 0.
    bool isCandidate(Pos pos) const { return cells[pos].piece == EMPTY && candCounters[pos] > 0; }
    int  candidateCounter(Pos pos) const { return candCounters[pos]; }
    // By Pos, for scans that walk cells and counters side by side.
    const uint8_t *candidateCounters() const { return candCounters; }
    bool        isEmpty(Pos pos) const { return cells[pos].piece == EMPTY; }
    // The cell just past the run of stones of colour c that starts next to pos in steps of
    // step, the run counting at most maxRun stones; runLength receives the run's length.
    Pos pastRun(Pos pos, int step, Color c, int maxRun, int &runLength) const
    {
        runLength = 0;
        Pos q     = pos + step;
        while (runLength < maxRun && cells[q].piece == c)
            runLength++, q += step;
        return q;
    }
    bool        isInBoard(Pos pos) const { return pos.isInBoard(boardSize, boardSize); }
    Pos         centerPos() const { return Pos(boardSize / 2, boardSize / 2); }

    // The raw line word of pos's row: cell x + BOARD_PADDING at bits 2x, an empty cell 11.
    uint64_t rowWord(Pos pos) const { return rowKeys[pos >> 5]; }
    // The raw line word of pos's line in direction dir, and pos's line key in it (own cell left out).
    uint64_t lineWord(Pos pos, int dir) const;
    template <Rule R>
    uint32_t lineKeyAt(Pos pos, int dir) const
    {
        return keyOfWindow<halfWindow(R)>(
            std::rotr(lineWord(pos, dir), 2 * (lineCoord(pos, dir) - halfWindow(R))));
    }

    Evaluation::Evaluator *evaluator() const { return boardEvaluator; }
    Search::SearchThread  *thread() const { return boardThread; }

    std::string moveSequence() const;
    // Multi-line dump for the trace command; with an evaluator it flips the side to move twice
    // to print both policies, so the board is unchanged afterwards.
    std::string traceText();

private:
    // Coordinate of pos along its line word in direction dir (x + 5, or y + 5 for columns).
    static int lineCoord(Pos pos, int dir) { return dir == 1 ? pos >> 5 : pos & 31; }
    uint64_t  &lineWordRef(Pos pos, int dir);

    // r holds a line word rotated so that bits 0-1 are the cell H before the key's cell.
    template <int H>
    static uint32_t keyOfWindow(uint64_t r)
    {
        constexpr uint64_t HALF = (uint64_t(1) << (2 * H)) - 1;
        return uint32_t((r & HALF) | ((r >> (2 * H + 2)) & HALF) << (2 * H));
    }

    void allocateHistory();
    char cellChar(Pos pos) const;

    Cell cells[GRID_CELL_COUNT];
    // Apart from the cells, so that a move raises a row of its range with one vector add; the
    // slack lets that add read past the grid's last cell.
    alignas(64) uint8_t candCounters[GRID_CELL_COUNT + 16];
    uint64_t rowKeys[GRID_SIZE];
    uint64_t columnKeys[GRID_SIZE];
    uint64_t diagonalKeys[2 * GRID_SIZE - 1];
    uint64_t antiDiagonalKeys[2 * GRID_SIZE - 1];
    int32_t  boardSize;
    int32_t  boardCellCount;
    int32_t  currentPly;
    int32_t  passCount[2];
    Color    currentSide;
    uint64_t currentZobristKey;

    std::unique_ptr<PlyState[]>   plyStates;
    std::unique_ptr<UndoRecord[]> undoRecords;  // UNDO_ROW_SIZE records per ply
    int32_t                       candOffsetCount;
    int32_t                       candAreaGrowth;

    Evaluation::Evaluator *boardEvaluator;
    Search::SearchThread  *boardThread;
};
