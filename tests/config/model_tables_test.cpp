/*
 * Loads small configuration texts and checks the evaluation and score tables they produce, entry
 * by entry. An entry belongs to a rule side and to an unordered combination of four patterns,
 * whose index the tests compute on their own by counting. The cases cover the kinds of descriptor,
 * scaling and limits, overflow, the fallback between rule sections and the error texts. Loads
 * change global tables, so expected values hold for the latest load, and several tests end by
 * loading the built-in configuration again.
 */
#include "config/internal_config.h"
#include "core/config.h"
#include "load_text.h"

#include "../core/combo_facts_check.h"
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Rank of the ascending 4-tuple among all ascending 4-tuples in lexicographic order.
int comboCode(std::array<int, 4> p)
{
    // Sorting makes the order of the four patterns irrelevant, as the loops produce ascending
    // tuples only.
    std::sort(p.begin(), p.end());
    // Grows with each tuple visited: {0,0,0,1} has rank 1 and {0,0,1,1} rank 14, after the 14
    // tuples that start with 0,0,0. There are 2380 in all, ranks 0 to 2379.
    int rank = 0;
    for (int a = 0; a < 14; a++)
        for (int b = a; b < 14; b++)
            for (int c = b; c < 14; c++)
                for (int d = c; d < 14; d++, rank++)
                    if (std::array<int, 4> {a, b, c, d} == p)
                        return rank;
    // Reached only if a pattern lies outside 0..13.
    return -1;
}

// Sides are 0 freestyle, 1 standard, 2 Renju Black and 3 Renju White; patterns may come in any
// order.
int evalOf(int side, std::array<int, 4> p)
{
    return Config::PatternComboEvals[side][comboCode(p)];
}

Pattern4Score scoreOf(int side, std::array<int, 4> p)
{
    return Config::PatternComboScores[side][comboCode(p)];
}

// Writes a section of model type 1, one value per pattern. extra adds further keys to the same
// section, and the results can be joined to make a text with several sections.
std::string table1(const char *section, const std::string &values, const std::string &extra = "")
{
    return std::string("[") + section + "]\nmodel_type = 1\ntable1 = [" + values + "]\n" + extra;
}

void loadBuiltIn()
{
    ASSERT_TRUE(loadText(std::string(Config::InternalConfig)).ok);
}

TEST(ModelTables, BuiltInTables)
{
    // Wiped first, so the values checked below must come from this load and not from an earlier
    // one.
    std::memset(Config::PatternComboEvals, 0, sizeof(Config::PatternComboEvals));
    refreshComboFacts();
    loadBuiltIn();
    EXPECT_TRUE(comboFactsFollowConfig());
    // The first and the last code fix the ends of the ranking that the other checks depend on.
    EXPECT_EQ(comboCode({0, 0, 0, 0}), 0);
    EXPECT_EQ(comboCode({13, 13, 13, 13}), 2379);

    EXPECT_EQ(evalOf(0, {0, 0, 0, 0}), 0);
    // Four patterns form six pairs, and equal patterns give six times the same matrix value: 6 *
    // 105 = 630.
    EXPECT_EQ(evalOf(0, {13, 13, 13, 13}), 630);
    EXPECT_EQ(evalOf(1, {13, 13, 13, 13}), 630);
    // Matrix B for both Renju sides: 6 x 99.
    EXPECT_EQ(evalOf(2, {13, 13, 13, 13}), 594);
    EXPECT_EQ(evalOf(3, {13, 13, 13, 13}), 594);
    // F3 F3 F4 F5, matrix A: (9,9) 25 + (9,12) 57 + (9,13) 62 twice each + (12,13) 99.
    EXPECT_EQ(evalOf(0, {13, 9, 12, 9}), 25 + 57 + 62 + 57 + 62 + 99);
    // DEAD B1 F2 B4, matrix B: (0,2) 0 + (0,5) 1 + (0,11) 15 + (2,5) 1 + (2,11) 15 + (5,11) 18.
    EXPECT_EQ(evalOf(2, {0, 2, 5, 11}), 0 + 1 + 15 + 1 + 15 + 18);

    for (int side = 0; side < 4; side++) {
        // The scores add one t1 value per pattern, doubled for self and taken once for oppo, hence
        // 4000 against 2000.
        EXPECT_EQ(scoreOf(side, {13, 13, 13, 13}).scoreSelf(), 4000);
        EXPECT_EQ(scoreOf(side, {13, 13, 13, 13}).scoreOppo(), 2000);
        // t1: DEAD -1, F3 16, B4 30, F4 100.
        EXPECT_EQ(scoreOf(side, {0, 9, 11, 12}).scoreSelf(), 2 * (-1 + 16 + 30 + 100));
        // Four times DEAD at -1, taken once.
        EXPECT_EQ(scoreOf(side, {0, 0, 0, 0}).scoreOppo(), -4);
    }
}

