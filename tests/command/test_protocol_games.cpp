/*
 * Plays complete or partial games between engine processes over the text protocol and checks the
 * moves against a separate Referee board. Each driver is given its rule and time limits before
 * START, and every reply must be read in the order of the commands that cause it. One test follows
 * Renju's forbidden points through a game, and another carries a search database from one engine
 * process to the next.
 */
#include "protocol_driver.h"
#include "referee.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The cells of a FORBID line, as protocol "x,y" texts.
std::set<std::string> forbiddenCells(const std::string &line)
{
    std::set<std::string> cells;
    // The prefix takes 7 characters and the final dot one: "FORBID 0707." leaves "0707" and
    // "FORBID ." leaves nothing. The length test keeps the subtraction from wrapping around on
    // shorter lines.
    const std::string digits = line.size() >= 8 ? line.substr(7, line.size() - 8) : "";
    EXPECT_TRUE(line.rfind("FORBID ", 0) == 0 && line.back() == '.' && digits.size() % 4 == 0
                && digits.find_first_not_of("0123456789") == std::string::npos)
        << line;
    // Four digits form a cell, two for each coordinate. Conversion through int drops leading
    // zeros, so "0707" becomes "7,7" and can be compared directly with a move reply.
    for (size_t i = 0; i + 4 <= digits.size(); i += 4)
        cells.insert(std::to_string(std::stoi(digits.substr(i, 2))) + ","
                     + std::to_string(std::stoi(digits.substr(i + 2, 2))));
    return cells;
}

// The built-in configuration (no file), classic model included, unless a test writes one.
class ProtocolGames : public KorviRun
{
protected:
    // START is sent last and its OK is read here, leaving the next reply for the caller's first
    // request.
    std::unique_ptr<ProtocolDriver> engine(int rule, int turnMs)
    {
        auto e = std::make_unique<ProtocolDriver>(dir);
        e->send("INFO rule " + std::to_string(rule));
        e->send("INFO timeout_match 10000000");
        e->send("INFO timeout_turn " + std::to_string(turnMs));
        e->send("START 15");
        EXPECT_EQ(e->reply(), "OK");
        return e;
    }
};

TEST_F(ProtocolGames, FreestyleGameAgainstItself)
{
    auto players = std::array {engine(0, 200), engine(0, 200)};
    Referee game(15);

    // Stops the test when playGame fails fatally, so the engines are not asked to close in the
    // middle of a broken game.
    ASSERT_NO_FATAL_FAILURE(playGame(players, game));
    for (auto &p : players)
        EXPECT_EQ(p->closeInput(), 0);
}

TEST_F(ProtocolGames, RenjuBlackNeverPlaysAForbiddenPoint)
{
    // Black to move with a double-three point at 7,7 that also makes two threes for it.
    const std::pair<const char *, char> start[] = {
        {"5,7", 'X'}, {"10,10", 'O'}, {"6,7", 'X'}, {"11,10", 'O'},
        {"7,5", 'X'}, {"3,11", 'O'},  {"7,6", 'X'}, {"11,3", 'O'},
    };
    // The first pass begins with eight stones and a known forbidden point; the second begins with
    // BEGIN on an empty board, where the forbidden set is still empty.
    for (const bool fromStart : {true, false}) {
        SCOPED_TRACE(fromStart ? "from the position" : "from the empty board");
        auto black = engine(4, 100), white = engine(4, 100);
        Referee game(15);

        std::set<std::string> forbidden;
        std::string           move;
        if (fromStart) {
            std::string list;
            for (auto [coord, stone] : start) {
                list += std::string(" ") + coord + (stone == 'X' ? ",1" : ",2");
                game.play(game.cellOf(coord), stone);
            }
            // YXBOARD sets the position without a reply, so the next line read is the FORBID
            // answer. YXNBEST then asks for the move, which the shared read below collects.
            black->send("YXBOARD" + list + " DONE");
            black->send("YXSHOWFORBID");
            forbidden = forbiddenCells(black->reply());
            EXPECT_EQ(forbidden, (std::set<std::string> {"7,7"}));
            black->send("YXNBEST 1");
        }
        else
            black->send("BEGIN");
        move = black->reply();

        bool whiteJoined = false;
        // Starting from the referee's count (8 or 0) keeps even plies for Black in both passes.
        // The limit of 60 bounds the running time if nobody wins.
        for (int ply = game.moves; ply < 60; ply++) {
            const bool blackMoved = ply % 2 == 0;
            const int  cell       = game.cellOf(move);
            ASSERT_GE(cell, 0) << "ply " << ply << ": " << move;
            if (blackMoved) {
                // The set was taken from the White engine after White's latest move, so Black's
                // choice is checked against the other process's view of the same position.
                EXPECT_EQ(forbidden.count(move), 0u) << "Black played forbidden " << move;
            }
            game.play(cell, blackMoved ? 'X' : 'O');
            const int length = game.lineLength(cell);
            // Under this rule Black wins with exactly five, while White also wins with a longer
            // line.
            if ((blackMoved && length == 5) || (!blackMoved && length >= 5) || game.full())
                break;

            if (blackMoved) {
                // In the pass from the empty board White needs no position and joins with an
                // ordinary TURN.
                if (!whiteJoined && fromStart) {
                    // The White engine takes the start position with Black's first reply.
                    std::string whiteList;
                    // BOARD marks the receiver's own stones with 1 and the opponent's with 2, so
                    // White's list has the numbers of Black's list exchanged. Black's fresh move
                    // is appended as an opponent stone.
                    for (auto [coord, stone] : start)
                        whiteList += std::string(" ") + coord + (stone == 'X' ? ",2" : ",1");
                    white->send("BOARD" + whiteList + " " + move + ",2 DONE");
                }
                else
                    white->send("TURN " + move);
                whiteJoined = true;
                move        = white->reply();
                // White's board now has Black to move: its forbidden points for Black's reply.
                white->send("YXSHOWFORBID");
                // The move reply has to be read first; otherwise it would be parsed as the FORBID
                // line.
                forbidden = forbiddenCells(white->reply());
            }
            else {
                black->send("TURN " + move);
                move = black->reply();
            }
        }
        EXPECT_EQ(black->closeInput(), 0);
        EXPECT_EQ(white->closeInput(), 0);
    }
}

