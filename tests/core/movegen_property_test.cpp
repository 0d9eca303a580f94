// Threat-answer generators checked on random games: a defence list must hold every move that
// does not lose at once, and every list is sorted, unique and free of own four moves.

#include "core/board.h"
#include "core/movegen.h"
#include "move_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using testing_support::positionsOf;

namespace {

bool contains(const std::vector<Pos> &list, Pos pos)
{
    return std::find(list.begin(), list.end(), pos) != list.end();
}

// A list the picker may use as it stands: strictly ascending, on empty cells, none of them a
// four move of the side to move.
void expectWellFormed(const Board &board, const std::vector<Pos> &list)
{
    for (size_t i = 0; i < list.size(); i++) {
        EXPECT_TRUE(board.isEmpty(list[i])) << list[i];
        EXPECT_LE(board.cell(list[i]).pattern4[board.sideToMove()], P4_DOUBLE_THREE) << list[i];
        if (i) {
            EXPECT_LT(list[i - 1], list[i]);
        }
    }
}

// Whether `c` still has a threat of at least `level` (open four, or four-three) that it may
// play. A Renju Black cell marked forbidden whose test says it is allowed counts as a threat.
template <Rule R>
bool hasThreat(Board &board, Color c, Pattern4 level)
{
    for (int p4 = level; p4 <= P4_OPEN_FOUR; p4++)
        if (board.p4Count(c, Pattern4(p4)))
            return true;
    if (R == RENJU && c == BLACK)
        for (int y = 0; y < board.size(); y++)
            for (int x = 0; x < board.size(); x++) {
                const Pos pos(x, y);
                if (board.isEmpty(pos) && board.cell(pos).pattern4[BLACK] == P4_FORBID
                    && !board.isForbidden(pos))
                    return true;
            }
    return false;
}

// Every empty cell that the side to move may play, makes no four with, and after which the
// opponent has no threat of `level` left.
template <Rule R>
std::vector<Pos> nonLosingQuietMoves(Board &board, Pattern4 level)
{
    const Color      self = board.sideToMove();
    std::vector<Pos> moves;
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++) {
            const Pos pos(x, y);
            if (!board.isEmpty(pos) || board.cell(pos).pattern4[self] > P4_DOUBLE_THREE)
                continue;
            if (R == RENJU && self == BLACK && board.isForbidden(pos))
                continue;
            board.makeMove<R, MoveKind::NO_VALUE>(pos);
            const bool threatened = hasThreat<R>(board, ~self, level);
            board.undoMove<R, MoveKind::NO_VALUE>();
            if (!threatened)
                moves.push_back(pos);
        }
    return moves;
}

struct Coverage
{
    int openFour = 0, openFourStagedEmpty = 0, fourThree = 0;
};

template <Rule R>
void checkPosition(Board &board, Coverage &cov)
{
    const Color self = board.sideToMove(), oppo = ~self;
    if (board.p4Count(self, P4_FIVE) || board.p4Count(oppo, P4_FIVE)
        || board.p4Count(self, P4_OPEN_FOUR))
        return;
    MoveEntry buffer[MAX_MOVES];

    // Right after the opponent's stone that made its open-four threat.
    if (board.p4Count(oppo, P4_OPEN_FOUR)
        && board.currentState().lastOpenFourMove[oppo] == board.lastMove()) {
        cov.openFour++;
        const std::vector<Pos> root = positionsOf(buffer, genOpenFourDefencesRoot(board, buffer));
        const std::vector<Pos> staged = positionsOf(buffer, genOpenFourDefences(board, buffer));
        expectWellFormed(board, root);
        expectWellFormed(board, staged);
        for (Pos pos : nonLosingQuietMoves<R>(board, P4_OPEN_FOUR)) {
            EXPECT_TRUE(contains(root, pos)) << "root list misses " << pos;
            EXPECT_TRUE(contains(staged, pos)) << "staged list misses " << pos;
        }
        cov.openFourStagedEmpty += staged.empty();
        return;
    }

    if (board.p4Count(oppo, P4_OPEN_FOUR) || !board.p4Count(oppo, P4_FOUR_THREE))
        return;
    if (R == RENJU && oppo == BLACK && !isBlackFourThreeReal(board))
        return;
    const std::vector<Pos> list = positionsOf(buffer, genFourThreeDefences<R>(board, buffer));
    expectWellFormed(board, list);
    if (list.empty())  // the picker then falls back to every candidate
        return;
    cov.fourThree++;
    for (Pos pos : nonLosingQuietMoves<R>(board, P4_FOUR_THREE))
        EXPECT_TRUE(contains(list, pos)) << "four-three list misses " << pos;
}

int failureCount()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Random games that prefer moves with strong shapes, so that threats arise often.
template <Rule R>
Coverage playRandomGames(int games, uint32_t seed)
{
    std::mt19937 rng(seed);
    Coverage     cov;
    for (int g = 0; g < games; g++) {
        const int size = 9 + int(rng() % 5);
        Board     board(size, CandidateRange::SQUARE2_LINE3);
        board.resetGame(R);
        board.makeMove(R, Pos(size / 2 + int(rng() % 3) - 1, size / 2 + int(rng() % 3) - 1));
        while (board.nonPassMoveCount() < size * size - 1) {
            const int failuresBefore = failureCount();
            checkPosition<R>(board, cov);
            if (failureCount() != failuresBefore) {
                ADD_FAILURE() << R << " game " << g << ": " << board.moveSequence();
                return cov;
            }
            const Color self = board.sideToMove();
            if (board.p4Count(self, P4_FIVE))
                break;

            MoveEntry  moves[MAX_MOVES];
            MoveEntry *end = genAllMoves(board, moves);
            std::vector<std::pair<int, Pos>> ranked;
            for (MoveEntry *e = moves; e != end; e++) {
                if (R == RENJU && self == BLACK && board.isForbidden(e->pos))
                    continue;
                const Cell &c = board.cell(e->pos);
                ranked.push_back({int(std::max(c.pattern4[self], c.pattern4[~self]))
                                      + int(rng() % 8),
                                  e->pos});
            }
            if (ranked.empty())
                break;
            std::sort(ranked.begin(), ranked.end(),
                      [](auto &a, auto &b) { return a.first > b.first; });
            const size_t pick = rng() % 3 ? 0 : rng() % ranked.size();
            board.makeMove(R, ranked[pick].second);
        }
    }
    return cov;
}

TEST(MoveGenProperty, DefencesHoldEveryMoveThatDoesNotLoseAtOnce)
{
    const Coverage covs[] = {playRandomGames<FREESTYLE>(400, 11), playRandomGames<STANDARD>(400, 22),
                             playRandomGames<RENJU>(1500, 33)};
    for (const Coverage &cov : covs) {
        // Enough threats of each kind arose to make the checks meaningful.
        EXPECT_GT(cov.openFour, 200);
        EXPECT_GT(cov.openFourStagedEmpty, 2);
        EXPECT_GT(cov.fourThree, 30);
    }
}

}  // namespace
