/*
 * Checks the board on small positions whose results can be worked out by hand. Each test builds
 * its own board and calls resetGame before the first move, then reads candidates, history, hash or
 * ply states through the public calls. Moves and undos must pair up: a pass is taken back by
 * undoPass, a stone by undoMove with the same rule and, for the templated form, the same move
 * kind. candidateCount, shared by several tests, sums over the board's own cells and leaves walls
 * out.
 */
#include "core/board.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<Board>, "only the thread copy may copy a board");
static_assert(!std::is_copy_assignable_v<Board>);

int candidateCount(const Board &b)
{
    int n = 0;
    for (int y = 0; y < b.size(); y++)
        for (int x = 0; x < b.size(); x++)
            n += b.isCandidate(Pos(x, y));
    return n;
}

TEST(Board, NewGameCandidatesPerRange)
{
    for (int r = 0; r < int(CandidateRange::CAND_RANGE_NB); r++)
        for (int size : {5, 15, 22}) {
            Board b(size, CandidateRange(r));
            b.resetGame(RENJU);
            const CandidateRect area = b.currentState().candArea;
            if (CandidateRange(r) == CandidateRange::FULL_BOARD) {
                EXPECT_EQ(candidateCount(b), size * size);
                EXPECT_EQ(area.x0, 0);
                EXPECT_EQ(area.y0, 0);
                EXPECT_EQ(area.x1, size - 1);
                EXPECT_EQ(area.y1, size - 1);
            }
            else {
                EXPECT_EQ(candidateCount(b), 0) << r;
                EXPECT_TRUE(area.isEmpty()) << r;
            }
            EXPECT_EQ(b.lastMove(), Pos::NONE);
            for (Color c : {BLACK, WHITE}) {
                EXPECT_EQ(b.currentState().lastOpenFourMove[c], Pos::NONE);
                for (int level = 0; level < 3; level++)
                    EXPECT_EQ(b.currentState().lastPattern4Cell[c][level], Pos::NONE);
            }
        }
}

TEST(Board, CandidatesFollowStonesAndStayOffWalls)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    b.makeMove(FREESTYLE, Pos(0, 0));
    EXPECT_EQ(candidateCount(b), 8);  // the 3x3 corner square less the stone
    EXPECT_FALSE(b.isCandidate(Pos(-1, 0)));
    const CandidateRect area = b.currentState().candArea;
    EXPECT_EQ(area.x0, 0);
    EXPECT_EQ(area.y0, 0);
    // Growth 2 from column 0 ends at column 2; the low side is cut off at the edge.
    EXPECT_EQ(area.x1, 2);
    EXPECT_EQ(area.y1, 2);
    b.undoMove(FREESTYLE);
    EXPECT_EQ(candidateCount(b), 0);
    EXPECT_TRUE(b.currentState().candArea.isEmpty());
}

TEST(Board, PassAndFlipSide)
{
    Board b(15, CandidateRange::SQUARE3_LINE4);
    b.resetGame(STANDARD);
    b.makeMove(STANDARD, Pos(7, 7));
    const uint64_t key = b.zobristKey();

    b.makePass();
    EXPECT_EQ(b.ply(), 2);
    EXPECT_EQ(b.sideToMove(), BLACK);
    EXPECT_EQ(b.passMoveCountOf(WHITE), 1);
    EXPECT_EQ(b.nonPassMoveCount(), 1);
    EXPECT_EQ(b.lastMove(), Pos::PASS);
    // A pass places no stone, so XORing the two hashes cancels all but the two side keys.
    EXPECT_EQ(b.zobristKey() ^ key, ZobristSideKeys[BLACK] ^ ZobristSideKeys[WHITE]);
    b.undoPass();
    EXPECT_EQ(b.ply(), 1);
    EXPECT_EQ(b.sideToMove(), WHITE);
    EXPECT_EQ(b.passMoveCountOf(WHITE), 0);
    EXPECT_EQ(b.zobristKey(), key);

    b.flipSide();
    EXPECT_EQ(b.sideToMove(), BLACK);
    EXPECT_NE(b.zobristKey(), key);
    b.flipSide();
    EXPECT_EQ(b.sideToMove(), WHITE);
    EXPECT_EQ(b.zobristKey(), key);
}

