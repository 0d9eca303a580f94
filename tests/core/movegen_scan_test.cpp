// The candidate scans against a plain reading of every cell of the board, on random games in
// which fours arise often: the scans skip or stop early from the Pattern4 counts, and must
// still list exactly the qualifying candidates in ascending order.

#include "core/board.h"
#include "core/movegen.h"
#include "move_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

using testing_support::positionsOf;

namespace {

// The generators list the candidates of the ply's rectangle, which holds every candidate but the
// distance-4 line cells of SQUARE3_LINE4 that no other stone brought inside.
std::vector<Pos> candidatesWhere(const Board &board, const std::function<bool(const Cell &)> &keep)
{
    const CandidateRect r = board.currentState().candArea;
    std::vector<Pos>    v;
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++) {
            const Cell &c = board.cell(Pos(x, y));
            if (r.contains(x, y) && board.isCandidate(Pos(x, y)) && keep(c))
                v.push_back(Pos(x, y));
        }
    return v;
}

bool makesFour(const Cell &c, Color side)
{
    return c.pattern4[side] >= P4_FOUR;
}

// A four of c, or a Black forbidden point on which Black would have a four in some line.
bool makesFourOrForbiddenFour(const Cell &c, Color side)
{
    if (makesFour(c, side))
        return true;
    if (c.pattern4[side] != P4_FORBID)
        return false;
    for (int d = 0; d < 4; d++)
        if (c.patternOf(BLACK, d) >= B4)
            return true;
    return false;
}

template <Rule R>
void checkScans(int games, uint32_t seed, CandidateRange range)
{
    std::mt19937 rng(seed);
    int          positionsWithFours = 0;
    for (int g = 0; g < games; g++) {
        const int size = 9 + int(rng() % 7);
        Board     board(size, range);
        board.resetGame(R);
        board.makeMove(R, Pos(size / 2, size / 2));
        while (board.nonPassMoveCount() < size * size) {
            const Color side = board.sideToMove();
            MoveEntry   buffer[MAX_MOVES];

            const std::vector<Pos> all = positionsOf(buffer, genAllMoves(board, buffer));
            ASSERT_EQ(all, candidatesWhere(board, [](const Cell &) { return true; }))
                << R << ' ' << board.moveSequence();
            ASSERT_EQ(positionsOf(buffer, genFourMoves(board, buffer)),
                      candidatesWhere(board, [&](const Cell &c) { return makesFour(c, side); }))
                << R << ' ' << board.moveSequence();
            for (Color c : {BLACK, WHITE})
                ASSERT_EQ(positionsOf(buffer, genFourMovesOf(board, c, buffer)),
                          candidatesWhere(board, [&](const Cell &cell) {
                              return makesFourOrForbiddenFour(cell, c);
                          }))
                    << R << ' ' << c << ' ' << board.moveSequence();
            positionsWithFours += board.p4Count(side, P4_FOUR) > 0;

            if (all.empty() || board.p4Count(BLACK, P4_FIVE) || board.p4Count(WHITE, P4_FIVE))
                break;
            // Prefer the strongest shapes, so that fours come and go during the game.
            std::vector<std::pair<int, Pos>> ranked;
            for (Pos p : all) {
                const Cell &c = board.cell(p);
                ranked.push_back({int(std::max(c.pattern4[side], c.pattern4[~side]))
                                      + int(rng() % 6),
                                  p});
            }
            std::sort(ranked.begin(), ranked.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
            board.makeMove(R, ranked[rng() % 4 ? 0 : rng() % ranked.size()].second);
        }
    }
    // The four scans were checked where they find something, not only where they skip.
    EXPECT_GT(positionsWithFours, games);
}

TEST(MoveGenScan, ScansListExactlyTheQualifyingCandidates)
{
    checkScans<FREESTYLE>(40, 5, CandidateRange::SQUARE2);
    checkScans<STANDARD>(40, 6, CandidateRange::SQUARE3_LINE4);
    checkScans<RENJU>(60, 7, CandidateRange::SQUARE2_LINE3);
    checkScans<RENJU>(10, 8, CandidateRange::FULL_BOARD);
}

}  // namespace

// Rows as wide as the board, up to 22 moves in one row, at the smallest and largest sizes: the
// whole-board range lists every empty cell, the square range the cells near the stones.
TEST(MoveGenScan, AllMovesListEveryCandidateOfWholeRows)
{
    std::mt19937 rng(9);
    for (int size : {5, 22})
        for (CandidateRange range : {CandidateRange::FULL_BOARD, CandidateRange::SQUARE2}) {
            Board board(size, range);
            board.resetGame(FREESTYLE);
            for (;;) {
                MoveEntry              buffer[MAX_MOVES];
                const std::vector<Pos> all = positionsOf(buffer, genAllMoves(board, buffer));
                ASSERT_EQ(all, candidatesWhere(board, [](const Cell &) { return true; }))
                    << size << ' ' << board.moveSequence();
                if (all.empty() || board.p4Count(BLACK, P4_FIVE) || board.p4Count(WHITE, P4_FIVE))
                    break;
                board.makeMove(FREESTYLE, all[rng() % all.size()]);
            }
        }
}
