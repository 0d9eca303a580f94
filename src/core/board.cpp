/*
 * Sets up and copies a board, makes and takes back passes, widens the candidate area, and renders
 * the position as text. Cells lie in a padded square grid, while the history is an array indexed
 * by currentPly whose slot 0 is the position before the first move. A new ply fills slot
 * currentPly + 1 and then advances the counter, so stepping back only has to lower it. Each board
 * owns its history, and the evaluator is optional.
 */
#include "core/board.h"

#include "core/candidates.h"

#include "core/evaluator.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

Board::Board(int boardSize, CandidateRange range)
    : boardSize(boardSize)
    , boardCellCount(boardSize * boardSize)
    , currentPly(0)
    , passCount {0, 0}
    , currentSide(BLACK)
    , currentZobristKey(0)
    , boardEvaluator(nullptr)
    , boardThread(nullptr)
{
    buildPatternTables();
    std::memset(cells, 0, sizeof(cells));
    std::memset(candCounters, 0, sizeof(candCounters));
    std::memset(rowKeys, 0, sizeof(rowKeys));
    std::memset(columnKeys, 0, sizeof(columnKeys));
    std::memset(diagonalKeys, 0, sizeof(diagonalKeys));
    std::memset(antiDiagonalKeys, 0, sizeof(antiDiagonalKeys));
    allocateHistory();

    const int r = int(range);
    // The shape tables are indexed by the enum value, so ranges that have a shape must come before
    // FULL_BOARD. The full board uses no offsets and no growth.
    if (r < int(CandidateRange::FULL_BOARD)) {
        candOffsetCount = CandidateOffsets::offsetCount(CandidateOffsets::CAND_SHAPES[r]);
        candAreaGrowth  = CandidateOffsets::CAND_AREA_GROWTH[r];
    }
    else {
        candOffsetCount = 0;
        candAreaGrowth  = 0;
    }
}

// Copies the position but takes its thread and evaluator from the arguments, not from the other
// board, so each copy can work with its own.
Board::Board(const Board &other, Search::SearchThread *thread, Evaluation::Evaluator *evaluator)
    : boardSize(other.boardSize)
    , boardCellCount(other.boardCellCount)
    , currentPly(other.currentPly)
    , passCount {other.passCount[BLACK], other.passCount[WHITE]}
    , currentSide(other.currentSide)
    , currentZobristKey(other.currentZobristKey)
    , candOffsetCount(other.candOffsetCount)
    , candAreaGrowth(other.candAreaGrowth)
    , boardEvaluator(evaluator)
    , boardThread(thread)
{
    std::memcpy(cells, other.cells, sizeof(cells));
    std::memcpy(candCounters, other.candCounters, sizeof(candCounters));
    std::memcpy(rowKeys, other.rowKeys, sizeof(rowKeys));
    std::memcpy(columnKeys, other.columnKeys, sizeof(columnKeys));
    std::memcpy(diagonalKeys, other.diagonalKeys, sizeof(diagonalKeys));
    std::memcpy(antiDiagonalKeys, other.antiDiagonalKeys, sizeof(antiDiagonalKeys));
    allocateHistory();
    // One more than currentPly, because slot 0 is in use too. Later slots keep their fresh state.
    std::copy_n(other.plyStates.get(), currentPly + 1, plyStates.get());
    std::copy_n(other.undoRecords.get(), size_t(currentPly + 1) * UNDO_ROW_SIZE, undoRecords.get());

    // Must stay last: the evaluator is handed this board and needs the cells and history in place.
    if (boardEvaluator)
        boardEvaluator->resyncWithBoard(*this);
}

Board::~Board() = default;

