#pragma once
// Synthetic mix6q networks and positions for the tests. The networks are written by the numpy
// reference next to this file, which also computes what the network must give for them.

#include "../../util/stream_test_support.h"
#include "../weightfile_fixture.h"
#include "core/board.h"
#include "core/hash.h"
#include "eval/mix6q/mix6qweight.h"
#include "eval/weightloader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mix6q_test {

using Evaluation::mix6q::Mix6QWeight;
using FileLoader = Evaluation::CompressedWrapper<
    Evaluation::StandardHeaderParserWarpper<Evaluation::mix6q::Mix6QWeightLoader>>;

inline std::string oracleCommand(const std::string &args)
{
    return "/usr/bin/python3 '" KORVI_SOURCE_DIR "/tests/eval/mix6q/mix6q_oracle.py' " + args;
}

// A network of tableCount random mapping tables drawn from seed.
inline void writeNetwork(const std::string &path, int seed, int tableCount,
                         uint32_t ruleMask = 0x7, uint32_t sizeMask = 0xffffffff)
{
    ASSERT_EQ(stream_test::run(oracleCommand("write '" + path + "' " + std::to_string(seed) + " "
                                             + std::to_string(tableCount) + " "
                                             + std::to_string(ruleMask) + " "
                                             + std::to_string(sizeMask))),
              0);
}

// The record of a weight file read by the loader chain alone (no header check).
inline std::unique_ptr<Mix6QWeight> loadFile(const std::string &path)
{
    FileLoader    loader(Compressor::LZ4, "", FileLoader::Validator {}, ~uint64_t(0) >> 8);
    std::ifstream in(path, std::ios::binary);
    return loader.load(in);
}

inline constexpr int BLOCK_BYTES = 9560;

// A parameter block of distinct bytes, with the policy weights zero.
inline std::string parameterBlock()
{
    std::string block = weight_test::bodyBytes(BLOCK_BYTES, 3);
    std::fill(block.begin() + 544, block.begin() + 576, '\0');
    return block;
}

struct Body
{
    int32_t count;
    int     tablesPresent;
    int     blockBytes = BLOCK_BYTES;
    int     extraBytes = 0;
};

// Header, count, tables filled with 1, 2, 3, ... and the block, compressed by the lz4 tool.
// The tables are streamed out one at a time so that a large count needs little memory here.
inline void writeBody(const std::string &path, const Body &body)
{
    const std::string plain = path + ".plain";
    {
        weight_test::Header h;
        h.archHash = Evaluation::mix6q::ARCH_HASH;
        std::string head = weight_test::fileContent(h, "");
        weight_test::putLE32(head, uint32_t(body.count));
        std::ofstream out(plain, std::ios::binary);
        out << head;
        std::string table(Evaluation::mix6q::MAPPING_TABLE_BYTES, '\0');
        for (int i = 0; i < body.tablesPresent; i++) {
            std::fill(table.begin(), table.end(), char(i + 1));
            out.write(table.data(), std::streamsize(table.size()));
        }
        out << parameterBlock().substr(0, body.blockBytes) << std::string(body.extraBytes, 'x');
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(stream_test::run("lz4 -q -f -1 '" + plain + "' '" + path + "'"), 0);
    std::filesystem::remove(plain);
}

// "<size> <side> x,y,c ...", the position text the reference reads.
inline std::string positionText(const Board &b)
{
    std::ostringstream os;
    os << b.size() << ' ' << int(b.sideToMove());
    for (int y = 0; y < b.size(); y++)
        for (int x = 0; x < b.size(); x++) {
            const Color c = b.cell(Pos(x, y)).piece;
            if (c == BLACK || c == WHITE)
                os << ' ' << x << ',' << y << ',' << int(c);
        }
    return os.str();
}

// One random step of a long game: mostly moves and undos, some passes, rarely a new game.
inline void randomStep(Board &b, Rule rule, SplitMix64 &rng)
{
    const int      n = b.size();
    const uint64_t r = rng() % 100;
    if (r < 55 && b.nonPassMoveCount() < n * n) {
        Pos pos;
        do
            pos = Pos(int(rng() % n), int(rng() % n));
        while (!b.isEmpty(pos));
        b.makeMove(rule, pos);
    }
    else if (r < 90 && b.ply() > 0) {
        if (b.lastMove() == Pos::PASS)
            b.undoPass();
        else
            b.undoMove(rule);
    }
    else if (r < 99 && b.ply() < n * n)
        b.makePass();
    else if (r == 99)
        b.resetGame(rule);
}

// What the reference gives for one position: three value logits and one policy score per cell
// (NaN for occupied cells).
struct Expected
{
    std::array<float, 3> logits;
    std::vector<float>   policy;
};

inline float floatOfBits(const std::string &hex)
{
    const uint32_t bits = uint32_t(std::stoul(hex, nullptr, 16));
    float          f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::vector<Expected> runReference(const stream_test::ScratchDir &dir, int seed,
                                          int tableCount, int alignBoardSize,
                                          const std::vector<std::string> &positions)
{
    std::string text;
    for (const std::string &p : positions)
        text += p + '\n';
    stream_test::writeFile(dir.file("positions.txt"), text);
    const int rc = stream_test::run(oracleCommand(
        "eval " + std::to_string(seed) + " " + std::to_string(tableCount) + " "
        + std::to_string(alignBoardSize) + " '" + dir.file("positions.txt") + "' '"
        + dir.file("expected.txt") + "'"));
    EXPECT_EQ(rc, 0);
    std::vector<Expected> result;
    std::istringstream    in(stream_test::readFile(dir.file("expected.txt")));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Expected           e;
        std::string        f;
        for (float &l : e.logits)
            fields >> f, l = floatOfBits(f);
        while (fields >> f)
            e.policy.push_back(f == "-" ? std::numeric_limits<float>::quiet_NaN() : floatOfBits(f));
        result.push_back(std::move(e));
    }
    EXPECT_EQ(result.size(), positions.size());
    return result;
}

inline uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

}  // namespace mix6q_test
