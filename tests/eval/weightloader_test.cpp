/*
 * Feeds weight files, laid out field by field and compressed with the external lz4 tool, through
 * the loader stack and checks what comes out: a filled record, null or a typed error. A load
 * strips the LZ4 container, parses the header, offers it to an optional validator and then reads
 * the body as one raw record. A validator that returns false leads to a null pointer, whereas
 * WeightHeaderCheck throws, and its exception travels through the loader to the caller. The
 * HeaderCheck tests change the global message mode, so their fixture saves it and puts it back.
 */
#include "eval/weightloader.h"

#include "core/config.h"
#include "eval/evaluatorerrors.h"
#include "weightfile_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace weight_test;
using Evaluation::WeightFileHeader;

// The nesting gives the reading order: the outer wrapper decompresses, the middle layer consumes
// the header, and the innermost one fills a W from the bytes that follow.
template <typename W>
using StandardLoader = Evaluation::CompressedWrapper<
    Evaluation::StandardHeaderParserWarpper<Evaluation::BinaryPODWeightLoader<W>>>;

// Opens a new stream on each call, so one loader can read several files in turn. The result is
// null when a file is refused; an exception thrown by the validator passes through to the test.
template <typename W>
std::unique_ptr<W> loadFile(const std::string &path, StandardLoader<W> &loader)
{
    std::ifstream in(path, std::ios::binary);
    return loader.load(in);
}

TEST(WeightFile, MasksToRulesAndSizes)
{
    using Evaluation::parseBoardSizeMask;
    using Evaluation::parseRuleMask;
    EXPECT_EQ(parseRuleMask(0), std::vector<Rule> {});
    EXPECT_EQ(parseRuleMask(0x5), (std::vector<Rule> {FREESTYLE, RENJU}));
    // Only bits 0 to 2 name a rule. The low three bits of 0xfffffffa are 010, so STANDARD alone is
    // reported and the higher set bits are dropped.
    EXPECT_EQ(parseRuleMask(0xfffffffa), (std::vector<Rule> {STANDARD}));
    EXPECT_EQ(parseBoardSizeMask(0), std::vector<int> {});
    // Bit n stands for board size n + 1: bit 14 gives 15, and bits 0 and 31 of 0x80000001 give 1
    // and 32.
    EXPECT_EQ(parseBoardSizeMask(1u << 14), std::vector<int> {15});
    EXPECT_EQ(parseBoardSizeMask(0x80000001u), (std::vector<int> {1, 32}));
    EXPECT_EQ(parseBoardSizeMask(0xffffffffu).size(), 32u);
}

TEST(WeightLoader, LoadsBodyAndHandsTheHeaderToTheValidator)
{
    stream_test::ScratchDir dir;
    const std::string       path = dir.file("net.bin");
    Header                  h;
    h.archHash = 0x12345678;
    h.ruleMask = 0x6;
    h.sizeMask = (1u << 14) | (1u << 19);
    const std::string body = bodyBytes(sizeof(TinyWeight));
    writeCompressed(path, fileContent(h, body));

    WeightFileHeader seen {};
    int              calls = 0;
    StandardLoader<TinyWeight> loader(Compressor::LZ4, "", [&](WeightFileHeader &header) {
        // Copied out because the header arrives by reference and is examined after the load has
        // returned.
        seen = header;
        calls++;
        return true;
    });
    auto weight = loadFile(path, loader);
    // Must be fatal on null, since the memcmp below reads through the pointer.
    ASSERT_TRUE(weight);
    EXPECT_EQ(std::memcmp(weight.get(), body.data(), body.size()), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.archHash, 0x12345678u);
    EXPECT_EQ(seen.supportedRules, (std::vector<Rule> {STANDARD, RENJU}));
    EXPECT_EQ(seen.supportedBoardSizes, (std::vector<int> {15, 20}));
    // The file stores 18 characters and no terminator, so a length of 19 means the loader adds the
    // zero itself. The explicit count keeps that zero in the expected string.
    EXPECT_EQ(seen.description, std::string("synthetic test net", 19));  // with its zero
    EXPECT_TRUE(loader.readsBinary());

    // Without a validator the description is skipped.
    StandardLoader<TinyWeight> plain(Compressor::LZ4, "", nullptr);
    // If the 18 description bytes were not consumed here too, the record would start inside them
    // and the comparison would fail.
    weight = loadFile(path, plain);
    ASSERT_TRUE(weight);
    EXPECT_EQ(std::memcmp(weight.get(), body.data(), body.size()), 0);
}

