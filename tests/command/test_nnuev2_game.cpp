// A whole game between two engines whose configuration attaches the nnuev2 network, one side's
// weights as a text file and the other's as a binary file.

#include "../eval/nnuev2/nnuev2_fixture.h"
#include "protocol_driver.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

class NNUEv2Game : public KorviRun
{
protected:
    // Reads the OK that answers START, so that the next reply from the driver is a move. The board
    // size is fixed at 15, which the move check and the limit of 225 stones in the test rely on.
    std::unique_ptr<ProtocolDriver> engine()
    {
        auto e = std::make_unique<ProtocolDriver>(dir);
        e->send("INFO rule 0");
        e->send("INFO timeout_match 10000000");
        e->send("INFO timeout_turn 100");
        e->send("START 15");
        EXPECT_EQ(e->reply(), "OK");
        return e;
    }
};

// Protocol replies are "x,y"; the game ends at five in a row, checked here from the moves alone.
bool makesFive(const std::vector<std::pair<int, int>> &stones, std::pair<int, int> last)
{
    // Stones alternate from index 0, so the side that moved last owns the indices of its own
    // parity. With 3 stones the scan visits 0 and 2; with 4 it visits 1 and 3.
    const auto has = [&](int x, int y) {
        for (size_t i = stones.size() % 2 ? 0 : 1; i < stones.size(); i += 2)
            if (stones[i] == std::pair {x, y})
                return true;
        return false;
    };
    // Each of the four line directions is followed both ways from the last stone, which is counted
    // once by the initial 1. Cells off the board are never in the list, so the walk ends there
    // without a bounds check.
    for (auto [dx, dy] : {std::pair {1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
        int n = 1;
        for (int s : {1, -1})
            for (int k = 1; has(last.first + s * k * dx, last.second + s * k * dy); k++)
                n++;
        // Six or more in a row end the game too.
        if (n >= 5)
            return true;
    }
    return false;
}

TEST_F(NNUEv2Game, FullGameWithTheNetworkAttached)
{
    auto black = nnuev2_test::randomWeight(21);
    std::vector<int> rows;  // the empty-board codes of a 15x15 board and a few more
    // Steps of 97 pick 7306 rows, from 0 to 708585, which keeps the text file short.
    for (int r = 0; r < 708588; r += 97)
        rows.push_back(r);
    writeFile("nets/black.txt", nnuev2_test::textForm(*black, rows));
    nnuev2_test::writeBinaryWeight((dir / "nets/white.bin").string(),
                                   nnuev2_test::recordBytes(*nnuev2_test::randomWeight(22)));
    black.reset();
    writeFile("config.toml", "[general]\ndefault_thread_num = 2\n"
                             "[model.evaluator]\ntype = \"nnuev2\"\n"
                             "[[model.evaluator.weights]]\n"
                             "weight_file_black = \"nets/black.txt\"\n"
                             "weight_file_white = \"nets/white.bin\"\n");

    auto players = std::array {engine(), engine()};
    std::vector<std::pair<int, int>> stones;
    players[0]->send("BEGIN");
    std::string move = players[0]->reply();
    for (int ply = 0;; ply++) {
        ASSERT_TRUE(isMoveReply(move, 15)) << "ply " << ply << ": " << move;
        // The first stoi stops at the comma, so "7,12" gives 7 and then 12 from the text after it.
        // The format was asserted just before, so neither conversion meets a malformed text.
        const std::pair<int, int> cell {std::stoi(move),
                                        std::stoi(move.substr(move.find(',') + 1))};
        // Distinct cells also make the stone count below a valid test for a full board.
        ASSERT_EQ(std::count(stones.begin(), stones.end(), cell), 0) << move;
        stones.push_back(cell);
        if (makesFive(stones, cell) || stones.size() == 225)
            break;
        // Even plies come from players[0], so after ply 0 the move goes to players[1].
        ProtocolDriver &next = *players[(ply + 1) % 2];
        next.send("TURN " + move);
        move = next.reply();
    }
    for (auto &p : players) {
        // TRACESEARCH produces MESSAGE lines but no reply, and the messages are examined only
        // after the input has been closed.
        p->send("TRACESEARCH");
        EXPECT_EQ(p->closeInputExpectingNoReply(), 0);
        const auto has = [&](const std::string &prefix) {
            return std::any_of(p->messages.begin(), p->messages.end(),
                               [&](const std::string &m) { return m.rfind(prefix, 0) == 0; });
        };
        // Each engine loads both files, so either player must report the text form as well as the
        // binary one. Prefixes are enough because paths and values follow them.
        EXPECT_TRUE(has("MESSAGE Evaluator set to nnuev2."));
        EXPECT_TRUE(has("MESSAGE nnuev2: loading text weight from \""));
        EXPECT_TRUE(has("MESSAGE nnuev2: load weight from \""));
        EXPECT_TRUE(has("MESSAGE Evaluator Eval[Black]: "));
    }
}

}  // namespace
