// A whole game between two engines that search with the quantised mix6 network.

#include "../eval/mix6q/mix6q_fixture.h"
#include "protocol_driver.h"
#include "referee.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace {

class Mix6QGame : public KorviRun
{
protected:
    // The OK that answers START is read here, so the first reply a caller reads from the returned
    // driver belongs to the caller's own command.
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
        // Whole lines are compared, so a message with extra text before or after the expected one
        // does not count.
        return std::find(e.messages.begin(), e.messages.end(), line) != e.messages.end();
    }
};

TEST_F(Mix6QGame, EnginesPlayAWholeGameWithTheNetworkOfTheirConfiguration)
{
    // Network and configuration are written before the drivers are created, as the engines work
    // from this directory and the configuration names net.bin by a relative path.
    mix6q_test::writeNetwork((dir / "net.bin").string(), 31, 2);
    writeFile("config.toml", "[general]\nmessage_mode = \"brief\"\n"
                             "[model.evaluator]\ntype = \"mix6qnnue\"\n"
                             "[[model.evaluator.weights]]\nweight_file = \"net.bin\"\n");
    auto    players = std::array {engine(9), engine(9)};
    Referee game(9);

    // A fatal assertion inside playGame only leaves that helper; this wrapper also ends the test,
    // so the checks below run only after a completed game.
    ASSERT_NO_FATAL_FAILURE(playGame(players, game));
    for (auto &p : players) {
        EXPECT_TRUE(saw(*p, "MESSAGE Evaluator set to mix6qnnue."));
        EXPECT_TRUE(saw(*p, "MESSAGE mix6qnnue: load weight from \"net.bin\""));
        EXPECT_EQ(p->closeInput(), 0);
    }
}

}  // namespace
