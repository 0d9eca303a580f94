/*
 * Runs the korvi executable as a separate process and checks its exit code and printed text for
 * different arguments, configuration files and model files. The tests share the KorviRun fixture:
 * they place files with writeFile(), start the program with run(), and compare the returned code
 * and output. Runs that may reach the protocol loop are given "END" as input so that they finish.
 * Many expectations are exact, so an extra or reworded message fails them just as a wrong exit
 * code does.
 */
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using CommandLine = KorviRun;

TEST_F(CommandLine, ExitCodes)
{
    writeFile("bad.toml", "[general]\ndefault_thread_num = -1\n");
    writeFile("good.toml", "[search]\nmax_search_depth = 20\n");

    struct Case
    {
        // For a non-zero code, out is only the expected beginning of the output; for code 0 it is
        // the whole output.
        std::string args, out;
        int         code;
    };
    const std::string failed = "ERROR Failed to load config, please check if config is correct.\n";
    // Mode words are matched without regard to case, which is why foo is reported as FOO and
    // GomoCup is accepted. With no configuration file named and none in place, the built-in text
    // is used and nothing is printed.
    const Case        cases[] = {
        {"foo", "ERROR parsing argument: unknown mode FOO\n", 1},
        {"--config missing.toml",
         "ERROR Unable to open config file: \"missing.toml\"\n" + failed, 1},
        {"--config bad.toml",
         "MESSAGE Load config from \"bad.toml\"\nERROR Failed to load config: T cannot store "
         "negative value in get\n" + failed,
         1},
        {"--config good.toml", "MESSAGE Load config from \"good.toml\"\n", 0},
        {"", "", 0},
        {"GomoCup", "", 0},
        // Options of the tool modes pass through the entry's parser.
        {"gomocup --games 3", "", 0},
        {"--mode", "ERROR parsing argument: ", 1},
    };
    for (const Case &c : cases) {
        RunResult r = run(c.args, "END\n");
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
        // An empty out is a prefix of anything, so the successful cases need this exact comparison
        // to prove that they print nothing else.
        if (c.code == 0) {
            EXPECT_EQ(r.out, c.out) << c.args;
        }
    }
}

