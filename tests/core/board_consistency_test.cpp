// Random games checked against a from-scratch recomputation of everything the board keeps.

#include "core/combofacts.h"
#include "core/board.h"
#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills the classic tables with arbitrary non-zero test values and restores them afterwards.
class TestTables
{
public:
    TestTables()
    {
        std::memcpy(savedEvals, Config::PatternComboEvals, sizeof(savedEvals));
        std::memcpy(savedScores, Config::PatternComboScores, sizeof(savedScores));
        std::mt19937 rng(1234);
        for (int side = 0; side < RULE_SIDE_NB; side++)
            for (int code = 0; code < Config::PATTERN_COMBO_NB; code++) {
                Config::PatternComboEvals[side][code] = int16_t(int(rng() % 2001) - 1000);
                // A signed 14-bit field holds -8192 to 8191, which is just the span drawn here.
                // The two rng calls are arguments of one call, so C++ leaves their order open;
                // checkBoard reads the stored values back and doesn't rely on fixed ones.
                Config::PatternComboScores[side][code].setScores(int(rng() % 16384) - 8192,
                                                                 int(rng() % 16384) - 8192);
            }
        // Boards take their per-combination facts from tables derived from the two filled above,
        // so the derived ones must be rebuilt before a board uses them, and again once the
        // destructor has put the old values back.
        refreshComboFacts();
    }
    ~TestTables()
    {
        std::memcpy(Config::PatternComboEvals, savedEvals, sizeof(savedEvals));
        std::memcpy(Config::PatternComboScores, savedScores, sizeof(savedScores));
        refreshComboFacts();
    }

private:
    int16_t       savedEvals[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    Pattern4Score savedScores[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
};

// Turns a 14-bit two's complement field into an int. The caller must mask to 14 bits first: 0x1fff
// stays 8191, 0x2000 becomes 8192 - 16384 = -8192 and 0x3fff becomes -1.
int sext14(uint32_t v)
{
    return (v & 0x2000) ? int(v) - 0x4000 : int(v);
}

// The candidate offsets of a range as (dx, dy), from the range's definition.
std::vector<std::pair<int, int>> candidateOffsets(CandidateRange range)
{
    int square = 0, line = 0;
    switch (range) {
    case CandidateRange::SQUARE2: square = 2; break;
    case CandidateRange::SQUARE2_LINE3: square = 2, line = 3; break;
    case CandidateRange::SQUARE3: square = 3; break;
    case CandidateRange::SQUARE3_LINE4: square = 3, line = 4; break;
    case CandidateRange::SQUARE4: square = 4; break;
    // FULL_BOARD has no offsets: checkBoard gives each board cell a counter of one itself, and
    // stones then add nothing.
    default: return {};
    }
    std::vector<std::pair<int, int>> offsets;
    for (int dy = -4; dy <= 4; dy++)
        for (int dx = -4; dx <= 4; dx++) {
            if (!dx && !dy)
                continue;
            const bool inSquare = std::abs(dx) <= square && std::abs(dy) <= square;
            // The line part adds only the eight cells at exactly that distance along row, column
            // and diagonals. SQUARE2_LINE3 takes (3, 0) and (3, 3) but not (3, 1), so it has 24 +
            // 8 = 32 offsets. A line of 0 means there is no such part.
            const bool onLine   = line && std::max(std::abs(dx), std::abs(dy)) == line
                                && (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy));
            if (inSquare || onLine)
                offsets.push_back({dx, dy});
        }
    return offsets;
}

// The margin by which a stone stretches the candidate rectangle on each side, before clamping. The
// table is indexed by the enum's numeric value, so its entries must stay in the order of
// CandidateRange.
int areaGrowth(CandidateRange range)
{
    static constexpr int GROWTH[] = {2, 3, 3, 3, 4, 0};
    return GROWTH[int(range)];
}

// What the test itself remembers of the game.
struct Model
{
    int                        size;
    Rule                       rule;
    CandidateRange             range;
    std::array<Color, 1024>    stone;  // by Pos: BLACK, WHITE or EMPTY (in board), WALL
    std::vector<Pos>           history;
    // Both lists start with one Pos::NONE for ply 0 and gain or lose one entry with each ply, so
    // back() belongs to the current ply.
    std::vector<Pos>           lastOpenFour[2];  // per ply
    Color                      side = BLACK;
    int                        passes[2] = {0, 0};

