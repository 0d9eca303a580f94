/*
 * Checks the opening helpers against small positions built by hand: choosing the first stones,
 * deciding a swap, widening the candidate area, and finding and using board symmetry. The tests
 * start from a freshly reset board, set up a history with moves or passes, call one helper, and
 * compare the board and the output arguments with expected values. Two larger checkers, one for
 * widening and one for symmetric moves, rebuild the expected result independently from
 * coordinates. The symmetry part builds on itself: the move-removal checks ask isBoardSymmetric
 * which symmetries hold, so a failure there should be looked at first.
 */
#include "search/opening.h"

#include "core/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using OpeningRule = Search::SearchOptions::OpeningRule;
using XY          = std::pair<int, int>;

// resetGame runs before the board is handed out, so callers can play at once. The tests pass the
// same rule here as to the moves that follow.
std::unique_ptr<Board> newBoard(int size, Rule rule = FREESTYLE,
                                CandidateRange range = CandidateRange::SQUARE3_LINE4)
{
    auto board = std::make_unique<Board>(size, range);
    board->resetGame(rule);
    return board;
}

// No colour is given: the board alternates, so on a new board the stones at even indices of the
// list are Black and those at odd indices White.
void play(Board &board, const std::vector<XY> &stones, Rule rule = FREESTYLE)
{
    for (auto [x, y] : stones)
        board.makeMove(rule, Pos(x, y));
}

// The images of the eight symmetries on an n x n board, numbered as Symmetry.
XY image(int s, XY p, int n)
{
    auto [x, y] = p;
    // 1 to 3 are the quarter, half and three-quarter turns, 4 to 7 the reflections. On 15x15, s =
    // 1 takes (7, 3) to (3, 14 - 7) = (3, 7); applying it again gives (7, 11), which is what s = 2
    // gives directly.
    switch (s) {
    case 1: return {y, n - 1 - x};
    case 2: return {n - 1 - x, n - 1 - y};
    case 3: return {n - 1 - y, x};
    case 4: return {x, n - 1 - y};
    case 5: return {n - 1 - x, y};
    case 6: return {y, x};
    case 7: return {n - 1 - y, n - 1 - x};
    // The identity, s = 0, ends here.
    default: return p;
    }
}

// Returned as a set, so that two snapshots compare by content, whatever order the cells were
// visited in.
std::set<XY> candidates(const Board &board)
{
    std::set<XY> cells;
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++)
            if (board.isCandidate(Pos(x, y)))
                cells.insert({x, y});
    return cells;
}

// ---------------------------------------------------------------------------------------------
// pickOpeningMove

TEST(PickOpeningMove, NoneRulePlaysTheCentreOnAnEmptyBoardOnly)
{
    // The centre is size / 2 in both coordinates. On an even board that picks the higher of the
    // two middle lines: 14 gives 7, 22 gives 11.
    const std::pair<int, XY> cases[] = {{15, {7, 7}}, {20, {10, 10}}, {14, {7, 7}},
                                        {5, {2, 2}},  {22, {11, 11}}};
    for (auto [size, centre] : cases) {
        auto                 board  = newBoard(size);
        // Preset to the opposite answer, so the PLAY_MOVE check below passes only if the call
        // really writes the action.
        Search::ResultAction action = Search::SWAP;
        Pos                  move   = Pos::NONE;
        ASSERT_TRUE(pickOpeningMove(*board, FREESTYLE, OpeningRule::NONE, action, move)) << size;
        EXPECT_EQ(action, Search::PLAY_MOVE);
        EXPECT_EQ(move, Pos(centre.first, centre.second)) << size;
        EXPECT_EQ(board->ply(), 1);
        EXPECT_EQ(board->cell(move).piece, BLACK);
    }
}