// A score entry shares its raw word with the Pattern4 bits, so loading scores must leave those
// bits as they were.
TEST(ModelTables, ScoreWritesKeepThePattern4Bits)
{
    Pattern4 before[4][Config::PATTERN_COMBO_NB];
    for (int side = 0; side < 4; side++)
        for (int i = 0; i < Config::PATTERN_COMBO_NB; i++)
            before[side][i] = Config::PatternComboScores[side][i].pattern4();
    EXPECT_EQ(scoreOf(0, {13, 0, 0, 0}).pattern4(), P4_FIVE);  // set at start-up

    // All-ones fields, and raw values far outside 14 bits, must not reach the top bits.
    std::string raw = "-1";
    // 1048575 has its low 20 bits set. Cut to 14 bits it is -1, but written uncut it would spill
    // into the bits above the score.
    for (int i = 1; i < Config::PATTERN_COMBO_NB; i++)
        raw += i % 2 ? ",-1" : ",1048575";
    auto r = loadText("[model.score]\nmodel_type = 0\nraw = [" + raw + "]\n");
    ASSERT_TRUE(r.ok);
    // A score section without self or oppo parts fills both halves with the same value.
    EXPECT_EQ(Config::PatternComboScores[1][0].scoreSelf(), -1);
    EXPECT_EQ(Config::PatternComboScores[1][0].scoreOppo(), -1);
    for (int side = 0; side < 4; side++)
        for (int i = 0; i < Config::PATTERN_COMBO_NB; i++)
            ASSERT_EQ(Config::PatternComboScores[side][i].pattern4(), before[side][i]);
    loadBuiltIn();
}

TEST(ModelTables, ComposeScaleRoundingAndBounds)
{
    const std::string zeros12 = "0,0,0,0,0,0,0,0,0,0,0,0,";

    auto r = loadText(table1("model.eval", "1,2,3,4,5,6,7,8,9,10,11,12,13,500",
                             "table1_compose_func = \"max\"\ntable1_scale = 2.5\n"));
    ASSERT_TRUE(r.ok) << r.output;
    // The largest of the four values, 500, times 2.5. The next check takes the 4 of pattern 3 and
    // gives 10.
    EXPECT_EQ(evalOf(0, {0, 0, 0, 13}), 1250);
    EXPECT_EQ(evalOf(3, {0, 1, 2, 3}), 10);

    // Halves round away from zero.
    r = loadText(table1("model.eval", zeros12 + "-5,5", "table1_scale = 0.5\n"));
    ASSERT_TRUE(r.ok) << r.output;
    // 5 * 0.5 = 2.5 becomes 3 and below -2.5 becomes -3; -5 and 5 together cancel before any
    // rounding.
    EXPECT_EQ(evalOf(0, {0, 0, 0, 13}), 3);
    EXPECT_EQ(evalOf(0, {0, 0, 0, 12}), -3);
    EXPECT_EQ(evalOf(1, {0, 0, 12, 13}), 0);

    r = loadText(table1("model.eval", zeros12 + "-5,5", "table1_min = -1\ntable1_max = 4\n"));
    // 5 + 5 = 10 is cut to 4, and a lone -5 is raised to -1: the limits apply to the sum, not to
    // the single values.
    EXPECT_EQ(evalOf(0, {0, 0, 13, 13}), 4);
    EXPECT_EQ(evalOf(0, {0, 0, 0, 12}), -1);

    // Crossed bounds: everything becomes the max bound.
    r = loadText(table1("model.eval", zeros12 + "-5,5", "table1_min = 10\ntable1_max = 5\n"));
    // The sum 0 is first raised to the minimum 10 and then cut to the maximum 5, so the upper
    // limit has the last word.
    EXPECT_EQ(evalOf(0, {0, 0, 0, 0}), 5);
    EXPECT_EQ(evalOf(2, {13, 13, 13, 13}), 5);
    EXPECT_EQ(r.output, "");
}

