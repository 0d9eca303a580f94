#pragma once
// The eight symmetries of the board (four of them only on square boards).

#include "core/types.h"

enum Symmetry : int {
    SYM_IDENTITY,
    SYM_ROT90,
    SYM_ROT180,
    SYM_ROT270,
    SYM_FLIP_Y,
    SYM_FLIP_X,
    SYM_TRANSPOSE,
    SYM_ANTI_TRANSPOSE,
    SYMMETRY_NB
};

// Image of an in-board cell. On a rectangle the square-only symmetries leave the cell unchanged.
constexpr Pos transformPos(Pos pos, int width, int height, Symmetry sym)
{
    const int x = pos.x(), y = pos.y();
    const int s = width;
    const bool square = width == height;
    switch (sym) {
    case SYM_ROT90: return square ? Pos(y, s - 1 - x) : pos;
    case SYM_ROT180: return Pos(width - 1 - x, height - 1 - y);
    case SYM_ROT270: return square ? Pos(s - 1 - y, x) : pos;
    case SYM_FLIP_Y: return Pos(x, height - 1 - y);
    case SYM_FLIP_X: return Pos(width - 1 - x, y);
    case SYM_TRANSPOSE: return square ? Pos(y, x) : pos;
    case SYM_ANTI_TRANSPOSE: return square ? Pos(s - 1 - y, s - 1 - x) : pos;
    default: return pos;
    }
}