    Color at(int x, int y) const
    {
        // Windows of cells near an edge reach outside the board; they are answered here, before a
        // Pos is built from such coordinates.
        if (x < 0 || y < 0 || x >= size || y >= size)
            return WALL;
        return stone[Pos(x, y)];
    }
};

// Works out patterns, scores, counts, hash and candidates from the model's stones; history, side,
// passes and open-four moves come from the model's own records. A failed ASSERT leaves just this
// function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the game too.
void checkBoard(const Board &board, const Model &m)
{
    const int half = halfWindow(m.rule);
    const int sideB = ruleSideIndex(m.rule, BLACK), sideW = ruleSideIndex(m.rule, WHITE);
    // Directions in the order of Cell::pattern: row, column, the diagonal with falling y and the
    // one with rising y. Another order would compare a line with the wrong entry.
    static const int DX[4] = {1, 0, 1, 1}, DY[4] = {0, 1, -1, 1};

    ASSERT_EQ(board.ply(), int(m.history.size()));
    ASSERT_EQ(board.sideToMove(), m.side);
    ASSERT_EQ(board.passMoveCountOf(BLACK), m.passes[BLACK]);
    ASSERT_EQ(board.passMoveCountOf(WHITE), m.passes[WHITE]);
    ASSERT_EQ(board.lastMove(), m.history.empty() ? Pos::NONE : m.history.back());

    // The hash of a stoneless board starts from this one table entry, not from zero. Stones are
    // XORed in below and the side to move last, so a pass changes the hash only through the side
    // key.
    uint64_t key   = ZobristCellKeys[BLACK][1023];
    int      count[2][PATTERN4_NB] = {};
    int      valueSum = 0;
    for (int y = 0; y < m.size; y++)
        for (int x = 0; x < m.size; x++) {
            const Pos   p(x, y);
            const Cell &c = board.cell(p);
            ASSERT_EQ(c.piece, m.stone[p]) << p;
            // Occupied cells only add to the hash; their patterns, scores and value are not
            // compared, and they stay out of the counts and the sum.
            if (c.piece != EMPTY) {
                key ^= ZobristCellKeys[c.piece][p];
                continue;
            }
            int pat[2][4];
            for (int d = 0; d < 4; d++) {
                uint32_t lineKey = 0;
                for (int dist = -half; dist <= half; dist++) {
                    if (!dist)
                        continue;
                    const Color    s    = m.at(x + DX[d] * dist, y + DY[d] * dist);
                    const uint32_t bits = s == EMPTY ? 3 : s == BLACK ? 2 : s == WHITE ? 1 : 0;
                    // Packs the window without its centre. With half = 4, distances -4 to -1 take
                    // slots 0 to 3 and 1 to 4 take slots 4 to 7, two bits each.
                    const int      slot = dist < 0 ? half + dist : half + dist - 1;
                    lineKey |= bits << (2 * slot);
                }
                const uint8_t entry = LinePatternTable[m.rule][lineKey];
                ASSERT_EQ(c.pattern[d], entry) << p << " dir " << d;
                pat[BLACK][d] = entry & 0xf;
                pat[WHITE][d] = entry >> 4;
            }
            const int      comboB = PatternComboTable[pat[0][0]][pat[0][1]][pat[0][2]][pat[0][3]];
            const int      comboW = PatternComboTable[pat[1][0]][pat[1][1]][pat[1][2]][pat[1][3]];
            // Raw layout as used below: own score in bits 0 to 13, the opponent part in bits 14 to
            // 27, the Pattern4 in the top four bits.
            const uint32_t eB     = Config::PatternComboScores[sideB][comboB].raw;
            const uint32_t eW     = Config::PatternComboScores[sideW][comboW].raw;
            ASSERT_EQ(c.pattern4[BLACK], Pattern4(eB >> 28)) << p;
            ASSERT_EQ(c.pattern4[WHITE], Pattern4(eW >> 28)) << p;
            // Each colour adds the own part of its entry to the opponent part of the other
            // colour's entry. With Black's entry at 5 and -3 and White's at 7 and 2, Black gets 5
            // + 2 = 7 and White 7 - 3 = 4.
            ASSERT_EQ(c.score[BLACK], sext14(eB & 0x3fff) + sext14((eW >> 14) & 0x3fff)) << p;
            ASSERT_EQ(c.score[WHITE], sext14(eW & 0x3fff) + sext14((eB >> 14) & 0x3fff)) << p;
            const int value = Config::PatternComboEvals[sideB][comboB]
                              - Config::PatternComboEvals[sideW][comboW];
            ASSERT_EQ(c.value, value) << p;
            count[BLACK][eB >> 28]++;
            count[WHITE][eW >> 28]++;
            valueSum += value;
        }
    ASSERT_EQ(board.zobristKey(), key ^ ZobristSideKeys[m.side]);

    const PlyState &st = board.currentState();
    for (Color c : {BLACK, WHITE})
        for (int p4 = 0; p4 < PATTERN4_NB; p4++)
            ASSERT_EQ(st.pattern4Count[c][p4], count[c][p4]) << c << ' ' << p4;
    ASSERT_EQ(st.value, valueSum);
    ASSERT_EQ(st.lastOpenFourMove[BLACK], m.lastOpenFour[BLACK].back());
    ASSERT_EQ(st.lastOpenFourMove[WHITE], m.lastOpenFour[WHITE].back());

    // Candidate counters on every grid cell, walls included, and the candidate rectangle.
    const auto offsets = candidateOffsets(m.range);
    const int  growth  = areaGrowth(m.range);
    int        cand[1024] = {};
    // Inverted bounds, so that the first stone's min and max replace them. Without stones they
    // stay, and an empty area on the board must hold just these four values.
    int        x0 = 127, y0 = 127, x1 = -128, y1 = -128;
    if (m.range == CandidateRange::FULL_BOARD) {
        for (int y = 0; y < m.size; y++)
            for (int x = 0; x < m.size; x++)
                cand[Pos(x, y)] = 1;
        x0 = y0 = 0, x1 = y1 = m.size - 1;
    }
    for (int y = 0; y < m.size; y++)
        for (int x = 0; x < m.size; x++) {
            if (m.at(x, y) != BLACK && m.at(x, y) != WHITE)
                continue;
            for (auto [dx, dy] : offsets)
                cand[Pos(x + dx, y + dy)]++;
            // Clamped to the board: on size 15 with growth 2, a stone at (1, 7) asks for columns 0
            // to 3 and rows 5 to 9. With FULL_BOARD the bounds already span the board and stay
            // put.
            x0 = std::min(x0, std::max(x - growth, 0));
            y0 = std::min(y0, std::max(y - growth, 0));
            x1 = std::max(x1, std::min(x + growth, m.size - 1));
            y1 = std::max(y1, std::min(y + growth, m.size - 1));
        }
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(board.candidateCounter(Pos(i)), cand[i]) << Pos(i);
    ASSERT_EQ(st.candArea.x0, x0);
    ASSERT_EQ(st.candArea.y0, y0);
    ASSERT_EQ(st.candArea.x1, x1);
    ASSERT_EQ(st.candArea.y1, y1);
}

// Everything a move and its undo must restore, compared byte for byte.
struct Snapshot
{
    std::vector<Cell>     cells;
    std::vector<uint64_t> words;
    uint64_t              key;
    int                   ply;
    Color                 side;
    PlyState              state;