TEST(WeightLoader, OverAlignedRecordIsAligned)
{
    stream_test::ScratchDir dir;
    const std::string       path = dir.file("aligned.bin");
    const std::string       body = bodyBytes(sizeof(AlignedWeight), 3);
    writeCompressed(path, fileContent(Header {}, body));
    StandardLoader<AlignedWeight> loader(Compressor::LZ4, "", nullptr);
    auto                          weight = loadFile(path, loader);
    ASSERT_TRUE(weight);
    // Default heap alignment can be lower than 32, so the loader has to honour the alignment of W
    // when it allocates.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(weight.get()) % 32, 0u);
    EXPECT_EQ(std::memcmp(weight.get(), body.data(), body.size()), 0);
}

// Files that are not exactly one weight record in the container give no weight and no error.
TEST(WeightLoader, MalformedFilesGiveNull)
{
    const std::string body = bodyBytes(sizeof(TinyWeight));
    Header            badMagic;
    badMagic.magic = 0xacd8cc6b;
    Header emptyDescription;
    emptyDescription.description.clear();
    const std::string good = fileContent(Header {}, body);

    struct Case
    {
        const char *name;
        std::string content;  // compressed by the lz4 tool
        bool        loads;
    };
    // The fixed header fields take 20 bytes, the last four being the description length. Cutting
    // at 16 and appending ff ff ff 7f claims 0x7fffffff characters with three present, and cutting
    // at 19 leaves the length itself incomplete. "abc" is a separate literal because its letters
    // would otherwise be read as part of the \x7f escape.
    const Case cases[] = {
        {"valid", good, true},
        {"empty description", fileContent(emptyDescription, body), true},
        {"magic differs", fileContent(badMagic, body), false},
        {"body one byte short", fileContent(Header {}, body.substr(1)), false},
        {"body one byte long", good + "x", false},
        {"description longer than the file", good.substr(0, 16) + "\xff\xff\xff\x7f" + "abc",
         false},
        {"header cut short", good.substr(0, 19), false},
        {"empty content", "", false},
    };
    stream_test::ScratchDir dir;
    for (const Case &c : cases) {
        // The description is handed over with a validator and skipped without one, so a bad length
        // has to be caught on both paths.
        for (bool withValidator : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withValidator ? ", validator" : ", no validator"));
            const std::string path = dir.file("case.bin");
            writeCompressed(path, c.content);
            int                        calls = 0;
            StandardLoader<TinyWeight> loader(Compressor::LZ4, "", nullptr);
            if (withValidator)
                loader.validator = [&](WeightFileHeader &) { return ++calls > 0; };
            EXPECT_EQ(bool(loadFile(path, loader)), c.loads);
        }
    }

    // Faults of the container itself.
    const std::string path = dir.file("net.bin");
    writeCompressed(path, good);
    // The valid frame is read back as bytes so that the cases below can damage the container while
    // its content stays good.
    const std::string       compressed = stream_test::readFile(path);
    StandardLoader<TinyWeight> loader(Compressor::LZ4, "", [](WeightFileHeader &) {
        return true;
    });
    // The two-frame case holds intact frames, but together they carry more than one record, so it
    // must fail like a body that is too long.
    const std::pair<const char *, std::string> raw[] = {
        {"not compressed", good},
        {"frame cut short", compressed.substr(0, compressed.size() - 5)},
        {"frame checksum broken", compressed.substr(0, compressed.size() - 1)
                                      + char(compressed.back() ^ 0x40)},
        {"garbage after the frame", compressed + "garbage"},
        {"a second frame after the body", compressed + compressed},
    };
    // One loader serves all these cases, and its validator accepts everything, so a null result
    // comes from the container and not from the header check.
    for (const auto &[name, bytes] : raw) {
        SCOPED_TRACE(name);
        stream_test::writeFile(path, bytes);
        EXPECT_FALSE(loadFile(path, loader));
    }
}

