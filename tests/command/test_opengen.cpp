/*
 * Runs the opengen command as a separate process and judges it by exit code, standard output and
 * the output file. Most tests that generate openings split the text into lines and pass each
 * opening to stoneCount, which checks notation, board range and distinct cells in one go. The
 * remaining tests cover refused arguments, the fate of an existing output file and the help text.
 */
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Opengen = KorviRun;

// Stone count of an opening line written as column letters and 1-based row numbers ("h8i9"),
// or -1 when the line is not such a text with distinct cells on a size x size board.
int stoneCount(const std::string &line, int size)
{
    std::set<std::pair<int, int>> cells;
    size_t                        i = 0;
    while (i < line.size()) {
        const int x = line[i++] - 'a';
        // The end of the line is tested before the digit, so a trailing letter such as in "h8i" is
        // rejected without reading past the text.
        if (x < 0 || x >= size || i == line.size() || !std::isdigit((unsigned char)line[i]))
            return -1;
        int y = 0;
        // Digits are taken greedily: "h10i9" yields column 7 with row 10, then column 8 with row
        // 9.
        while (i < line.size() && std::isdigit((unsigned char)line[i]))
            y = y * 10 + (line[i++] - '0');
        // Rows start at 1, so "h0" fails. The insertion fails for a repeated cell, which makes
        // "h8h8" invalid rather than one stone.
        if (y < 1 || y > size || !cells.insert({x, y}).second)
            return -1;
    }
    // An empty line gives 0, not -1, so callers that need stones must ask for a higher minimum.
    return int(cells.size());
}

TEST_F(Opengen, WritesExactlyTheRequestedNumberToAFile)
{
    // Earlier content would show up as an extra line if the command appended to the file.
    writeFile("out.txt", "old content\n");
    RunResult r = run("opengen -n 20 -s 9 -r standard --min-move 2 --max-move 6 --hashsize 1 "
                      "--balance1-node 0 --balance2-node 0 -o out.txt");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "MESSAGE Completed generating 20 openings.\n");

    const auto lines = linesOf(readFile(dir / "out.txt"));
    ASSERT_EQ(lines.size(), 20u);
    std::set<std::string> distinct;
    for (const std::string &line : lines) {
        const int n = stoneCount(line, 9);
        EXPECT_GE(n, 2) << line;
        EXPECT_LE(n, 6) << line;
        distinct.insert(line);
    }
    // Openings may repeat, so the test asks only for at least 11 different ones among the 20.
    EXPECT_GT(distinct.size(), 10u);
}

TEST_F(Opengen, BalancedOpeningsInterleaveWithProgressOnStandardOutput)
{
    // With -q the searches stay silent; a zero interval reports after every opening.
    RunResult r = run("opengen -n 3 -r renju -t 0 --hashsize 1 -q --min-move 3 --max-move 5 "
                      "--balance1-node 2000 --balance2-node 4000 --report-interval 0");
    EXPECT_EQ(r.code, 0);
    const auto lines = linesOf(r.out);
    // Three pairs of opening and progress line plus the completion message make 7 lines.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    for (int k = 1; k <= 3; k++) {
        // For k = 2 the opening is at index 2 and its progress line at index 3.
        const std::string &opening = lines[2 * (k - 1)];
        const int          n       = stoneCount(opening, 15);
        EXPECT_GE(n, 3) << opening;
        EXPECT_LE(n, 5) << opening;
        const std::string progress =
            "MESSAGE Generated " + std::to_string(k) + " of 3 openings, opening/s = ";
        // Only the start is compared, because the rate at the end varies between runs.
        EXPECT_EQ(lines[2 * k - 1].rfind(progress, 0), 0u) << lines[2 * k - 1];
    }
    EXPECT_EQ(lines[6], "MESSAGE Completed generating 3 openings.");
}

TEST_F(Opengen, ZeroWindowKeepsEveryOpening)
{
    // A one-node search balances nothing, yet a zero window writes every opening.
    RunResult r = run("opengen -n 4 -s 11 --hashsize 1 -q --balance1-node 1 --balance2-node 1 "
                      "--balance-window 0 -o out.txt");
    EXPECT_EQ(r.code, 0);
    const auto lines = linesOf(readFile(dir / "out.txt"));
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string &line : lines)
        EXPECT_GE(stoneCount(line, 11), 0) << line;
}

TEST_F(Opengen, ArgumentErrors)
{
    struct Case
    {
        std::string args, message;
        bool        exact;  // false: the option parser's own text follows the lead-in
    };
    // Sizes 4 and 23 lie just outside the accepted range, and RENJU is refused although renju is a
    // rule name, so rule names are case-sensitive.
    const Case cases[] = {
        {"", "", false},
        {"-n abc", "", false},
        {"-n 1 --games 3", "", false},
        {"-n 0", "there must be at least one opening to generate", true},
        {"-n 1 -s 4", "boardsize must be in range [5,22]", true},
        {"-n 1 -s 23", "boardsize must be in range [5,22]", true},
        {"-n 1 -r RENJU", "unknown rule RENJU", true},
        {"-n 1 --min-move 3 --max-move 2", "condition 0 < minMove <= maxMove does no satisfy", true},
        {"-n 1 --min-area-size 0", "condition 0 < minAreaSize <= maxAreaSize does no satisfy", true},
        {"-n 1 --balance-window -1", "balancewindow must be greater than 0", true},
        {"-n 1 -o missing/out.txt", "unable to open file missing/out.txt", true},
    };
    const std::string lead = "ERROR opengen argument: ";
    for (const Case &c : cases) {
        RunResult r = run("opengen " + c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        if (c.exact) {
            EXPECT_EQ(r.out, lead + c.message + "\n") << c.args;
        }
        else {
            EXPECT_EQ(r.out.rfind(lead, 0), 0u) << c.args << ": " << r.out;
            // The extra 1 stands for the final newline: some text must follow the lead-in.
            EXPECT_GT(r.out.size(), lead.size() + 1) << c.args;
            EXPECT_EQ(linesOf(r.out).size(), 1u) << r.out;
        }
    }
}

TEST_F(Opengen, OutputFileIsEmptiedBeforeTheChecks)
{
    writeFile("out.txt", "h8\n");
    // Asking for zero openings is refused, yet the file named by -o has lost its old line by then.
    RunResult r = run("opengen -n 0 -o out.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(readFile(dir / "out.txt"), "");
}

TEST_F(Opengen, Help)
{
    // Help wins over the invalid count of 0, and the mixed-case command name is accepted.
    RunResult r = run("OpenGen -h -n 0");
    EXPECT_EQ(r.code, 0);
    for (const char *text : {"korvi opengen", "Number of openings to generate",
                             "--balance-window", "--no-search-message",
                             "Print opengen usage"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
}

}  // namespace
