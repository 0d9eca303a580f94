/*
 * Runs the selfplay mode as a real process and judges it by its exit code, its printed lines and
 * the data file it leaves. The recorded entries are read back, joined into whole games by matching
 * positions, and each game is checked against the rules of five in a row. The signal test spawns
 * the engine itself, because it needs the process id while games are being played; the other tests
 * go through the fixture's run, which waits for the process to end.
 */
#include "run_korvi.h"

#include "tuning/packedbinarydataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using Selfplay = KorviRun;

std::vector<Tuning::DataEntry> readAll(const std::string &path)
{
    Tuning::PackedBinaryDataset    dataset({path});
    std::vector<Tuning::DataEntry> entries;
    for (Tuning::DataEntry e; dataset.next(&e);)
        entries.push_back(e);
    return entries;
}

// moves holds the opening and then the best move of each entry; openingMoves is the stone count of
// the first recorded position; blackResult is 2 for a Black win, 1 for a draw and 0 for a loss.
struct Game
{
    std::vector<Pos> moves;
    int              openingMoves;
    int              blackResult;
    int              size;
};

// With every root position sampled and no PV records, a game is a run of entries each of
// which extends the one before by that one's best move.
std::vector<Game> splitGames(const std::vector<Tuning::DataEntry> &entries)
{
    std::vector<Game> games;
    for (size_t i = 0; i < entries.size(); i++) {
        const auto &e = entries[i];
        std::vector<Pos> played = e.moves;
        played.push_back(e.bestMove);
        // An entry after b2 with best move c3 leaves b2 c3 as the game so far; the next entry
        // belongs to it only if its position is exactly that list.
        const bool continues = !games.empty() && e.moves == games.back().moves;
        if (!continues) {
            // result is given for the side to move. With an odd number of stones White is to move,
            // so 2 - result turns it into Black's result.
            const int black = e.moves.size() % 2 == 0 ? e.result : 2 - e.result;
            games.push_back({played, int(e.moves.size()), black, e.boardSize});
        }
        else {
            EXPECT_EQ(e.moves.size() % 2 == 0 ? e.result : 2 - e.result, games.back().blackResult)
                << "result must flip with the side to move";
            games.back().moves = played;
        }
    }
    return games;
}

// Whether the stones of colour c (every other move from index c) hold five or more in a row.
bool hasFive(const std::vector<Pos> &moves, size_t count, int c)
{
    // count limits the look to a prefix of the game, which lets checkLegal inspect the board
    // before the last move.
    std::set<std::pair<int, int>> stones;
    for (size_t i = c; i < count; i += 2)
        stones.insert({moves[i].x(), moves[i].y()});
    const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (auto [x, y] : stones)
        for (auto &d : dirs) {
            // Counting runs one way per direction, since the stone at the line's start sees all of
            // it: of stones at x = 2 to 6, the one at 2 counts five and the one at 3 only four.
            int n = 1;
            while (stones.count({x + n * d[0], y + n * d[1]}))
                n++;
            if (n >= 5)
                return true;
        }
    return false;
}

void checkLegal(const Game &g)
{
    std::set<std::pair<int, int>> cells;
    for (Pos m : g.moves) {
        ASSERT_TRUE(m.isInBoard(g.size, g.size)) << m.x() << "," << m.y();
        ASSERT_TRUE(cells.insert({m.x(), m.y()}).second) << "cell played twice";
    }
    // n is at least 1, because splitGames appends a best move even to a game's first entry; with
    // 0, n - 1 would wrap around.
    const size_t n    = g.moves.size();
    const int    last = int((n - 1) % 2);  // colour of the last mover
    EXPECT_FALSE(hasFive(g.moves, n - 1, 0) || hasFive(g.moves, n - 1, 1))
        << "game went on after a five";
    // A decided game without a five passes, as adjudication may end a game on a mate value. A draw
    // without a five needs at most 25 empty cells, so at least 56 stones on a 9x9 board.
    if (hasFive(g.moves, n, last)) {
        EXPECT_EQ(g.blackResult, last == 0 ? 2 : 0) << "five maker must win";
    }
    else if (g.blackResult == 1) {
        EXPECT_LE(g.size * g.size - int(n), 25) << "draw without the forced-draw bound";
    }
}

