#include "core/board.h"
#include "core/evaluator.h"
#include "core/hash.h"
#include "eval/lineshape.h"
#include "eval/pendingchanges.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

namespace {

using Evaluation::LINE_SHAPE_CODE_NB;
using Evaluation::PendingCellChange;
using Shapes = std::vector<std::array<int32_t, 4>>;

constexpr int STEP[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
constexpr int P3[12]     = {1, 3, 9, 27, 81, 243, 729, 2187, 6561, 19683, 59049, 177147};

// The code straight from its definition: each window position on the board is a digit (own
// stone 1, other stone 2); off the board each position reads 1 except the one touching the
// edge, which reads 0, and a cut on the low side adds 2 * 3^11, on the high side 3^11.
int32_t codeFromScratch(const Board &board, Color own, int x, int y, int dir)
{
    const int  n      = board.size();
    const auto inside = [n](int cx, int cy) { return cx >= 0 && cx < n && cy >= 0 && cy < n; };
    int32_t    code   = 0;
    bool       lowCut = false, highCut = false;
    for (int p = 0; p < 11; p++) {
        const int cx = x + (p - 5) * STEP[dir][0], cy = y + (p - 5) * STEP[dir][1];
        if (inside(cx, cy)) {
            const Color piece = board.cell(Pos(cx, cy)).piece;
            code += piece == EMPTY ? 0 : (piece == own ? 1 : 2) * P3[p];
            continue;
        }
        const int towardsCentre = p < 5 ? 1 : -1;
        const bool touchesEdge  = inside(cx + towardsCentre * STEP[dir][0],
                                        cy + towardsCentre * STEP[dir][1]);
        code += touchesEdge ? 0 : P3[p];
        (p < 5 ? lowCut : highCut) = true;
    }
    return code + (lowCut ? 2 * P3[11] : 0) + (highCut ? P3[11] : 0);
}

Shapes shapesFromScratch(const Board &board, Color own)
{
    const int n = board.size();
    Shapes    shapes(n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            for (int d = 0; d < 4; d++)
                shapes[y * n + x][d] = codeFromScratch(board, own, x, y, d);
    return shapes;
}

TEST(LineShape, EdgeTerms)
{
    struct Case
    {
        int     size, x, y, dir;
        int32_t term;
    };
    const Case cases[] = {
        {15, 7, 7, 0, 0},
        {15, 5, 7, 0, 0},
        {15, 4, 7, 0, 354294},          // one off-board position on the low side
        {15, 0, 7, 0, 354334},          // five: 2*3^11 + 1 + 3 + 9 + 27
        {15, 14, 7, 0, 264627},         // five on the high side
        {15, 7, 14, 1, 264627},
        {15, 0, 0, 3, 354334 + 264627}, // low side runs towards larger y
        {15, 4, 10, 2, 531441},         // diagonal cut once at each end: 3^12
        {9, 4, 4, 0, 531441},
        {9, 4, 4, 3, 531441},
        {5, 2, 2, 1, 531441 + 1 + 3 + 19683 + 59049},  // three off each end
    };
    for (const Case &c : cases)
        EXPECT_EQ(Evaluation::lineShapeEdgeTerm(c.size, c.x, c.y, c.dir), c.term)
            << c.size << ' ' << c.x << ',' << c.y << " dir " << c.dir;
}

TEST(LineShape, StoneChangesOnBoardCodesInWindowOrder)
{
    constexpr int n     = 15;
    auto          shape = std::make_unique<int32_t[][4]>(n * n);
    Evaluation::resetLineShapes(shape.get(), n);
    std::vector<std::tuple<int, int, int32_t>> seen;  // cell, direction, change
    Evaluation::updateLineShapes(shape.get(), n, 0, 0, 2, [&](int c, int d, int32_t o, int32_t nw) {
        EXPECT_EQ(shape[c][d], nw);
        seen.emplace_back(c, d, nw - o);
    });
    // Per direction the cells from the stone + 5 steps down to the stone - 5 steps, on board
    // only; the stone sits at window position p of the cell p - 5 steps before it.
    std::vector<std::tuple<int, int, int32_t>> expected;
    for (int d = 0; d < 4; d++)
        for (int p = 0; p < 11; p++) {
            const int cx = -(p - 5) * STEP[d][0], cy = -(p - 5) * STEP[d][1];
            if (cx >= 0 && cx < n && cy >= 0 && cy < n)
                expected.emplace_back(cy * n + cx, d, 2 * P3[p]);
        }
    EXPECT_EQ(expected.size(), 19u);  // 6 + 6 + 6 + 1 in a corner
    EXPECT_EQ(seen, expected);
}

// The shared part of every network evaluator: both perspectives' codes, kept in step through the
// queue and flushed only for the side asked for a value or a policy.
class ShapeEvaluator : public Evaluation::Evaluator
{
public:
    ShapeEvaluator(int size, Rule rule) : Evaluator(size, rule), pending(size * size)
    {
        for (auto &s : shape)
            s = std::make_unique<int32_t[][4]>(size * size);
    }

    void onEmptyBoard(const Board &) override
    {
        pending.clear();
        for (auto &s : shape)
            Evaluation::resetLineShapes(s.get(), boardSize);
    }
    void onBeforeMove(const Board &b, Pos p) override
    {
        pending.queueCellChange(b.sideToMove(), p.x(), p.y(), false);
    }
    void onAfterUndo(const Board &b, Pos p) override
    {
        pending.queueCellChange(b.sideToMove(), p.x(), p.y(), true);
    }
    Evaluation::EvalValue computeValue(const Board &b) override
    {
        flushPendingChanges(b.sideToMove());
        return Evaluation::EvalValue(0, 0, 1, false);
    }
    void computePolicy(const Board &b, Evaluation::PolicyScores &) override
    {
        flushPendingChanges(b.sideToMove());
    }

    void flushPendingChanges(Color side)
    {
        pending.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
            const bool placement = oldPiece == EMPTY;
            const int  digit     = (placement ? newPiece : oldPiece) == BLACK ? 1 : 2;
            Evaluation::updateLineShapes(shape[side].get(), boardSize, x, y,
                                         placement ? digit : -digit,
                                         [](int, int, int32_t, int32_t) {});
        });
    }

    testing::AssertionResult matches(const Board &b, Color side) const
    {
        const Shapes expected = shapesFromScratch(b, side);
        for (size_t c = 0; c < expected.size(); c++)
            for (int d = 0; d < 4; d++) {
                const int32_t code = shape[side][c][d];
                if (code != expected[c][d] || code < 0 || code >= LINE_SHAPE_CODE_NB)
                    return testing::AssertionFailure()
                           << "perspective " << side << " cell " << c % boardSize << ','
                           << c / boardSize << " dir " << d << ": " << code << " where "
                           << expected[c][d] << " was expected, ply " << b.ply();
            }
        return testing::AssertionSuccess();
    }

    Evaluation::PendingCellChanges     pending;
    std::unique_ptr<int32_t[][4]>      shape[2];
};

TEST(Perspectives, FollowRandomMovesAndUndosThroughLazyFlushes)
{
    for (auto [size, rule, seed] : {std::tuple {5, FREESTYLE, 1},
                                    std::tuple {9, STANDARD, 2},
                                    std::tuple {15, FREESTYLE, 3},
                                    std::tuple {22, STANDARD, 4}}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " seed " << seed);
        Board base(size, CandidateRange::SQUARE2);
        base.resetGame(rule);
        ShapeEvaluator ev(size, rule);
        Board          b(base, nullptr, &ev);
        SplitMix64     rng(seed);
        int            evaluations = 0;
        for (int step = 0; step < 1500; step++) {
            const uint64_t r = rng() % 100;
            if (r < 45 && b.nonPassMoveCount() < size * size) {
                Pos pos;
                do
                    pos = Pos(int(rng() % size), int(rng() % size));
                while (!b.isEmpty(pos));
                b.makeMove(rule, pos);
            }
            else if (r < 78 && b.ply() > 0) {
                if (b.lastMove() == Pos::PASS)
                    b.undoPass();
                else
                    b.undoMove(rule);
            }
            else if (r < 82 && b.ply() < size * size)
                b.makePass();
            else if (r < 99) {
                const Color side = b.sideToMove();
                ev.computeValue(b);
                evaluations++;
                ASSERT_TRUE(ev.pending.list(side).empty());
                ASSERT_TRUE(ev.matches(b, side));
            }
            else
                b.resetGame(rule);
        }
        EXPECT_GT(evaluations, 100);
        for (Color side : {BLACK, WHITE}) {
            ev.flushPendingChanges(side);
            EXPECT_TRUE(ev.matches(b, side));
        }
    }
}

