/*
 * Checks how loading a configuration changes process-wide state: the path settings in Command, the
 * values and model tables in Config, and the shared hash table. Tests write small files into a
 * temporary directory, pass one to load(), and then read the globals. Those globals outlive a
 * test, so TearDown resets several of them. The model tests copy the built-in tables first and
 * blank the live ones afterwards, because taking the copy itself loads the built-in text.
 */
#include "command/startup.h"
#include "config/internal_config.h"
#include "config/loader.h"
#include "config/model_file.h"
#include "core/config.h"
#include "search/hashtable.h"

#include "../core/combo_facts_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Startup : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the string names the real directory only
        // after the call succeeds.
        std::string pattern = fs::temp_directory_path() / "korvi-startup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // A setting left behind would change later loads in the same process: a file that turned
        // ClearHashAfterConfigLoaded off, for instance, would leave it off for the next test.
        Command::configPath.clear();
        Command::overrideModelPath.clear();
        Command::allowInternalConfig = true;
        Config::ClearHashAfterConfigLoaded = true;
        Config::DefaultTTSizeKB            = -1;
        Search::globalHashTable.resize(16384);
        fs::remove_all(dir);
    }

    fs::path write(const std::string &name, const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path is returned. A second write to the same name replaces the old text.
        std::ofstream(dir / name) << text;
        return dir / name;
    }

    // Loads the configuration file quietly.
    bool load(const fs::path &path)
    {
        Command::configPath = path;
        testing::internal::CaptureStdout();
        const bool ok = Command::loadConfig();
        // The capture must end before returning, because GoogleTest allows one stdout capture at a
        // time and the next call starts another.
        testing::internal::GetCapturedStdout();
        return ok;
    }

    static void storeEntry() { Search::globalHashTable.store(42, 100, 50, true, BOUND_EXACT, Pos(3, 3), 7, 0); }

    static bool entryStored()
    {
        // Only the return value of probe matters here; the key 42 has to match the one used in
        // storeEntry().
        int   value, eval, depth;
        bool  isPv;
        Bound bound;
        Pos   move;
        return Search::globalHashTable.probe(42, value, eval, isPv, bound, move, depth, 0);
    }

    fs::path dir;
};

TEST_F(Startup, RelativePathsResolveBesideTheConfigurationFile)
{
    write("weights.bin", "x");
    Command::configPath = dir / "config.toml";

    const fs::path resolved = Command::resolveConfigRelativePath("weights.bin");
    EXPECT_EQ(resolved, dir / "weights.bin");
    // Resolving is repeatable: a second call gives the same path, and configPath itself is left as
    // it was.
    EXPECT_EQ(Command::resolveConfigRelativePath("weights.bin"), resolved);
    EXPECT_EQ(Command::configPath, dir / "config.toml");

    // Found in the working directory first; missing everywhere or absolute: unchanged.
    EXPECT_EQ(Command::resolveConfigRelativePath("."), fs::path("."));
    EXPECT_EQ(Command::resolveConfigRelativePath("none.bin"), fs::path("none.bin"));
    EXPECT_EQ(Command::resolveConfigRelativePath("/no/such/weights.bin"),
              fs::path("/no/such/weights.bin"));
}

TEST_F(Startup, TableIsClearedOnlyAfterASuccessfulLoad)
{
    const fs::path good = write("good.toml", "");
    const fs::path bad  = write("bad.toml", "[general]\nmemory_reserved_mb = -1\n");

    storeEntry();
    ASSERT_TRUE(entryStored());
    // The order matters: the entry must outlive the rejected file so that its absence after the
    // good one can be put down to that load.
    EXPECT_FALSE(load(bad));
    EXPECT_TRUE(entryStored());
    EXPECT_TRUE(load(good));
    EXPECT_FALSE(entryStored());

    const fs::path keep = write("keep.toml", "[general]\nclear_hash_after_config_loaded = false\n");
    storeEntry();
    EXPECT_TRUE(load(keep));
    EXPECT_TRUE(entryStored());
}

TEST_F(Startup, TableSizeFromTheConfigurationStaysInForce)
{
    EXPECT_TRUE(load(write("size.toml", "[general]\ndefault_tt_size_kb = 4096\n")));
    // Sixteen clusters per KB, so 4096 KB gives 65536 clusters.
    EXPECT_EQ(Search::globalHashTable.clusterCount(), 4096u * 16);

    // Resizing by hand lets the next load show that the 4096 KB read earlier is applied again,
    // although other.toml names no size.
    Search::globalHashTable.resize(1024);
    EXPECT_TRUE(load(write("other.toml", "[general]\nmemory_reserved_mb = 30\n")));
    EXPECT_EQ(Search::globalHashTable.clusterCount(), 4096u * 16);
    EXPECT_TRUE(load(write("none.toml", "")));  // no table general: nothing resized
    EXPECT_EQ(Search::globalHashTable.clusterCount(), 4096u * 16);

    EXPECT_TRUE(load(write("zero.toml", "[general]\ndefault_tt_size_kb = 0\n")));
    // A size of zero still leaves one cluster, so the table is never empty.
    EXPECT_EQ(Search::globalHashTable.clusterCount(), 1u);
    // TearDown does not cover this value, which other.toml set to 30.
    Config::MemoryReservedMB = 20;
}

