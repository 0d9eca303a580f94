#pragma once
// Builds board positions for tests from text diagrams.

#include "core/board.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testing_support {

// Places one stone of colour c regardless of whose turn it is.
inline void placeStone(Board &board, Rule rule, Pos pos, Color c)
{
    if (board.sideToMove() != c)
        board.flipSide();
    board.makeMove(rule, pos);
}

// Rows of 'X' (Black), 'O' (White) and anything else for empty; row i is y = oy + i and
// character j is x = ox + j. Stones go down Black and White alternately in reading order, and
// `toMove` is to move afterwards.
inline void setUpPosition(Board &board, Rule rule, const std::vector<std::string> &rows, int ox,
                          int oy, Color toMove)
{
    board.resetGame(rule);
    std::vector<Pos> stones[2];
    for (int y = 0; y < int(rows.size()); y++)
        for (int x = 0; x < int(rows[y].size()); x++) {
            if (rows[y][x] == 'X')
                stones[BLACK].push_back(Pos(ox + x, oy + y));
            else if (rows[y][x] == 'O')
                stones[WHITE].push_back(Pos(ox + x, oy + y));
        }
    for (size_t i = 0; i < std::max(stones[0].size(), stones[1].size()); i++)
        for (Color c : {BLACK, WHITE})
            if (i < stones[c].size())
                placeStone(board, rule, stones[c][i], c);
    if (board.sideToMove() != toMove)
        board.flipSide();
}

// The first cell marked `mark` in a diagram, as a board cell.
inline Pos findMark(const std::vector<std::string> &rows, char mark, int ox, int oy)
{
    for (int y = 0; y < int(rows.size()); y++)
        for (int x = 0; x < int(rows[y].size()); x++)
            if (rows[y][x] == mark)
                return Pos(ox + x, oy + y);
    return Pos::NONE;
}

}  // namespace testing_support