TEST(Board, HistoryTexts)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    EXPECT_EQ(b.lastMoveOf(BLACK), Pos::NONE);
    EXPECT_EQ(b.moveSequence(), "");

    b.makeMove(FREESTYLE, Pos(7, 7));  // Black h8
    b.makePass();                      // White passes
    b.makeMove(FREESTYLE, Pos(8, 8));  // Black i9
    EXPECT_EQ(b.moveSequence(), "h8--i9");
    EXPECT_EQ(b.lastMoveOf(BLACK), Pos(8, 8));
    // White's only ply so far is a pass, and lastMoveOf looks for stones only.
    EXPECT_EQ(b.lastMoveOf(WHITE), Pos::NONE);

    b.makeMove(FREESTYLE, Pos(9, 9));  // White j10
    b.makePass();                      // Black passes
    EXPECT_EQ(b.lastMoveOf(WHITE), Pos(9, 9));
    EXPECT_EQ(b.lastMoveOf(BLACK), Pos(8, 8));
    EXPECT_EQ(b.moveSequence(), "h8--i9j10--");
}

TEST(Board, WidenCandidateArea)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    // From the centre of a 15 x 15 board, 7 cells each way reach 0 and 14, so all 225 cells become
    // candidates.
    b.widenCandidateArea(Pos(7, 7), 7);
    EXPECT_EQ(candidateCount(b), 225);
    const CandidateRect full = b.currentState().candArea;
    EXPECT_EQ(full.x0, 0);
    EXPECT_EQ(full.y0, 0);
    EXPECT_EQ(full.x1, 14);
    EXPECT_EQ(full.y1, 14);

    Board c(15, CandidateRange::SQUARE2);
    c.resetGame(FREESTYLE);
    // Columns -1 to 3 are cut to 0 to 3 and rows -2 to 2 to 0 to 2, which leaves 4 x 3 = 12 cells.
    c.widenCandidateArea(Pos(1, 0), 2);
    const CandidateRect corner = c.currentState().candArea;
    EXPECT_EQ(corner.x0, 0);
    EXPECT_EQ(corner.y0, 0);
    EXPECT_EQ(corner.x1, 3);
    EXPECT_EQ(corner.y1, 2);
    EXPECT_EQ(candidateCount(c), 4 * 3);
    // A stone's counter rise on a widened cell is taken back by its undo, the widening stays.
    c.makeMove(FREESTYLE, Pos(1, 1));
    // One from the widening and one from the stone at (1, 1), whose square covers the corner.
    EXPECT_EQ(c.candidateCounter(Pos(0, 0)), 2);
    c.undoMove(FREESTYLE);
    EXPECT_EQ(c.candidateCounter(Pos(0, 0)), 1);
}

TEST(Board, LastOpenFourMoveSetOnlyWhenCountLeavesZero)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    // Black has the odd plies and White is sent to far cells. Black's first row of three, (3, 7)
    // to (5, 7), is complete at ply 5, the second, on row 11, at ply 11.
    const Pos moves[] = {
        Pos(3, 7), Pos(0, 0),  Pos(4, 7), Pos(14, 0), Pos(5, 7),  // Black .XXX. makes open fours
        Pos(0, 14), Pos(3, 11), Pos(14, 14), Pos(4, 11), Pos(13, 0), Pos(5, 11),
    };
    for (Pos m : moves)
        b.makeMove(FREESTYLE, m);
    EXPECT_GT(b.p4Count(BLACK, P4_OPEN_FOUR), 2);
    // The count was already above zero when (5, 11) was played, so the move that first raised it
    // stays recorded.
    EXPECT_EQ(b.currentState().lastOpenFourMove[BLACK], Pos(5, 7));
    EXPECT_EQ(b.currentState().lastOpenFourMove[WHITE], Pos::NONE);
    // stateAt takes a ply: 4 is the state just before (5, 7), 5 the one it made.
    EXPECT_EQ(b.stateAt(4).lastOpenFourMove[BLACK], Pos::NONE);
    EXPECT_EQ(b.stateAt(5).lastOpenFourMove[BLACK], Pos(5, 7));
    // The latest open-four cell of Black is one of the ends of the second line.
    const Pos latest = b.currentState().lastPattern4Cell[BLACK][1];
    EXPECT_TRUE(latest == Pos(2, 11) || latest == Pos(6, 11)) << latest;
    EXPECT_EQ(b.cell(latest).pattern4[BLACK], P4_OPEN_FOUR);
}

