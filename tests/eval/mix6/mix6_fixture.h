/*
 * Generates weight files and reference results by running a Python script, then hands both to the
 * tests as paths and parsed records. WeightFiles is a lazily built singleton that owns one
 * temporary directory per process and deletes it when static objects are destroyed. runOracle puts
 * its positions in a text file, has the script evaluate them with seeds that default to those of
 * the two weight files, and turns the tagged output lines into OracleResult records. Floats travel
 * as hexadecimal bit patterns, so a test can compare them exactly through floatBits.
 */
#pragma once
// Synthetic mix6 weight files, written by the Python oracle once per test process into a
// temporary directory, and helpers that hand positions to the oracle's forward pass.

#include "../netposition.h"
#include "../../util/stream_test_support.h"
#include "core/board.h"
#include "core/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace mix6_test {

// Ends in a space so that a subcommand can be appended directly; the build must define
// KORVI_SOURCE_DIR as a string literal.
inline const std::string Oracle =
    "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/eval/mix6/mix6_oracle.py ";

// Seeds of the two standard files: Black's view and White's view.
constexpr int BLACK_SEED = 11;
constexpr int WHITE_SEED = 12;

class WeightFiles
{
public:
    static WeightFiles &get()
    {
        static WeightFiles files;
        return files;
    }

    const std::filesystem::path &dir() const { return root; }
    // Each file is written at its first use.
    std::filesystem::path black() { return written(BLACK, "black.mix6", BLACK_SEED); }
    std::filesystem::path white() { return written(WHITE, "white.mix6", WHITE_SEED); }

    // The decompressed content of the Black file: header, description and body.
    const std::string &blackContent()
    {
        // black() runs its own call_once inside this one, which cannot deadlock because the two
        // use different flags.
        std::call_once(contentOnce, [this] {
            const std::string plain = (root / "black.plain").string();
            EXPECT_EQ(stream_test::run("lz4 -d -q -f '" + black().string() + "' '" + plain + "'"),
                      0);
            content = stream_test::readFile(plain);
            std::filesystem::remove(plain);
        });
        return content;
    }

    ~WeightFiles() { std::filesystem::remove_all(root); }

private:
    // The process id keeps test processes that run side by side apart, and the removal clears what
    // an earlier process with the same id may have left.
    WeightFiles()
        : root(std::filesystem::temp_directory_path()
               / ("korvi_mix6_" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }

    // The flag counts as done even when the script fails, since ADD_FAILURE does not throw: the
    // failure is reported once and later calls just return the path.
    std::filesystem::path written(Color side, const char *name, int seed)
    {
        const std::filesystem::path path = root / name;
        std::call_once(fileOnce[side], [&] {
            const int rc = stream_test::run(Oracle + "write '" + path.string() + "' "
                                            + std::to_string(seed));
            if (rc != 0)
                ADD_FAILURE() << "oracle could not write " << path;
        });
        return path;
    }

    std::filesystem::path root;
    std::once_flag        fileOnce[2];
    std::once_flag        contentOnce;
    std::string           content;
};

using net_test::positionText;

// What the oracle computed for one position, float results as bit patterns.
struct OracleResult
{
    std::vector<int64_t>                   valueSums;
    std::vector<int64_t>                   convSums;  // 16 per cell
    uint32_t                               logitBits[3];
    std::vector<std::pair<int, uint32_t>>  policyBits;  // (cell index, score bits)
};

// Runs the forward pass on the positions (one text line each); empty on failure.
inline std::vector<OracleResult> runOracle(const std::vector<std::string> &positions,
                                           const std::filesystem::path     &dir,
                                           int blackSeed = BLACK_SEED, int whiteSeed = WHITE_SEED,
                                           int align = 0)
{
    // The names are fixed, so a second call with the same directory overwrites the files of the
    // first.
    const std::string in = (dir / "positions.txt").string(), out = (dir / "oracle.txt").string();
    std::string       text;
    for (const std::string &p : positions)
        text += p + "\n";
    stream_test::writeFile(in, text);
    const int rc = stream_test::run(Oracle + "eval '" + in + "' '" + out + "' "
                                    + std::to_string(blackSeed) + ' ' + std::to_string(whiteSeed)
                                    + " --align " + std::to_string(align));
    if (rc != 0) {
        ADD_FAILURE() << "oracle failed";
        return {};
    }

    std::vector<OracleResult> results;
    std::istringstream        lines(stream_test::readFile(out));
    std::string               line;
    while (std::getline(lines, line)) {
        std::istringstream is(line);
        std::string        tag;
        is >> tag;
        // A vsum line opens a new record and the other tags fill the last one, so vsum has to come
        // first for each position.
        if (tag == "vsum") {
            results.emplace_back();
            for (int64_t v; is >> v;)
                results.back().valueSums.push_back(v);
        }
        else if (tag == "conv")
            for (int64_t v; is >> v;)
                results.back().convSums.push_back(v);
        else if (tag == "logits")
            for (uint32_t &b : results.back().logitBits)
                is >> std::hex >> b;
        else if (tag == "policy")
            for (std::string item; is >> item;) {
                // An item such as 37:3f800000 gives cell 37 and the bits of 1.0f. Negative floats
                // have the top bit set, which stoi could not hold, hence stoul.
                const size_t colon = item.find(':');
                results.back().policyBits.emplace_back(
                    std::stoi(item.substr(0, colon)),
                    uint32_t(std::stoul(item.substr(colon + 1), nullptr, 16)));
            }
    }
    EXPECT_EQ(results.size(), positions.size());
    return results;
}

inline uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

}  // namespace mix6_test
