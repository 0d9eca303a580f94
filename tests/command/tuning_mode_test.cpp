// The tuning mode end to end: options, statistics file, checkpoints and error lines.
#include "config/internal_config.h"
#include "config/model_file.h"
#include "core/config.h"
#include "core/hash.h"
#include "tuning/packedbinarywriter.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TuningMode = KorviRun;

// Games of random distinct cells near the centre of a 15 x 15 board.
void writeGames(const std::filesystem::path &path, int games, uint64_t seed)
{
    // The same helper serves .bin and .lz4 names; the path alone tells the two apart at the call.
    Tuning::PackedBinaryDataWriter writer(path.string(), 1);
    // A fixed seed gives the same games on each run, and the callers' different seeds keep the
    // files from repeating each other.
    SplitMix64                     rng(seed);
    for (int g = 0; g < games; g++) {
        Tuning::GameEntry game;
        game.boardSize = 15;
        // Even games are STANDARD and odd ones FREESTYLE, so two or more games cover both rules
        // passed with -r.
        game.rule      = g % 2 ? FREESTYLE : STANDARD;
        game.result    = uint8_t(rng() % 3);
        // Indexed by Pos directly, hence sized for the whole grid and not for the 15 x 15 board.
        std::vector<bool> used(GRID_CELL_COUNT, false);
        while (game.moves.size() < 20) {
            // Both coordinates fall in 4..10, which leaves 49 cells for 20 moves. A repeated cell
            // is drawn again, and the loop ends because free cells remain.
            const Pos p(4 + int(rng() % 7), 4 + int(rng() % 7));
            if (!used[p]) {
                used[p] = true;
                game.moves.push_back(p);
            }
        }
        writer.writeGame(game);
    }
}

// Splits at newlines without keeping them; a final newline adds no empty last element, so size()
// is the number of printed lines.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream       is(text);
    for (std::string line; std::getline(is, line);)
        out.push_back(line);
    return out;
}

}  // namespace