// The latest threat cell is the last one in the order the move visits its window: distance
// N = -H..H first, direction second. Here the row's open-four cells sit at N = -1 and N = 3,
// the column's at N = -3 and N = 1.
TEST(Board, LatestThreatCellFollowsTheVisitOrder)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(FREESTYLE);
    const Pos moves[] = {Pos(7, 7), Pos(0, 0), Pos(8, 7), Pos(14, 0), Pos(6, 5),
                         Pos(0, 14), Pos(6, 6), Pos(14, 14), Pos(6, 7)};
    for (Pos m : moves)
        b.makeMove(FREESTYLE, m);
    for (Pos p : {Pos(5, 7), Pos(9, 7), Pos(6, 4), Pos(6, 8)})
        EXPECT_EQ(b.cell(p).pattern4[BLACK], P4_OPEN_FOUR) << p;
    // Around (6, 7) the visit meets (6, 4), (5, 7), (6, 8) and then (9, 7). Were direction the
    // outer loop, with row before column, (6, 8) would come last, so this position tells the two
    // orders apart.
    EXPECT_EQ(b.currentState().lastPattern4Cell[BLACK][1], Pos(9, 7));
}

TEST(Board, KeepSideTrialPlacesStoneOfSideToMove)
{
    Board b(15, CandidateRange::SQUARE2);
    b.resetGame(RENJU);
    b.makeMove(RENJU, Pos(7, 7));
    ASSERT_EQ(b.sideToMove(), WHITE);
    // The ply rises to 2 while White stays to move. The undo below names the same kind, so that it
    // takes back just what this form changed.
    b.makeMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>(Pos(8, 8));
    EXPECT_EQ(b.cell(Pos(8, 8)).piece, WHITE);
    EXPECT_EQ(b.sideToMove(), WHITE);
    EXPECT_EQ(b.ply(), 2);
    b.undoMove<RENJU, MoveKind::NO_VALUE_KEEP_SIDE>();
    EXPECT_EQ(b.cell(Pos(8, 8)).piece, EMPTY);
    EXPECT_EQ(b.sideToMove(), WHITE);
    EXPECT_EQ(b.ply(), 1);
}

TEST(Board, PlainCopyKeepsPositionAndHistory)
{
    Board b(15, CandidateRange::SQUARE3);
    b.resetGame(RENJU);
    for (Pos m : {Pos(7, 7), Pos(8, 7), Pos(7, 8)})
        b.makeMove(RENJU, m);
    b.makePass();

    Board copy(b, nullptr);
    EXPECT_EQ(copy.evaluator(), nullptr);
    EXPECT_EQ(copy.thread(), nullptr);
    EXPECT_EQ(copy.zobristKey(), b.zobristKey());
    EXPECT_EQ(copy.moveSequence(), b.moveSequence());
    EXPECT_EQ(copy.traceText(), b.traceText());
    // The copy's history is its own and can be taken back to the start.
    copy.undoPass();
    for (int i = 0; i < 3; i++)
        copy.undoMove(RENJU);
    // A board that was never played on is the yardstick: equal text means that stones, counts,
    // scores and hash are all back at their starting values.
    Board fresh(15, CandidateRange::SQUARE3);
    fresh.resetGame(RENJU);
    EXPECT_EQ(copy.traceText(), fresh.traceText());
    // Four plies remain on the source, so the copy's undos did not reach into it.
    EXPECT_EQ(b.ply(), 4);
}

}  // namespace
