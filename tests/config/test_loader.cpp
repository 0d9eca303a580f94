/*
 * Feeds TOML text to the loader through loadText and checks the success flag, the exact printed
 * output and the Config globals that result. Those globals are shared by the whole process and
 * survive from one load to the next, so a test often sets a starting value that differs from the
 * expected one and puts the usual value back at the end. Several tests load twice on purpose, to
 * see what a second text leaves alone. An expected failure prints an ERROR line, while a tolerated
 * bad word prints a MESSAGE line and the load still succeeds.
 */
#include "config/internal_config.h"
#include "core/config.h"
#include "search/threadpool.h"
#include "load_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>

namespace {

TEST(ConfigLoader, BuiltInTextHasItsExactLayoutAndLoadsSilently)
{
    const std::string_view text = Config::InternalConfig;
    EXPECT_EQ(text.size(), 1267u);
    // The byte and newline counts are exact, so an edit to the built-in text has to update them
    // here. Carriage returns from converted line endings would also break the size.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 53);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);

    auto r = loadText(std::string(text));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
}

TEST(ConfigLoader, EmptyTextLoadsAndChangesNothing)
{
    // 42 is a marker: if a missing [search] table reset the depth, it would not survive the load.
    Config::MaxSearchDepth = 42;
    auto r                 = loadText("");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Config::MaxSearchDepth, 42);
    Config::MaxSearchDepth = 99;
}

TEST(ConfigLoader, VersionRequirements)
{
    struct Case
    {
        const char *text;
        const char *error;  // null: accepted
    };
    // Together these pin the running version at 0.38.7 with inclusive bounds: 0.38.7 passes as
    // both minimum and maximum, 0.38.8 is too new and 0.38.6 too old. A version change means
    // changing these rows. An integer list needs exactly three entries, so [0,39] is illegal while
    // [0,39,0] is accepted. The -1 turns into a huge number, which is above 7 and so asks for a
    // newer version.
    const Case cases[] = {
        {"min_version = [0,38,7]\nmax_version = [0,38,7]", nullptr},
        {"min_version = [0,34,2]", nullptr},
        {"min_version = [0,38,8]", "config requires newer version of korvi"},
        {"min_version = [1,0,0]", "config requires newer version of korvi"},
        {"min_version = [0,38]", "illegal min_version"},
        {"min_version = [0,38,7,0]", "illegal min_version"},
        {"max_version = [0,38,6]", "config requires older version of korvi"},
        {"max_version = [0,39]", "illegal max_version"},
        {"max_version = [0,39,0]", nullptr},
        {"min_version = [\"0\",\"99\",\"0\"]", nullptr},  // not integers: no requirement
        {"min_version = [0,38,-1]", "config requires newer version of korvi"},  // unsigned
    };
    for (const Case &c : cases) {
        auto r = loadText(std::string("[requirement]\n") + c.text + "\n");
        EXPECT_EQ(r.ok, c.error == nullptr) << c.text;
        if (c.error)
            EXPECT_EQ(r.output, std::string("ERROR Failed to load config: ") + c.error + "\n")
                << c.text;
        else
            EXPECT_EQ(r.output, "") << c.text;
    }
}

