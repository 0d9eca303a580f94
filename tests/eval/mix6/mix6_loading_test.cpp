// Loading mix6 weight files: what is accepted, what is refused and how, and the cache holds.

#include "../weightfile_fixture.h"
#include "core/config.h"
#include "eval/evaluatorerrors.h"
#include "eval/mix6/mix6evaluator.h"
#include "mix6_fixture.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Evaluation::mix6::Mix6Evaluator;
using namespace mix6_test;

// The message mode is global state that the tests below switch between NONE and BRIEF, so it is
// saved before a test and put back after it. Otherwise a later test in the same process would
// start in whatever mode this one left.
class Mix6Loading : public testing::Test
{
protected:
    void SetUp() override { savedMode = Config::MessageMode; }
    void TearDown() override { Config::MessageMode = savedMode; }

    // The Black file's content with its header fields replaced and its body cut or extended.
    static std::string variant(uint32_t hash, uint32_t rules, uint32_t sizes, int bodyDelta = 0)
    {
        std::string content = WeightFiles::get().blackContent();
        // Writes the value lowest byte first, whatever the byte order of the machine. For example
        // put(4, 0xd9d61924) stores 24 19 d6 d9 at offsets 4 to 7.
        const auto  put     = [&content](int offset, uint32_t v) {
            for (int i = 0; i < 4; i++)
                content[offset + i] = char((v >> (8 * i)) & 0xff);
        };
        // Bytes 0 to 3 keep the good file's value. The three fields are overwritten in place, so
        // the length does not change here.
        put(4, hash);
        put(8, rules);
        put(12, sizes);
        // A delta of -1 drops the last byte and 1 adds a zero byte. With the default 0 the append
        // adds nothing and the body stays whole.
        if (bodyDelta < 0)
            content.resize(content.size() - size_t(-bodyDelta));
        else
            content.append(size_t(bodyDelta), '\0');
        return content;
    }

    Config::MsgMode savedMode;
};

// Bit r of the rule mask admits rule r, and bit n - 1 of the size mask admits board size n. So 0x3
// leaves out RENJU, and 1u << 14 admits 15 but not 9.
constexpr uint32_t ALL_RULES = 0x7, ALL_SIZES = 0xffffffff, HASH = 0xd9d61924;

enum class Refusal { Unreadable, Architecture, Rule, BoardSize };

// Which error the constructor raised, checked from the most to the least specific class.
std::optional<Refusal> refusalOf(const std::function<void()> &construct, std::string &what)
{
    // C++ takes the first handler that matches, so the order of the handlers must stay as it is:
    // moving a base class up would hide the kinds derived from it.
    try {
        construct();
    }
    catch (const Evaluation::IncompatibleWeightFileError &e) {
        what = e.what();
        return Refusal::Architecture;
    }
    catch (const Evaluation::UnsupportedRuleError &e) {
        what = e.what();
        // The error must also name the rule that was asked for. The tests that expect this refusal
        // construct with RENJU, so another rule in the error counts as no known refusal and fails
        // the comparison.
        return e.rule == RENJU ? std::optional(Refusal::Rule) : std::nullopt;
    }
    catch (const Evaluation::UnsupportedBoardSizeError &e) {
        what = e.what();
        // Board size 9 plays the same part here as RENJU above: it is the size requested wherever
        // this refusal is expected.
        return e.boardSize == 9 ? std::optional(Refusal::BoardSize) : std::nullopt;
    }
    catch (const Evaluation::UnsupportedEvaluatorError &e) {
        // An error of this class that is none of the three kinds above must not pass for
        // Unreadable, so it gives nullopt and only its text is kept.
        what = e.what();
        return std::nullopt;
    }
    catch (const std::runtime_error &e) {
        what = e.what();
        return Refusal::Unreadable;
    }
    // Reached when the construction succeeds. The text is then left as the caller passed it in.
    return std::nullopt;
}

