/*
 * Runs the engine with generated mix7nnue weight files and checks that the network is loaded,
 * steers the search and can be exchanged while the engine runs. The tests write small config files
 * into the run directory, feed protocol commands to the engine and judge it by its MESSAGE lines.
 * Helpers cut the evaluations and policy grids out of those lines, so the tests depend on the
 * exact wording and layout of the output.
 */
#include "../eval/mix7/mix7_fixture.h"
#include "protocol_driver.h"
#include "referee.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream       is(text);
    for (std::string line; std::getline(is, line);)
        lines.push_back(line);
    return lines;
}

// The path goes into a quoted TOML string as it is, so it must not contain quotes or backslashes.
std::string networkConfig(const std::string &weightFile)
{
    return "[general]\ndefault_thread_num = 1\n[model.evaluator]\ntype = \"mix7nnue\"\n"
           "[[model.evaluator.weights]]\nweight_file = \""
           + weightFile + "\"\n";
}
// Has the same general section as networkConfig, so the two configs differ only in the evaluator.
const std::string ClassicConfig = "[general]\ndefault_thread_num = 1\n";

// The "| Eval ..." part of every final search line.
std::vector<std::string> evalsOf(const std::vector<std::string> &lines)
{
    std::vector<std::string> evals;
    for (const std::string &line : lines)
        if (line.rfind("MESSAGE Speed ", 0) == 0) {
            // From "... | Eval 35 | ..." this keeps "| Eval 35". The second search starts two
            // characters on, past the opening bar, and stops at the space before the next one. A
            // speed line without an Eval part would make substr throw.
            const size_t at = line.find("| Eval ");
            evals.push_back(line.substr(at, line.find(" |", at + 2) - at));
        }
    return evals;
}

// The rows of each policy grid of a board trace, by heading.
std::vector<std::vector<std::string>> policyGrids(const std::vector<std::string> &lines,
                                                  int size)
{
    std::vector<std::vector<std::string>> grids;
    // A heading counts only if size more lines follow it, so a grid cut off by the end of the
    // output is left out instead of being read past the end.
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].rfind("MESSAGE ----------Policy------", 0) == 0 && i + size < lines.size())
            grids.emplace_back(lines.begin() + i + 1, lines.begin() + i + 1 + size);
    return grids;
}

class Mix7Network : public KorviRun
{
protected:
    void SetUp() override
    {
        KorviRun::SetUp();
        netA = mix7_test::weightFile(11);
        netB = mix7_test::weightFile(12);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // weight path.
        ASSERT_FALSE(netA.empty() || netB.empty());
    }

    std::string netA, netB;
};

TEST_F(Mix7Network, AGameIsPlayedToItsEndWithTheNetwork)
{
    writeFile("config.toml", networkConfig(netA));
    // Starts an engine on config.toml and brings it to an empty 15x15 board. The INFO lines are
    // not answered, so the first reply is the OK for START.
    const auto engine = [this] {
        auto e = std::make_unique<ProtocolDriver>(dir);
        for (const char *line : {"INFO MAX_DEPTH 3", "INFO timeout_turn 5000", "START 15"})
            e->send(line);
        EXPECT_EQ(e->reply(), "OK");
        return e;
    };
    std::array<std::unique_ptr<ProtocolDriver>, 2> players {engine(), engine()};
    Referee                                        game(15);
    // A fatal failure inside playGame returns only from that function; the wrapper ends this test
    // too, before the engines of an unfinished game are examined.
    ASSERT_NO_FATAL_FAILURE(playGame(players, game));
    for (auto &e : players) {
        EXPECT_EQ(e->messages.at(1), "MESSAGE Evaluator set to mix7nnue.");
        // The count must be exactly one: the weights are loaded once and not again during the
        // game.
        EXPECT_EQ(std::count(e->messages.begin(), e->messages.end(),
                             "MESSAGE mix7nnue: load weight from \"" + netA + "\""),
                  1);
        EXPECT_EQ(e->closeInput(), 0);
    }
}

