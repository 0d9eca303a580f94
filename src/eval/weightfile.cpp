/*
 * Turns header masks and paths into lists and printable text, and refuses a weight header that
 * does not suit the asking evaluator's architecture, rule or board size.
 */
#include "eval/weightfile.h"

#include "core/config.h"
#include "eval/evaluatorerrors.h"
#include "util/output.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Evaluation {

std::vector<Rule> parseRuleMask(uint32_t mask)
{
    std::vector<Rule> rules;
    for (Rule r : {FREESTYLE, STANDARD, RENJU})
        if (mask & (1u << r))
            rules.push_back(r);
    return rules;
}

// Mask 0x5000 has bits 12 and 14 set and gives the sizes 13 and 15.
std::vector<int> parseBoardSizeMask(uint32_t mask)
{
    std::vector<int> sizes;
    for (int i = 0; i < 32; i++)
        if (mask & (1u << i))
            sizes.push_back(i + 1);
    return sizes;
}

std::string utf8PathText(const std::filesystem::path &path)
{
    // u8string yields char8_t units, which std::string cannot take over directly, so they are
    // copied one by one.
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string quotedPathText(const std::filesystem::path &path)
{
    std::ostringstream os;
    os << std::quoted(utf8PathText(path));
    return os.str();
}

void WeightHeaderCheck::check(const WeightFileHeader &header) const
{
    const auto contains = [](const auto &list, auto value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    if (!contains(acceptedHashes, header.archHash))
        throw IncompatibleWeightFileError("incompatible architecture in weight file.");
    // rule and boardSize are references, so the test uses their values at the time of this call.
    if (!contains(header.supportedRules, rule))
        throw UnsupportedRuleError(rule, "");
    if (!contains(header.supportedBoardSizes, int(boardSize)))
        throw UnsupportedBoardSizeError(boardSize, "");
}

bool WeightHeaderCheck::operator()(WeightFileHeader &header) const
{
    check(header);
    if (Config::MessageMode != Config::MsgMode::NONE)
        MESSAGEL(messagePrefix << pathText(path));
    // A refusal leaves as an exception from check, so false is not returned.
    return true;
}

}  // namespace Evaluation
