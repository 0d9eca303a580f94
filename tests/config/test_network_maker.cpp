// The evaluator maker with real mix6 weight files: which configuration it picks for a board,
// and what it prints when none fits or a file is broken.

#include "../eval/mix6/mix6_fixture.h"
#include "../eval/weightfile_fixture.h"
#include "config/evaluator_config.h"
#include "core/config.h"
#include "eval/mix6/mix6evaluator.h"

#include "config/toml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Evaluation::mix6::Mix6Evaluator;
using mix6_test::WeightFiles;

class NetworkMaker : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The Black file's content, made for Renju only.
        std::string content = WeightFiles::get().blackContent();
        content[8]          = 0x4;
        weight_test::writeCompressed(renjuOnly().string(), content);
    }

    void SetUp() override { savedMode = Config::MessageMode; }
    void TearDown() override { Config::MessageMode = savedMode; }

    static std::filesystem::path renjuOnly() { return WeightFiles::get().dir() / "renju.mix6"; }
    static std::filesystem::path missing() { return WeightFiles::get().dir() / "missing.mix6"; }

    static Search::EvaluatorMaker maker(const std::string &body)
    {
        std::istringstream is("type = \"mix6nnue\"\n" + body);
        return Config::makeEvaluatorMaker(*cpptoml::parser(is).parse());
    }

    static std::string weights(const std::filesystem::path &file, const std::string &extra = "")
    {
        return "[[weights]]\nweight_file = \"" + file.string() + "\"\n" + extra;
    }

    Config::MsgMode savedMode;
};

// The Black weight of the evaluator the maker built, or null for none.
const Evaluation::mix6::Mix6Weight *blackWeightOf(const std::unique_ptr<Evaluation::Evaluator> &e)
{
    auto *mix6 = dynamic_cast<Mix6Evaluator *>(e.get());
    return mix6 ? mix6->weightOf(BLACK) : nullptr;
}

TEST_F(NetworkMaker, FirstFittingConfigurationWins)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto good     = WeightFiles::get().black();
    // The holder keeps the good weight in the cache, so an equal pointer means the good file.
    // (The Renju file is not held: a cached weight is handed out without a header check.)
    Mix6Evaluator goodHolder(15, RENJU, good, good, 0);

    const auto make = maker(weights(renjuOnly()) + weights(good));
    EXPECT_EQ(blackWeightOf(make(15, FREESTYLE)), goodHolder.weightOf(BLACK));
    const auto renju = make(15, RENJU);
    ASSERT_NE(blackWeightOf(renju), nullptr);
    EXPECT_NE(blackWeightOf(renju), goodHolder.weightOf(BLACK));

    // weight_file serves both views; the colour keys are then ignored.
    const auto shared = maker(weights(good, "weight_file_black = \"" + missing().string()
                                                + "\"\nweight_file_white = \"x\"\n"));
    auto       e      = shared(15, STANDARD);
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<Mix6Evaluator &>(*e).weightOf(WHITE), goodHolder.weightOf(BLACK));
}

TEST_F(NetworkMaker, FailuresAndMisfits)
{
    const std::string disabled =
        "MESSAGE Evaluator mix6nnue disabled: no compatible weight config found.\n";
    const std::string broken = "ERROR Evaluator mix6nnue failed to initialized: failed to load "
                               "nnue weight from "
                               + missing().string() + "\n";
    struct Case
    {
        std::string     config;
        Config::MsgMode mode;
        std::string     output;
    };
    const Case cases[] = {
        // A broken file ends the walk: the good configuration after it is not reached.
        {weights(missing()) + weights(WeightFiles::get().black()), Config::MsgMode::BRIEF, broken},
        {weights(missing()), Config::MsgMode::NONE, broken},
        {weights(renjuOnly()), Config::MsgMode::BRIEF, disabled},
        {weights(renjuOnly()), Config::MsgMode::NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        Config::MessageMode = c.mode;
        const auto make     = maker(c.config);
        testing::internal::CaptureStdout();
        EXPECT_EQ(make(15, FREESTYLE), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

TEST_F(NetworkMaker, AlignBoardSizeOfTheTableOrTheConfiguration)
{
    Config::MessageMode = Config::MsgMode::NONE;
    const auto path     = WeightFiles::get().black();
    const auto make     = maker("align_board_size = 15\n" + weights(path, "align_board_size = 0\n"));
    const auto makeAligned = maker("align_board_size = 15\n" + weights(path));

    const auto emptySums = [](Evaluation::Evaluator &e) {
        Board board(9, Config::DefaultCandidateRange);
        board.resetGame(FREESTYLE);
        Board bound(board, nullptr, &e);
        e.computeValue(bound);
        return static_cast<Mix6Evaluator &>(e).netState(BLACK).valueSums();
    };
    Mix6Evaluator plain(9, FREESTYLE, path, path, 0), aligned(9, FREESTYLE, path, path, 15);
    EXPECT_NE(emptySums(plain), emptySums(aligned));
    EXPECT_EQ(emptySums(*make(9, FREESTYLE)), emptySums(plain));
    EXPECT_EQ(emptySums(*makeAligned(9, FREESTYLE)), emptySums(aligned));
}

}  // namespace
