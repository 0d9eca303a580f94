// The maker of "mix6qnnue" evaluators: which weight configuration it takes and how it reports
// files that do not serve.

#include "../eval/mix6q/mix6q_fixture.h"
#include "config/evaluator_config.h"
#include "core/config.h"
#include "eval/evaluator.h"

#include "config/toml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::shared_ptr<cpptoml::table> parse(const std::string &text)
{
    std::istringstream is(text);
    return cpptoml::parser(is).parse();
}

// Writes one [[weights]] table per file, in the order given, which is the order the maker tries
// them. The type must come first, since a key after a [[weights]] header would belong to that
// table. Names are inserted unescaped and must not contain quotes or backslashes.
std::string weightConfigs(std::initializer_list<std::string> files)
{
    std::string toml = "type = \"mix6qnnue\"\n";
    for (const std::string &f : files)
        toml += "[[weights]]\nweight_file = \"" + f + "\"\n";
    return toml;
}

TEST(Mix6QMaker, SkipsFilesMadeForOtherGamesAndStopsAtOneThatDoesNotLoad)
{
    const Config::MsgMode   saved = Config::MessageMode;
    stream_test::ScratchDir dir;
    // Only the header is read before the rule decides, so no body is needed.
    weight_test::Header renjuOnly;
    // The matching hash leaves the rule mask as the reason for turning the file down on a
    // Freestyle board.
    renjuOnly.archHash = Evaluation::mix6q::ARCH_HASH;
    renjuOnly.ruleMask = 1 << RENJU;
    weight_test::writeCompressed(dir.file("renju.bin"), weight_test::fileContent(renjuOnly, ""));
    mix6q_test::writeBody(dir.file("good.bin"), {1, 1});
    // missing.bin is named but not created.
    const std::string renju = dir.file("renju.bin"), good = dir.file("good.bin"),
                      missing = dir.file("missing.bin");

    struct Case
    {
        std::string toml;
        bool        made;
        std::string output;
    };
    // A file for another rule is skipped silently and the next one is tried. A file that cannot be
    // loaded ends the walk, so the third case yields nothing although good.bin follows.
    const Case cases[] = {
        {weightConfigs({renju, good}), true,
         "MESSAGE mix6qnnue: load weight from \"" + good + "\"\n"},
        {weightConfigs({renju}), false,
         "MESSAGE Evaluator mix6qnnue disabled: no compatible weight config found.\n"},
        {weightConfigs({renju, missing, good}), false,
         "ERROR Evaluator mix6qnnue failed to initialized: failed to load mix6qnnue weight from "
             + missing + "\n"},
    };
    // The MESSAGE lines expected above would not be printed under NONE.
    Config::MessageMode = Config::MsgMode::BRIEF;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toml);
        const Search::EvaluatorMaker maker = Config::makeEvaluatorMaker(*parse(c.toml));
        ASSERT_TRUE(maker);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bool(maker(15, FREESTYLE)), c.made);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
    Config::MessageMode = saved;
}

}  // namespace
