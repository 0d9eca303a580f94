#pragma once
// Shared pieces of the nnuev2 tests: whole random networks in memory, binary weight files
// written from them (compressed by the lz4 tool), and random positions.

#include "../weightfile_fixture.h"
#include "core/board.h"
#include "core/hash.h"
#include "eval/nnuev2/weight.h"

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace nnuev2_test {

using Evaluation::nnuev2::Weight;

// The parameters after the mapping table: name, offset in the record, number of values, float.
struct Param
{
    const char *name;
    size_t      offset;
    int         count;
    bool        isFloat;
};
inline constexpr Param PARAMS[] = {
    {"g1lr_w", 181398528, 64, false},         {"h1conv_w", 181398656, 384, false},
    {"h1conv_b", 181399424, 64, false},       {"h1lr1_w", 181399552, 64, false},
    {"h1lr2_w", 181399680, 64, false},        {"h3lr_w", 181399808, 64, false},
    {"h3lr_b", 181399936, 64, false},         {"trunkconv1_w", 181400064, 256, false},
    {"trunkconv1_b", 181400576, 64, false},   {"trunklr1_w", 181400704, 64, false},
    {"trunkconv2_w", 181400832, 192, false},  {"trunklr2p_w", 181401216, 64, false},
    {"trunklr2p_b", 181401344, 64, false},    {"trunklr2v_w", 181401472, 64, false},
    {"trunklr2v_b", 181401600, 64, false},    {"policy_linear_w", 181401728, 64, false},
    {"scale_policyInv", 181401856, 1, true},  {"scale_beforemlpInv", 181401860, 1, true},
    {"valuelr_w", 181401864, 64, true},       {"valuelr_b", 181402120, 64, true},
    {"mlp_w1", 181402376, 4096, true},        {"mlp_b1", 181418760, 64, true},
    {"mlp_w2", 181419016, 4096, true},        {"mlp_b2", 181435400, 64, true},
    {"mlp_w3", 181435656, 4096, true},        {"mlp_b3", 181452040, 64, true},
    {"mlpfinal_w", 181452296, 192, true},     {"mlpfinal_b", 181453084, 3, true},
};

// The text form of w, listing the given mapping rows.
inline std::string textForm(const Weight &w, const std::vector<int> &rows)
{
    std::ostringstream out;
    out << std::setprecision(9) << "v2 64 64 mapping " << rows.size() << '\n';
    for (int r : rows) {
        out << r;
        for (int16_t v : w.mapping[r])
            out << ' ' << v;
        out << '\n';
    }
    const char *record = reinterpret_cast<const char *>(&w);
    for (const Param &p : PARAMS) {
        out << p.name;
        for (int i = 0; i < p.count; i++) {
            if (p.isFloat) {
                float v;
                std::memcpy(&v, record + p.offset + 4 * i, 4);
                out << ' ' << v;
            }
            else {
                int16_t v;
                std::memcpy(&v, record + p.offset + 2 * i, 2);
                out << ' ' << v;
            }
        }
        out << '\n';
    }
    return out.str();
}

inline std::unique_ptr<Weight> zeroWeight()
{
    return std::make_unique<Weight>();
}

// Every int16 uniform over its whole range (saturation everywhere) when extreme, else within
// +-range / 2^shift per field, varied by channel; floats small and signed. Every mapping row
// is filled, so every code reached in play has its own row.
inline std::unique_ptr<Weight> randomWeight(uint64_t seed, bool extreme = false)
{
    auto       w = zeroWeight();
    SplitMix64 rng(seed);
    const auto fillInt16 = [&](int16_t *p, size_t count, int maxShift) {
        for (size_t i = 0; i < count; i++) {
            const int16_t v = int16_t(rng() >> 48);
            p[i]            = extreme ? v : int16_t(v >> (2 + (i * 7 + 3) % (maxShift - 1)));
        }
    };
    const auto fillFloat = [&](float *p, size_t count, float scale) {
        for (size_t i = 0; i < count; i++)
            p[i] = scale * (float(rng() >> 40) / float(1 << 24) - 0.5f);
    };
    int16_t *row = &w->mapping[0][0];
    for (size_t i = 0; i < sizeof w->mapping / 2; i += 4) {  // four values per draw: fast
        const uint64_t r = rng();
        for (int k = 0; k < 4; k++) {
            const int16_t v = int16_t(r >> (16 * k));
            row[i + k]      = extreme ? v : int16_t(v >> (2 + (i / 4 + k) % 4));
        }
    }
    char *begin = reinterpret_cast<char *>(w->g1lr_w);
    fillInt16(w->g1lr_w, (reinterpret_cast<char *>(&w->scale_policyInv) - begin) / 2, 6);
    fillFloat(&w->scale_policyInv, 2, 0.02f);
    fillFloat(w->valuelr_w, 128, 2.0f);
    fillFloat(&w->mlp_w1[0][0], (sizeof(Weight) - offsetof(Weight, mlp_w1)) / 4, 0.5f);
    std::memset(w->mlpfinal_padding, 0, sizeof w->mlpfinal_padding);
    std::memset(w->mlpfinal_b_padding, 0, sizeof w->mlpfinal_b_padding);
    return w;
}

inline std::string recordBytes(const Weight &w)
{
    return std::string(reinterpret_cast<const char *>(&w), sizeof(Weight));
}

// A binary weight file with the nnuev2 architecture hash unless the header says otherwise. The
// content goes to the lz4 tool through a pipe: no plain copy of the record on disk.
inline void writeBinaryWeight(const std::string &path, const std::string &body,
                              weight_test::Header header = {})
{
    if (header.archHash == weight_test::Header {}.archHash)
        header.archHash = Evaluation::nnuev2::NNUEV2_ARCH_HASH;
    const std::string content = weight_test::fileContent(header, body);
    FILE *pipe = popen(("lz4 -q -1 -f - '" + path + "'").c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    const size_t written = fwrite(content.data(), 1, content.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(written, content.size());
}

// Plays up to count random moves under rule; returns them.
inline std::vector<Pos> randomMoves(Board &board, Rule rule, int count, SplitMix64 &rng)
{
    std::vector<Pos> played;
    const int        n = board.size();
    while (int(played.size()) < count && board.nonPassMoveCount() < n * n) {
        Pos pos;
        do
            pos = Pos(int(rng() % n), int(rng() % n));
        while (!board.isEmpty(pos));
        board.makeMove(rule, pos);
        played.push_back(pos);
    }
    return played;
}

}  // namespace nnuev2_test