TEST_F(Mix6Loading, RefusedFiles)
{
    Config::MessageMode = Config::MsgMode::NONE;
    stream_test::ScratchDir dir;
    const std::string       good = stream_test::readFile(WeightFiles::get().black().string());

    struct Case
    {
        const char *name;
        std::string bytes;  // the file as stored
        Refusal     refusal;
        const char *message;  // null: "failed to load nnue weight from " and the path
    };
    std::vector<Case> cases;
    // Goes through a scratch file and returns the stored bytes. The name can be used again for the
    // next case because the bytes are already in memory by then.
    const auto compressed = [&](const std::string &content) {
        const std::string path = dir.file("tmp.lz4");
        weight_test::writeCompressed(path, content);
        return stream_test::readFile(path);
    };
    cases.push_back({"body one byte short", compressed(variant(HASH, ALL_RULES, ALL_SIZES, -1)),
                     Refusal::Unreadable, nullptr});
    // The loader must find the end of the data right after the body, so a surplus byte is refused
    // just like a missing one.
    cases.push_back({"one byte after the body",
                     compressed(variant(HASH, ALL_RULES, ALL_SIZES, 1)), Refusal::Unreadable,
                     nullptr});
    // The hash is tested before the rule list.
    cases.push_back({"foreign architecture", compressed(variant(0x247ea8d0, 0x3, ALL_SIZES)),
                     Refusal::Architecture, "incompatible architecture in weight file."});
    // The rule is tested before the board size.
    cases.push_back({"Freestyle and Standard only", compressed(variant(HASH, 0x3, 1u << 14)),
                     Refusal::Rule, ""});
    // The extra rule bit 0x8 does no harm and RENJU's bit is set, so the rule passes. Size 9 needs
    // bit 8, but only bit 14 is set, which leaves the board size as the reason.
    cases.push_back({"board size 15 only", compressed(variant(HASH, ALL_RULES | 0x8, 1u << 14)),
                     Refusal::BoardSize, ""});
    // Header and body are both good here. Only the compression around them is missing.
    cases.push_back({"plain content", WeightFiles::get().blackContent(), Refusal::Unreadable,
                     nullptr});
    cases.push_back({"compressed stream cut short", good.substr(0, good.size() / 2),
                     Refusal::Unreadable, nullptr});
    // A single bit in the middle changes and the stored length stays the same, unlike the
    // truncated stream above.
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x40;
    cases.push_back({"corrupt compressed data", flipped, Refusal::Unreadable, nullptr});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.file("refused.mix6");
        // Every case is written over the same path, so an attempt must judge the bytes now on disk
        // and not something kept from the case before.
        stream_test::writeFile(path.string(), c.bytes);
        std::string what;
        // Black gets the good file, so the refusal has to come from White's. Size 9 and RENJU are
        // the values refusalOf looks for in the size and rule errors.
        const auto  refusal = refusalOf(
            [&] { Mix6Evaluator(9, RENJU, WeightFiles::get().black(), path, 0); }, what);
        // Stops before the optional is dereferenced. It is empty when the file was accepted or
        // when the error was of an unexpected kind.
        ASSERT_TRUE(refusal.has_value()) << what;
        EXPECT_EQ(*refusal, c.refusal) << what;
        // The empty strings in the table are real expectations: the rule and size errors carry no
        // text. Only a null message stands for the text with the path.
        EXPECT_EQ(what, c.message ? std::string(c.message)
                                  : "failed to load nnue weight from " + pathToConsoleString(path));
    }

    std::string what;
    const std::filesystem::path missing = dir.file("missing.mix6");
    EXPECT_EQ(refusalOf([&] { Mix6Evaluator(9, RENJU, missing, missing, 0); }, what),
              Refusal::Unreadable);
    EXPECT_EQ(what, "failed to load nnue weight from " + pathToConsoleString(missing));
}

TEST_F(Mix6Loading, SecondHashLoadsTheSameNetwork)
{
    Config::MessageMode = Config::MsgMode::NONE;
    stream_test::ScratchDir     dir;
    const std::filesystem::path other = dir.file("other-hash.mix6");
    // Only the hash field differs from the good file. The body is the same, so both evaluators
    // must compute equal results down to the last bit.
    weight_test::writeCompressed(other.string(), variant(0x78f3c05b, ALL_RULES, ALL_SIZES));

    Mix6Evaluator a(15, FREESTYLE, WeightFiles::get().black(), WeightFiles::get().black(), 0);
    Mix6Evaluator b(15, FREESTYLE, other, other, 0);
    Board         board(15, Config::DefaultCandidateRange);
    board.resetGame(FREESTYLE);
    board.makeMove(FREESTYLE, Pos(7, 7));
    // Both copies start from the same position, one move into the game, and each is bound to its
    // own evaluator.
    Board ba(board, nullptr, &a), bb(board, nullptr, &b);
    const auto va = a.computeValue(ba), vb = b.computeValue(bb);
    EXPECT_EQ(va.value, vb.value);
    EXPECT_EQ(floatBits(va.win), floatBits(vb.win));
}

