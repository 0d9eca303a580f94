#include "protocol_driver.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Without a configuration file the engine runs on the built-in one, classic model included.
using ManagerSession = KorviRun;

TEST_F(ManagerSession, ForbiddenPointsOfBlack)
{
    ProtocolDriver engine(dir);
    engine.send("INFO rule 4");
    engine.send("START 15");
    EXPECT_EQ(engine.reply(), "OK");
    // Black at 5,7 6,7 and 7,5 7,6: 7,7 makes two open threes, and no other cell makes two.
    engine.send("YXBOARD");
    for (const char *item : {"5,7,1", "0,0,2", "6,7,1", "14,14,2", "7,5,1", "0,14,2", "7,6,1",
                             "14,0,2", "DONE"})
        engine.send(item);
    engine.send("YXSHOWFORBID");
    EXPECT_EQ(engine.reply(), "FORBID 0707.");

    engine.send("YXBOARD 5,7,2 0,0,1 6,7,2 14,14,1 7,5,2 0,14,1 7,6,2 14,0,1 DONE");
    engine.send("yxshowforbid");
    EXPECT_EQ(engine.reply(), "FORBID .");  // White to move

    engine.send("INFO rule 0");
    engine.send("YXBOARD 5,7,1 0,0,2 6,7,1 14,14,2 7,5,1 0,14,2 7,6,1 14,0,2 DONE");
    engine.send("YXSHOWFORBID");
    EXPECT_EQ(engine.reply(), "FORBID .");
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, ErrorTextsOfTheGameCommands)
{
    ProtocolDriver engine(dir);
    const std::pair<const char *, const char *> exchanges[] = {
        {"TURN 7,7", "ERROR No game has been started."},
        {"", "ERROR Unknown command: 7,7"},  // the unread coordinates come next as a word
        {"START 23", "ERROR Unsupported board size!"},
        {"RECTSTART 15,20", "ERROR Rectangular board is not supported."},
        {"START 15", "OK"},
        {"TAKEBACK 7,7", "ERROR Board is empty now."},
        {"YXBOARD 7,7,1 DONE", nullptr},
        {"BEGIN", "ERROR Board is not empty."},
        {"TURN 7,7", "ERROR Coord is not valid or empty."},
        {"YXBOARD 7,7,5 DONE", "ERROR Coord is not valid or empty, or color is not valid."},
        {"YXBOARD 0,-1,1 0,-1,2 DONE",
         "ERROR Consecutive pass is not supported. There must be one non-pass move between "
         "two passes."},
        {"YXBLOCK 0,-1 DONE", "ERROR Block coord is a pass or invalid."},
        {"RESTART", "OK"},
    };
    for (const auto &[command, reply] : exchanges) {
        SCOPED_TRACE(command);
        if (*command)
            engine.send(command);
        if (reply) {
            EXPECT_EQ(engine.reply(), reply);
        }
    }
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, Swap2BoardOnAnEmptyBoard)
{
    // The fixed three-stone openings of the 15-line board.
    const std::set<std::string> openings = {
        "6,7 6,4 4,2",   "3,3 5,5 6,6",   "3,2 5,4 4,5", "5,2 1,5 1,6",  "8,5 5,8 6,7",
        "5,5 8,8 7,7",   "13,12 13,9 10,12", "11,7 10,6 13,5", "3,7 1,8 0,4",
    };
    ProtocolDriver engine(dir);
    engine.send("START 15");
    EXPECT_EQ(engine.reply(), "OK");
    engine.send("SWAP2BOARD");
    engine.send("DONE");
    const std::string opening = engine.reply();
    EXPECT_EQ(openings.count(opening), 1u) << opening;
    engine.send("TAKEBACK 0,0");
    EXPECT_EQ(engine.reply(), "OK");  // the three stones are on the board

    engine.send("START 19");
    EXPECT_EQ(engine.reply(), "OK");
    engine.send("SWAP2BOARD DONE");
    EXPECT_EQ(engine.reply(), "0,0 2,1 2,4");
    EXPECT_EQ(engine.messages.back(), "MESSAGE No available opening is in database!");
    engine.send("TAKEBACK 0,0");
    EXPECT_EQ(engine.reply(), "ERROR Board is empty now.");
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, Swap2BoardSwapsAPositionThatIsLostForTheSideToMove)
{
    ProtocolDriver engine(dir);
    engine.send("INFO timeout_match 100000000");
    engine.send("INFO timeout_turn 300");
    engine.send("START 15");
    EXPECT_EQ(engine.reply(), "OK");
    // Black's two central stones against a White stone in the corner, White to move.
    engine.send("SWAP2BOARD 7,7,2 0,0,1 8,8,2 DONE");
    EXPECT_EQ(engine.reply(), "SWAP");
    for (int i = 0; i < 3; i++) {
        engine.send("TAKEBACK 0,0");
        EXPECT_EQ(engine.reply(), "OK");
    }
    engine.send("TAKEBACK 0,0");
    EXPECT_EQ(engine.reply(), "ERROR Board is empty now.");
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, SearchWithoutAnyMoveStillAnswers)
{
    ProtocolDriver engine(dir);
    engine.send("INFO timeout_turn 200");
    engine.send("INFO timeout_match 100000");
    engine.send("START 5");
    EXPECT_EQ(engine.reply(), "OK");

    // A full board without five in a row: the engine can only pass.
    const char *rows[] = {"XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOOX"};
    std::ostringstream list;
    list << "BOARD";
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            list << ' ' << x << ',' << y << ',' << (rows[y][x] == 'X' ? 1 : 2);
    engine.send(list.str() + " DONE");
    EXPECT_EQ(engine.reply(), "0,-1");

    // Every cell blocked: the reply is still one move.
    engine.send("RESTART");
    EXPECT_EQ(engine.reply(), "OK");
    std::ostringstream blocks;
    blocks << "YXBLOCK";
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            blocks << ' ' << x << ',' << y;
    engine.send(blocks.str() + " DONE");
    for (const char *request : {"BEGIN", "TURN 1,1"}) {
        SCOPED_TRACE(request);
        engine.send(request);
        const std::string move = engine.reply();
        EXPECT_TRUE(isMoveReply(move, 5)) << move;
    }
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, StopEndsASearchAndDropsNothingAfterTheReply)
{
    ProtocolDriver engine(dir);
    engine.send("INFO timeout_match 100000000");
    engine.send("INFO timeout_turn 60000");
    engine.send("START 15");
    EXPECT_EQ(engine.reply(), "OK");
    engine.send("TURN 7,7");
    std::this_thread::sleep_for(200ms);
    engine.send("ABOUT");  // dropped: a search is running
    engine.send("stop");
    EXPECT_TRUE(isMoveReply(engine.reply(5s), 15));
    // A command right after a reply is answered, and it is the next reply: ABOUT had none.
    engine.send("YXSHOWFORBID");
    EXPECT_EQ(engine.reply(), "FORBID .");
    EXPECT_EQ(engine.closeInputExpectingNoReply(), 0);
}