TEST_F(ProtocolGames, DatabaseRecordsOfASearchAreSavedAndFoundAgain)
{
    writeFile("config.toml", "[general]\ndefault_thread_num = 1\n"
                             "[database]\nenable_by_default = true\ntype = \"yixindb\"\n"
                             "url = \"games.db\"\n"
                             "[database.search]\npv_write_min_depth = 2\n"
                             "nonpv_write_min_depth = 2\n");
    {
        auto e = engine(0, 300);
        e->send("TURN 7,7");
        EXPECT_TRUE(isMoveReply(e->reply(), 15));
        // The engine must have finished before the file is inspected and counted, as the records
        // are looked for only once the process is done.
        EXPECT_EQ(e->closeInput(), 0);
        EXPECT_EQ(e->messages.at(0), "MESSAGE Load config from \"config.toml\"");
        EXPECT_EQ(e->messages.at(1), "MESSAGE Opening yixin database at games.db ...");
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "games.db"));

    // Count the saved entries with the independent reader.
    const std::string reader =
        std::string(KORVI_SOURCE_DIR) + "/tests/database/yxdb_reader.py";
    const std::string cmd = "/usr/bin/python3 '" + reader + "' '" + (dir / "games.db").string()
                            + "' | wc -l";
    // The deleter is pclose, which also waits for the pipeline to end. The count is the number of
    // lines the reader prints.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    int saved = 0;
    ASSERT_EQ(fscanf(pipe.get(), "%d", &saved), 1);
    ASSERT_GT(saved, 0);

    auto e = std::make_unique<ProtocolDriver>(dir);
    // ABOUT is sent for its reply alone: reading it also gathers the messages printed during
    // startup.
    e->send("ABOUT");
    e->reply();
    ASSERT_GE(e->messages.size(), 3u);
    // The engine's own record count must equal the reader's; the time at the end of the line is
    // variable and left to isTimedLine.
    EXPECT_TRUE(isTimedLine(e->messages[2], "MESSAGE Loaded Yixin database ("
                                                + std::to_string(saved) + " records) using "))
        << e->messages[2];
    EXPECT_EQ(e->closeInput(), 0);

    // Not opened by default: INFO usedatabase opens it, and with 0 closes it again.
    writeFile("config.toml", "[general]\ndefault_thread_num = 1\n"
                             "[database]\ntype = \"yixindb\"\nurl = \"games.db\"\n");
    e = std::make_unique<ProtocolDriver>(dir);
    e->send("INFO usedatabase 1");
    e->send("INFO usedatabase 0");
    e->send("ABOUT");
    e->reply();
    // Exactly three messages are expected, for the configuration, opening and loading, so closing
    // the database adds none.
    ASSERT_EQ(e->messages.size(), 3u);
    EXPECT_EQ(e->messages[1], "MESSAGE Opening yixin database at games.db ...");
    EXPECT_TRUE(isTimedLine(e->messages[2], "MESSAGE Loaded Yixin database ("
                                                + std::to_string(saved) + " records) using "));
    EXPECT_EQ(e->closeInput(), 0);
}

}  // namespace
