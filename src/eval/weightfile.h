#pragma once
// The header every network weight file starts with, and the check a network evaluator makes of it.
// A weight file is an LZ4 frame stream whose content is, little-endian: magic, architecture hash,
// rule mask, board-size mask and description length n (uint32 each), n bytes of description,
// then the network's weight record as raw bytes, and nothing after it.

#include "core/types.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Evaluation {

constexpr uint32_t WEIGHT_FILE_MAGIC       = 0xacd8cc6a;
constexpr int      WEIGHT_FILE_HEADER_SIZE = 20;  // magic, arch hash, rule mask, size mask, n

struct WeightFileHeader
{
    uint32_t          archHash;
    std::vector<Rule> supportedRules;
    std::vector<int>  supportedBoardSizes;
    std::string       description;  // the n bytes of the file and one zero character after them
};

// Bit 0 FREESTYLE, bit 1 STANDARD, bit 2 RENJU; higher bits carry no rule.
std::vector<Rule> parseRuleMask(uint32_t mask);
// Bit i stands for board size i + 1; sizes ascending.
std::vector<int> parseBoardSizeMask(uint32_t mask);

// The path as UTF-8 text, as the failure messages show it.
std::string utf8PathText(const std::filesystem::path &path);

// The path as the load messages show it: UTF-8 in double quotes, with a backslash before each
// double quote and backslash inside.
std::string quotedPathText(const std::filesystem::path &path);

// The validator a network evaluator installs on its loader. It refers to the evaluator's rule and
// board size and to the variable holding the path being loaded, so one loader serves both files.
// Throws IncompatibleWeightFileError, UnsupportedRuleError or UnsupportedBoardSizeError (the
// architecture is tested first); on success prints the load message unless messages are off.
struct WeightHeaderCheck
{
    std::vector<uint32_t> acceptedHashes;
    const char           *messagePrefix;  // e.g. "mix7nnue: load weight from "
    std::string (*pathText)(const std::filesystem::path &);
    const Rule                  &rule;
    const int32_t               &boardSize;
    const std::filesystem::path &path;

    bool operator()(WeightFileHeader &header) const;
    // The three tests alone, without the load message: for a record handed out again.
    void check(const WeightFileHeader &header) const;
};

}  // namespace Evaluation