std::vector<std::string> listText(const std::vector<PendingCellChange> &list)
{
    const char *name = "BWXE";
    std::vector<std::string> text;
    for (const PendingCellChange &c : list)
        text.push_back(std::string {name[c.oldPiece], '>', name[c.newPiece], ' '}
                       + std::to_string(c.x) + ',' + std::to_string(c.y));
    return text;
}

TEST(Perspectives, QueueCancelsAndFlushesOnlyTheSideAsked)
{
    using Text = std::vector<std::string>;
    Board base(15, CandidateRange::SQUARE2);
    base.resetGame(FREESTYLE);
    ShapeEvaluator ev(15, FREESTYLE);
    Board          b(base, nullptr, &ev);
    const auto     lists = [&] {
        return std::pair {listText(ev.pending.list(BLACK)), listText(ev.pending.list(WHITE))};
    };

    b.makeMove(FREESTYLE, Pos(7, 7));
    EXPECT_EQ(lists(), std::pair(Text {"E>B 7,7"}, Text {"E>B 7,7"}));
    // A move and its undo before any evaluation leave both lists as they were.
    b.makeMove(FREESTYLE, Pos(8, 9));
    b.undoMove(FREESTYLE);
    EXPECT_EQ(lists(), std::pair(Text {"E>B 7,7"}, Text {"E>B 7,7"}));

    // White to move: only White's perspective applies its list.
    ev.computeValue(b);
    EXPECT_EQ(lists(), std::pair(Text {"E>B 7,7"}, Text {}));
    EXPECT_TRUE(ev.matches(b, WHITE));

    b.makeMove(FREESTYLE, Pos(8, 9));
    ev.computeValue(b);  // Black to move
    EXPECT_EQ(lists(), std::pair(Text {}, Text {"E>W 8,9"}));
    EXPECT_TRUE(ev.matches(b, BLACK));

    // A stone already applied is taken back by a queued removal; where it is still pending,
    // its removal cancels it.
    b.undoMove(FREESTYLE);
    EXPECT_EQ(lists(), std::pair(Text {"W>E 8,9"}, Text {}));
    ev.computeValue(b);  // White to move
    EXPECT_TRUE(ev.matches(b, WHITE));
    b.makePass();
    ev.computeValue(b);  // Black to move after White's pass
    EXPECT_TRUE(ev.pending.list(BLACK).empty());
    EXPECT_TRUE(ev.matches(b, BLACK));

    b.resetGame(FREESTYLE);
    EXPECT_EQ(lists(), std::pair(Text {}, Text {}));
    EXPECT_TRUE(ev.matches(b, BLACK) && ev.matches(b, WHITE));
}

}  // namespace
