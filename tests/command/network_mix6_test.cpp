// The engine with a synthetic mix6 network configured: games, traces and configuration reloads
// through the executable.

#include "../eval/mix6/mix6_fixture.h"
#include "../eval/weightfile_fixture.h"
#include "protocol_driver.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mix6_test::WeightFiles;

// Has no [model.evaluator] table, so a run with it is the baseline without a network.
// networkConfig() appends its tables to this text, which therefore has to end in a newline.
const char *const ClassicConfig = "[general]\nmessage_mode = \"normal\"\ndefault_thread_num = 1\n";

// One weights entry that names a separate file for each colour. The paths go unescaped into quoted
// TOML strings, so they must not hold quotes or backslashes.
std::string networkConfig()
{
    return std::string(ClassicConfig) + "[model.evaluator]\ntype = \"mix6nnue\"\n"
           + "[[model.evaluator.weights]]\nweight_file_black = \""
           + WeightFiles::get().black().string() + "\"\nweight_file_white = \""
           + WeightFiles::get().white().string() + "\"\n";
}

// Compares whole lines, so text added at the end of an expected message makes this false.
bool hasLine(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the start of the line, which makes it a starts-with
// test.
bool hasLineStarting(const std::vector<std::string> &lines, const std::string &prefix)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The "Eval" field of every completed-depth line.
std::vector<std::string> depthValues(const std::vector<std::string> &lines)
{
    // One entry per depth line, in output order, so two searches can be compared depth by depth
    // with a plain vector comparison.
    std::vector<std::string> values;
    for (const std::string &l : lines)
        if (l.rfind("MESSAGE Depth ", 0) == 0) {
            // The search for the closing " |" starts past the field's own bar. From "MESSAGE Depth
            // 3 | Eval 12 | Time 5" this keeps "| Eval 12". A depth line without the field would
            // make substr throw.
            const size_t at = l.find("| Eval ");
            values.push_back(l.substr(at, l.find(" |", at + 2) - at));
        }
    return values;
}

class Mix6Engine : public KorviRun
{};

// Searches one position twice with equal limits, so that the configuration is the only difference,
// and expects the reported values to differ.
TEST_F(Mix6Engine, SearchValuesComeFromTheNetwork)
{
    // The input stays open until the reply: a closed input would stop the search.
    auto search = [this](const char *config) {
        // The process starts in dir, which is why the bare name of the configuration file is
        // enough.
        ProtocolDriver engine(dir, {"--config", config});
        // The turn time is far longer than the 20 seconds reply() waits for a line, so the search
        // has to end by its depth limit for the test to pass.
        for (const char *line : {"INFO max_depth 7", "INFO timeout_turn 100000", "START 15"})
            engine.send(line);
        // Takes START's answer off the stream; otherwise the next reply() would return this OK
        // instead of the move.
        EXPECT_EQ(engine.reply(), "OK");
        for (const char *line : {"BOARD", "7,7,1", "8,8,2", "8,6,1", "DONE"})
            engine.send(line);
        const std::string move = engine.reply();
        EXPECT_EQ(engine.closeInput(), 0);
        std::vector<std::string> lines = engine.messages;
        // reply() returns the first line that is neither MESSAGE nor INFO, so an ERROR line would
        // arrive here as the move. Adding it to the list lets the ERROR check below see it.
        lines.push_back(move);
        return lines;
    };
    writeFile("classic.toml", ClassicConfig);
    writeFile("network.toml", networkConfig());
    const auto classicLines = search("classic.toml"), networkLines = search("network.toml");

    std::ostringstream network;
    for (const std::string &l : networkLines)
        network << l << "\n";
    EXPECT_TRUE(hasLine(networkLines, "MESSAGE Evaluator set to mix6nnue.")) << network.str();
    EXPECT_TRUE(hasLine(networkLines, "MESSAGE mix6nnue: load weight from "
                                          + WeightFiles::get().black().string()));
    EXPECT_TRUE(hasLine(networkLines, "MESSAGE mix6nnue: load weight from "
                                          + WeightFiles::get().white().string()));
    EXPECT_FALSE(hasLineStarting(networkLines, "ERROR")) << network.str();

    const auto classicValues = depthValues(classicLines), networkValues = depthValues(networkLines);
    // Needed before the comparison: an empty list would also differ from the classic values and
    // let the test pass without any network search.
    ASSERT_FALSE(networkValues.empty()) << network.str();
    EXPECT_NE(classicValues, networkValues);
}

// Two engine processes play each other, each move being passed on as the other's TURN. The test
// keeps its own board, so it checks legality and finds the end of the game without asking either
// engine.
TEST_F(Mix6Engine, GameAgainstItselfPlaysToTheEnd)
{
    writeFile("config.toml", networkConfig());
    std::unique_ptr<ProtocolDriver> players[2];
    for (auto &p : players) {
        // No --config is given: the load message checked at the end shows that the engine picked
        // up config.toml from its working folder.
        p = std::make_unique<ProtocolDriver>(dir);
        p->send("INFO timeout_match 10000000");
        p->send("INFO timeout_turn 100");
        p->send("INFO max_depth 6");
        p->send("START 12");
        EXPECT_EQ(p->reply(), "OK");
    }

    // Row by row, with cell x,y at y * 12 + x; '.' marks an empty cell.
    std::string cells(12 * 12, '.');
    // Looks only at lines through the newest stone, which is enough because it is called after
    // every move. The stone must already be in cells, since its colour is read from there.
    const auto  fiveThrough = [&cells](int x0, int y0) {
        const char c = cells[y0 * 12 + x0];
        for (auto [dx, dy] : {std::pair {1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
            // Starts at 1 for the stone itself, then adds the run on each side. With stones at x =
            // 3 to 7 and the last one placed at 5, each side adds 2 and n is 5. Longer runs count
            // as well.
            int n = 1;
            for (int s : {1, -1})
                for (int x = x0 + s * dx, y = y0 + s * dy;
                     x >= 0 && y >= 0 && x < 12 && y < 12 && cells[y * 12 + x] == c;
                     x += s * dx, y += s * dy)
                    n++;
            if (n >= 5)
                return true;
        }
        return false;
    };

    players[0]->send("BEGIN");
    std::string move = players[0]->reply();
    int         ply  = 0;
    for (;; ply++) {
        int  x, y;
        char comma;
        std::istringstream is(move);
        // The order matters: the range tests come before cells is indexed. An ERROR line or any
        // other text that is not a pair fails at the extraction and is shown with its ply.
        ASSERT_TRUE(is >> x >> comma >> y && x >= 0 && y >= 0 && x < 12 && y < 12
                    && cells[y * 12 + x] == '.')
            << "ply " << ply << ": " << move;
        // Even plies belong to players[0], who got BEGIN, and odd ones to players[1].
        cells[y * 12 + x] = ply % 2 ? 'O' : 'X';
        // Leaves before ply is increased, so ply stays the index of the last stone. The second
        // condition stops at a full board, where no move could be asked for.
        if (fiveThrough(x, y) || ply + 1 == 12 * 12)
            break;
        ProtocolDriver &next = *players[(ply + 1) % 2];
        next.send("TURN " + move);
        move = next.reply();
    }
    // Black places the stones of plies 0, 2, 4, 6 and 8, so a first five is possible at index 8.
    EXPECT_GE(ply, 8);  // five stones of one colour at the least
    for (auto &p : players) {
        EXPECT_TRUE(hasLineStarting(p->messages, "MESSAGE mix6nnue: load weight from "));
        EXPECT_FALSE(hasLineStarting(p->messages, "ERROR"));
        EXPECT_EQ(p->closeInput(), 0);
    }
}

// TRACEBOARD shows the network's policy for both sides only while a network is configured;
// RELOADCONFIG takes it away and brings it back.
TEST_F(Mix6Engine, TraceBoardAndReloadConfig)
{
    writeFile("network.toml", networkConfig());
    writeFile("classic.toml", ClassicConfig);
    // YXBOARD sets the position without starting a search, so each TRACEBOARD shows the same two
    // stones under a different configuration.
    const RunResult r = run("--config network.toml",
                            "START 9\nYXBOARD\n4,4,1\n5,5,2\nDONE\nTRACEBOARD\n"
                            "RELOADCONFIG classic.toml\nTRACEBOARD\n"
                            "RELOADCONFIG network.toml\nTRACEBOARD\n");
    ASSERT_EQ(r.code, 0);
    const auto lines = linesOf(r.out);

    // Split the output at the three hash lines that start each trace.
    std::vector<std::vector<std::string>> traces;
    // Lines before the first hash line are dropped. What a reload prints goes to the trace before
    // it, as that trace runs on until the next hash line.
    for (const std::string &l : lines) {
        if (l.rfind("MESSAGE Hash: ", 0) == 0)
            traces.emplace_back();
        if (!traces.empty())
            traces.back().push_back(l);
    }
    ASSERT_EQ(traces.size(), 3u) << r.out;

    const std::string self = "MESSAGE ----------Policy------Self-----------";
    const std::string oppo = "MESSAGE ----------Policy------Oppo-----------";
    // Traces 0 and 2 are made with the network, trace 1 with the classic configuration.
    for (int t : {0, 2}) {
        SCOPED_TRACE(t);
        const auto &trace = traces[t];
        for (const std::string &heading : {self, oppo}) {
            const auto at = std::find(trace.begin(), trace.end(), heading);
            ASSERT_NE(at, trace.end()) << r.out;
            // The highest index read below is 10, so eleven lines including the heading must be
            // left. Row y stands at index y + 1: the stone at 4,4 is in at[5] and the one at 5,5
            // in at[6].
            ASSERT_GE(trace.end() - at, 11);
            // Nine rows of scores, the stones shown in brackets, then the column letters.
            EXPECT_NE(at[5].find("[X]"), std::string::npos) << at[5];
            EXPECT_NE(at[6].find("[O]"), std::string::npos) << at[6];
            EXPECT_EQ(at[10].rfind("MESSAGE    A", 0), 0u) << at[10];
        }
    }
    EXPECT_FALSE(hasLine(traces[1], self)) << r.out;
    // Once for the starting configuration and once for the reload of network.toml; the classic
    // reload must not add a third.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MESSAGE Evaluator set to mix6nnue."), 2);
    EXPECT_FALSE(hasLineStarting(lines, "ERROR")) << r.out;
}

// Before any search the traces build the network for the rule the protocol holds, not for the
// rule of a search that has not run.
TEST_F(Mix6Engine, TracesBeforeASearchUseTheRuleOfTheGame)
{
    // Both files hold the same weights and differ only in the rule mask. The session sets rule 4,
    // Renju, which the first file does not cover and the second does.
    const struct
    {
        const char *name;
        char        ruleMask;
        bool        fits;
    } files[] = {{"freestyle.mix6", 0x1, false}, {"renju.mix6", 0x4, true}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::string content = WeightFiles::get().blackContent();
        // The mask is patched before compression, in a local copy, so the content other tests get
        // from WeightFiles is unchanged.
        content[8]          = f.ruleMask;
        weight_test::writeCompressed((dir / f.name).string(), content);
        writeFile("net.toml", std::string(ClassicConfig)
                                  + "[model.evaluator]\ntype = \"mix6nnue\"\n"
                                    "[[model.evaluator.weights]]\nweight_file = \""
                                  + (dir / f.name).string() + "\"\n");
        const RunResult r = run("--config net.toml", "START 9\nINFO rule 4\nYXBOARD\n4,4,1\n"
                                                     "5,5,2\nDONE\nTRACEBOARD\nTRACESEARCH\n");
        ASSERT_EQ(r.code, 0);
        auto lines = linesOf(r.out);
        // START makes the evaluators for Freestyle; what follows is for the rule set after it.
        const auto started = std::find(lines.begin(), lines.end(), "OK");
        // Must stop the test here if OK is missing, because the erase below steps one past it.
        ASSERT_NE(started, lines.end()) << r.out;
        // Without this cut, a message START printed while the rule was still Freestyle could be
        // taken for the result under Renju.
        lines.erase(lines.begin(), started + 1);
        // Each expectation works both ways: the unfit file must be reported and give no policy or
        // evaluation, the fitting one must give both and no report.
        EXPECT_EQ(hasLine(lines, "MESSAGE Evaluator mix6nnue disabled: no compatible weight "
                                 "config found."),
                  !f.fits)
            << r.out;
        EXPECT_EQ(hasLine(lines, "MESSAGE ----------Policy------Self-----------"), f.fits)
            << r.out;
        EXPECT_EQ(hasLineStarting(lines, "MESSAGE Evaluator Eval[Black]: "), f.fits) << r.out;
        EXPECT_FALSE(hasLineStarting(lines, "ERROR")) << r.out;
    }
}

}  // namespace