TEST_F(CommandLine, HelpOnlyForTheProtocolAndTheBenchmark)
{
    // The help text comes before any configuration is read, even a missing one.
    for (const char *args : {"-h", "--help", "bench -h", "BENCH --help --config missing.toml"}) {
        RunResult r = run(args);
        EXPECT_EQ(r.code, 0) << args;
        // The second argument to EXPECT_NE is npos, so each check passes when the text occurs
        // anywhere in the output.
        EXPECT_NE(r.out.find("korvi [OPTION...] [mode]"), std::string::npos) << r.out;
        for (const char *text : {"One of [gomocup, bench, opengen, tuning] running modes",
                                 "Path to the specified config file",
                                 "Override model in config file", "Print usage"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    // Other modes load the configuration first and handle the option themselves.
    RunResult r = run("selfplay -h --config missing.toml");
    // The missing file ends the run before selfplay sees -h, hence an error and no usage text.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // check.
    EXPECT_EQ(r.out.rfind("ERROR Unable to open config file: ", 0), 0u) << r.out;
}

TEST_F(CommandLine, MixedCaseModeWordReachesItsMode)
{
    RunResult r = run("DataBase");
    EXPECT_EQ(r.code, 1);
    // This prefix comes from the database mode's own argument handling, so seeing it proves that
    // the mixed-case word was dispatched there.
    EXPECT_EQ(r.out.rfind("ERROR database command: ", 0), 0u) << r.out;
}

TEST_F(CommandLine, ConfigurationSearchOrder)
{
    // A copy of the executable in its own directory, run from another one.
    const fs::path binDir = dir / "bin", workDir = dir / "work";
    // Separate directories are needed to tell the two default locations apart; if the program ran
    // beside its own executable, they would be the same file.
    fs::create_directories(binDir);
    fs::create_directories(workDir);
    fs::copy_file(KORVI_BINARY, binDir / "korvi");
    fs::permissions(binDir / "korvi", fs::perms::owner_all, fs::perm_options::add);

    // Neither beside the executable nor in the working directory: the built-in text, silently.
    RunResult r = run("", "END\n", binDir / "korvi", workDir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");

    // The invalid mode name serves as a marker: the warning repeats it, showing which file was
    // read. The load still goes on after the warning.
    writeFile("bin/config.toml", "[general]\nmessage_mode = \"beside\"\n");
    r = run("", "END\n", binDir / "korvi", workDir);
    EXPECT_EQ(r.out, "MESSAGE Load config from \"" + (binDir / "config.toml").string()
                         + "\"\nMESSAGE Warning: unknown message mode [beside], reset to [none].\n");

    // bin/config.toml is still present, so this run shows that the working directory takes
    // precedence. Its path is printed as a bare name, while the one beside the executable is
    // printed in full.
    writeFile("work/config.toml", "[general]\nmessage_mode = \"cwd\"\n");
    r = run("", "END\n", binDir / "korvi", workDir);
    EXPECT_EQ(r.out, "MESSAGE Load config from \"config.toml\"\n"
                     "MESSAGE Warning: unknown message mode [cwd], reset to [none].\n");

    // A rejected default file is not replaced by the built-in text.
    writeFile("work/config.toml", "[general]\nmemory_reserved_mb = -3\n");
    r = run("", "END\n", binDir / "korvi", workDir);
    // The valid file beside the executable is not tried either: the first default file found
    // decides the outcome.
    EXPECT_EQ(r.code, 1);
}

TEST_F(CommandLine, QuotedPathsEscapeQuotesAndBackslashes)
{
    // The single quotes are shell quoting and do not reach the path, which is a"b\c.toml. In the
    // message the quote and the backslash each gain a backslash, giving a\"b\\c.toml.
    RunResult r = run("--config 'a\"b\\c.toml'", "END\n");
    EXPECT_EQ(r.code, 1);
    // Only the first line is compared, since the general load failure message may follow it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "ERROR Unable to open config file: \"a\\\"b\\\\c.toml\"");
}

TEST_F(CommandLine, UnreadableModelFallsBackToTheBuiltInConfiguration)
{
    // The file names a model of its own, "x", which does not exist either. The output mentions
    // only none.bin, so the option takes the place of that setting instead of being tried before
    // it.
    writeFile("config.toml", "[search]\nmax_search_depth = 20\n[model]\nbinary_file = \"x\"\n");
    for (const char *args : {"--model none.bin", "--model none.bin --config config.toml"}) {
        RunResult r = run(args, "END\n");
        // Unlike a configuration file that cannot be opened, a model that cannot be opened is
        // reported but does not stop the program.
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_EQ(r.out, "MESSAGE Load config from \"config.toml\"\n"
                         "ERROR Unable to open model file: \"none.bin\"\n")
            << args;
    }
    // Without any configuration file the option still applies to the built-in model.
    fs::remove(dir / "config.toml");
    RunResult r = run("--model none.bin", "END\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "ERROR Unable to open model file: \"none.bin\"\n");
}

TEST_F(CommandLine, StrayWordsAreArgumentErrorsInEveryMode)
{
    // A flag takes no separate value: "false" after it used to be dropped, leaving it on.
    struct Case
    {
        std::string args, out;
    };
    // The first two are refused by the entry's parser and the others by the parser of their mode,
    // as the differing prefixes show. In "--shuffle false" the flag is complete by itself, so
    // false is left over as a stray word.
    const Case cases[] = {
        {"gomocup stray", "ERROR parsing argument: unexpected argument stray\n"},
        {"bench --games 3 stray", "ERROR parsing argument: unexpected argument stray\n"},
        {"database --url db.yxdb --yixindb-ignore-corrupted false",
         "ERROR database command: unexpected argument false\n"},
        {"dataprep -d x -t binary -o out stray",
         "ERROR dataprep argument: unexpected argument stray\n"},
        {"tuning -o out -d x --shuffle false",
         "ERROR tuning argument: unexpected argument false\n"},
        {"opengen -n 1 stray", "ERROR opengen argument: unexpected argument stray\n"},
        {"selfplay --no-search-message false",
         "ERROR selfplay argument: unexpected argument false\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run(c.args, "END\n");
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // The database and output names were valid arguments, so their absence shows that the refusal
    // came before anything was created.
    EXPECT_FALSE(fs::exists(dir / "db.yxdb"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CommandLine, ConfigurationAndModelPathsMustBeRegularFiles)
{
    // Asserted, because without the FIFO the path would simply be missing and the same error would
    // appear for another reason.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const std::string failed = "ERROR Failed to load config, please check if config is correct.\n";
    // A FIFO blocked the open and a device was read forever; both are refused at once.
    for (const std::string path : {"/dev/zero", "fifo", "folder"}) {
        RunResult r = run("--config " + path, "END\n");
        EXPECT_EQ(r.code, 1) << path;
        EXPECT_EQ(r.out, "ERROR Unable to open config file: \"" + path + "\"\n" + failed) << path;

        // The same path is fatal as a configuration but not as a model, where the run continues
        // and exits with 0.
        r = run("--model " + path, "END\n");
        EXPECT_EQ(r.code, 0) << path;
        EXPECT_EQ(r.out, "ERROR Unable to open model file: \"" + path + "\"\n") << path;
    }

    // A configuration file is read up to a bound, then refused.
    writeFile("huge.toml", "# " + std::string(17 * 1024 * 1024, 'x') + "\n");
    // The 17 MB are a single TOML comment, so the size alone, not the syntax, causes the refusal.
    // The load message comes first because the file opens normally and the limit is met while
    // reading.
    RunResult r = run("--config huge.toml", "END\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "MESSAGE Load config from \"huge.toml\"\nERROR Config file is too large (more "
                     "than 16 MB): \"huge.toml\"\n" + failed);
}

}  // namespace
