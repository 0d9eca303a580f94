/*
 * Turns command-line text into a rule, a list of moves or an opening-generator configuration. The
 * functions share no state and can be called in any order. Checks finish before a value is
 * returned, so a caller gets a complete result or an exception, whose message quotes the offending
 * word or names the broken condition. Position strings take the longest path: characters become
 * numbers, numbers are checked against the board, and pairs become cells.
 */
#include "command/argparse.h"

#include "command/options.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

// Compares the whole text, case included, so "3", "RENJU" and an empty text all throw, while "2"
// and "4" both give RENJU.
Rule parseRule(std::string_view text)
{
    if (text == "f" || text == "F" || text == "0" || text == "freestyle" || text == "Freestyle")
        return FREESTYLE;
    if (text == "s" || text == "S" || text == "1" || text == "standard" || text == "Standard")
        return STANDARD;
    if (text == "r" || text == "R" || text == "2" || text == "4" || text == "renju"
        || text == "Renju")
        return RENJU;
    throw std::invalid_argument("unknown rule " + std::string(text));
}

namespace {

// A number of the position string, kept as its decimal text too so that a digit run too
// long for any integer is still quoted exactly.
struct Coord
{
    int64_t     value;  // saturated, so anything huge is simply out of range
    std::string decimal;
};

}  // namespace

// Works in three passes. "h8i9" first gives the numbers 8, 8, 9, 9, which are then lowered to
// count from 0 and paired into the cells (7, 7) and (8, 8). An empty text gives an empty list.
std::vector<Pos> parsePositionString(std::string_view text, int maxX, int maxY)
{
    std::vector<Coord> coords;
    bool               inDigits = false;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            const int n = c - 'a' + 1;
            coords.push_back({n, std::to_string(n)});
            inDigits = false;
        }
        else if (c >= '0' && c <= '9') {
            if (!inDigits)
                coords.push_back({0, ""});
            Coord &coord = coords.back();
            // Capping after each digit keeps the product near 2.1e10 at most, so int64_t cannot
            // overflow however long the run is.
            coord.value  = std::min<int64_t>(coord.value * 10 + (c - '0'), INT32_MAX);
            // Leading zeros are left out of the quoted text: "007" is kept as "7", and "0" as an
            // empty string that the error message prints as 0.
            if (!coord.decimal.empty() || c != '0')
                coord.decimal.push_back(c);
            inDigits = true;
        }
        else
            throw std::invalid_argument("invalid position string " + std::string(text));
    }

    std::vector<int> numbers;
    numbers.reserve(coords.size());
    for (size_t i = 0; i < coords.size(); i++) {
        const Coord &coord = coords[i];
        const int    limit = i % 2 == 0 ? maxX : maxY;
        if (coord.value < 1 || coord.value > limit)
            throw std::invalid_argument("invalid position coord "
                                        + (coord.decimal.empty() ? "0" : coord.decimal)
                                        + " in " + std::string(text));
        numbers.push_back(int(coord.value) - 1);
    }

    if (numbers.size() % 2 != 0)
        throw std::invalid_argument("incomplete position string " + std::string(text));

    std::vector<Pos> positions;
    positions.reserve(numbers.size() / 2);
    for (size_t i = 0; i < numbers.size(); i += 2) {
        const Pos pos(numbers[i], numbers[i + 1]);
        if (std::find(positions.begin(), positions.end(), pos) != positions.end())
            throw std::invalid_argument("duplicate position coord in " + std::string(text));
        positions.push_back(pos);
    }
    return positions;
}

void rejectStrayWords(const cxxopts::ParseResult &args)
{
    const std::vector<std::string> &words = args.unmatched();
    if (words.size() > 1)
        throw std::invalid_argument("unexpected argument " + words[1]);
}

RandomOpeningGenerator::Config parseOpengenConfig(const cxxopts::ParseResult &args)
{
    RandomOpeningGenerator::Config cfg;
    cfg.minMove       = args["min-move"].as<int>();
    cfg.maxMove       = args["max-move"].as<int>();
    cfg.minAreaSize   = args["min-area-size"].as<int>();
    cfg.maxAreaSize   = args["max-area-size"].as<int>();
    cfg.balance1Nodes = args["balance1-node"].as<uint64_t>();
    cfg.balance2Nodes = args["balance2-node"].as<uint64_t>();
    cfg.balanceWindow = args["balance-window"].as<int>();

    // Equal bounds pass, so minMove and maxMove may both be 5, but a lower bound of 0 is refused.
    if (!(0 < cfg.minMove && cfg.minMove <= cfg.maxMove))
        throw std::invalid_argument("condition 0 < minMove <= maxMove does no satisfy");
    if (!(0 < cfg.minAreaSize && cfg.minAreaSize <= cfg.maxAreaSize))
        throw std::invalid_argument("condition 0 < minAreaSize <= maxAreaSize does no satisfy");
    if (cfg.balanceWindow < 0)
        throw std::invalid_argument("balancewindow must be greater than 0");
    return cfg;
}
