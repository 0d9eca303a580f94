// The maker of the "nnuev2" type: it walks the weight configurations and builds the network
// from the first whose files load and fit the board.

#include "../eval/nnuev2/nnuev2_fixture.h"
#include "command/startup.h"
#include "config/evaluator_config.h"
#include "core/config.h"
#include "eval/nnuev2/evaluator.h"

#include "config/toml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using Evaluation::nnuev2::NNUEv2Evaluator;

// A configuration file in the scratch directory, so the weight paths are relative to it.
class NNUEv2Maker : public testing::Test
{
protected:
    stream_test::ScratchDir dir;
    std::filesystem::path   savedConfigPath = Command::configPath;
    Config::MsgMode         savedMode       = Config::MessageMode;

    void SetUp() override
    {
        Command::configPath = dir.file("config.toml");
        auto w              = nnuev2_test::zeroWeight();
        w->scale_policyInv  = 7.0f;
        stream_test::writeFile(dir.file("any.txt"), nnuev2_test::textForm(*w, {}));
        weight_test::Header renjuOnly;
        renjuOnly.ruleMask = 1u << RENJU;
        nnuev2_test::writeBinaryWeight(dir.file("renju.bin"),
                                       nnuev2_test::recordBytes(*nnuev2_test::zeroWeight()),
                                       renjuOnly);
    }
    void TearDown() override
    {
        Command::configPath = savedConfigPath;
        Config::MessageMode = savedMode;
    }

    static Search::EvaluatorMaker maker(const std::string &weights)
    {
        std::istringstream is("type = \"nnuev2\"\n" + weights);
        return Config::makeEvaluatorMaker(*cpptoml::parser(is).parse());
    }

    // What the maker builds, as the black weight's policy scale, and what it prints.
    static std::pair<float, std::string> make(const Search::EvaluatorMaker &m, Rule rule)
    {
        testing::internal::CaptureStdout();
        auto        ev  = m(15, rule);
        std::string out = testing::internal::GetCapturedStdout();
        if (!ev)
            return {-1.0f, out};
        auto *net = dynamic_cast<NNUEv2Evaluator *>(ev.get());
        return {net ? net->weightOf(BLACK)->scale_policyInv : -2.0f, out};
    }
};

TEST_F(NNUEv2Maker, FirstFittingConfigurationWins)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto m = maker("[[weights]]\nweight_file = \"renju.bin\"\n"
                         "[[weights]]\nweight_file_black = \"any.txt\"\n"
                         "weight_file_white = \"renju.bin\"\n"
                         "[[weights]]\nweight_file = \"any.txt\"\n");
    ASSERT_TRUE(m);
    // Renju: the binary file; Freestyle: its header sends the maker on, and the second
    // configuration fails on the binary White file too, so the third one is taken.
    EXPECT_EQ(make(m, RENJU).first, 0.0f);
    const auto [scale, out] = make(m, FREESTYLE);
    EXPECT_EQ(scale, 7.0f);
    // Black of the second, then Black and White of the third: a held text file is announced
    // at every use.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST_F(NNUEv2Maker, MissingFileStopsTheWalkWithAnErrorLine)
{
    const auto m = maker("[[weights]]\nweight_file = \"none.bin\"\n"
                         "[[weights]]\nweight_file = \"any.txt\"\n");
    EXPECT_EQ(make(m, FREESTYLE),
              std::pair(-1.0f, std::string("ERROR Evaluator nnuev2 failed to initialized: failed to "
                                           "load nnue weight from none.bin\n")));

    Config::MessageMode = Config::MsgMode::BRIEF;
    EXPECT_EQ(make(maker("[[weights]]\nweight_file = \"renju.bin\"\n"), STANDARD),
              std::pair(-1.0f, std::string("MESSAGE Evaluator nnuev2 disabled: no compatible "
                                           "weight config found.\n")));
}

}  // namespace
