#pragma once
// The position line the network oracles read (netfile.py): "<size> <side> x,y,c ...", colours
// 0 Black and 1 White.

#include "core/board.h"

#include <sstream>
#include <string>

namespace net_test {

inline std::string positionText(const Board &board, Color side)
{
    std::ostringstream os;
    os << board.size() << ' ' << int(side);
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++) {
            const Color c = board.cell(Pos(x, y)).piece;
            if (c == BLACK || c == WHITE)
                os << ' ' << x << ',' << y << ',' << int(c);
        }
    return os.str();
}

}  // namespace net_test