TEST(PickOpeningMove, EveryRuleLeavesAStartedGameUntouched)
{
    for (OpeningRule rule : {OpeningRule::NONE, OpeningRule::SWAP1, OpeningRule::SWAP2}) {
        for (bool pass : {false, true}) {
            // Both histories have ply 1, but the pass leaves the board without a stone. It must
            // still count as started, so a test for "no stones" would not be enough to decide that
            // the game is new.
            auto board = newBoard(15);
            if (pass)
                board->makePass();
            else
                play(*board, {{3, 4}});
            // The key together with the ply shows that a refused call did not touch the position;
            // move and action keep their preset values for the same reason.
            const uint64_t       key    = board->zobristKey();
            Search::ResultAction action = Search::SWAP;
            Pos                  move   = Pos::NONE;
            EXPECT_FALSE(pickOpeningMove(*board, FREESTYLE, rule, action, move));
            EXPECT_EQ(board->ply(), 1);
            EXPECT_EQ(board->zobristKey(), key);
            EXPECT_EQ(move, Pos::NONE);
            EXPECT_EQ(action, Search::SWAP);
        }
    }
}

TEST(PickOpeningMove, Swap1PlaysOnTheSecondLineNearAnEdgesMiddle)
{
    // 12 is refused and 13, the smallest size in the loop below, is accepted, which pins the size
    // limit from both sides.
    auto board = newBoard(12);
    Search::ResultAction action;
    Pos                  move = Pos::NONE;
    EXPECT_FALSE(pickOpeningMove(*board, FREESTYLE, OpeningRule::SWAP1, action, move));
    EXPECT_EQ(board->ply(), 0);

    // Every cell the construction can reach: c, c - 1 or c - 2 on the second line, optionally
    // transposed, then each coordinate optionally mirrored.
    for (int size : {13, 14, 15, 22}) {
        // For 15, c is 7, so the offsets are 7, 6 and 5, and mirroring adds 7, 8 and 9. For 14, c
        // is also 7, but mirroring 7, 6, 5 gives 6, 7, 8, so the span is 5 to 8.
        const int    c = size / 2;
        std::set<XY> allowed;
        for (int a : {c, c - 1, c - 2})
            for (XY p : {XY {a, 1}, XY {1, a}})
                for (int fx : {0, 1})
                    for (int fy : {0, 1})
                        allowed.insert({fx ? size - 1 - p.first : p.first,
                                        fy ? size - 1 - p.second : p.second});
        // A list written out by hand for one size guards the formula above; a slip in it would
        // otherwise loosen or tighten the check for all sizes.
        if (size == 15) {
            // x from 5 to 9 on rows 1 and 13, or y from 5 to 9 on columns 1 and 13.
            std::set<XY> listed;
            for (int v = 5; v <= 9; v++)
                for (int line : {1, 13})
                    listed.insert({v, line}), listed.insert({line, v});
            EXPECT_EQ(allowed, listed);
        }
        // Repeated so that more than one outcome can be sampled. Each round needs a new board,
        // because a game that has started is refused.
        for (int i = 0; i < 20; i++) {
            board = newBoard(size, STANDARD);
            ASSERT_TRUE(pickOpeningMove(*board, STANDARD, OpeningRule::SWAP1, action, move));
            EXPECT_EQ(action, Search::PLAY_MOVE);
            EXPECT_TRUE(allowed.count({move.x(), move.y()})) << size << ": " << move;
            EXPECT_EQ(board->ply(), 1);
            EXPECT_EQ(board->lastMove(), move);
        }
    }
}