TEST(ModelTables, HugeTableValuesSumToTheBounds)
{
    // Four such values used to wrap around in the sum, to a small value of the other sign.
    const std::string zeros12 = "0,0,0,0,0,0,0,0,0,0,0,0,";
    // Plus and minus 2^63 - 1, the ends of what a 64-bit sum can take, so adding even two of the
    // same sign overflows.
    auto r = loadText(table1("model.eval", zeros12 + "-9223372036854775807,9223372036854775807"));
    ASSERT_TRUE(r.ok) << r.output;
    // No limits are given, so the result stops at the default range, -16384 to 16383.
    EXPECT_EQ(evalOf(0, {13, 13, 13, 13}), 16383);
    EXPECT_EQ(evalOf(1, {0, 0, 0, 13}), 16383);
    EXPECT_EQ(evalOf(2, {12, 12, 12, 12}), -16384);
    // Patterns with zero values are unaffected by the huge ones in the same table.
    EXPECT_EQ(evalOf(3, {0, 1, 2, 3}), 0);
    loadBuiltIn();
}

// Each faulty descriptor fails the whole load with exactly one line that names the cause.
TEST(ModelTables, DescriptorErrors)
{
    struct Case
    {
        std::string text, error;
    };
    // Both lists end up with 104 values, one short of the 14 * 15 / 2 = 105 unordered pairs of
    // patterns. The case with reals adds the missing one, so its size is right and the fault is
    // that its values are not integers.
    std::string t104 = "0", reals = "2.0";
    for (int i = 1; i < 104; i++) {
        t104 += ",0";
        reals += ",2.0";
    }
    const Case cases[] = {
        {"[model.eval]\ntable1 = [1]\n", "model_type not specified"},
        {"[model.eval]\nmodel_type = 3\n", "unknown valuation model"},
        {"[model.eval]\nmodel_type = 2\ntable2 = [" + t104 + "]\n",
         "size of values of table2 not correct"},
        {"[model.eval]\nmodel_type = 2\ntable2 = [" + reals + ",2.0]\n",
         "table2 is missing or incorrect"},
        {"[model.eval]\nmodel_type = 1\n", "table1 is missing or incorrect"},
        {"[model.eval]\nmodel_type = 1\ntable1 = [1,2]\n", "size of values of table1 not correct"},
        {table1("model.eval", "0,0,0,0,0,0,0,0,0,0,0,0,0,0", "table1_compose_func = \"min\"\n"),
         "unknown value compose function"},
        {"[model.eval]\nmodel_type = 0\n", "raw values are missing or incorrect"},
        {"[model.eval]\nmodel_type = 0\nraw = [1,2,3]\n",
         "number of values in raw model is not correct"},
        {"[model.score]\nmodel_type = 1\ntable1 = [1]\n", "size of values of table1 not correct"},
    };
    for (const Case &c : cases) {
        auto r = loadText(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.output, "ERROR Failed to load config: " + c.error + "\n") << c.text;
    }
}

// A full raw list of small values i % 7 with the given value at index special, so exactly one
// entry can be out of range.
std::string rawList(int special, int64_t value)
{
    std::ostringstream os;
    for (int i = 0; i < Config::PATTERN_COMBO_NB; i++)
        os << (i ? "," : "") << (i == special ? value : i % 7);
    return os.str();
}

// Values beyond the limits are still stored, cut to the width of their field, and the load
// succeeds with a warning.
TEST(ModelTables, RawValuesOverflowWithAWarning)
{
    auto r = loadText("[model.eval]\nmodel_type = 0\nraw = [" + rawList(100, 20000) + "]\n");
    ASSERT_TRUE(r.ok);
    // 20000 is above 16383 but fits 16 bits, so it is kept unchanged.
    EXPECT_EQ(Config::PatternComboEvals[0][100], 20000);
    EXPECT_EQ(Config::PatternComboEvals[3][101], 101 % 7);
    const std::string tail = " values in (converted) raw model overflows. Value should be in range ";
    const std::string advice =
        ". This will cause incorrect evaluation and move sorting. Please try to turn down large "
        "values or adding limits.\n";
    // One warning per rule side.
    std::string expected;
    // The same list is converted for each of the four sides and has one bad value in each.
    for (int i = 0; i < 4; i++)
        expected += "MESSAGE Warning: 1" + tail + "[-16384, 16383]" + advice;
    EXPECT_EQ(r.output, expected);

    loadText("[model.eval]\nmodel_type = 0\nraw = [" + rawList(5, 40000) + "]\n");
    // 40000 does not fit 16 bits and wraps: 40000 - 65536 = -25536.
    EXPECT_EQ(Config::PatternComboEvals[1][5], -25536);

    r = loadText("[model.score.self]\nmodel_type = 0\nraw = [" + rawList(7, 20000) + "]\n"
                 "[model.score.oppo]\nmodel_type = 0\nraw = [" + rawList(7, -3) + "]\n");
    ASSERT_TRUE(r.ok);
    // Scores keep 14 bits: 20000 - 16384 = 3616. The -3 for oppo is in range and stays.
    EXPECT_EQ(Config::PatternComboScores[2][7].scoreSelf(), 3616);
    EXPECT_EQ(Config::PatternComboScores[2][7].scoreOppo(), -3);
    // Position 0 means the output starts with this warning, which names the narrower range of
    // scores.
    EXPECT_EQ(r.output.find("MESSAGE Warning: 1" + tail + "[-8192, 8191]"), 0u) << r.output;
}

