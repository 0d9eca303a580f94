/*
 * Pins down how three parsers read command-line text: rule names, position strings and
 * random-opening settings. Most tests are tables of input and expected outcome. Rejected input is
 * compared by the exact text of the exception, which invalidArgumentMessage extracts. The settings
 * tests go through parseOpengen, which runs a list of arguments through cxxopts before handing the
 * result to parseOpengenConfig.
 */
#include "command/argparse.h"

#include "command/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The message of the std::invalid_argument that f throws, or nothing when it returns.
template <typename F>
std::optional<std::string> invalidArgumentMessage(F &&f)
{
    // Only std::invalid_argument is caught. Another exception type leaves this function and fails
    // the test, so an empty result always means that f returned normally.
    try {
        f();
    }
    catch (const std::invalid_argument &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(ParseRule, AcceptsOnlyTheListedSpellings)
{
    // Each rule takes its initial in either case, its name in lower case or capitalised, and a
    // digit; RENJU takes two digits, 2 and 4.
    const std::pair<const char *, Rule> accepted[] = {
        {"f", FREESTYLE}, {"F", FREESTYLE}, {"0", FREESTYLE}, {"freestyle", FREESTYLE},
        {"Freestyle", FREESTYLE}, {"s", STANDARD}, {"S", STANDARD}, {"1", STANDARD},
        {"standard", STANDARD}, {"Standard", STANDARD}, {"r", RENJU}, {"R", RENJU},
        {"2", RENJU}, {"4", RENJU}, {"renju", RENJU}, {"Renju", RENJU},
    };
    for (auto [text, rule] : accepted)
        EXPECT_EQ(parseRule(text), rule) << text;

    // Near misses: full capitals, an unlisted digit, surrounding spaces and shortened names. The
    // message repeats the text unchanged, so the empty string must give "unknown rule " with its
    // trailing space.
    for (const char *text : {"FREESTYLE", "RENJU", "", "3", "renju ", " r", "Std", "fr"})
        EXPECT_EQ(invalidArgumentMessage([&] { parseRule(text); }),
                  std::string("unknown rule ") + text)
            << '"' << text << '"';
}

// Letters count from a = 1 and digit runs are decimal. Each two numbers form a column and a row,
// while Pos counts from 0, so "h8" reads as 8 and 8 and gives Pos(7, 7).
TEST(ParsePositionString, ReadsLettersAndDigitRunsAsSeparateNumbers)
{
    struct Case
    {
        const char      *text;
        // Inclusive limits in the counting from 1: maxX for the first number of a pair, maxY for
        // the second.
        int              maxX, maxY;
        std::vector<Pos> cells;
    };
    // Several rows sit right on a limit. In "v1a22" the letter v is 22, the highest column of a 22
    // by 22 board, and "c2" on a 3 by 2 board would fail if the two limits were swapped, because 3
    // exceeds 2.
    const Case cases[] = {
        {"", 15, 15, {}},
        {"h8i9", 15, 15, {Pos(7, 7), Pos(8, 8)}},
        {"a15", 15, 15, {Pos(0, 14)}},
        {"o1", 15, 15, {Pos(14, 0)}},
        {"8h", 15, 15, {Pos(7, 7)}},        // column 8, row 8 either way round
        {"ab", 15, 15, {Pos(0, 1)}},        // two letters are two numbers
        {"10a12b", 15, 15, {Pos(9, 0), Pos(11, 1)}},
        {"h08", 15, 15, {Pos(7, 7)}},       // leading zeros do not change the number
        {"v1a22", 22, 22, {Pos(21, 0), Pos(0, 21)}},
        {"c2", 3, 2, {Pos(2, 1)}},          // columns checked against maxX, rows against maxY
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsePositionString(c.text, c.maxX, c.maxY), c.cells) << c.text;
}

// Each row expects one exact message, so the table fixes the order of the checks as well as the
// wording.
TEST(ParsePositionString, ErrorsQuoteTheWholeText)
{
    struct Case
    {
        const char *text;
        int         maxX, maxY;
        std::string message;
    };
    // The twenty-digit number is too large for 64 bits, yet its digits must be quoted in full,
    // while "a016" is quoted as 16 without its zero. "8hh8" names one cell in two spellings and
    // still counts as a duplicate. "h8h8a" has both a repeated cell and a number left over, and
    // the incomplete pair is reported first.
    const Case cases[] = {
        {"p1", 15, 15, "invalid position coord 16 in p1"},
        {"a0", 15, 15, "invalid position coord 0 in a0"},
        {"a00", 15, 15, "invalid position coord 0 in a00"},
        {"a16", 15, 15, "invalid position coord 16 in a16"},
        {"a016", 15, 15, "invalid position coord 16 in a016"},
        {"b3", 3, 2, "invalid position coord 3 in b3"},  // the row limit is maxY
        {"d1", 3, 2, "invalid position coord 4 in d1"},  // the column limit is maxX
        {"a99999999999999999999", 15, 15,
         "invalid position coord 99999999999999999999 in a99999999999999999999"},
        {"h8h8", 15, 15, "duplicate position coord in h8h8"},
        {"8hh8", 15, 15, "duplicate position coord in 8hh8"},
        {"h8i", 15, 15, "incomplete position string h8i"},
        {"1012", 15, 15, "invalid position coord 1012 in 1012"},  // one digit run, one number
        {"12", 15, 15, "incomplete position string 12"},
        {"H8", 15, 15, "invalid position string H8"},
        {"h8 i9", 15, 15, "invalid position string h8 i9"},
        {"h8,i9", 15, 15, "invalid position string h8,i9"},
        {"a-1", 15, 15, "invalid position string a-1"},
        // The characters are checked before any number, the numbers before the pairing.
        {"p1H", 15, 15, "invalid position string p1H"},
        {"p1a", 15, 15, "invalid position coord 16 in p1a"},
        {"h8h8a", 15, 15, "incomplete position string h8h8a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(invalidArgumentMessage([&] { parsePositionString(c.text, c.maxX, c.maxY); }),
                  c.message);
}

// Parses argv with the random-opening options declared as the tool modes declare them.
RandomOpeningGenerator::Config parseOpengen(std::vector<std::string> argv)
{
    cxxopts::Options options("opengen");
    // Defaults are given as text, and cxxopts parses them like typed values for options that argv
    // leaves out.
    options.add_options()
        ("min-move", "", cxxopts::value<int>()->default_value("1"))
        ("max-move", "", cxxopts::value<int>()->default_value("10"))
        ("min-area-size", "", cxxopts::value<int>()->default_value("4"))
        ("max-area-size", "", cxxopts::value<int>()->default_value("8"))
        ("balance1-node", "", cxxopts::value<uint64_t>()->default_value("500000"))
        ("balance2-node", "", cxxopts::value<uint64_t>()->default_value("1000000"))
        ("balance-window", "", cxxopts::value<int>()->default_value("50"));
    // cxxopts takes the first argument as the program name and skips it, so one is put in front.
    argv.insert(argv.begin(), "korvi");
    std::vector<const char *> ptrs;
    // The pointers refer to the strings inside argv, so they are gathered only after the
    // insertion, which may move those strings.
    for (const std::string &a : argv)
        ptrs.push_back(a.c_str());
    return parseOpengenConfig(options.parse(int(ptrs.size()), ptrs.data()));
}

TEST(ParseOpengenConfig, ReadsEveryField)
{
    // The seven values differ from one another and from the defaults, so a swapped or unread field
    // shows up. 8589934592 is 2 to the power of 33, which a 32-bit node count could not hold.
    const RandomOpeningGenerator::Config cfg = parseOpengen(
        {"--min-move", "2", "--max-move", "7", "--min-area-size", "3", "--max-area-size", "5",
         "--balance1-node", "123", "--balance2-node", "8589934592", "--balance-window", "9"});
    EXPECT_EQ(cfg.minMove, 2);
    EXPECT_EQ(cfg.maxMove, 7);
    EXPECT_EQ(cfg.minAreaSize, 3);
    EXPECT_EQ(cfg.maxAreaSize, 5);
    EXPECT_EQ(cfg.balance1Nodes, 123u);
    EXPECT_EQ(cfg.balance2Nodes, 8589934592u);
    EXPECT_EQ(cfg.balanceWindow, 9);

    // With no arguments the declared defaults apply. They are compared with a default-constructed
    // config on three fields, and that config is then checked against fixed numbers on all seven.
    const RandomOpeningGenerator::Config def = parseOpengen({});
    const RandomOpeningGenerator::Config own;
    EXPECT_EQ(def.minMove, own.minMove);
    EXPECT_EQ(def.maxAreaSize, own.maxAreaSize);
    EXPECT_EQ(def.balance2Nodes, own.balance2Nodes);
    EXPECT_EQ(own.minMove, 1);
    EXPECT_EQ(own.maxMove, 10);
    EXPECT_EQ(own.minAreaSize, 4);
    EXPECT_EQ(own.maxAreaSize, 8);
    EXPECT_EQ(own.balance1Nodes, 500000u);
    EXPECT_EQ(own.balance2Nodes, 1000000u);
    EXPECT_EQ(own.balanceWindow, 50);
}

TEST(ParseOpengenConfig, ChecksTheConditionsInOrder)
{
    const std::string moveMsg   = "condition 0 < minMove <= maxMove does no satisfy";
    const std::string areaMsg   = "condition 0 < minAreaSize <= maxAreaSize does no satisfy";
    const std::string windowMsg = "balancewindow must be greater than 0";
    // A message means that exactly this text must be thrown, and std::nullopt that the arguments
    // are accepted. Options left out keep their defaults: a minimum area size of 9 fails against
    // the default maximum of 8, while 8 passes because equal bounds are allowed.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"--min-move", "3", "--max-move", "2"}, moveMsg},
        {{"--min-move", "0"}, moveMsg},
        {{"--min-move", "-1", "--max-move", "-1"}, moveMsg},
        {{"--min-move", "5", "--max-move", "5"}, std::nullopt},
        {{"--min-area-size", "0"}, areaMsg},
        {{"--min-area-size", "9"}, areaMsg},
        {{"--min-area-size", "8"}, std::nullopt},
        {{"--balance-window", "-1"}, windowMsg},
        {{"--balance-window", "0"}, std::nullopt},
        {{"--balance-window", "1"}, std::nullopt},
        // The first failing condition wins.
        {{"--min-move", "0", "--min-area-size", "0", "--balance-window", "-1"}, moveMsg},
        {{"--min-area-size", "0", "--balance-window", "-1"}, areaMsg},
    };
    // parseOpengen takes its list by value, so the program name it inserts never reaches this
    // argv, and argv[0] still names the first option of the row in a failure.
    for (const auto &[argv, message] : cases)
        EXPECT_EQ(invalidArgumentMessage([&] { parseOpengen(argv); }), message) << argv[0];
}

TEST(ParseOpengenConfig, PassesOnTheOptionParsersErrors)
{
    // An option that was never declared is the option parser's own error, not ours.
    cxxopts::Options options("other");
    options.add_options()("min-move", "", cxxopts::value<int>()->default_value("1"));
    const char *argv[] = {"korvi"};
    const cxxopts::ParseResult result = options.parse(1, argv);
    // Checked with EXPECT_THROW because cxxopts exceptions do not derive from
    // std::invalid_argument, so invalidArgumentMessage would not catch them.
    EXPECT_THROW(parseOpengenConfig(result), cxxopts::exceptions::exception);
}

}  // namespace