TEST_F(Startup, MissingFileFallsBackToTheBuiltInTextOnlyWhenAllowed)
{
    // Zeroed first, so that 630 can only have come from the load.
    Config::PatternComboEvals[0][2379] = 0;
    EXPECT_TRUE(load(dir / "missing.toml"));
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 630);

    Command::allowInternalConfig = false;
    EXPECT_FALSE(load(dir / "missing.toml"));
    EXPECT_FALSE(load(dir));  // a directory is not a configuration file
}

// The classic tables as a process holds them before its first load: all zero but the Pattern4
// fields, which belong to the pattern tables.
void clearClassicTables()
{
    std::memset(Config::PatternComboEvals, 0, sizeof Config::PatternComboEvals);
    for (auto &side : Config::PatternComboScores)
        for (Pattern4Score &entry : side)
            entry.setScores(0, 0);
    // The combo facts follow the tables, so they are refreshed after both have been zeroed.
    // Clearing the flag then makes the next load fill the tables again instead of keeping the
    // zeros.
    refreshComboFacts();
    Command::classicModelLoaded = false;
}

struct ClassicTables
{
    // decltype keeps the full array types, so sizeof below covers whole tables rather than
    // pointers.
    decltype(Config::PatternComboEvals)  evals;
    decltype(Config::PatternComboScores) scores;

    static ClassicTables current()
    {
        ClassicTables t;
        std::memcpy(t.evals, Config::PatternComboEvals, sizeof t.evals);
        std::memcpy(t.scores, Config::PatternComboScores, sizeof t.scores);
        return t;
    }
    bool sameEvals(const ClassicTables &o) const { return !std::memcmp(evals, o.evals, sizeof evals); }
    bool sameScores(const ClassicTables &o) const { return !std::memcmp(scores, o.scores, sizeof scores); }
};

ClassicTables builtInTables()
{
    std::istringstream text {std::string(Config::InternalConfig)};
    // This overwrites the live tables as a side effect. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value.
    EXPECT_TRUE(Config::loadConfig(text, false));
    return ClassicTables::current();
}

TEST_F(Startup, FileWithoutClassicTablesKeepsTheBuiltInModel)
{
    const ClassicTables builtIn = builtInTables();
    for (const char *text : {"", "[general]\n", "[database]\n", "[model]\nscaling_factor = 200.0\n",
                             "[model.evaluator]\n"}) {
        // Blanked on every pass; otherwise tables left by the previous text would satisfy the
        // comparison.
        clearClassicTables();
        EXPECT_TRUE(load(write("config.toml", text))) << text;
        const ClassicTables now = ClassicTables::current();
        EXPECT_TRUE(now.sameEvals(builtIn)) << text;
        EXPECT_TRUE(now.sameScores(builtIn)) << text;
        EXPECT_TRUE(comboFactsFollowConfig()) << text;
    }
}

TEST_F(Startup, TablesAFileGivesReplaceOnlyThoseOfTheBuiltInModel)
{
    const ClassicTables builtIn = builtInTables();
    clearClassicTables();
    const std::string evalOnly = "[model.eval]\nmodel_type = 1\ntable1 = [0,0,0,0,0,0,0,0,0,0,0,0,0,7]\n";
    EXPECT_TRUE(load(write("eval.toml", evalOnly)));
    // The 7 sits in the last of the 14 slots, and the last combination counts it four times: 4 * 7
    // = 28. Combination 0 uses none of it and stays 0. Row 3 gets the same value from the single
    // table1.
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 28);
    EXPECT_EQ(Config::PatternComboEvals[3][2379], 28);
    EXPECT_EQ(Config::PatternComboEvals[0][0], 0);
    EXPECT_TRUE(ClassicTables::current().sameScores(builtIn));
    EXPECT_TRUE(comboFactsFollowConfig());

    // Later loads keep what the tables hold, as every other setting does.
    EXPECT_TRUE(load(write("empty.toml", "")));
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 28);
}

TEST_F(Startup, ModelOptionFillsTheTablesWithoutTheBuiltInModel)
{
    const ClassicTables builtIn = builtInTables();
    // A value differing from the built-in 630 marks the exported model, so the later checks can
    // tell which source filled the tables.
    Config::PatternComboEvals[0][2379] = 111;
    const fs::path model = dir / "custom.model";
    {
        // The inner block closes the stream, so the model is completely written before load()
        // reads it.
        std::ofstream out(model, std::ios::binary);
        Config::exportModel(out);
    }
    clearClassicTables();
    Command::overrideModelPath = model;
    EXPECT_TRUE(load(write("config.toml", "")));
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 111);

    // The reload that drops the option keeps the model file's tables.
    Command::overrideModelPath.clear();
    EXPECT_TRUE(load(dir / "config.toml"));
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 111);
    // The neighbouring cell was exported unchanged, so it must still equal the built-in value.
    EXPECT_EQ(Config::PatternComboEvals[0][2378], builtIn.evals[0][2378]);
}

}  // namespace