TEST_F(ManagerSession, PonderingEndsWithoutAReply)
{
    // The configuration is read again for every request, also while a ponder runs.
    writeFile("config.toml", "[general]\ndefault_thread_num = 1\nreload_config_each_move = true\n");
    ProtocolDriver engine(dir);
    engine.send("INFO timeout_match 100000000");
    engine.send("INFO timeout_turn 200");
    engine.send("INFO pondering 1");
    engine.send("START 15");
    EXPECT_EQ(engine.reply(), "OK");
    engine.send("TURN 0,0");
    const std::string first = engine.reply();
    EXPECT_TRUE(isMoveReply(first, 15)) << first;
    std::this_thread::sleep_for(300ms);  // let the ponder start; a reply from it shows at the end

    // Quiet messages from the next load on: the second search prints no status lines.
    writeFile("config.toml", "[general]\ndefault_thread_num = 1\nreload_config_each_move = true\n"
                             "message_mode = \"none\"\n");
    engine.messages.clear();
    engine.send(first == "14,14" ? "TURN 14,0" : "TURN 14,14");
    EXPECT_TRUE(isMoveReply(engine.reply(), 15));
    // The ponder is stopped before the reload, so its report may come first; it has its own tag.
    EXPECT_NE(std::find(engine.messages.begin(), engine.messages.end(),
                        "MESSAGE Load config from \"config.toml\""),
              engine.messages.end());
    for (const std::string &m : engine.messages)
        EXPECT_NE(m.rfind("MESSAGE Speed", 0), 0u) << m;

    engine.send("STOP");  // ends the ponder; no reply
    EXPECT_EQ(engine.closeInputExpectingNoReply(), 0);
}

