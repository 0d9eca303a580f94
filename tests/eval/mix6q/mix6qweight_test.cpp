#include "mix6q_fixture.h"
#include "../../util/address_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Evaluation::mix6q::MAPPING_TABLE_BYTES;
using Evaluation::mix6q::Mix6QWeight;
using mix6q_test::BLOCK_BYTES;
using mix6q_test::Body;
using mix6q_test::loadFile;
using mix6q_test::parameterBlock;
using mix6q_test::writeBody;

// 4 tables (272 MB) is as many as a test can hold here alongside the rest of the suite.
TEST(Mix6QWeightLoader, HoldsEveryTableAndTheBlockFieldsAtTheirOffsets)
{
    stream_test::ScratchDir dir;
    const std::string       block = parameterBlock();
    for (int count : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << count << " tables");
        writeBody(dir.file("net.bin"), {count, count});
        const auto w = loadFile(dir.file("net.bin"));
        ASSERT_TRUE(w);
        ASSERT_EQ(w->mappingTables.size(), size_t(count));
        for (int i = 0; i < count; i++) {
            const auto &t = w->mappingTables[i];
            EXPECT_EQ(t.row[0][0], i + 1);
            EXPECT_EQ(t.row[Evaluation::LINE_SHAPE_CODE_NB - 1][95], i + 1);
        }

        struct Field
        {
            const void *data;
            size_t      size, offset;
        };
        const Field fields[] = {
            {w->mappingPreluWeight, 192, 0},  {w->convWeight, 288, 192},
            {w->convBias, 64, 480},           {w->valueL1Weight, 4096, 576},
            {w->valueL1Bias, 256, 4672},      {w->valueL2Weight, 4096, 4928},
            {w->valueL2Bias, 256, 9024},      {w->valueL3Weight, 256, 9280},
            {w->valueL3Bias, 16, 9536},       {&w->policyScale, 4, 9552},
            {&w->valueScale, 4, 9556},
        };
        for (const Field &f : fields)
            EXPECT_EQ(std::memcmp(f.data, block.data() + f.offset, f.size), 0) << "at " << f.offset;
        // Zero int8 policy weights are held as their unsigned form plus 128.
        for (uint8_t u : w->policyWeight)
            EXPECT_EQ(u, 0x80);
    }
}

TEST(Mix6QWeightLoader, RefusesCountsAndBodiesThatDoNotFit)
{
    stream_test::ScratchDir dir;
    struct Case
    {
        const char *what;
        Body        body;
    };
    const Case cases[] = {
        // Counts that cannot size the tables are refused before anything is allocated.
        {"zero tables", {0, 0}},
        {"negative count", {-1, 0}},
        {"most negative count", {INT_MIN, 0}},
        {"largest count", {INT_MAX, 1}},
        {"more tables than the file can hold", {3, 1}},
        {"one table short", {2, 1}},
        {"block one byte short", {1, 1, BLOCK_BYTES - 1}},
        {"one byte after the block", {1, 1, BLOCK_BYTES, 1}},
    };
    for (const Case &c : cases) {
        writeBody(dir.file("net.bin"), c.body);
        EXPECT_FALSE(loadFile(dir.file("net.bin"))) << c.what;
    }
}

TEST(Mix6QWeightLoader, BoundsTheCountByWhatTheCompressedFileCanHold)
{
    using Evaluation::mix6q::Mix6QWeightLoader;
    stream_test::ScratchDir dir;
    writeBody(dir.file("net.bin"), {1, 1});
    const uint64_t fileBytes = std::filesystem::file_size(dir.file("net.bin"));
    const uint64_t bodyBytes = 4 + MAPPING_TABLE_BYTES + BLOCK_BYTES;
    for (auto [limit, loads] : {std::pair {bodyBytes, true}, std::pair {bodyBytes - 1, false}}) {
        mix6q_test::FileLoader loader(Compressor::LZ4, "",
                                      mix6q_test::FileLoader::Validator {}, limit);
        std::ifstream          in(dir.file("net.bin"), std::ios::binary);
        EXPECT_EQ(bool(loader.load(in)), loads) << limit;
    }
    // A real file is always within the bound of its own size.
    EXPECT_GE(Mix6QWeightLoader::maxContentOfLz4File(fileBytes), bodyBytes);
}

// A body of the given count followed by `zeros` zero bytes, made as it is read: a stream of
// hundreds of MB costs nothing to hold.
class CountThenZeros : public std::streambuf
{
public:
    CountThenZeros(int32_t count, uint64_t zeros) : left(zeros)
    {
        std::memcpy(head, &count, sizeof(count));
        setg(head, head, head + sizeof(count));
    }

protected:
    int_type underflow() override
    {
        if (left == 0)
            return traits_type::eof();
        const uint64_t n = std::min<uint64_t>(left, sizeof(chunk));
        left -= n;
        setg(chunk, chunk, chunk + n);
        return traits_type::to_int_type(chunk[0]);
    }

private:
    char     head[4];
    char     chunk[1 << 16] = {};
    uint64_t left;
};

// A raised count (40 tables, 2.7 GB) on a stream that holds one table and a bit is refused
// where the stream ends; the tables it never holds are not allocated first.
TEST(Mix6QWeightLoaderDeathTest, RaisedCountFailsAtTheEndOfTheStreamWithoutItsMemory)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const uint64_t before = memory_test::residentMB();
            if (memory_test::CAN_LIMIT_ADDRESS_SPACE)
                memory_test::limitAddressSpace(1024);
            CountThenZeros body(40, MAPPING_TABLE_BYTES + 1000);
            std::istream   in(&body);
            Evaluation::mix6q::Mix6QWeightLoader loader(~uint64_t(0) >> 8);
            const bool loaded = bool(loader.load(in));
            const uint64_t grown = memory_test::peakResidentMB() - before;
            std::fprintf(stderr, "grew %llu MB\n", (unsigned long long)grown);
            std::exit(loaded ? 12 : grown > 400 ? 13 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