TEST(WeightLoader, ValidatorRefusalGivesNull)
{
    stream_test::ScratchDir dir;
    const std::string       path = dir.file("net.bin");
    // The file itself is valid, which leaves the validator's false as the only reason for the null
    // result.
    writeCompressed(path, fileContent(Header {}, bodyBytes(sizeof(TinyWeight))));
    StandardLoader<TinyWeight> loader(Compressor::LZ4, "", [](WeightFileHeader &) {
        return false;
    });
    EXPECT_FALSE(loadFile(path, loader));
}

// Keeps changes to the global Config::MessageMode inside one test. TearDown also runs after a
// fatal assertion, so the old mode returns even when a test stops early.
class HeaderCheck : public testing::Test
{
protected:
    void SetUp() override { savedMode = Config::MessageMode; }
    void TearDown() override { Config::MessageMode = savedMode; }

    Config::MsgMode savedMode;
};

TEST_F(HeaderCheck, RefusesArchitectureRuleAndSizeWithTheirErrors)
{
    enum Outcome { LOADS, INCOMPATIBLE, BAD_RULE, BAD_SIZE };
    struct Case
    {
        const char *name;
        uint32_t    archHash, ruleMask, sizeMask;
        Rule        rule;
        int         size;
        Outcome     outcome;
    };
    // Rows with several misfits pin the order of the checks: hash, then rule, then size. The
    // 0xdeadbeef row has empty rule and size masks as well, yet must report the architecture; the
    // row with rule mask 0x1 lacks STANDARD and has no sizes, yet must report the rule.
    const Case cases[] = {
        {"all fit", 0x0631d070, 0x7, 1u << 14, RENJU, 15, LOADS},
        {"second accepted hash", 0x78f3c05b, 0x7, 1u << 14, FREESTYLE, 15, LOADS},
        {"foreign hash", 0x0631d071, 0x7, 1u << 14, RENJU, 15, INCOMPATIBLE},
        {"foreign hash tested before the rule", 0xdeadbeef, 0x0, 0x0, STANDARD, 15,
         INCOMPATIBLE},
        {"rule bits above bit 2 ignored", 0x0631d070, 0xfffffffa, 0xffffffff, STANDARD, 15,
         LOADS},
        {"rule bits above bit 2 carry no rule", 0x0631d070, 0xfffffffa, 0xffffffff, RENJU, 15,
         BAD_RULE},
        {"rule mask 0", 0x0631d070, 0x0, 0xffffffff, FREESTYLE, 15, BAD_RULE},
        {"rule tested before the size", 0x0631d070, 0x1, 0x0, STANDARD, 15, BAD_RULE},
        {"only size 15: 14", 0x0631d070, 0x7, 1u << 14, FREESTYLE, 14, BAD_SIZE},
        {"only size 15: 16", 0x0631d070, 0x7, 1u << 14, FREESTYLE, 16, BAD_SIZE},
        {"size 22", 0x0631d070, 0x7, 1u << 21, STANDARD, 22, LOADS},
        {"size 5", 0x0631d070, 0x7, 1u << 4, STANDARD, 5, LOADS},
    };
    // Silences the load message, which would otherwise be printed while the cases run.
    Config::MessageMode = Config::MsgMode::NONE;
    stream_test::ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.archHash = c.archHash;
        h.ruleMask = c.ruleMask;
        h.sizeMask = c.sizeMask;
        const std::filesystem::path path = dir.file("net.bin");
        writeCompressed(path, fileContent(h, bodyBytes(sizeof(TinyWeight))));

        const Rule    rule      = c.rule;
        const int32_t boardSize = c.size;
        StandardLoader<TinyWeight> loader(
            Compressor::LZ4,
            "",
            Evaluation::WeightHeaderCheck {{0x0631d070, 0x78f3c05b},
                                           "test: load weight from ",
                                           Evaluation::quotedPathText,
                                           rule,
                                           boardSize,
                                           path});
        try {
            const bool loaded = bool(loadFile(path.string(), loader));
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // the check lets it through.
            EXPECT_EQ(c.outcome, LOADS);
            EXPECT_TRUE(loaded);
        }
        catch (const Evaluation::IncompatibleWeightFileError &e) {
            // Each handler compares the expected outcome, so an error of the wrong kind fails the
            // row instead of passing as just another refusal.
            EXPECT_EQ(c.outcome, INCOMPATIBLE);
            EXPECT_STREQ(e.what(), "incompatible architecture in weight file.");
        }
        catch (const Evaluation::UnsupportedRuleError &e) {
            EXPECT_EQ(c.outcome, BAD_RULE);
            // The error carries the rule that was asked for, not the rules the file supports.
            EXPECT_EQ(e.rule, c.rule);
            EXPECT_STREQ(e.what(), "");
        }
        catch (const Evaluation::UnsupportedBoardSizeError &e) {
            EXPECT_EQ(c.outcome, BAD_SIZE);
            EXPECT_EQ(e.boardSize, c.size);
            EXPECT_STREQ(e.what(), "");
        }
    }
}

