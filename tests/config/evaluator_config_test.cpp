// The evaluator maker built from model.evaluator: which configuration errors it reports and how.

#include "config/evaluator_config.h"
#include "core/config.h"
#include "core/evaluator.h"

#include "config/toml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Takes the keys of the evaluator table without a section header. The stream needs to live during
// parse() only; malformed text makes cpptoml throw, which fails the test.
std::shared_ptr<cpptoml::table> parse(const std::string &text)
{
    std::istringstream is(text);
    return cpptoml::parser(is).parse();
}

// A configuration together with the complete output expected from calling its maker, so an extra
// line is a failure too.
struct MakerCase
{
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

// Building the maker succeeds for these configurations; the error appears when the maker is
// called, which prints one line and returns null.
TEST(EvaluatorMaker, ConfigurationErrorsPrintOneErrorLineAndYieldNoEvaluator)
{
    const Config::MsgMode saved = Config::MessageMode;
    // NONE is included to show that the error line is printed even when messages are turned off.
    for (Config::MsgMode mode : {Config::MsgMode::BRIEF, Config::MsgMode::NONE}) {
        Config::MessageMode = mode;
        for (const MakerCase &c : ConfigErrors) {
            SCOPED_TRACE(c.toml);
            // The parsed table is a temporary that is gone after this statement, while the maker
            // is called later. It therefore has to hold what it needs from the table itself.
            const Search::EvaluatorMaker maker = Config::makeEvaluatorMaker(*parse(c.toml));
            ASSERT_TRUE(maker);
            testing::internal::CaptureStdout();
            EXPECT_EQ(maker(15, FREESTYLE), nullptr);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        }
    }
    Config::MessageMode = saved;
}

// No weights key, an empty weights list and a missing type each give an empty maker without an
// exception. An unknown type does so as well while it has no weights.
TEST(EvaluatorMaker, NothingIsMadeWithoutTypeOrWeights)
{
    for (const char *toml : {"type = \"nnuev2\"\n", "type = \"nnuev2\"\nweights = []\n",
                             "[[weights]]\nweight_file = \"w.bin\"\n",
                             "type = \"resnet\"\n"})
        EXPECT_FALSE(Config::makeEvaluatorMaker(*parse(toml))) << toml;

    // The same unknown type throws once weights are present, so the missing weights are noticed
    // before the type is judged.
    EXPECT_THROW(Config::makeEvaluatorMaker(
                     *parse("type = \"resnet\"\n[[weights]]\nweight_file = \"w.bin\"\n")),
                 std::runtime_error);
}

// A shared path wins for both colours; without one, both colour files are required.
TEST(EvaluatorMaker, WeightFilePathsTakeTheSharedFileOrBothColourFiles)
{
    auto both = parse("weight_file_black = \"b.bin\"\nweight_file_white = \"w.bin\"\n");
    // The table names both colour files, yet the shared path is returned twice, so the table's own
    // keys do not count here.
    auto [b, w] = Config::readWeightFilePaths("shared.bin", *both);
    EXPECT_EQ(b, "shared.bin");
    EXPECT_EQ(w, "shared.bin");

    // Assigns to the two names bound above, so the shared results are replaced. Just the file
    // names are compared below, which leaves open the folder they are resolved against.
    std::tie(b, w) = Config::readWeightFilePaths({}, *both);
    EXPECT_EQ(b.filename(), "b.bin");
    EXPECT_EQ(w.filename(), "w.bin");

    // One colour alone is not enough: the missing black file is an error, not a reason to use the
    // white one twice.
    EXPECT_THROW(Config::readWeightFilePaths({}, *parse("weight_file_white = \"w.bin\"\n")),
                 std::runtime_error);
}

// Reading the evaluator table checks the named weight files at once and prints an error per
// unreadable path, but still installs the maker.
TEST(EvaluatorConfig, UnreadableWeightFilesAreReportedWhenTheTableIsRead)
{
    namespace fs = std::filesystem;
    std::string pattern = fs::temp_directory_path() / "korvi-weights-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards and must not be used before this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is checked.
    std::ofstream(dir / "good.bin") << "x";  // only whether it reads is checked here
    // A path that exists but cannot be read as a file, to tell a read check from a mere test of
    // existence.
    fs::create_directory(dir / "folder");
    const std::string good = (dir / "good.bin").string(), missing = (dir / "missing.bin").string(),
                      folder = (dir / "folder").string();
    // Builds one key line; the cases join such lines under [[weights]] headers.
    auto file = [](const char *key, const std::string &path) {
        return std::string(key) + " = \"" + path + "\"\n";
    };
    auto cannotRead = [](const char *type, const std::string &path) {
        return std::string("ERROR Evaluator ") + type + " cannot read weight file \"" + path + "\"\n";
    };

    struct Case
    {
        // errors is what must follow the line that names the evaluator, in order; an empty string
        // means no complaint.
        const char *type;
        std::string weights, errors;
    };
    // The nnuev2 case names the missing file in two weight entries, once as shared file and once
    // for Black, and expects a single line for it, followed by the one for the folder. Each path
    // is thus reported once, in the order it is first met.
    const Case cases[] = {
        {"mix6nnue", "[[weights]]\n" + file("weight_file", missing), cannotRead("mix6nnue", missing)},
        {"mix6nnue", "[[weights]]\n" + file("weight_file", good), ""},
        {"mix7nnue",
         "[[weights]]\n" + file("weight_file_black", good) + file("weight_file_white", missing),
         cannotRead("mix7nnue", missing)},
        {"nnuev2",
         "[[weights]]\n" + file("weight_file", missing) + "[[weights]]\n"
             + file("weight_file_black", missing) + file("weight_file_white", folder),
         cannotRead("nnuev2", missing) + cannotRead("nnuev2", folder)},
        // Keys that name no file are the maker's to report, at the search.
        {"mix6qnnue", "[[weights]]\n" + file("weight_file_black", missing) + "[[weights]]\n" + file("weight_file", good), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.weights);
        // Empties the pool's maker first, so that the check at the end of the loop proves this
        // very call installed one.
        Search::globalThreadPool.setEvaluatorMaker({});
        testing::internal::CaptureStdout();
        Config::readEvaluator(*parse(std::string("type = \"") + c.type + "\"\n" + c.weights));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("MESSAGE Evaluator set to ") + c.type + ".\n" + c.errors);
        // Holds for the cases with unreadable files too: the report does not stop the maker from
        // being set.
        EXPECT_TRUE(Search::globalThreadPool.hasEvaluatorMaker());
    }
    fs::remove_all(dir);
}

}  // namespace
