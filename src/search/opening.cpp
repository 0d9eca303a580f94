/*
 * Handles the stages of a game that need no search, or that prepare one. One routine plays the
 * opening rule's stones on an empty board, and another turns a root value into a swap or a plain
 * move. The expand routines widen the board's candidate area, while the symmetry filter groups
 * equivalent empty cells and drops root moves that repeat another of their group.
 */
#include "search/opening.h"

#include "core/board.h"
#include "core/hash.h"
#include "util/clock.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace {

using OpeningRule = Search::SearchOptions::OpeningRule;

// The SWAP2 rule's fixed three-stone openings on the 15x15 board, as (x, y), played in order.
constexpr int SWAP2_OPENING_NB = 9;
constexpr std::array<std::array<std::array<int, 2>, 3>, SWAP2_OPENING_NB> swap2Openings = {{
    {{{6, 7}, {6, 4}, {4, 2}}},
    {{{3, 3}, {5, 5}, {6, 6}}},
    {{{3, 2}, {5, 4}, {4, 5}}},
    {{{5, 2}, {1, 5}, {1, 6}}},
    {{{8, 5}, {5, 8}, {6, 7}}},
    {{{5, 5}, {8, 8}, {7, 7}}},
    {{{13, 12}, {13, 9}, {10, 12}}},
    {{{11, 7}, {10, 6}, {13, 5}}},
    {{{3, 7}, {1, 8}, {0, 4}}},
}};

}  // namespace

bool pickOpeningMove(Board                &board,
                     Rule                  rule,
                     OpeningRule           openingRule,
                     Search::ResultAction &action,
                     Pos                  &bestMove)
{
    if (board.ply() != 0)
        return false;

    const int        n = board.size();
    SplitMix64       rng {uint64_t(now())};
    std::vector<Pos> stones;
    switch (openingRule) {
    case OpeningRule::NONE: stones = {Pos(n / 2, n / 2)}; break;
    case OpeningRule::SWAP1: {
        if (n < 13)
            return false;
        // A cell on the second line from an edge, at most two cells from that edge's middle.
        int a = n / 2 - int(rng() % 3);
        int b = 1;
        // Exchanging the coordinates changes the axis and the mirrorings below change the side. On
        // 15x15, a is 5, 6 or 7: (6, 1) can become (1, 6) and then (13, 6).
        if (rng() % 2)
            std::swap(a, b);
        int x = a, y = b;
        if (rng() % 2)
            x = n - 1 - x;
        if (rng() % 2)
            y = n - 1 - y;
        stones = {Pos(x, y)};
        break;
    }
    case OpeningRule::SWAP2: {
        // The table's coordinates are absolute and reach 13; they are not scaled to other sizes.
        if (n != 15)
            return false;
        for (auto [x, y] : swap2Openings[rng() % SWAP2_OPENING_NB])
            stones.push_back(Pos(x, y));
        break;
    }
    default: return false;
    }

    action   = Search::PLAY_MOVE;
    bestMove = stones.front();
    for (Pos stone : stones)
        board.makeMove(rule, stone);
    return true;
}

Search::ResultAction decideSwap(const Board &board, OpeningRule openingRule, Value rootValue)
{
    const int  ply       = board.ply();
    const bool swapPoint = (openingRule == OpeningRule::SWAP1 && ply == 1)
                           || (openingRule == OpeningRule::SWAP2 && (ply == 3 || ply == 5));
    // A root value of exactly 0 does not swap; it has to be negative.
    return swapPoint && rootValue < 0 ? Search::SWAP : Search::PLAY_MOVE;
}