TEST_F(Mix7Network, SearchValuesComeFromTheNetwork)
{
    writeFile("classic.toml", ClassicConfig);
    writeFile("network.toml", networkConfig(netA));
    // The values of three fixed-depth searches, one after another.
    const auto evals = [this](const std::string &config) {
        ProtocolDriver e(dir, {"--config", config});
        for (const char *line : {"INFO MAX_DEPTH 4", "START 15"})
            e.send(line);
        EXPECT_EQ(e.reply(), "OK");
        for (const char *line : {"BOARD", "7,7,1", "8,8,2", "8,6,1", "DONE"})
            e.send(line);
        // The empty first entry sends nothing, because DONE has already started the first search;
        // the other two each start one with TURN.
        for (const char *turn : {"", "TURN 9,5", "TURN 6,9"}) {
            if (*turn)
                e.send(turn);
            EXPECT_TRUE(isMoveReply(e.reply(), 15));
        }
        EXPECT_EQ(e.closeInput(), 0);
        return evalsOf(e.messages);
    };
    const auto classic = evals("classic.toml"), network = evals("network.toml");
    // Without the size checks, missing speed lines alone could make the two lists differ.
    ASSERT_EQ(classic.size(), 3u);
    ASSERT_EQ(network.size(), 3u);
    // One differing value is enough. Both configs search the same first position, but later ones
    // may diverge with the moves the engine chose.
    EXPECT_NE(classic, network);
}

TEST_F(Mix7Network, TraceBoardAndReloadConfigSwitchEvaluators)
{
    writeFile("config.toml", networkConfig(netA));
    writeFile("classic.toml", ClassicConfig);
    writeFile("other.toml", networkConfig(netB));
    const std::string trace = "TRACEBOARD\n";
    const RunResult   r     = run("", "START 9\nYXBOARD\n4,4,1\n5,5,2\nDONE\n" + trace
                                          + "RELOADCONFIG classic.toml\n" + trace
                                          + "RELOADCONFIG other.toml\n" + trace);
    ASSERT_EQ(r.code, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    // Gives the index of the first matching line, or lines.size() if there is none. The chain of
    // ASSERT_LT below therefore also fails when either reload message is missing, which keeps the
    // slices valid.
    const auto                     at    = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto toClassic = at("MESSAGE Load config from \"classic.toml\"");
    const auto toOther   = at("MESSAGE Load config from \"other.toml\"");
    ASSERT_LT(toClassic, toOther);
    ASSERT_LT(toOther, long(lines.size()));
    // Each later slice begins with its own "Load config" line, so whatever a reload prints is
    // counted with the evaluator it brings in.
    const std::vector<std::string> first(lines.begin(), lines.begin() + toClassic),
        classic(lines.begin() + toClassic, lines.begin() + toOther),
        other(lines.begin() + toOther, lines.end());

    const auto withA = policyGrids(first, 9), withB = policyGrids(other, 9);
    ASSERT_EQ(withA.size(), 2u) << r.out;  // own side, then the opponent's
    ASSERT_EQ(withB.size(), 2u) << r.out;
    EXPECT_TRUE(policyGrids(classic, 9).empty());
    for (const std::string &row : withA[0]) {  // MESSAGE, nine cells and the row number
        std::istringstream is(row);
        EXPECT_EQ(std::distance(std::istream_iterator<std::string>(is),
                                std::istream_iterator<std::string>()),
                  11)
            << row;
    }
    // The two sides must get different policies from one network, and the same side must get
    // different ones from the two weight files.
    EXPECT_NE(withA[0], withA[1]);
    EXPECT_NE(withA[0], withB[0]);
    // Searching only the last slice proves that the second weight file was loaded by the second
    // reload.
    EXPECT_NE(std::find(other.begin(), other.end(),
                        "MESSAGE mix7nnue: load weight from \"" + netB + "\""),
              other.end());
}

}  // namespace
