#pragma once
// Shared pieces of the nnuev2 tests: whole random networks in memory, binary weight files
// written from them (compressed by the lz4 tool), and random positions.

#include "../weightfile_fixture.h"
#include "core/board.h"
#include "core/hash.h"
#include "eval/nnuev2/weight.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nnuev2_test {

using Evaluation::nnuev2::Weight;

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

// A binary weight file with the nnuev2 architecture hash unless the header says otherwise.
inline void writeBinaryWeight(const std::string &path, const std::string &body,
                              weight_test::Header header = {})
{
    if (header.archHash == weight_test::Header {}.archHash)
        header.archHash = Evaluation::nnuev2::NNUEV2_ARCH_HASH;
    weight_test::writeCompressed(path, weight_test::fileContent(header, body));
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
