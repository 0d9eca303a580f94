// A whole game between two engines that search with the quantised mix6 network.

#include "../eval/mix6q/mix6q_fixture.h"
#include "protocol_driver.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>

namespace {

class Mix6QGame : public KorviRun
{
protected:
    std::unique_ptr<ProtocolDriver> engine(int size)
    {
        auto e = std::make_unique<ProtocolDriver>(dir);
        e->send("INFO rule 0");
        e->send("INFO timeout_match 10000000");
        e->send("INFO timeout_turn 100");
        e->send("START " + std::to_string(size));
        EXPECT_EQ(e->reply(), "OK");
        return e;
    }

    static bool saw(const ProtocolDriver &e, const std::string &line)
    {
        return std::find(e.messages.begin(), e.messages.end(), line) != e.messages.end();
    }
};

// The longest run of one colour through cell on a size x size board of '.', 'X' and 'O'.
int lineThrough(const std::string &cells, int size, int cell)
{
    const int x0 = cell % size, y0 = cell / size;
    int       best = 0;
    for (auto [dx, dy] : {std::pair {1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
        int n = 1;
        for (int s : {1, -1})
            for (int k = 1;; k++) {
                const int x = x0 + s * k * dx, y = y0 + s * k * dy;
                if (x < 0 || y < 0 || x >= size || y >= size || cells[y * size + x] != cells[cell])
                    break;
                n++;
            }
        best = std::max(best, n);
    }
    return best;
}

TEST_F(Mix6QGame, EnginesPlayAWholeGameWithTheNetworkOfTheirConfiguration)
{
    mix6q_test::writeNetwork((dir / "net.bin").string(), 31, 2);
    writeFile("config.toml", "[general]\nmessage_mode = \"brief\"\n"
                             "[model.evaluator]\ntype = \"mix6qnnue\"\n"
                             "[[model.evaluator.weights]]\nweight_file = \"net.bin\"\n");
    constexpr int size    = 9;
    auto          players = std::array {engine(size), engine(size)};
    std::string   cells(size * size, '.');

    players[0]->send("BEGIN");
    std::string move = players[0]->reply();
    for (int ply = 0;; ply++) {
        int                x = -1, y = -1;
        char               comma;
        std::istringstream is(move);
        ASSERT_TRUE(is >> x >> comma >> y && x >= 0 && y >= 0 && x < size && y < size
                    && cells[y * size + x] == '.')
            << "ply " << ply << ": " << move;
        cells[y * size + x] = ply % 2 ? 'O' : 'X';
        if (lineThrough(cells, size, y * size + x) >= 5 || ply + 1 == size * size)
            break;
        ProtocolDriver &next = *players[(ply + 1) % 2];
        next.send("TURN " + move);
        move = next.reply();
    }
    for (auto &p : players) {
        EXPECT_TRUE(saw(*p, "MESSAGE Evaluator set to mix6qnnue."));
        EXPECT_TRUE(saw(*p, "MESSAGE mix6qnnue: load weight from \"net.bin\""));
        EXPECT_EQ(p->closeInput(), 0);
    }
}

}  // namespace
