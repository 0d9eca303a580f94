// The evaluator maker built from model.evaluator: which configuration errors it reports and how.

#include "config/evaluator_config.h"
#include "core/config.h"
#include "eval/evaluator.h"

#include "config/toml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Throws on malformed TOML. Callers pass the returned pointer as a temporary, so the table is gone
// once that statement ends; a maker must already hold what it needs when it is called later.
std::shared_ptr<cpptoml::table> parse(const std::string &text)
{
    std::istringstream is(text);
    return cpptoml::parser(is).parse();
}

struct MakerCase
{
    // The keys go either before [[weights]] (align_board_size = 40) or inside it (4 and -1), and
    // both places are range-checked. A weight_file of the wrong type, such as 3, counts as
    // missing.
    const char *toml;
    const char *output;  // what one call of the maker prints
};

// Every case fails before any weight file is opened.
const MakerCase ConfigErrors[] = {
    {"type = \"mix6qnnue\"\n[[weights]]\nweight_file_black = \"b.bin\"\n",
     "ERROR Evaluator mix6qnnue failed to initialized: must specify weight_file in weight "
     "configs.\n"},
    {"type = \"mix7nnue\"\n[[weights]]\nweight_file_black = \"b.bin\"\n",
     "ERROR Evaluator mix7nnue failed to initialized: must specify weight_file_black and "
     "weight_file_white in weight configs.\n"},
    {"type = \"mix6nnue\"\n[[weights]]\nweight_file = 3\n",
     "ERROR Evaluator mix6nnue failed to initialized: must specify weight_file_black and "
     "weight_file_white in weight configs.\n"},
    {"type = \"mix6nnue\"\nalign_board_size = 40\n[[weights]]\nweight_file = \"w.bin\"\n",
     "ERROR Evaluator mix6nnue failed to initialized: align_board_size 40 is out of range: must "
     "be 0 or between 5 and 22.\n"},
    {"type = \"mix7nnue\"\n[[weights]]\nweight_file = \"w.bin\"\nalign_board_size = 4\n",
     "ERROR Evaluator mix7nnue failed to initialized: align_board_size 4 is out of range: must "
     "be 0 or between 5 and 22.\n"},
    {"type = \"mix6qnnue\"\n[[weights]]\nweight_file = \"w.bin\"\nalign_board_size = -1\n",
     "ERROR Evaluator mix6qnnue failed to initialized: align_board_size -1 is out of range: "
     "must be 0 or between 5 and 22.\n"},
};

TEST(EvaluatorMaker, ConfigurationErrorsPrintOneErrorLineAndYieldNoEvaluator)
{
    const Config::MsgMode saved = Config::MessageMode;
    // Both modes must give the same text: NONE silences MESSAGE lines but not ERROR lines.
    for (Config::MsgMode mode : {Config::MsgMode::BRIEF, Config::MsgMode::NONE}) {
        Config::MessageMode = mode;
        for (const MakerCase &c : ConfigErrors) {
            SCOPED_TRACE(c.toml);
            const Search::EvaluatorMaker maker = Config::makeEvaluatorMaker(*parse(c.toml));
            // Building the maker succeeds even for these bad settings; the error appears when the
            // maker is called for a board.
            ASSERT_TRUE(maker);
            testing::internal::CaptureStdout();
            EXPECT_EQ(maker(15, FREESTYLE), nullptr);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        }
    }
    Config::MessageMode = saved;
}

TEST(EvaluatorMaker, NothingIsMadeWithoutTypeOrWeights)
{
    // The last text has an unknown type but no weights, so it yields an empty maker instead of an
    // exception.
    for (const char *toml : {"type = \"nnuev2\"\n", "type = \"nnuev2\"\nweights = []\n",
                             "[[weights]]\nweight_file = \"w.bin\"\n",
                             "type = \"resnet\"\n"})
        EXPECT_FALSE(Config::makeEvaluatorMaker(*parse(toml))) << toml;

    // With weights present the type is looked up, and the same "resnet" now throws. The check for
    // weights therefore has to come before the check of the type.
    EXPECT_THROW(Config::makeEvaluatorMaker(
                     *parse("type = \"resnet\"\n[[weights]]\nweight_file = \"w.bin\"\n")),
                 std::runtime_error);
}

TEST(EvaluatorMaker, WeightFilePathsTakeTheSharedFileOrBothColourFiles)
{
    auto both = parse("weight_file_black = \"b.bin\"\nweight_file_white = \"w.bin\"\n");
    // A shared path wins even though the table names both colour files.
    auto [b, w] = Config::readWeightFilePaths("shared.bin", *both);
    EXPECT_EQ(b, "shared.bin");
    EXPECT_EQ(w, "shared.bin");

    // An empty shared path turns to the table. Only file names are compared, so a directory put in
    // front of them does not matter.
    std::tie(b, w) = Config::readWeightFilePaths({}, *both);
    EXPECT_EQ(b.filename(), "b.bin");
    EXPECT_EQ(w.filename(), "w.bin");

    // One colour alone is not enough; the other is not filled in from it.
    EXPECT_THROW(Config::readWeightFilePaths({}, *parse("weight_file_white = \"w.bin\"\n")),
                 std::runtime_error);
}

}  // namespace