// Shows which section each side takes its table from when general, per-rule and per-colour
// sections are combined.
TEST(ModelTables, RenjuSideSelection)
{
    const std::string ones  = "1,1,1,1,1,1,1,1,1,1,1,1,1,1";
    const std::string twos  = "2,2,2,2,2,2,2,2,2,2,2,2,2,2";
    const std::string threes = "3,3,3,3,3,3,3,3,3,3,3,3,3,3";
    const std::string fours = "4,4,4,4,4,4,4,4,4,4,4,4,4,4";
    // With a constant table the sum is four times its value for whichever combination is picked,
    // so the entry tells which table was used.
    const std::array<int, 4> any = {1, 4, 8, 12};

    struct Case
    {
        std::string text;
        int         sides[4];  // expected entry / 4 = the table value used per side
    };
    const Case cases[] = {
        // E only: all sides.
        {table1("model.eval", ones), {1, 1, 1, 1}},
        // Per-rule tables over E.
        {table1("model.eval", ones) + table1("model.eval.standard", twos) +
             table1("model.eval.renju", threes),
         {1, 2, 3, 3}},
        // R with black only and without its own model type: White falls back to E.
        {table1("model.eval", ones) + table1("model.eval.renju.black", twos), {1, 1, 2, 1}},
        // R with a model type and white only: Black uses R.
        {table1("model.eval", ones) + table1("model.eval.renju", threes) +
             table1("model.eval.renju.white", fours),
         {1, 1, 3, 4}},
        {table1("model.eval.freestyle", fours) + table1("model.eval.standard", ones) +
             table1("model.eval.renju.black", twos) + table1("model.eval.renju.white", threes),
         {4, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        auto r = loadText(c.text);
        ASSERT_TRUE(r.ok) << c.text << r.output;
        for (int side = 0; side < 4; side++)
            EXPECT_EQ(evalOf(side, any), 4 * c.sides[side]) << c.text << " side " << side;
    }
}

// The different scales act as labels: the value of an entry shows which section filled it.
TEST(ModelTables, ScoreTablesUseSelfAndOppoOrTheTableItself)
{
    const std::string ones = "1,1,1,1,1,1,1,1,1,1,1,1,1,1";
    auto r = loadText(table1("model.score", ones, "table1_scale = 3.0\n") +
                      table1("model.score.renju", ones, "table1_scale = 2.0\n") +
                      table1("model.score.renju.oppo", ones, "table1_scale = -1.0\n"));
    ASSERT_TRUE(r.ok) << r.output;
    // Four ones times 3. Sides 0 and 1 have no section of their own and use the general one for
    // self and oppo alike.
    EXPECT_EQ(scoreOf(0, {0, 0, 0, 0}).scoreSelf(), 12);
    EXPECT_EQ(scoreOf(1, {0, 0, 0, 0}).scoreOppo(), 12);
    // renju has no black or white, so R itself serves both Renju sides: R as self, its oppo.
    EXPECT_EQ(scoreOf(2, {0, 0, 0, 0}).scoreSelf(), 8);
    // Four ones times -1, from the oppo section; self above is 4 * 2 = 8 from the renju section
    // itself.
    EXPECT_EQ(scoreOf(2, {0, 0, 0, 0}).scoreOppo(), -4);
    EXPECT_EQ(scoreOf(3, {0, 0, 0, 0}).scoreOppo(), -4);
}

TEST(ModelTables, ScalingFactor)
{
    // An integer is accepted for this real-valued setting, and the inverse is updated with it.
    auto r = loadText("[model]\nscaling_factor = 250\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Config::ScalingFactor, 250.0);
    EXPECT_EQ(Config::InvScalingFactor, 1.0 / 250.0);
    // Puts back the factor 200 so that the value set here does not stay in the global.
    loadText("[model]\nscaling_factor = 200.0\n");
}

// A model file that cannot be opened fails the whole load, with one line for the file and one for
// the configuration.
TEST(ModelTables, MissingBinaryFileFailsTheLoad)
{
    auto r = loadText("[model]\nbinary_file = \"no/such/model.bin\"\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ERROR Unable to open model file: \"no/such/model.bin\"\n"
                        "ERROR Failed to load config: failed to load classic model file\n");
}

}  // namespace