    explicit Snapshot(const Board &b) : key(b.zobristKey()), ply(b.ply()), side(b.sideToMove())
    {
        for (int i = 0; i < 1024; i++) {
            cells.push_back(b.cell(Pos(i)));
            for (int d = 0; d < 4; d++)
                words.push_back(b.lineWord(Pos(i), d));
        }
        state = b.currentState();
    }

    void expectEqual(const Snapshot &o) const
    {
        ASSERT_EQ(std::memcmp(cells.data(), o.cells.data(), cells.size() * sizeof(Cell)), 0);
        ASSERT_EQ(words, o.words);
        ASSERT_EQ(key, o.key);
        ASSERT_EQ(ply, o.ply);
        ASSERT_EQ(side, o.side);
        ASSERT_EQ(std::memcmp(&state.candArea, &o.state.candArea, sizeof(CandidateRect)), 0);
        ASSERT_EQ(state.lastMove, o.state.lastMove);
        ASSERT_EQ(std::memcmp(state.lastOpenFourMove, o.state.lastOpenFourMove,
                              sizeof(state.lastOpenFourMove)),
                  0);
        ASSERT_EQ(std::memcmp(state.lastPattern4Cell, o.state.lastPattern4Cell,
                              sizeof(state.lastPattern4Cell)),
                  0);
        ASSERT_EQ(std::memcmp(state.pattern4Count, o.state.pattern4Count,
                              sizeof(state.pattern4Count)),
                  0);
        ASSERT_EQ(state.value, o.state.value);
    }
};

template <Rule R>
void trialMoveAndUndo(Board &board, Pos pos, bool keepSide)
{
    // Only RENJU is tried with the keep-side kind; if constexpr leaves that code out of the other
    // instantiations, where keepSide is ignored. EXPECT rather than ASSERT lets the undo run even
    // after a mismatch.
    if constexpr (R == RENJU) {
        if (keepSide) {
            const Color side = board.sideToMove();
            board.makeMove<R, MoveKind::NO_VALUE_KEEP_SIDE>(pos);
            EXPECT_EQ(board.sideToMove(), side);
            EXPECT_EQ(board.cell(pos).piece, side);
            board.undoMove<R, MoveKind::NO_VALUE_KEEP_SIDE>();
            return;
        }
    }
    const int valueBefore = board.currentState().value;
    board.makeMove<R, MoveKind::NO_VALUE>(pos);
    EXPECT_EQ(board.currentState().value, valueBefore);
    board.undoMove<R, MoveKind::NO_VALUE>();
}

void trial(Board &board, Rule rule, Pos pos, bool keepSide)
{
    switch (rule) {
    case FREESTYLE: trialMoveAndUndo<FREESTYLE>(board, pos, keepSide); break;
    case STANDARD: trialMoveAndUndo<STANDARD>(board, pos, keepSide); break;
    default: trialMoveAndUndo<RENJU>(board, pos, keepSide); break;
    }
}

// Plays on the board and on the model in step and compares them after each operation. The same
// seed replays the same moves, so a failure can be repeated.
void playRandomGame(Rule rule, int size, CandidateRange range, uint32_t seed, int maxOps)
{
    SCOPED_TRACE(testing::Message() << rule << " size " << size << " range " << int(range));
    std::mt19937 rng(seed);
    Board        board(size, range);
    board.resetGame(rule);
    const Snapshot empty(board);

    Model m {size, rule, range, {}, {}, {}};
    for (int i = 0; i < 1024; i++)
        m.stone[i] = Pos(i).isInBoard(size, size) ? EMPTY : WALL;
    m.lastOpenFour[BLACK].push_back(Pos::NONE);
    m.lastOpenFour[WHITE].push_back(Pos::NONE);
    checkBoard(board, m);

    int stones = 0;
    for (int op = 0; op < maxOps; op++) {
        // Below 20 undoes, 20 to 24 passes, the rest places a stone. A branch that can't be taken
        // falls to the next: with no history even r = 5 passes. On a full board nothing may happen
        // at all, and the check still runs.
        const int r = int(rng() % 100);
        if (r < 20 && !m.history.empty()) {
            const Pos last = m.history.back();
            if (last == Pos::PASS) {
                board.undoPass();
                // The side is flipped first, so the count taken back is that of the player who
                // passed.
                m.side = ~m.side;
                m.passes[m.side]--;
            }
            else {
                board.undoMove(rule);
                m.side        = ~m.side;
                m.stone[last] = EMPTY;
                stones--;
            }
            m.history.pop_back();
            m.lastOpenFour[BLACK].pop_back();
            m.lastOpenFour[WHITE].pop_back();
        }
        else if (r < 25 && board.ply() + 1 < size * size + Board::EXTRA_PLIES) {
            board.makePass();
            m.passes[m.side]++;
            m.side = ~m.side;
            m.history.push_back(Pos::PASS);
            m.lastOpenFour[BLACK].push_back(m.lastOpenFour[BLACK].back());
            m.lastOpenFour[WHITE].push_back(m.lastOpenFour[WHITE].back());
        }
        else if (stones < size * size) {
            Pos pos;
            do
                pos = Pos(int(rng() % size), int(rng() % size));
            while (m.stone[pos] != EMPTY);

            if (r < 40) {
                // A value-less trial move on the same cell, undone at once, changes nothing.
                const Snapshot before(board);
                trial(board, rule, pos, rng() % 2);
                ASSERT_NO_FATAL_FAILURE(Snapshot(board).expectEqual(before));
            }

            // Has to be read before the move: afterwards there is no telling whether the count
            // left zero or was above it already.
            int openBefore[2] = {board.p4Count(BLACK, P4_OPEN_FOUR),
                                 board.p4Count(WHITE, P4_OPEN_FOUR)};
            board.makeMove(rule, pos);
            m.stone[pos] = m.side;
            m.side       = ~m.side;
            m.history.push_back(pos);
            stones++;
            // A rise from 0 to 2 records pos; a rise from 2 to 4, or a fall, keeps the earlier
            // move.
            for (Color c : {BLACK, WHITE})
                m.lastOpenFour[c].push_back(!openBefore[c] && board.p4Count(c, P4_OPEN_FOUR)
                                                ? pos
                                                : m.lastOpenFour[c].back());
        }
        ASSERT_NO_FATAL_FAILURE(checkBoard(board, m)) << "after op " << op;
    }

    // Taking everything back restores the new game byte for byte.
    while (board.ply() > 0) {
        if (board.lastMove() == Pos::PASS)
            board.undoPass();
        else
            board.undoMove(rule);
    }
    ASSERT_NO_FATAL_FAILURE(Snapshot(board).expectEqual(empty));
}

TEST(BoardConsistency, RandomGamesEveryRuleSizeAndRange)
{
    // Declared first so that the test values are in place for each game and the old ones return
    // when the test ends, even after a failed ASSERT.
    TestTables tables;
    uint32_t   seed = 1;
    for (Rule rule : {FREESTYLE, STANDARD, RENJU}) {
        // Every size, cycling through the ranges so each range meets many sizes.
        for (int size = 5; size <= MAX_BOARD_SIZE; size++) {
            const auto range = CandidateRange((size + rule) % int(CandidateRange::CAND_RANGE_NB));
            ASSERT_NO_FATAL_FAILURE(playRandomGame(rule, size, range, seed++, 70));
        }
        // Every range on the common board, with long games that fill it up.
        for (int r = 0; r < int(CandidateRange::CAND_RANGE_NB); r++)
            ASSERT_NO_FATAL_FAILURE(playRandomGame(rule, 15, CandidateRange(r), seed++, 150));
    }
}

TEST(BoardConsistency, SmallBoardsPlayedFull)
{
    TestTables tables;
    // Long games on tiny boards reach full boards, edges and many passes.
    for (Rule rule : {FREESTYLE, STANDARD, RENJU})
        for (int size : {5, 6})
            ASSERT_NO_FATAL_FAILURE(
                playRandomGame(rule, size, CandidateRange::SQUARE2, 100 + size + rule, 200));
}

}  // namespace
