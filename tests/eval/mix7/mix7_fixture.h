/*
 * Tests get their expected numbers here by running a Python script through the shell. One command
 * writes a weight file for a seed, another evaluates a list of positions into a text file that is
 * parsed back into Reference records. All files live in one directory per process, which the first
 * use creates. Floats travel as hexadecimal bit patterns, so a test can compare results bit for
 * bit. A failing script run is reported as a test failure and yields an empty result, which
 * callers must expect.
 */
#pragma once
// Synthetic mix7 weight files written by the reference script, once per test process, and the
// reference's value and policy of positions.

#include "../netposition.h"
#include "../../util/stream_test_support.h"
#include "core/board.h"
#include "core/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace mix7_test {

// The script path is quoted for the shell, and the trailing space lets callers append a subcommand
// directly.
inline const std::string Oracle =
    "/usr/bin/python3 '" KORVI_SOURCE_DIR "/tests/eval/mix7/mix7_oracle.py' ";

// This process's scratch directory, removed at exit.
inline const std::filesystem::path &scratchDir()
{
    static const struct Dir
    {
        std::filesystem::path path;
        Dir()
            : path(std::filesystem::temp_directory_path()
                   / ("korvi_mix7_" + std::to_string(getpid())))
        {
            // A process id can be reused, so leftovers of an earlier run are cleared first.
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~Dir() { std::filesystem::remove_all(path); }
    } dir;
    return dir.path;
}

// The weight file of seed written with the script's extra options (e.g. "--rule-mask 4");
// empty after a failure, which is reported.
inline std::string weightFile(int seed, const std::string &options = "")
{
    static std::mutex                         mutex;
    static std::map<std::string, std::string> files;
    // The lock is held while the script runs, so a second caller with the same key waits and then
    // finds the finished file.
    std::lock_guard lock(mutex);
    const std::string key = std::to_string(seed) + " " + options;
    if (auto it = files.find(key); it != files.end())
        return it->second;
    // The number is the count of files written so far. A failed write adds no entry, so a later
    // call tries again under the same number.
    const std::string path =
        (scratchDir() / ("net" + std::to_string(files.size()) + ".nnue")).string();
    const std::string cmd =
        Oracle + "write " + std::to_string(seed) + " '" + path + "' " + options;
    if (stream_test::run(cmd) != 0) {
        ADD_FAILURE() << "weight writer failed: " << cmd;
        return "";
    }
    return files[key] = path;
}

struct Reference
{
    std::vector<int64_t> valueSums;
    float                logits[3];
    std::vector<float>   policy;
};

using net_test::positionText;

inline float floatOfHex(const std::string &hex)
{
    // The word is the bit pattern, not a numeral: "3f800000" gives 1.0f.
    const uint32_t bits = uint32_t(std::stoul(hex, nullptr, 16));
    float          f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The reference's results for the position lines, in order; empty after a failure.
inline std::vector<Reference> referenceOf(const std::vector<std::string> &positions,
                                          int blackSeed, int whiteSeed, int align = 0)
{
    const std::string in  = (scratchDir() / "positions.txt").string();
    const std::string out = (scratchDir() / "reference.txt").string();
    {
        // The inner scope closes the stream, so the positions are on disk before the script reads
        // them.
        std::ofstream f(in);
        for (const std::string &p : positions)
            f << p << '\n';
    }
    const std::string cmd = Oracle + "eval '" + in + "' '" + out + "' --black-seed "
                            + std::to_string(blackSeed) + " --white-seed "
                            + std::to_string(whiteSeed) + " --align " + std::to_string(align);
    std::vector<Reference> refs;
    if (stream_test::run(cmd) != 0) {
        ADD_FAILURE() << "reference failed: " << cmd;
        return refs;
    }
    std::ifstream f(out);
    std::string   line;
    while (std::getline(f, line)) {
        std::istringstream is(line);
        std::string        tag, word;
        is >> tag;
        if (tag == "V") {
            // A V line opens a new record and the L and P lines fill the latest one, so V must
            // come first for each position.
            refs.emplace_back();
            while (is >> word)
                refs.back().valueSums.push_back(std::stoll(word));
        }
        else if (tag == "L")
            for (float &l : refs.back().logits)
                is >> word, l = floatOfHex(word);
        else if (tag == "P")
            while (is >> word)
                refs.back().policy.push_back(floatOfHex(word));
    }
    return refs;
}

inline bool sameBits(float a, float b)
{
    // Unlike ==, this tells -0 from +0 and accepts a NaN with equal bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace mix7_test