TEST_F(ManagerSession, EndAndClosedInputStopASearchWithoutTimeLimit)
{
    // Only a turn time and no match time, or the analysis pair of the front-end: no limit.
    const std::vector<std::string> setups[] = {
        {"INFO timeout_turn 5000"},
        {"YXSHOWINFO", "INFO timeout_match 100000000", "INFO timeout_turn 2000000"},
    };
    for (const auto &setup : setups)
        for (bool sendEnd : {true, false}) {
            SCOPED_TRACE(setup.back() + (sendEnd ? ", END" : ", input closed"));
            ProtocolDriver engine(dir);
            for (const std::string &line : setup)
                engine.send(line);
            engine.send("START 15");
            EXPECT_EQ(engine.reply(), "OK");
            engine.send("TURN 7,7");
            std::this_thread::sleep_for(200ms);  // the search is running
            if (sendEnd)
                engine.send("END");
            EXPECT_EQ(engine.closeInput(10s), 0);
            EXPECT_TRUE(isMoveReply(engine.reply(), 15));  // the move found so far
        }
}

TEST_F(ManagerSession, ExtremeBalanceBiasesStillAnswer)
{
    ProtocolDriver engine(dir);
    engine.send("INFO timeout_match 100000000");
    engine.send("INFO timeout_turn 300");
    engine.send("START 9");
    EXPECT_EQ(engine.reply(), "OK");
    for (const char *bias : {"2147483647", "-2147483647", "-2147483648"}) {
        for (const char *command : {"YXBALANCEONE ", "YXBALANCETWO "}) {
            SCOPED_TRACE(command + std::string(bias));
            engine.send("YXBOARD 4,4,1 DONE");
            engine.send(command + std::string(bias));
            const std::string reply = engine.reply();
            const size_t      blank = reply.find(' ');
            EXPECT_TRUE(isMoveReply(reply.substr(0, blank), 9)) << reply;
            if (command[9] == 'T') {
                ASSERT_NE(blank, std::string::npos) << reply;
                EXPECT_TRUE(isMoveReply(reply.substr(blank + 1), 9)) << reply;
            }
        }
    }
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(ManagerSession, RefusedThreadsAreReportedAndTheEngineGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under a virtual memory limit";
#endif
    // Large thread stacks under a small address space: the system refuses threads early.
    writeFile("limited.sh",
              "ulimit -s 65536 && ulimit -v 4194304 && exec '" KORVI_BINARY "' \"$@\"\n");
    writeFile("threads.toml", "[general]\ndefault_thread_num = 1000\n");
    const std::string game = "INFO timeout_turn 200\nINFO timeout_match 100000\nSTART 9\nBEGIN\n";
    const std::pair<const char *, std::string> runs[] = {
        {"", "ABOUT\nINFO THREAD_NUM 1000\n" + game},
        {"--config threads.toml", game},
    };
    for (const auto &[args, input] : runs) {
        const RunResult r = run("limited.sh " + std::string(args), input, "/bin/sh");
        EXPECT_EQ(r.code, 0) << args << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("\nERROR Failed to create 256 search threads (", 0), std::string::npos)
            << r.out;
        std::istringstream lines(r.out);
        std::string        line, last;
        while (std::getline(lines, line))
            if (line.rfind("MESSAGE ", 0) != 0)
                last = line;
        EXPECT_TRUE(isMoveReply(last, 9)) << r.out;
    }
}

}  // namespace
