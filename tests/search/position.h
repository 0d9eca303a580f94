#pragma once
// Hand-built positions for the search tests.

#include "core/board.h"

#include <memory>
#include <sstream>
#include <string>

namespace testpos {

// A cell written as in a move sequence: a column letter and a row number from 1 ("h8").
inline Pos cellAt(const std::string &text)
{
    return Pos(text[0] - 'a', std::stoi(text.substr(1)) - 1);
}

// Plays the stones in the given order ("Xh8 Oi9 Xj10", X Black, O White), flipping the side
// to move wherever one colour plays twice in a row, then leaves `toMove` to move.
inline std::unique_ptr<Board> makeBoard(Rule rule, const std::string &stones, Color toMove,
                                        int size = 15)
{
    auto board = std::make_unique<Board>(size, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    std::istringstream in(stones);
    for (std::string token; in >> token;) {
        const Color c = token[0] == 'X' ? BLACK : WHITE;
        if (board->sideToMove() != c)
            board->flipSide();
        board->makeMove(rule, cellAt(token.substr(1)));
    }
    if (board->sideToMove() != toMove)
        board->flipSide();
    return board;
}

}  // namespace testpos