TEST_F(Selfplay, PlaysLegalGamesIntoReadableRecords)
{
    for (const char *compress : {"", " --no-compress"}) {
        RunResult r = run(std::string("selfplay -n 4 -s 9 --mean-nodes 300 --var-nodes 50 "
                                      "--hashsize 1 --balance1-node 0 --balance2-node 0 "
                                      "--max-move 4 --draw-count 0 -q -o games.bin")
                          + compress);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, "MESSAGE No opening file is specified, will use automatic opening "
                         "generation.\nMESSAGE Completed playing 4 games.\n");

        // The second pass writes to the same name, so four games there also show that the old file
        // was replaced and not appended to.
        const auto games = splitGames(readAll((dir / "games.bin").string()));
        ASSERT_EQ(games.size(), 4u) << compress;
        for (const Game &g : games) {
            EXPECT_EQ(g.size, 9);
            EXPECT_GE(g.openingMoves, 1);
            EXPECT_LE(g.openingMoves, 4);
            checkLegal(g);
        }
    }
}

// The eight images of a cell list under the board's rotations and reflections.
std::set<std::vector<std::pair<int, int>>> images(std::vector<std::pair<int, int>> cells, int size)
{
    std::set<std::vector<std::pair<int, int>>> out;
    for (int mirror = 0; mirror < 2; mirror++) {
        // Four quarter turns bring the cells back to where they began, so the mirror is applied to
        // the original list.
        for (int turn = 0; turn < 4; turn++) {
            // The set drops equal images: the single cell (1, 1) on a 9x9 board lies on a diagonal
            // and leaves four. The order of the cells within a list is kept.
            out.insert(cells);
            for (auto &[x, y] : cells)
                std::tie(x, y) = std::pair(size - 1 - y, x);
        }
        for (auto &[x, y] : cells)
            x = size - 1 - x;
    }
    return out;
}

TEST_F(Selfplay, StartsGamesFromTheOpeningFileUnderSymmetries)
{
    // b2 is cell (1, 1) and b4 is (1, 3). The blank lines are not counted as openings, so the
    // engine must report two.
    writeFile("open.txt", "\nb2\n\nb2c3b4\n");
    RunResult r = run("selfplay -n 6 -s 9 --mean-nodes 200 --var-nodes 0 --hashsize 1 -t 0 "
                      "--draw-count 0 --opening open.txt -q -o games.bin");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "MESSAGE Readed 2 openings for selfplay.\nMESSAGE Completed playing 6 games.\n");

    auto allowed = images({{1, 1}}, 9);
    allowed.merge(images({{1, 1}, {2, 2}, {1, 3}}, 9));
    const auto games = splitGames(readAll((dir / "games.bin").string()));
    ASSERT_EQ(games.size(), 6u);
    for (const Game &g : games) {
        std::vector<std::pair<int, int>> opening;
        for (int i = 0; i < g.openingMoves; i++)
            opening.push_back({g.moves[i].x(), g.moves[i].y()});
        EXPECT_TRUE(allowed.count(opening)) << g.openingMoves;
        checkLegal(g);
    }
}

TEST_F(Selfplay, BlankOpeningFileAndZeroGames)
{
    writeFile("blank.txt", "\n\n");
    RunResult r = run("selfplay -n 0 -s 9 --hashsize 1 --opening blank.txt");
    EXPECT_EQ(r.code, 0);
    // Without an output file the games are played for nothing, which the start says.
    EXPECT_EQ(r.out, "MESSAGE No output file is specified, played games will not be saved.\n"
                     "MESSAGE No openings for selfplay, will use empty board for opening.\n"
                     "MESSAGE Completed playing 0 games.\n");
}