TEST(PickOpeningMove, Swap2PlaysOneOfTheFixedOpeningsOn15Only)
{
    // Stones are in playing order: Black, White, Black. The lookup below compares whole sequences,
    // so the right three cells in another order do not match.
    const std::vector<std::vector<XY>> openings = {
        {{6, 7}, {6, 4}, {4, 2}},      {{3, 3}, {5, 5}, {6, 6}},   {{3, 2}, {5, 4}, {4, 5}},
        {{5, 2}, {1, 5}, {1, 6}},      {{8, 5}, {5, 8}, {6, 7}},   {{5, 5}, {8, 8}, {7, 7}},
        {{13, 12}, {13, 9}, {10, 12}}, {{11, 7}, {10, 6}, {13, 5}}, {{3, 7}, {1, 8}, {0, 4}},
    };
    Search::ResultAction action;
    Pos                  move = Pos::NONE;
    for (int size : {14, 16}) {
        auto board = newBoard(size);
        EXPECT_FALSE(pickOpeningMove(*board, FREESTYLE, OpeningRule::SWAP2, action, move));
        EXPECT_EQ(board->ply(), 0);
    }

    for (Rule rule : {FREESTYLE, STANDARD, RENJU}) {
        auto board = newBoard(15, rule);
        ASSERT_TRUE(pickOpeningMove(*board, rule, OpeningRule::SWAP2, action, move));
        ASSERT_EQ(board->ply(), 3);
        std::vector<XY> played;
        // stateAt(ply) holds the position after that many moves, so its lastMove is the stone of
        // that ply, and the count starts at 1.
        for (int ply = 1; ply <= 3; ply++)
            played.push_back({board->stateAt(ply).lastMove.x(), board->stateAt(ply).lastMove.y()});
        EXPECT_NE(std::find(openings.begin(), openings.end(), played), openings.end());
        EXPECT_EQ(action, Search::PLAY_MOVE);
        // Three stones are played but only one move is reported, and it is the first of them, not
        // the last.
        EXPECT_EQ(move, board->stateAt(1).lastMove);
        EXPECT_EQ(board->cell(board->stateAt(1).lastMove).piece, BLACK);
        EXPECT_EQ(board->cell(board->stateAt(2).lastMove).piece, WHITE);
        EXPECT_EQ(board->cell(board->stateAt(3).lastMove).piece, BLACK);
        EXPECT_EQ(board->sideToMove(), WHITE);
    }
}

// ---------------------------------------------------------------------------------------------
// decideSwap

TEST(DecideSwap, SwapsOnlyWhenBehindAtTheRulesSwapPly)
{
    // value is the score handed to decideSwap; a negative one means the side deciding is behind.
    struct Case
    {
        OpeningRule          rule;
        int                  ply;
        int                  value;
        Search::ResultAction expected;
    };
    // Zero is not behind, so it keeps the colour. SWAP2 reacts at plies 3 and 5 but not at 4,
    // where both a large loss and a large gain give PLAY_MOVE. SWAP1 reacts at ply 1 alone among
    // the plies tried.
    const Case cases[] = {
        {OpeningRule::SWAP1, 1, -1, Search::SWAP},
        {OpeningRule::SWAP1, 1, 0, Search::PLAY_MOVE},
        {OpeningRule::SWAP1, 1, 500, Search::PLAY_MOVE},
        {OpeningRule::SWAP1, 1, -VAL_MATE, Search::SWAP},
        {OpeningRule::SWAP1, 0, -1, Search::PLAY_MOVE},
        {OpeningRule::SWAP1, 3, -1, Search::PLAY_MOVE},
        {OpeningRule::SWAP2, 3, -1, Search::SWAP},
        {OpeningRule::SWAP2, 5, -200, Search::SWAP},
        {OpeningRule::SWAP2, 3, 0, Search::PLAY_MOVE},
        {OpeningRule::SWAP2, 4, -1000, Search::PLAY_MOVE},
        {OpeningRule::SWAP2, 4, 1000, Search::PLAY_MOVE},
        {OpeningRule::SWAP2, 1, -1, Search::PLAY_MOVE},
        {OpeningRule::SWAP2, 6, -1, Search::PLAY_MOVE},
        {OpeningRule::NONE, 1, -1, Search::PLAY_MOVE},
        {OpeningRule::NONE, 3, -1, Search::PLAY_MOVE},
    };
    // Each case plays the first ply stones of this list, so a case with a ply above 6 would need
    // more stones here.
    const std::vector<XY> stones = {{7, 7}, {8, 8}, {6, 8}, {9, 9}, {5, 5}, {10, 3}};
    for (const Case &c : cases) {
        auto board = newBoard(15);
        play(*board, std::vector<XY>(stones.begin(), stones.begin() + c.ply));
        EXPECT_EQ(decideSwap(*board, c.rule, Value(c.value)), c.expected)
            << int(c.rule) << " ply " << c.ply << " value " << c.value;
    }
}

