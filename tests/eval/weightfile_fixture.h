#pragma once
// Synthetic network weight files for the loader and cache tests: the content is laid out from
// the file format's table and compressed by the lz4 tool, not by the code under test.

#include "../util/stream_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace weight_test {

// Small stand-ins for network records; the loaders only see their size and alignment.
struct TinyWeight
{
    int16_t table[40];
    float   scale[5];
};
struct alignas(32) AlignedWeight
{
    int16_t rows[3][16];
};

inline void putLE32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(char((v >> (8 * i)) & 0xff));
}

struct Header
{
    uint32_t    magic    = 0xacd8cc6a;
    uint32_t    archHash = 0x247ea8d0;
    uint32_t    ruleMask = 0x7;
    uint32_t    sizeMask = 0xffffffff;
    std::string description = "synthetic test net";
};

// Distinct bytes, so a shifted or partial read shows in the record.
inline std::string bodyBytes(size_t size, int seed = 0)
{
    std::string body;
    for (size_t i = 0; i < size; i++)
        body.push_back(char((i * 37 + seed * 11 + 5) & 0xff));
    return body;
}

inline std::string fileContent(const Header &h, const std::string &body)
{
    std::string s;
    putLE32(s, h.magic);
    putLE32(s, h.archHash);
    putLE32(s, h.ruleMask);
    putLE32(s, h.sizeMask);
    putLE32(s, uint32_t(h.description.size()));
    return s + h.description + body;
}

// Writes content as an LZ4 frame file at path.
inline void writeCompressed(const std::string &path, const std::string &content)
{
    const std::string plain = path + ".plain";
    stream_test::writeFile(plain, content);
    ASSERT_EQ(stream_test::run("lz4 -q -f '" + plain + "' '" + path + "'"), 0);
    std::filesystem::remove(plain);
}

}  // namespace weight_test