TEST_F(Selfplay, ArgumentErrors)
{
    writeFile("bad.txt", "\nzz99\n");
    struct Case
    {
        std::string args, message;  // message empty: only the lead-in is checked
    } cases[] = {
        {"-s 23", "board size must in range [5,22]"},
        {"-s 4", "board size must in range [5,22]"},
        {"--boardsize-min 13 --boardsize-max 9", "invalid board size range"},
        {"--boardsize-min 9", ""},
        {"--boardsize-min 9 --boardsize-max 13 --opening bad.txt",
         "opening file can only be used with constant board size"},
        {"--opening missing.txt", "unable to open opening file missing.txt"},
        {"-s 9 --opening bad.txt", "illegal opening [line 2]: "},
        {"--mate-ply 0", "mate-ply must be at least 1"},
        {"--mate-ply 484", "mate-ply must be less than 484"},
        {"--mean-nodes 0", "mean-nodes must be greater than 0"},
        {"--draw-value -1", "draw-value must be at least 0"},
        {"--draw-count -1", "draw-count must be at least 0"},
        {"--min-draw-ply -1", "min-draw-ply must be at least 0"},
        {"--force-draw-ply -1", "force-draw-ply must be at least 0"},
        {"-r gomoku", "unknown rule gomoku"},
        {"-n many", ""},
        {"--min-move 0", ""},
    };
    const std::string lead = "ERROR selfplay argument: ";
    for (const auto &c : cases) {
        // Without a valid -n the parser fails first, so -n 1 is put in front unless the case
        // brings its own.
        const std::string args = c.args.rfind("-n ", 0) == 0 ? c.args : "-n 1 " + c.args;
        RunResult         r    = run("selfplay --hashsize 1 -o games.bin " + args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.out.rfind(lead + c.message, 0), 0u) << c.args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
        // No output file until every argument is good.
        EXPECT_FALSE(std::filesystem::exists(dir / "games.bin")) << c.args;
    }
    // Missing number: the parser's own error.
    RunResult r = run("selfplay --hashsize 1 -s 9");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(lead, 0), 0u) << r.out;

    // The entry's own options are not the mode's: the configuration loads, then the mode fails.
    writeFile("good.toml", "[search]\nmax_search_depth = 20\n");
    r = run("selfplay -n 1 --config good.toml");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("MESSAGE Load config from"), 0u) << r.out;
    EXPECT_NE(r.out.find("\n" + lead), std::string::npos) << r.out;

    // The generator options are not read with an opening file, and help wins over bad values.
    writeFile("one.txt", "e5\n");
    EXPECT_EQ(run("selfplay -n 0 -s 9 --hashsize 1 --min-move 0 --opening one.txt").code, 0);
    r = run("selfplay --mate-ply 0 --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("korvi selfplay"), std::string::npos);
    EXPECT_NE(r.out.find("--sample-mate-only"), std::string::npos);
}

TEST_F(Selfplay, TerminationLeavesACompleteDataFile)
{
    const std::string binary = KORVI_BINARY, out = (dir / "stdout.txt").string();
    // -o is given the full path, because the child starts in the test's working directory and not
    // in dir. -q is left out, as the test follows the Start game lines.
    std::vector<std::string> args = {binary, "selfplay", "-n", "100000", "-s", "9", "--mean-nodes",
                                     "200", "--hashsize", "1", "--balance1-node", "0",
                                     "--balance2-node", "0", "-o", (dir / "games.bin").string()};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    auto waitFor = [&](const std::string &text) {
        // Polls for at least ten seconds (2000 times 5 ms) before giving up.
        for (int i = 0; i < 2000; i++) {
            if (readFile(out).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(waitFor("Start game 5,")) << readFile(out);
    kill(pid, SIGTERM);
    // The handler closes the file and the games go on unrecorded.
    const size_t      at    = readFile(out).size();
    const std::string later = "Start game ";
    bool              went  = false;
    for (int i = 0; i < 2000 && !went; i++) {
        went = readFile(out).find(later, at) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(went);
    // Taken once a later game has started; anything written to the file from here on shows as a
    // difference at the end.
    const std::string closed = readFile(dir / "games.bin");

    kill(pid, SIGTERM);  // the handler was one-shot: this one ends the process
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    EXPECT_EQ(readFile(dir / "games.bin"), closed) << "nothing written after the signal";
    const auto games = splitGames(readAll((dir / "games.bin").string()));
    EXPECT_GE(games.size(), 5u);
    for (const Game &g : games)
        checkLegal(g);
}

}  // namespace