void Board::allocateHistory()
{
    // A pass uses up a slot just as a stone does, so the history needs more room than there are
    // cells.
    const int plies = boardCellCount + EXTRA_PLIES;
    plyStates       = std::make_unique<PlyState[]>(plies);
    // widenCandidateArea grows the rectangle by minimum and maximum, so it has to start from an
    // empty one.
    for (int i = 0; i < plies; i++)
        plyStates[i].candArea = CandidateRect::empty();
    // Undo rows are written by a move before they are read.
    undoRecords  = std::make_unique_for_overwrite<UndoRecord[]>(size_t(plies) * UNDO_ROW_SIZE);
}

uint64_t &Board::lineWordRef(Pos pos, int dir)
{
    // These are grid coordinates, padding included: pos 167 gives x = 7 and y = 5. It then lies on
    // row 5, column 7, diagonal 12 and, with a grid of 32, anti-diagonal 5 - 7 + 31 = 29.
    const int x = pos & 31, y = pos >> 5;
    switch (dir) {
    case 0: return rowKeys[y];
    case 1: return columnKeys[x];
    case 2: return diagonalKeys[x + y];
    // y - x can be negative; the offset moves the smallest case, x = GRID_SIZE - 1 with y = 0, to
    // index 0.
    default: return antiDiagonalKeys[y - x + GRID_SIZE - 1];
    }
}

uint64_t Board::lineWord(Pos pos, int dir) const
{
    return const_cast<Board *>(this)->lineWordRef(pos, dir);
}

void Board::makePass()
{
    // The whole state is carried over, as a pass changes no stone; only the last move differs.
    plyStates[currentPly + 1]          = plyStates[currentPly];
    plyStates[currentPly + 1].lastMove = Pos::PASS;
    // Counted before the side changes, so it goes to the player who passed.
    passCount[currentSide]++;
    currentSide = ~currentSide;
    currentPly++;
}

void Board::undoPass()
{
    // The side is restored first, so that the counter lowered is the one makePass raised. Valid
    // only when the latest ply is a pass.
    currentSide = ~currentSide;
    passCount[currentSide]--;
    currentPly--;
}

void Board::widenCandidateArea(Pos pos, int distance)
{
    const int      x = pos.x(), y = pos.y();
    CandidateRect &area = plyStates[currentPly].candArea;
    // The rectangle is clipped to the board. On a board of 15, a move at x = 1, y = 7 with
    // distance 2 stretches it to cover x 0 to 3 and y 5 to 9.
    area.x0 = int8_t(std::min<int>(area.x0, std::max(x - distance, 0)));
    area.y0 = int8_t(std::min<int>(area.y0, std::max(y - distance, 0)));
    area.x1 = int8_t(std::max<int>(area.x1, std::min(x + distance, boardSize - 1)));
    area.y1 = int8_t(std::max<int>(area.y1, std::min(y + distance, boardSize - 1)));

    for (int yy = y - distance; yy <= y + distance; yy++)
        for (int xx = x - distance; xx <= x + distance; xx++) {
            // Shifted into the padded grid. The loop clips to the grid, not the board; the test
            // for EMPTY below decides which cells are marked.
            const int gx = xx + BOARD_PADDING, gy = yy + BOARD_PADDING;
            if (gx < 0 || gx >= GRID_SIZE || gy < 0 || gy >= GRID_SIZE)
                continue;
            const int i = gy * GRID_SIZE + gx;
            // A cell that already has a count keeps it; only a zero is raised to one.
            if (cells[i].piece == EMPTY && candCounters[i] == 0)
                candCounters[i] = 1;
        }
}

Pos Board::lastMoveOf(Color c) const
{
    for (int i = currentPly; i >= 1; i--) {
        const Pos m = plyStates[i].lastMove;
        // A pass is ruled out before the move is used as a cell index. The colour comes from the
        // stone on the board, not from the ply's parity, which passes would upset.
        if (m != Pos::PASS && cells[m].piece == c)
            return m;
    }
    return Pos::NONE;
}

// Moves are joined without separators, with letters for x and rows counted from 1: x = 7, y = 7
// gives "h8", and a pass gives "--".
std::string Board::moveSequence() const
{
    std::string seq;
    for (int i = 1; i <= currentPly; i++) {
        const Pos m = plyStates[i].lastMove;
        if (m == Pos::PASS)
            seq += "--";
        else {
            seq += char('a' + m.x());
            seq += std::to_string(m.y() + 1);
        }
    }
    return seq;
}

