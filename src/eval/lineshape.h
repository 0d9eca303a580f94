#pragma once
// Line-shape codes, the input encoding of every network: for each cell and line direction a
// base-3 number of the eleven cells of the line centred on the cell, with the board edges folded
// in, seen from one colour (digit 1 own stone, 2 the other's, 0 empty).

#include <cstdint>

namespace Evaluation {

inline constexpr int32_t POW3[12] = {
    1, 3, 9, 27, 81, 243, 729, 2187, 6561, 19683, 59049, 177147,
};
inline constexpr int LINE_SHAPE_CODE_NB = 4 * POW3[11];  // 708588 rows in a mapping table

// Board-coordinate steps (x, y) of the four directions of the codes.
inline constexpr int LINE_SHAPE_STEPS[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

// The code of cell (x, y) in direction dir on an empty board: the terms of the window's
// off-board positions alone.
int32_t lineShapeEdgeTerm(int boardSize, int x, int y, int dir);

// Sets the empty-board codes; shape has one row of four per cell, index y * boardSize + x.
void resetLineShapes(int32_t (*shape)[4], int boardSize);

// Adds digitDelta (1 or 2 to place a stone of that digit, -1 or -2 to take it back) at (x, y)
// to every code whose window holds the cell, and reports each change as
// onChange(cellIndex, dir, oldCode, newCode): directions 0 to 3, and within one the window
// positions 0 to 10, that is, cells from (x, y) + 5 steps down to (x, y) - 5 steps.
template <typename OnChange>
inline void updateLineShapes(int32_t (*shape)[4], int boardSize, int x, int y, int digitDelta,
                             OnChange &&onChange)
{
    for (int dir = 0; dir < 4; dir++) {
        const int dx = LINE_SHAPE_STEPS[dir][0], dy = LINE_SHAPE_STEPS[dir][1];
        for (int p = 0; p < 11; p++) {
            const int cx = x - (p - 5) * dx, cy = y - (p - 5) * dy;
            if (cx < 0 || cx >= boardSize || cy < 0 || cy >= boardSize)
                continue;
            const int     cell    = cy * boardSize + cx;
            const int32_t oldCode = shape[cell][dir];
            const int32_t newCode = oldCode + digitDelta * POW3[p];
            shape[cell][dir]      = newCode;
            onChange(cell, dir, oldCode, newCode);
        }
    }
}

}  // namespace Evaluation
