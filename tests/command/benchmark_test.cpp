#include "command/benchmark.h"
#include "run_korvi.h"
#include "search/hashtable.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using Command::BenchPosition;

TEST(MoveBench, EachPositionGetsItsShareOfTheBudgetInWholeRuns)
{
    // Expected totals worked out by hand from the move counts of the ten positions
    // (5, 4, 7, 19, 5, 3, 4, 6, 21 and 10 stones): the sum of m * (budget / 10 / m) over the
    // positions with m <= budget / 10.
    struct Case
    {
        uint64_t budget, totalMoves;
    };
    std::vector<Case> cases = {{20000, 19981}, {40, 11}, {5, 0}};
    if (!SanitizedBuild)
        cases.push_back({2000000, 1999970});
    for (const Case &c : cases) {
        const Command::MoveBenchResult r = Command::runMoveBench(Command::BenchPositions, c.budget);
        EXPECT_EQ(r.totalMoves, c.totalMoves) << c.budget;
    }
    EXPECT_EQ(Command::runMoveBench({}).totalMoves, 0u);
}

TEST(BenchHash, FoldsTheDigestOfLittleEndianResults)
{
    const std::vector<std::vector<std::pair<uint64_t, Value>>> cases = {
        {},
        {{0x0102030405060708ull, Value(-2)}},
        {{16832399, Value(107)}, {1, Value(-30000)}, {0, VAL_NONE}},
    };
    for (const auto &results : cases) {
        std::string bytes;
        for (const auto &[nodes, value] : results) {
            for (int i = 0; i < 8; i++)
                bytes += char(nodes >> (8 * i));
            for (int i = 0; i < 4; i++)
                bytes += char(uint32_t(int32_t(value)) >> (8 * i));
        }
        const uint64_t digest = XXH64(bytes.data(), bytes.size(), 16);
        EXPECT_EQ(Command::benchHash(results), uint32_t(digest >> 32 ^ digest)) << results.size();
    }
}

// Short searches of every rule, to run the search part quickly in any build.
const std::vector<BenchPosition> ShortPositions = {
    {FREESTYLE, 15, 6, "h8i9"},
    {STANDARD, 20, 5, "h8h7j6"},
    {RENJU, 15, 5, "h8h9j9"},
};

TEST(SearchBench, IsDeterministicAndPutsTheSettingsBack)
{
    auto &pool  = Search::globalThreadPool;
    auto &table = Search::globalHashTable;
    pool.setNumThreads(3);
    table.resize(1024);
    Config::MessageMode                   = Config::MsgMode::NORMAL;
    Config::AspirationWindow              = false;
    Config::NumIterationAfterSingularRoot = 7;
    Config::NumIterationAfterMate         = 9;

    Command::SearchBenchResult first, second;
    {
        Command::BenchSettingsBackup backup;
        first = Command::runSearchBench(ShortPositions);
        EXPECT_EQ(pool.size(), 1u);
        EXPECT_EQ(table.clusterCount(), 16384u * 16);
        // The table and the threads hold the last search; the next run starts from scratch.
        second = Command::runSearchBench(ShortPositions);
    }
    EXPECT_GT(first.totalNodes, 0u);
    EXPECT_EQ(second.totalNodes, first.totalNodes);
    EXPECT_EQ(second.hash, first.hash);

    EXPECT_EQ(pool.size(), 3u);
    EXPECT_EQ(table.clusterCount(), 1024u * 16);
    EXPECT_EQ(Config::MessageMode, Config::MsgMode::NORMAL);
    EXPECT_FALSE(Config::AspirationWindow);
    EXPECT_EQ(Config::NumIterationAfterSingularRoot, 7);
    EXPECT_EQ(Config::NumIterationAfterMate, 9);
    pool.setNumThreads(0);
}

// The whole benchmark takes about half a minute in Release, so it runs only there.
using BenchmarkRun = KorviRun;

// The status lines of one benchmark, with the numbers as patterns.
const std::vector<std::string> BenchLines = {
    "MESSAGE ==========Move Bench==========", "MESSAGE Total Time \\(ms\\): [0-9]+",
    "MESSAGE Moves/s: [1-9][0-9]*",            "MESSAGE =========Search Bench=========",
    "MESSAGE Total Time \\(ms\\): [0-9]+",     "MESSAGE Nodes: [1-9][0-9]*",
    "MESSAGE Nodes/s: [1-9][0-9]*",            "MESSAGE Hash: (0|[1-9a-f][0-9a-f]{0,7})",
};

// The hash of the benchmark lines at the end of out, after checking them.
std::string benchHashOf(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream       is(out);
    for (std::string line; std::getline(is, line);)
        lines.push_back(line);
    EXPECT_GE(lines.size(), BenchLines.size()) << out;
    if (lines.size() < BenchLines.size())
        return "";
    const size_t first = lines.size() - BenchLines.size();
    for (size_t i = 0; i < BenchLines.size(); i++)
        EXPECT_TRUE(std::regex_match(lines[first + i], std::regex(BenchLines[i])))
            << lines[first + i];
    return lines.back().substr(std::string("MESSAGE Hash: ").size());
}

TEST_F(BenchmarkRun, BenchModeAndBenchCommandPrintTheSameHash)
{
#ifndef NDEBUG
    GTEST_SKIP() << "the full benchmark runs only in optimised builds";
#endif
    if (SanitizedBuild)
        GTEST_SKIP() << "the full benchmark runs only in optimised builds without sanitizers";

    // Both runs at once, each with its own input and output files.
    const std::filesystem::path modeDir = dir / "mode", commandDir = dir / "command";
    std::filesystem::create_directories(modeDir);
    std::filesystem::create_directories(commandDir);
    auto runIn = [](const std::filesystem::path &d, const std::string &args,
                    const std::string &input) {
        std::ofstream(d / "in.txt") << input;
        const std::string cmd = "cd '" + d.string() + "' && '" KORVI_BINARY "' " + args
                                + " < in.txt > out.txt 2> err.txt";
        const int status = std::system(cmd.c_str());
        return RunResult {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                          readFile(d / "out.txt"), readFile(d / "err.txt")};
    };
    auto mode    = std::async(std::launch::async, [&] { return runIn(modeDir, "bench", ""); });
    auto command = std::async(std::launch::async,
                              [&] { return runIn(commandDir, "", "YXSHOWINFO\nBENCH\n"); });
    const RunResult benchMode = mode.get(), benchCommand = command.get();

    EXPECT_EQ(benchMode.code, 0);
    EXPECT_EQ(benchCommand.code, 0);
    // The bench mode prints nothing else.
    EXPECT_EQ(std::count(benchMode.out.begin(), benchMode.out.end(), '\n'), 8) << benchMode.out;
    const std::string hash = benchHashOf(benchMode.out);
    EXPECT_FALSE(hash.empty());
    EXPECT_EQ(benchHashOf(benchCommand.out), hash);
}

}  // namespace