char Board::cellChar(Pos pos) const
{
    switch (cells[pos].piece) {
    case BLACK: return 'X';
    case WHITE: return 'O';
    case EMPTY: return candCounters[pos] > 0 ? '*' : '.';
    default: return ' ';
    }
}

// Not const, because the policy section switches the side to move for a while.
std::string Board::traceText()
{
    std::ostringstream os;
    const PlyState    &st = currentState();
    os << "Hash: " << std::hex << zobristKey() << std::dec << '\n';
    os << "Ply: " << currentPly << '\n';
    os << "NonPassCount: " << nonPassMoveCount() << '\n';
    os << "PassCount[Black]: " << passCount[BLACK] << "  PassCount[White]: " << passCount[WHITE]
       << '\n';
    os << "SideToMove: " << currentSide << '\n';
    os << "LastPos: " << lastMove() << '\n';
    os << "Eval[Black]: " << Value(st.value) << '\n';
    os << "LastP4[Black][A]: " << st.lastPattern4Cell[BLACK][2]
       << "  LastP4[White][A]: " << st.lastPattern4Cell[WHITE][2] << '\n';
    os << "LastF4[Black]: " << st.lastOpenFourMove[BLACK]
       << "  LastF4[White]: " << st.lastOpenFourMove[WHITE] << '\n';

    // Prints row 0 at the top, with row numbers at the right and column letters below. Each
    // printCell must emit exactly width characters, or the letters no longer line up.
    auto grid = [&](const char *heading, int width, auto &&printCell) {
        os << heading << '\n';
        for (int y = 0; y < boardSize; y++) {
            for (int x = 0; x < boardSize; x++) {
                printCell(Pos(x, y));
                os << ' ';
            }
            os << y + 1;
            if (y + 1 < boardSize)
                os << ' ';
            os << '\n';
        }
        for (int x = 0; x < boardSize; x++)
            os << std::setw(width) << char('A' + x) << ' ';
        os << '\n';
    };

    grid("----------------Board----------------", 1, [&](Pos p) { os << cellChar(p); });
    for (Color c : {BLACK, WHITE})
        grid(c == BLACK ? "----------Pattern4----Black----------"
                        : "----------Pattern4----White----------",
             1, [&](Pos p) {
                 if (isEmpty(p))
                     os << cells[p].pattern4[c];
                 else
                     os << '.';
             });
    for (Color c : {BLACK, WHITE})
        grid(c == BLACK ? "----------Score-------Black----------"
                        : "----------Score-------White----------",
             3, [&](Pos p) {
                 // Both branches fill three columns: a padded score, or the stone in brackets.
                 if (isEmpty(p))
                     os << std::setw(3) << cells[p].score[c];
                 else
                     os << '[' << cellChar(p) << ']';
             });

    if (boardEvaluator) {
        Evaluation::PolicyScores policy(boardSize, boardSize);
        policy.markEmptyCells(*this, true);
        // Captures policy by reference, so the same printer shows whatever scores were computed
        // last.
        auto printPolicy = [&](Pos p) {
            if (isEmpty(p))
                os << std::setw(4) << int(float(policy.scaledScore(p)) + policy.bias);
            else
                os << " [" << cellChar(p) << ']';
        };
        boardEvaluator->computePolicy(*this, policy);
        grid("----------Policy------Self-----------", 4, printPolicy);
        // The policy is computed for the side to move, so the side is flipped to get the
        // opponent's view and flipped back at once. The first grid must be printed before this,
        // because the second run reuses the same policy object.
        flipSide();
        boardEvaluator->computePolicy(*this, policy);
        flipSide();
        grid("----------Policy------Oppo-----------", 4, printPolicy);
    }
    return os.str();
}