// ---------------------------------------------------------------------------------------------
// Candidate widening

// Checks that board's candidates are `before` plus the empty cells within each (centre, d)
// square, and that the candidate rectangle grew to cover those squares inside the board.
void expectWidened(const Board &board, std::set<XY> before, CandidateRect rectBefore,
                   const std::vector<std::pair<XY, int>> &squares)
{
    const int     n    = board.size();
    CandidateRect rect = rectBefore;
    for (auto [c, d] : squares) {
        // The square is cut off at the board edge: centre (0, 3) with d = 4 on 15x15 covers x from
        // 0 to 4 and y from 0 to 7.
        const int x0 = std::max(c.first - d, 0), x1 = std::min(c.first + d, n - 1);
        const int y0 = std::max(c.second - d, 0), y1 = std::min(c.second + d, n - 1);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                if (board.isEmpty(Pos(x, y)))
                    before.insert({x, y});
        // The rectangle takes in the whole clipped square, occupied cells included, and never
        // shrinks. The casts are needed because brace initialisation rejects narrowing from int.
        rect = {int8_t(std::min<int>(rect.x0, x0)), int8_t(std::min<int>(rect.y0, y0)),
                int8_t(std::max<int>(rect.x1, x1)), int8_t(std::max<int>(rect.y1, y1))};
    }
    EXPECT_EQ(candidates(board), before);
    const CandidateRect got = board.currentState().candArea;
    // Copied into int vectors so that the four bounds compare in one step and a failure prints
    // them as numbers.
    EXPECT_EQ(std::vector<int>({got.x0, got.y0, got.x1, got.y1}),
              std::vector<int>({rect.x0, rect.y0, rect.x1, rect.y1}));
}

TEST(ExpandCandidatesNearEdges, WidensAroundTheLeadingEdgeMovesOnly)
{
    // A marker outside the board that stands for a pass in the histories; the loop below turns it
    // into makePass and never into a Pos.
    constexpr XY PASS = {-1, -1};
    struct Case
    {
        int                             size;
        std::vector<XY>                 history;
        std::vector<std::pair<XY, int>> widened;
    };
    // The scan runs from the first move and stops at the first stone at least three lines from
    // every edge. Before that, a stone on the outermost line widens by 4 and one on the next two
    // lines by 3. On 20x20, (17, 10) is two lines from the edge and gets 3, (10, 19) gets 4, and
    // (10, 16) is inside, so (1, 1) after it adds nothing.
    const Case cases[] = {
        {15, {{7, 7}, {0, 0}}, {}},
        {15, {{0, 3}, {1, 1}, {7, 7}, {14, 2}}, {{{0, 3}, 4}, {{1, 1}, 3}}},
        {15, {{14, 9}, {12, 5}, {6, 13}, {3, 3}, {0, 0}},
         {{{14, 9}, 4}, {{12, 5}, 3}, {{6, 13}, 3}}},
        {15, {{11, 11}, {14, 14}}, {}},  // 3 .. n - 4 is the inside
        {20, {{17, 10}, {10, 19}, {10, 16}, {1, 1}}, {{{17, 10}, 3}, {{10, 19}, 4}}},
        // A pass adds nothing and does not end the scan.
        {15, {PASS, {0, 3}, {7, 7}, {1, 1}}, {{{0, 3}, 4}}},
        {15, {{2, 7}, PASS, {7, 12}}, {{{2, 7}, 3}, {{7, 12}, 3}}},
    };
    for (const Case &c : cases) {
        // The narrowest range, so that a widening by 3 shows.
        auto board = newBoard(c.size, FREESTYLE, CandidateRange::SQUARE2);
        for (XY m : c.history) {
            if (m == PASS)
                board->makePass();
            else
                board->makeMove(FREESTYLE, Pos(m.first, m.second));
        }
        // Both snapshots must be taken after the history is played and before the call, since the
        // moves themselves add candidates.
        const std::set<XY>  before     = candidates(*board);
        const CandidateRect rectBefore = board->currentState().candArea;
        expandCandidatesNearEdges(*board);
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", first move "
                                        << c.history[0].first << "," << c.history[0].second);
        expectWidened(*board, before, rectBefore, c.widened);
    }
}

