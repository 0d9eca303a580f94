#pragma once
// The game as a test sees it, independent of the engine: stones by protocol coordinates.

#include "protocol_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

class Referee
{
public:
    explicit Referee(int size) : size(size), cells(size * size, '.') {}

    // Parses a reply "x,y" and checks that it names an empty cell; the cell index or -1.
    int cellOf(const std::string &reply) const
    {
        int x, y;
        char comma;
        std::istringstream is(reply);
        if (!(is >> x >> comma >> y) || comma != ',' || !is.eof())
            return -1;
        if (x < 0 || y < 0 || x >= size || y >= size || cells[y * size + x] != '.')
            return -1;
        return y * size + x;
    }

    void play(int cell, char stone) { cells[cell] = stone, moves++; }

    // The longest line through cell of its stone's colour.
    int lineLength(int cell) const
    {
        const int  x0 = cell % size, y0 = cell / size;
        const char c  = cells[cell];
        int        best = 0;
        for (auto [dx, dy] : {std::pair {1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
            int n = 1;
            for (int s : {1, -1})
                for (int k = 1;; k++) {
                    const int x = x0 + s * k * dx, y = y0 + s * k * dy;
                    if (x < 0 || y < 0 || x >= size || y >= size || cells[y * size + x] != c)
                        break;
                    n++;
                }
            best = std::max(best, n);
        }
        return best;
    }

    bool full() const { return moves == size * size; }

    int         size;
    std::string cells;
    int         moves = 0;
};

// Plays a game out between two engines, players[0] first, until five in a row or a full board;
// a reply that is not a move to an empty cell fails the test.
inline void playGame(std::array<std::unique_ptr<ProtocolDriver>, 2> &players, Referee &game)
{
    players[0]->send("BEGIN");
    std::string move = players[0]->reply();
    for (int ply = 0;; ply++) {
        const int cell = game.cellOf(move);
        ASSERT_GE(cell, 0) << "ply " << ply << ": " << move;
        game.play(cell, ply % 2 ? 'O' : 'X');
        if (game.lineLength(cell) >= 5 || game.full())
            break;
        ProtocolDriver &next = *players[(ply + 1) % 2];
        next.send("TURN " + move);
        move = next.reply();
    }
}