void expandCandidatesNearEdges(Board &board)
{
    const int n = board.size();
    // On 15x15, a coordinate of 0 or 14 widens by 4, and one of 1, 2, 12 or 13 by 3. The first
    // stone with both coordinates in 3 to 11 ends the loop, so edge stones played after it widen
    // nothing; a pass does not end the run.
    for (int ply = 1; ply <= board.ply(); ply++) {
        const Pos move = board.stateAt(ply).lastMove;
        if (!board.isInBoard(move))  // a pass
            continue;
        const int x = move.x(), y = move.y();
        if (x == 0 || y == 0 || x == n - 1 || y == n - 1)
            board.widenCandidateArea(move, 4);
        else if (x <= 2 || y <= 2 || x >= n - 3 || y >= n - 3)
            board.widenCandidateArea(move, 3);
        else
            break;
    }
}

void expandCandidatesInQuadrant(Board &board)
{
    const int n = board.size();
    // For n = 15 this is the centre (3, 3) with range 4.
    board.widenCandidateArea(Pos(n / 4, n / 4), n / 4 + 1);
}

bool isBoardSymmetric(const Board &board, Symmetry s)
{
    if (s == SYM_IDENTITY)
        return true;
    const int n = board.size();
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const Pos   pos(x, y);
            const Color c = board.cell(pos).piece;
            // Testing the stones alone is enough: a symmetry maps cells one to one, so once every
            // stone lands on its own colour, empty cells can only land on empty cells.
            if (c != EMPTY && board.cell(transformPos(pos, n, n, s)).piece != c)
                return false;
        }
    return true;
}

void removeSymmetricMoves(const Board &board, std::vector<Pos> &moves)
{
    const int n = board.size();

    // Number the empty cells in increasing Pos order.
    std::array<int, GRID_CELL_COUNT> indexOf;
    indexOf.fill(-1);
    std::vector<Pos> cellOf;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            if (board.isEmpty(Pos(x, y))) {
                indexOf[Pos(x, y)] = int(cellOf.size());
                cellOf.push_back(Pos(x, y));
            }

    std::vector<int> parent(cellOf.size()), setSize(cellOf.size(), 1);
    std::iota(parent.begin(), parent.end(), 0);
    // The second loop hangs each cell of the path directly on the root; std::exchange returns the
    // old parent, which is the next cell to visit.
    auto findRoot = [&](int i) {
        int root = i;
        while (parent[root] != root)
            root = parent[root];
        while (parent[i] != root)
            i = std::exchange(parent[i], root);
        return root;
    };
    // The tie rule (q's root under p's) decides which move of a class survives; keep it fixed.
    auto join = [&](int p, int q) {
        int rp = findRoot(p), rq = findRoot(q);
        if (rp == rq)
            return;
        if (setSize[rp] < setSize[rq])
            std::swap(rp, rq);
        parent[rq] = rp;
        setSize[rp] += setSize[rq];
    };

    for (int s = 0; s < SYMMETRY_NB; s++) {
        if (!isBoardSymmetric(board, Symmetry(s)))
            continue;
        // The symmetry holds here, so the image of an empty cell is empty too and its index is
        // never -1.
        for (int i = 0; i < int(cellOf.size()); i++)
            join(i, indexOf[transformPos(cellOf[i], n, n, Symmetry(s))]);
    }

    // Each class keeps its representative; a class whose representative is not among the moves
    // (a blocked cell, say) keeps its first listed member instead of vanishing.
    auto isMove = [&](Pos p) { return board.isInBoard(p) && board.isEmpty(p); };
    std::vector<char> kept(cellOf.size(), 0);
    // Representatives are marked before anything is erased, so list order does not matter: for
    // moves {b, a} with a the representative, kept[a] is already set when b is tested, so b goes
    // and a stays.
    for (Pos move : moves)
        if (isMove(move) && findRoot(indexOf[move]) == indexOf[move])
            kept[indexOf[move]] = 1;
    std::erase_if(moves, [&](Pos move) {
        // This test has to precede the lookup, since indexOf holds -1 for an occupied cell.
        if (!isMove(move))
            return true;
        const int i = indexOf[move], root = findRoot(i);
        if (i == root)
            return false;
        if (kept[root])
            return true;
        kept[root] = 1;
        return false;
    });
}
