#include "eval/lineshape.h"

namespace Evaluation {

int32_t lineShapeEdgeTerm(int boardSize, int x, int y, int dir)
{
    const int  dx = LINE_SHAPE_STEPS[dir][0], dy = LINE_SHAPE_STEPS[dir][1];
    const auto offBoard = [&](int k) {  // window position 5 + k
        const int cx = x + k * dx, cy = y + k * dy;
        return cx < 0 || cx >= boardSize || cy < 0 || cy >= boardSize;
    };
    // The board is convex: a window runs on board from its centre, then off board to its end.
    int onLow = 0, onHigh = 0;
    while (onLow < 5 && !offBoard(-(onLow + 1)))
        onLow++;
    while (onHigh < 5 && !offBoard(onHigh + 1))
        onHigh++;
    const int nLow = 5 - onLow, nHigh = 5 - onHigh;

    // Off-board positions read as digit 1, except the one next to the edge, which reads 0; the
    // top digit tells the cut sides apart.
    int32_t term = 0;
    if (nLow > 0) {
        term += 2 * POW3[11];
        for (int p = 0; p <= nLow - 2; p++)
            term += POW3[p];
    }
    if (nHigh > 0) {
        term += POW3[11];
        for (int p = 12 - nHigh; p <= 10; p++)
            term += POW3[p];
    }
    return term;
}

void resetLineShapes(int32_t (*shape)[4], int boardSize)
{
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++)
            for (int dir = 0; dir < 4; dir++)
                shape[y * boardSize + x][dir] = lineShapeEdgeTerm(boardSize, x, y, dir);
}

}  // namespace Evaluation