// One full run with training and validation data, then checks of the messages, the checkpoints on
// disk, the statistics table and the last checkpoint as a loadable model.
TEST_F(TuningMode, WritesStatisticsAndLoadableCheckpoints)
{
    std::filesystem::create_directories(dir / "data" / "sub");
    // This folder and its subfolder hold 10 games each. With 20 moves per game that makes 20 * 20
    // = 400 entries, the number expected in the output below, so the subfolder must be searched,
    // the .txt file skipped and the validation games left out.
    writeGames(dir / "data" / "a.bin", 10, 1);
    writeGames(dir / "data" / "sub" / "b.lz4", 10, 2);
    writeFile("data/ignored.txt", "not a dataset");
    writeGames(dir / "val.bin", 4, 3);

    RunResult r = run("tuning -o out/run -n m -d data -v val.bin -e 3 -i 2 -b 64 -m "
                      "--num-iteration 2 --num-steps-per-iteration 3 -r freestyle,standard");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MESSAGE Read 400 tune entries from dataset, initializing..."),
              std::string::npos)
        << r.out;
    // The path written, its folder included.
    EXPECT_NE(r.out.find("MESSAGE Model saved to out/run/m-e00002.bin\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("MESSAGE Model saved to out/run/m-e00003.bin\n"), std::string::npos);
    // With three epochs and -i 2, checkpoints are due after epoch 2 and after the last one, 3, but
    // not after epoch 1.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/run/m-e00001.bin"));

    const auto stat = lines(readFile(dir / "out/run/stat.csv"));
    // The header plus four rows: epochs 0 to 3, where row 0 comes before the three training
    // epochs. The check must stop the test, since stat[0] is read next.
    ASSERT_EQ(stat.size(), 5u);
    EXPECT_EQ(stat[0], "Epoch, ValueLoss, PolicyLoss, ValueValLoss, PolicyValLoss, Elapsed, "
                       "Epochs/Sec, Timestamp");
    for (size_t i = 1; i < stat.size(); i++) {
        std::istringstream is(stat[i]);
        std::vector<double> fields;
        for (std::string f; std::getline(is, f, ',');)
            fields.push_back(std::stod(f));
        ASSERT_EQ(fields.size(), 8u) << stat[i];
        EXPECT_EQ(fields[0], double(i - 1));
        EXPECT_GT(fields[3], 0.0);  // validation entries were read
        EXPECT_GT(fields[7], 1.7e9);
    }

    // A checkpoint is a complete model file; load it in-process and put the tables back.
    std::vector<char> saved(sizeof(Config::PatternComboEvals) + sizeof(Config::ThreatEvals)
                            + sizeof(Config::PatternComboScores));
    // The in-process load overwrites global tables that other tests in this binary share, so they
    // are copied back to back into one buffer first.
    char *p = saved.data();
    std::memcpy(p, Config::PatternComboEvals, sizeof(Config::PatternComboEvals));
    // p moves on to the second block inside this call, so the next line adds just the size of
    // ThreatEvals to reach the third.
    std::memcpy(p += sizeof(Config::PatternComboEvals), Config::ThreatEvals, sizeof(Config::ThreatEvals));
    std::memcpy(p + sizeof(Config::ThreatEvals), Config::PatternComboScores, sizeof(Config::PatternComboScores));
    const double scaling = Config::ScalingFactor;

    std::ifstream file(dir / "out/run/m-e00003.bin", std::ios::binary);
    // EXPECT and not ASSERT: a failed load must still reach the code below that puts the tables
    // back.
    EXPECT_TRUE(Config::loadModel(file));
    EXPECT_GE(Config::ScalingFactor, 100.0);
    EXPECT_LE(Config::ScalingFactor, 400.0);

    // Same order and same offsets as the copy above; p has to return to the start because it was
    // moved there.
    p = saved.data();
    std::memcpy(Config::PatternComboEvals, p, sizeof(Config::PatternComboEvals));
    std::memcpy(Config::ThreatEvals, p += sizeof(Config::PatternComboEvals), sizeof(Config::ThreatEvals));
    std::memcpy(Config::PatternComboScores, p + sizeof(Config::ThreatEvals), sizeof(Config::PatternComboScores));
    Config::setScalingFactor(scaling);
}

// Bad arguments must end the run with code 1 and a single error line, before anything is created
// on disk.
TEST_F(TuningMode, ArgumentErrorsEndWithCodeOne)
{
    // A valid dataset, so that the failure of each case comes from its arguments and not from its
    // data.
    writeGames(dir / "d.bin", 1, 4);
    writeFile("c.toml", std::string(Config::InternalConfig));
    struct Case
    {
        // args follows the word tuning on the command line. error is the start of the expected
        // text after the fixed prefix; an empty one accepts whatever wording follows.
        std::string args, error;
    };
    const Case cases[] = {
        {"-o out -n m -d d.bin -e 0", "epochs must be greater than 0"},
        {"-o out -n m -d d.bin -e 1 -L l2", "unknown loss type l2"},
        {"-o out -n m -d d.bin -e 1 -r gomoku", "unknown rule gomoku"},
        {"-o out -n m -d d.bin -e 1 -b 0", "batchsize must be greater than 0"},
        {"-o out -n m -d d.bin -e 1 --move-score-loss-gamma -1",
         "move-score-loss-gamma must be not less than 0"},
        {"-o out -n m -d d.bin -e 1 --min-boardsize 16 --max-boardsize 15",
         "max-boardsize must be greater than min-boardsize"},
        {"-o out -n m -d d.bin -e 1 --num-iteration 0",
         "num-iteration and num-steps-per-iteration must be greater than 0"},
        {"-o out -n m -d d.bin -e 1 --scaling-factor-lower-bound 500", ""},
        {"-n m -d d.bin -e 1", ""},
        {"-o out -n m -d d.bin", ""},
        {"-o out -n m -d d.bin -e 1 --config c.toml", ""},
        {"-o out -n m -d d.bin -e 1 --min-boardsize 300", ""},
    };
    for (const Case &c : cases) {
        RunResult r = run("tuning " + c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        // Only the configuration's own line may come before the error line.
        const auto out = lines(r.out);
        // Stops here if nothing was printed, because back() on an empty vector is undefined.
        ASSERT_FALSE(out.empty()) << c.args;
        // rfind with position 0 can match at the start only, which makes it a prefix test on the
        // last line.
        EXPECT_EQ(out.back().rfind("ERROR tuning argument: " + c.error, 0), 0u) << c.args << "\n" << r.out;
        // The first and the last occurrence are the same, so the word appears once in the whole
        // output.
        EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR")) << r.out;
        // The cases share one directory, so an output folder left by one would also spoil this
        // check for those after it.
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.args;
    }

    // Settings that pass: equal board sizes, and search settings ignored with a fixed factor.
    RunResult r = run("tuning -o out -n m -d d.bin -e 1 --min-boardsize 15 --max-boardsize 15 "
                      "--fix-scaling-factor --num-iteration 0 --scaling-factor-lower-bound 500 "
                      "--shuffle=false");
    // --num-iteration 0 and the lower bound of 500 were both refused above; they pass here because
    // --fix-scaling-factor is given.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("MESSAGE Shuffling tune entries..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MESSAGE Use previous inv scaling factor = "), std::string::npos);
    // A single epoch is also the last one, so it leaves a checkpoint although no -i is given.
    EXPECT_TRUE(std::filesystem::exists(dir / "out/m-e00001.bin"));

    RunResult help = run("tuning -h");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("korvi tuning"), std::string::npos);
    EXPECT_NE(help.out.find("0.010000"), std::string::npos) << help.out;
}

// Failures that appear after the arguments were accepted: they carry another prefix than argument
// errors but also end with code 1.
TEST_F(TuningMode, RunErrorsAreReportedAndFailTheRun)
{
    std::filesystem::create_directories(dir / "empty");
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    writeFile("bad.bin", std::string("\x0a\x78\x3a\x09\xe7\x00\x06\x01", 8));  // rule code 2
    struct Case
    {
        std::string data, error;
    };
    const Case cases[] = {
        {"empty", "no file in binary dataset"},
        {"bad.bin", "wrong rule in dataset"},
        {"missing.bin", "unable to open file missing.bin"},
    };
    for (const Case &c : cases) {
        RunResult r = run("tuning -o out -n m -e 1 -d " + c.data);
        EXPECT_EQ(r.code, 1) << c.data;
        // The closing newline is part of the match, so the message must end exactly where the case
        // says, unlike the prefix test for argument errors.
        EXPECT_NE(r.out.find("ERROR Error occurred when tuning: " + c.error + "\n"),
                  std::string::npos)
            << r.out;
    }

    // A checkpoint that cannot be written is named by its path.
    writeGames(dir / "good.bin", 4, 1);
    // A folder that already has the checkpoint's name makes opening it for writing fail, whatever
    // rights the user has. It also creates out, so the run gets past its output folder.
    std::filesystem::create_directories(dir / "out/m-e00001.bin");
    RunResult r = run("tuning -o out -n m -e 1 -d good.bin");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ERROR Error occurred when tuning: can not write model file "
                         "out/m-e00001.bin\n"),
              std::string::npos)
        << r.out;
}
