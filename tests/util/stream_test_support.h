#pragma once
// Shared pieces of the compressed-stream tests: sample data, scratch files, outside tools, and
// an independent reading of the LZ4 frame layout.

#include "core/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace stream_test {

// Text-like bytes with random stretches: compressible, but not trivially.
inline std::string sampleData(size_t size, uint64_t seed = 1)
{
    SplitMix64  rng(seed);
    std::string data;
    data.reserve(size);
    static const char words[] = "five in a row black white renju gomoku ";
    while (data.size() < size) {
        uint64_t r = rng();
        if (r % 3 == 0)
            for (int i = 0; i < 8 && data.size() < size; i++, r >>= 8)
                data.push_back(static_cast<char>(r & 0xff));
        else
            for (size_t i = r % 23; words[i] && data.size() < size; i++)
                data.push_back(words[i]);
    }
    return data;
}

// Equality of byte strings that reports sizes and the first difference, not the bytes.
inline testing::AssertionResult sameBytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

// A directory of its own per test, removed afterwards.
class ScratchDir
{
public:
    ScratchDir()
    {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path()
               / ("korvi_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_"
                  + info->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }

    std::string file(const std::string &name) const { return (path / name).string(); }

private:
    std::filesystem::path path;
};

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit code of a shell command (output quietened), or -1 when it did not exit normally.
inline int run(const std::string &command)
{
    int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a shell command.
inline std::string capture(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

// What the LZ4 frame format says about one frame, read from its published layout.
struct FrameLayout
{
    bool     valid = false;
    bool     independentBlocks, blockChecksum, contentSize, contentChecksum;
    int      blockSizeId;
    int      dataBlocks = 0;
    size_t   frameBytes = 0;
};

inline uint32_t le32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

inline FrameLayout parseFrame(const std::string &s)
{
    FrameLayout f;
    if (s.size() < 7 || le32(s, 0) != 0x184D2204u)
        return f;
    const uint8_t flg = static_cast<uint8_t>(s[4]), bd = static_cast<uint8_t>(s[5]);
    if ((flg >> 6) != 1)
        return f;
    f.independentBlocks = flg & 0x20;
    f.blockChecksum     = flg & 0x10;
    f.contentSize       = flg & 0x08;
    f.contentChecksum   = flg & 0x04;
    f.blockSizeId       = (bd >> 4) & 7;
    size_t at           = 6 + (f.contentSize ? 8 : 0) + ((flg & 1) ? 4 : 0) + 1;
    for (;;) {
        if (at + 4 > s.size())
            return f;
        const uint32_t word = le32(s, at);
        at += 4;
        if (word == 0)
            break;
        at += (word & 0x7fffffffu) + (f.blockChecksum ? 4 : 0);
        f.dataBlocks++;
    }
    at += f.contentChecksum ? 4 : 0;
    if (at > s.size())
        return f;
    f.frameBytes = at;
    f.valid      = true;
    return f;
}

}  // namespace stream_test