TEST_F(HeaderCheck, ErrorsShareTheBaseTheMakersCatch)
{
    // Reports whether a handler for the common base catches the error. The parameter type is
    // deduced, so the throw copies the concrete error type and does not slice it.
    const auto isUnsupported = [](auto &&error) {
        try {
            throw error;
        }
        catch (const Evaluation::UnsupportedEvaluatorError &) {
            return true;
        }
        catch (...) {
            return false;
        }
    };
    EXPECT_TRUE(isUnsupported(Evaluation::IncompatibleWeightFileError("x")));
    EXPECT_TRUE(isUnsupported(Evaluation::UnsupportedRuleError(RENJU, "")));
    EXPECT_TRUE(isUnsupported(Evaluation::UnsupportedBoardSizeError(15, "")));
    // A plain runtime_error must not match, or a general load failure would be taken for an
    // unsupported configuration.
    EXPECT_FALSE(isUnsupported(std::runtime_error("failed to load nnue weight from x")));
}

TEST_F(HeaderCheck, PrintsTheLoadMessageUnlessMessagesAreOff)
{
    const std::filesystem::path path = "dir/odd \"name\\x\".bin";
    const Rule                  rule = FREESTYLE;
    const int32_t               size = 15;
    // Built before the mode is set and then called under two modes, so the mode has to be read at
    // the time of the call.
    Evaluation::WeightHeaderCheck check {{0x247ea8d0},
                                         "mix7nnue: load weight from ",
                                         Evaluation::quotedPathText,
                                         rule,
                                         size,
                                         path};
    WeightFileHeader header {0x247ea8d0, {FREESTYLE}, {15}, std::string(1, '\0')};

    const auto printed = [&] {
        std::ostringstream captured;
        std::streambuf    *saved = std::cout.rdbuf(captured.rdbuf());
        const bool         ok    = check(header);
        // Restored before captured goes out of scope; otherwise std::cout would keep a pointer to
        // a destroyed buffer.
        std::cout.rdbuf(saved);
        EXPECT_TRUE(ok);
        return captured.str();
    };
    Config::MessageMode = Config::MsgMode::BRIEF;
    // Quotes and backslashes in the path each gain a backslash, so name\x appears as name\\x
    // between escaped quotes.
    EXPECT_EQ(printed(), "MESSAGE mix7nnue: load weight from \"dir/odd \\\"name\\\\x\\\".bin\"\n");
    Config::MessageMode = Config::MsgMode::NONE;
    EXPECT_EQ(printed(), "");
}

}  // namespace