TEST(ExpandCandidatesInQuadrant, WidensAroundTheQuarterPoint)
{
    // For 15 the centre is (3, 3) and d is 4, so the square reaches from -1, cut to 0, up to 7.
    // For 5 it is (1, 1) with d = 2, which covers 0 to 3.
    for (int size : {5, 14, 15, 20, 22}) {
        for (bool withStone : {false, true}) {
            auto board = newBoard(size);
            // With a stone on the centre itself, that cell must stay out of the candidates while
            // the cells around it are still added.
            if (withStone)
                play(*board, {{size / 4, size / 4}});
            const std::set<XY>  before     = candidates(*board);
            const CandidateRect rectBefore = board->currentState().candArea;
            expandCandidatesInQuadrant(*board);
            SCOPED_TRACE(testing::Message() << "size " << size << (withStone ? " with stone" : ""));
            expectWidened(*board, before, rectBefore, {{{size / 4, size / 4}, size / 4 + 1}});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Symmetry

TEST(IsBoardSymmetric, TestsEveryStoneAndItsColour)
{
    // symmetric lists the numbers, as in image, of all symmetries that must hold; the identity 0
    // is in each of them.
    struct Case
    {
        int             size;
        std::vector<XY> black, white;
        std::set<int>   symmetric;
    };
    // A case can be checked by hand with image: on 15x15, s = 7 takes (3, 11) to (14 - 11, 14 - 3)
    // = (3, 11), so a lone stone there has 0 and 7. In the last case s = 7 swaps the two Black
    // corners and leaves White's (13, 0) in place.
    const Case cases[] = {
        {15, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {15, {{7, 7}}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {15, {}, {{7, 7}}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {15, {{7, 3}}, {}, {0, 5}},
        {15, {{3, 7}}, {}, {0, 4}},
        {15, {{3, 3}}, {}, {0, 6}},
        {15, {{3, 11}}, {}, {0, 7}},
        {15, {{7, 7}}, {{7, 8}}, {0, 5}},
        // Mirror images of each other, but of the other colour.
        {15, {{6, 7}}, {{8, 7}}, {0, 4}},
        {15, {{6, 7}, {8, 7}}, {}, {0, 2, 4, 5}},
        // A pinwheel: the rotations only.
        {15, {{7, 5}, {9, 7}, {7, 9}, {5, 7}, {8, 5}, {9, 8}, {6, 9}, {5, 6}}, {}, {0, 1, 2, 3}},
        // Even board: the centre is four cells.
        {14, {{6, 6}, {7, 7}}, {}, {0, 2, 6, 7}},
        {14, {{6, 6}, {7, 7}}, {{6, 7}, {7, 6}}, {0, 2, 6, 7}},
        {14, {{6, 6}, {7, 7}, {6, 7}, {7, 6}}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {14, {{0, 0}, {13, 13}}, {{13, 0}}, {0, 7}},
    };
    for (const Case &c : cases) {
        auto board = newBoard(c.size);
        // Alternate the colours as the board does, padding with passes.
        size_t b = 0, w = 0;
        // Ends as soon as both lists are used up. Two Black stones and no White one become stone,
        // pass, stone, so the expected symmetries depend on the stones alone and not on passes in
        // the history.
        while (b < c.black.size() || w < c.white.size()) {
            const std::vector<XY> &list = board->sideToMove() == BLACK ? c.black : c.white;
            // A reference, so that the increment below advances the counter of the colour that has
            // just moved.
            size_t                &i    = board->sideToMove() == BLACK ? b : w;
            if (i < list.size())
                board->makeMove(FREESTYLE, Pos(list[i].first, list[i].second)), i++;
            else
                board->makePass();
        }
        std::set<int> got;
        // Collecting the full set catches a symmetry wrongly reported as well as one that is
        // missed.
        for (int s = 0; s < SYMMETRY_NB; s++)
            if (isBoardSymmetric(*board, Symmetry(s)))
                got.insert(s);
        EXPECT_EQ(got, c.symmetric) << "case with " << c.black.size() << " black, "
                                    << c.white.size() << " white on " << c.size;
    }
}

// Checks that what removeSymmetricMoves keeps of `moves` is exactly one move of every
// equivalence class that has a move in `moves`, in the input order.
std::vector<Pos> expectOnePerClass(const Board &board, const std::vector<Pos> &moves)
{
    const int        n    = board.size();
    std::vector<Pos> kept = moves;
    removeSymmetricMoves(board, kept);

    std::vector<int> symmetries;
    for (int s = 0; s < SYMMETRY_NB; s++)
        if (isBoardSymmetric(board, Symmetry(s)))
            symmetries.push_back(s);
    // A class is the set of all images of a cell under the symmetries that hold. These form a
    // group, so two cells are equivalent exactly when their sets are equal. With a lone stone at
    // (7, 7) on 15x15, (7, 8) gives the four orthogonal neighbours.
    auto classOf = [&](Pos p) {
        std::set<XY> cls;
        for (int s : symmetries)
            cls.insert(image(s, {p.x(), p.y()}, n));
        return cls;
    };

    std::vector<Pos> emptyMoves;
    // The bounds test comes first, so Pos::NONE and Pos::PASS are dropped before the cell is
    // looked up.
    for (Pos m : moves)
        if (board.isInBoard(m) && board.isEmpty(m))
            emptyMoves.push_back(m);
    std::set<std::set<XY>> classes;
    for (Pos m : emptyMoves)
        classes.insert(classOf(m));

    // Equal counts, no class seen twice and every kept move found in the input together give
    // exactly one move per class.
    EXPECT_EQ(kept.size(), classes.size());
    std::set<std::set<XY>> keptClasses;
    for (Pos m : kept)
        EXPECT_TRUE(keptClasses.insert(classOf(m)).second) << "two moves of one class: " << m;
    // Kept moves appear in the input order.
    auto it = emptyMoves.begin();
    for (Pos m : kept) {
        // Each search resumes at the previous hit, so a move that came earlier in the input is not
        // found. A repeated move would match the same spot again, but the class check above
        // reports it. After a miss, it stays at the end and later searches fail too.
        it = std::find(it, emptyMoves.end(), m);
        EXPECT_NE(it, emptyMoves.end()) << m << " out of order or not an input empty cell";
    }
    return kept;
}

std::vector<Pos> allCells(int size)
{
    std::vector<Pos> cells;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            cells.push_back(Pos(x, y));
    return cells;
}

TEST(RemoveSymmetricMoves, EmptyBoardKeepsOneCellPerClass)
{
    // Burnside: 15x15 has (225 + 1 + 1 + 1 + 4 * 15) / 8 = 36 classes, 14x14 (196 + 2 * 14) / 8.
    const std::pair<int, size_t> cases[] = {{15, 36}, {14, 28}, {5, 6}};
    // For 5x5 the count is (25 + 1 + 1 + 1 + 4 * 5) / 8 = 6. On an even board the turns and the
    // two side mirrors fix no cell, so only the diagonals add to the full count.
    for (auto [size, classes] : cases) {
        auto             board = newBoard(size);
        std::vector<Pos> moves = allCells(size);
        // A fixed seed keeps the order repeatable, while shuffling keeps the result from resting
        // on row-by-row input.
        std::mt19937     shuffle(size);
        std::shuffle(moves.begin(), moves.end(), shuffle);
        EXPECT_EQ(expectOnePerClass(*board, moves).size(), classes) << size;
    }
}

TEST(RemoveSymmetricMoves, CentreStoneLeavesOneMovePerRingClass)
{
    auto board = newBoard(15);
    play(*board, {{7, 7}});
    // Neither entry is a cell, so both must disappear from the result.
    std::vector<Pos> moves = {Pos::PASS, Pos::NONE};
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++)
            moves.push_back(Pos(7 + dx, 7 + dy));  // the centre itself is occupied
    std::mt19937 shuffle(7);
    std::shuffle(moves.begin(), moves.end(), shuffle);

    // Orthogonal and diagonal at distance 1 and 2 (4 cells each) and the knight cells (8).
    const std::vector<Pos> kept = expectOnePerClass(*board, moves);
    // The 24 empty cells split as 4 + 4 + 4 + 4 + 8, which makes five classes.
    ASSERT_EQ(kept.size(), 5u);

    // A class whose representative is not among the moves (a blocked cell) keeps one member.
    auto isKnight = [](Pos p) { return std::abs(p.x() - 7) + std::abs(p.y() - 7) == 3; };
    // Inside the 5x5 block a coordinate distance of 3 can only be 1 + 2, so the test picks out
    // exactly the knight cells.
    const Pos        knightKept = *std::find_if(kept.begin(), kept.end(), isKnight);
    std::vector<Pos> withoutRep = moves;
    std::erase(withoutRep, knightKept);
    // Read before the call, which rewrites the vector. With the earlier choice erased, the first
    // remaining knight cell in input order is the one that must survive.
    const Pos firstKnight = *std::find_if(withoutRep.begin(), withoutRep.end(), isKnight);
    removeSymmetricMoves(*board, withoutRep);
    EXPECT_EQ(withoutRep.size(), 5u);
    EXPECT_EQ(std::count_if(withoutRep.begin(), withoutRep.end(), isKnight), 1);
    EXPECT_NE(std::find(withoutRep.begin(), withoutRep.end(), firstKnight), withoutRep.end());
}

TEST(RemoveSymmetricMoves, PartialAndNoSymmetry)
{
    // Mirror symmetric in x only: the middle column stays whole, other cells pair up.
    auto board = newBoard(15);
    play(*board, {{7, 3}});
    const std::vector<Pos> kept = expectOnePerClass(*board, allCells(15));
    // Column 7 has 15 cells less the stone, so 14 stay. The other 14 columns hold 210 cells in
    // mirrored pairs, so 105 stay, 119 in all.
    EXPECT_EQ(kept.size(), 14u + 210u / 2);

    // No symmetry: only the entries that are not empty cells go.
    board = newBoard(15);
    // The single White stone at (10, 2) lies on no axis: neither coordinate is 7, they differ, and
    // their sum is not 14. That alone rules out everything but the identity.
    play(*board, {{3, 4}, {10, 2}, {5, 11}});
    std::vector<Pos> moves = allCells(15);
    moves.push_back(Pos::PASS);
    std::mt19937 shuffle(3);
    std::shuffle(moves.begin(), moves.end(), shuffle);
    std::vector<Pos> expected;
    for (Pos m : moves)
        if (m != Pos::PASS && board->isEmpty(m))
            expected.push_back(m);
    removeSymmetricMoves(*board, moves);
    // Compares whole vectors, so the 222 empty cells must also keep their shuffled order.
    EXPECT_EQ(moves, expected);
}

}  // namespace