TEST(ConfigLoader, RejectedRequirementChangesNoSetting)
{
    Config::MaxSearchDepth = 99;
    // The requirement has to be checked before [search] is read; otherwise the depth would already
    // be 7 when the load fails.
    auto r = loadText("[requirement]\nmin_version = [9,0,0]\n[search]\nmax_search_depth = 7\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Config::MaxSearchDepth, 99);
}

TEST(ConfigLoader, UnknownEnumWordsFallBackWithAWarning)
{
    // Starting from BRIEF shows that the unknown word really resets the mode to NONE rather than
    // leaving it alone. Words are case-sensitive, so "Brief" is unknown.
    Config::MessageMode = Config::MsgMode::BRIEF;
    auto r              = loadText("[general]\nmessage_mode = \"Brief\"\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Config::MessageMode, Config::MsgMode::NONE);
    EXPECT_EQ(r.output, "MESSAGE Warning: unknown message mode [Brief], reset to [none].\n");

    Config::MessageMode = Config::MsgMode::NORMAL;
    // Unlike an unknown word, a value of the wrong type causes neither a reset nor a warning.
    r                   = loadText("[general]\nmessage_mode = 1\n");  // wrong type: absent
    EXPECT_EQ(Config::MessageMode, Config::MsgMode::NORMAL);
    EXPECT_EQ(r.output, "");

    // The fallback here, SQUARE2_LINE3, is not the SQUARE3_LINE4 that the test puts back at its
    // end.
    r = loadText("[general]\ndefault_candidate_range = \"square5\"\n");
    EXPECT_EQ(Config::DefaultCandidateRange, CandidateRange::SQUARE2_LINE3);
    EXPECT_EQ(r.output,
              "MESSAGE Warning: unknown candidate range [square5], reset to [square2_line3].\n");

    Config::IOCoordMode = CoordConversionMode::FLIPY_X;
    // Differs only in case from "X_flipY", which the next load accepts.
    r                   = loadText("[general]\ncoord_conversion_mode = \"x_flipy\"\n");
    EXPECT_EQ(Config::IOCoordMode, CoordConversionMode::NONE);
    EXPECT_EQ(r.output, "MESSAGE Warning: unknown coordinate conversion mode [x_flipy], reset "
                        "to [none].\n");

    r = loadText("[general]\nmessage_mode = \"ucilike\"\ncoord_conversion_mode = \"X_flipY\"\n"
                 "default_candidate_range = \"full_board\"\n");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Config::MessageMode, Config::MsgMode::UCILIKE);
    EXPECT_EQ(Config::IOCoordMode, CoordConversionMode::X_FLIPY);
    EXPECT_EQ(Config::DefaultCandidateRange, CandidateRange::FULL_BOARD);

    Config::MessageMode           = Config::MsgMode::BRIEF;
    Config::IOCoordMode           = CoordConversionMode::NONE;
    Config::DefaultCandidateRange = CandidateRange::SQUARE3_LINE4;
}

TEST(ConfigLoader, TypedReadErrorsStopTheLoadAfterEarlierKeys)
{
    // The flags start opposite to the values in the text, so a key that was read can be told from
    // one that was not.
    Config::ReloadConfigEachMove       = false;
    Config::ClearHashAfterConfigLoaded = true;
    Config::DefaultThreadNum           = 1;
    auto r = loadText("[general]\nreload_config_each_move = true\n"
                      "clear_hash_after_config_loaded = false\ndefault_thread_num = -1\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ERROR Failed to load config: T cannot store negative value in get\n");
    // A failed load is not rolled back: the two keys before default_thread_num keep their new
    // values, and the thread number stays at 1.
    EXPECT_TRUE(Config::ReloadConfigEachMove);
    EXPECT_FALSE(Config::ClearHashAfterConfigLoaded);
    EXPECT_EQ(Config::DefaultThreadNum, 1u);

    // 3000000000 is above 2147483647, the largest 32-bit int, so the typed read refuses it instead
    // of wrapping.
    r = loadText("[search]\nmax_search_depth = 3000000000\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output,
              "ERROR Failed to load config: T cannot represent the value requested in get\n");

    r = loadText("[general]\ndefault_tt_size_kb = -5\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Config::DefaultTTSizeKB, -1);

    r = loadText("[general\nx = 1\n");  // not TOML
    EXPECT_FALSE(r.ok);
    // rfind with position 0 tests for a prefix; the rest of the line is the parser's own wording
    // and is left open.
    EXPECT_EQ(r.output.rfind("ERROR Failed to load config: ", 0), 0u) << r.output;

    Config::ReloadConfigEachMove       = false;
    Config::ClearHashAfterConfigLoaded = true;
}

TEST(ConfigLoader, ZeroThreadsMeansTheHardwareCount)
{
    auto r = loadText("[general]\ndefault_thread_num = 0\n");
    EXPECT_TRUE(r.ok);
    // Taken at run time because the count, and so the expected message, differs between machines.
    const unsigned n = std::thread::hardware_concurrency();
    EXPECT_EQ(Config::DefaultThreadNum, n);
    EXPECT_EQ(r.output, "MESSAGE Setting default thread num to " + std::to_string(n) + ".\n");
    Config::DefaultThreadNum = 1;
}

TEST(ConfigLoader, SearchAndTimeControlKeys)
{
    // match_space is written as the integer 20 and must still be accepted for a float setting.
    auto r = loadText("[search]\naspiration_window = false\nnum_iteration_after_mate = 3\n"
                      "[search.timectl]\nmatch_space = 20\nturn_time_reserved = 50\n"
                      "falling_factor_scale = 0.1\n");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(Config::AspirationWindow);
    EXPECT_EQ(Config::NumIterationAfterMate, 3);
    EXPECT_EQ(Config::MatchSpace, 20.0f);
    EXPECT_EQ(Config::TurnTimeReserved, 50);
    EXPECT_EQ(Config::FallingFactorScale, 0.1f);  // nearest float of the double read

    // timectl keys are only read inside their sub-table.
    r = loadText("[search]\nmatch_space = 5.0\n");
    // 20 is left over from the first load, so the 5.0 placed directly under [search] was ignored.
    EXPECT_EQ(Config::MatchSpace, 20.0f);

    // The settings are put back through the loader itself, which needs the timectl keys in their
    // sub-table again.
    loadText("[search]\naspiration_window = true\nnum_iteration_after_mate = 6\n"
             "[search.timectl]\nmatch_space = 22.0\nturn_time_reserved = 30\n"
             "falling_factor_scale = 0.0032\n");
}

TEST(ConfigLoader, UnrecognisedStorageOrEvaluatorTypeFailsTheLoad)
{
    auto r = loadText("[database]\ntype = \"sqlite\"\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ERROR Failed to load config: unsupported database type sqlite\n");

    // A weights entry is what makes the loader look at the type; a.bin does not have to exist for
    // this error.
    r = loadText("[model.evaluator]\ntype = \"resnet\"\n[[model.evaluator.weights]]\n"
                 "weight_file = \"a.bin\"\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ERROR Failed to load config: unsupported evaluator type\n");

    // Without weights the type is never looked at.
    r = loadText("[model.evaluator]\ntype = \"resnet\"\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");

    // The model table is not read at all when skipped.
    r = loadText("[model.evaluator]\ntype = \"resnet\"\n[[model.evaluator.weights]]\n"
                 "weight_file = \"a.bin\"\n",
                 true);
    EXPECT_TRUE(r.ok);
}

TEST(ConfigLoader, DatabaseKeysWithFixedDefaults)
{
    // Neither key is in the text below. Both settings start away from their defaults to show that
    // a load with a [database] table resets them.
    Config::DatabaseReadonlyMode  = true;
    Config::DatabaseOverwriteRule = Database::OverwriteRule::Always;
    auto r = loadText("[database]\ntype = \"yixindb\"\n[database.search]\nquery_ply = 5\n"
                      "[database.libfile]\nblack_win_mark = \"win\"\nwhite_lose_mark = \"\"\n");
    EXPECT_TRUE(r.ok);
    // The default URL comes with a database type; the second load names no type and leaves the URL
    // empty.
    EXPECT_EQ(Config::DatabaseURL, "korvi.db");
    EXPECT_FALSE(Config::DatabaseReadonlyMode);
    EXPECT_EQ(Config::DatabaseOverwriteRule, Database::OverwriteRule::BetterValueDepthBound);
    EXPECT_EQ(Config::DatabaseQueryPly, 5);
    // A mark is one character: "win" gives 'w', an empty string gives '\0', and the absent
    // black_lose_mark takes its default 'c'.
    EXPECT_EQ(Config::DatabaseLibBlackWinMark, 'w');
    EXPECT_EQ(Config::DatabaseLibWhiteLoseMark, '\0');
    EXPECT_EQ(Config::DatabaseLibBlackLoseMark, 'c');

    // The enumerator's spelling "Always" is not an accepted word. It brings a warning, not a
    // failure, and the rule stays as the first load left it.
    r = loadText("[database]\n[database.search]\noverwrite_rule = \"Always\"\n");
    EXPECT_EQ(r.output, "MESSAGE unknown database overwrite rule Always, keep it unchanged.\n");
    EXPECT_EQ(Config::DatabaseOverwriteRule, Database::OverwriteRule::BetterValueDepthBound);
    EXPECT_EQ(Config::DatabaseType, "");
    EXPECT_EQ(Config::DatabaseURL, "");

    loadText("[database]\n[database.search]\nquery_ply = 3\n[database.libfile]\n");
}

TEST(ConfigLoader, EvaluatorSettingsTakeDefaultsAndClamps)
{
    loadText("[model.evaluator]\ntype = \"nnuev2\"\nmargin_scale = 300\ndraw_ratio = 1.5\n"
             "draw_black_winrate = -0.2\n[[model.evaluator.weights]]\nweight_file = \"a.bin\"\n");
    EXPECT_EQ(Config::EvaluatorMarginScale, 300.0);
    // Out-of-range ratios are clamped, not rejected: 1.5 becomes 1.0 and -0.2 becomes 0.0. The
    // mate value and win-loss exponent are absent from the text and show their defaults.
    EXPECT_EQ(Config::EvaluatorDrawRatio, 1.0);
    EXPECT_EQ(Config::EvaluatorDrawBlackWinRate, 0.0);
    EXPECT_EQ(Config::EvaluatorWlrMateValue, 0.995);
    EXPECT_EQ(Config::EvaluatorMarginWinLossExp, 3.0);
    // Takes the maker for a.bin out of the global thread pool, so that later tests do not try to
    // build an evaluator from it.
    Search::globalThreadPool.setEvaluatorMaker({});
}

}  // namespace