TEST_F(Mix6Loading, OneFileForBothViewsIsLoadedAndAnnouncedOnce)
{
    Config::MessageMode = Config::MsgMode::BRIEF;
    const auto path     = WeightFiles::get().black();
    // Capturing has to start before the first construction, because the line is printed while the
    // weight loads. The expected output also needs the weight to be out of the cache at this
    // point.
    testing::internal::CaptureStdout();
    {
        Mix6Evaluator eval(15, STANDARD, path, path, 0);
        // The same record serves both views, so the pointers are equal and not just the contents.
        EXPECT_EQ(eval.weightOf(BLACK), eval.weightOf(WHITE));
        Mix6Evaluator second(15, STANDARD, path, path, 0);  // a cache hit: no check, no line
        EXPECT_EQ(second.weightOf(BLACK), eval.weightOf(BLACK));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MESSAGE mix6nnue: load weight from " + pathToConsoleString(path) + "\n");

    // Both evaluators above are gone, so the weight is read again here. The empty output therefore
    // shows that the mode silences the line, not that the cache was hit.
    Config::MessageMode = Config::MsgMode::NONE;
    testing::internal::CaptureStdout();
    { Mix6Evaluator eval(15, STANDARD, path, path, 0); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// When White's file fails, Black's weight goes back to the cache: once its other holders are
// gone, the next evaluator reads the file again (and says so).
TEST_F(Mix6Loading, FailedWhiteFileReleasesBlackWeight)
{
    stream_test::ScratchDir     dir;
    const std::filesystem::path renjuOnly = dir.file("renju-only.mix6");
    // This file reads without error but admits only rule bit 2, so a FREESTYLE evaluator refuses
    // it by its header.
    weight_test::writeCompressed(renjuOnly.string(), variant(HASH, 0x4, ALL_SIZES));
    const auto black   = WeightFiles::get().black();
    const auto missing = std::filesystem::path(dir.file("missing.mix6"));

    // White fails in two ways, once because the file cannot be read and once because its header
    // does not fit. Black's weight must be released in both.
    for (const auto &white : {missing, renjuOnly}) {
        SCOPED_TRACE(white.string());
        Config::MessageMode = Config::MsgMode::NONE;
        // While this evaluator lives, Black's weight stays in the cache, so the first failing
        // construction takes the held record. After the reset the second one has to load Black
        // itself.
        auto holder = std::make_unique<Mix6Evaluator>(15, FREESTYLE, black, black, 0);
        EXPECT_ANY_THROW(Mix6Evaluator(15, FREESTYLE, black, white, 0));  // Black: cache hit
        holder.reset();
        EXPECT_ANY_THROW(Mix6Evaluator(15, FREESTYLE, black, white, 0));  // Black: read anew

        Config::MessageMode = Config::MsgMode::BRIEF;
        testing::internal::CaptureStdout();
        { Mix6Evaluator again(15, FREESTYLE, black, black, 0); }
        // The line appears only if neither failed construction kept a hold on Black's weight. One
        // forgotten release would turn this into a cache hit with empty output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "MESSAGE mix6nnue: load weight from " + pathToConsoleString(black) + "\n");
    }
}

}  // namespace

// A record in the cache goes again only to an evaluator whose rule and size its header accepts:
// a later game of another rule or size must not take it while an earlier game's evaluator holds it.
TEST_F(Mix6Loading, CachedWeightIsRefusedForARuleOrSizeItsHeaderLacks)
{
    Config::MessageMode = Config::MsgMode::NONE;
    stream_test::ScratchDir     dir;
    const std::filesystem::path freestyle15 = dir.file("freestyle-15.mix6");
    // Admits FREESTYLE and board size 15 alone.
    weight_test::writeCompressed(freestyle15.string(), variant(HASH, 0x1, 1u << 14));

    Mix6Evaluator holder(15, FREESTYLE, freestyle15, freestyle15, 0);
    std::string   what;
    // The size fits and only the rule is wrong. The next check turns this round, so each refusal
    // has a single cause.
    EXPECT_EQ(refusalOf([&] { Mix6Evaluator(15, RENJU, freestyle15, freestyle15, 0); }, what),
              Refusal::Rule);
    EXPECT_EQ(refusalOf([&] { Mix6Evaluator(9, FREESTYLE, freestyle15, freestyle15, 0); }, what),
              Refusal::BoardSize);
    // The refusals must leave the held record usable: a fitting request still gets the same
    // pointer.
    Mix6Evaluator second(15, FREESTYLE, freestyle15, freestyle15, 0);
    EXPECT_EQ(second.weightOf(BLACK), holder.weightOf(BLACK));
}
