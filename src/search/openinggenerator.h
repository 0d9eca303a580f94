#pragma once
// Random balanced-opening generator: random stones in a random small area, then one last
// move (or pair) chosen by a balance search whose root value must stay within a window.

#include "core/board.h"
#include "core/hash.h"
#include "core/types.h"
#include "search/searchoptions.h"

#include <cstdint>
#include <vector>

// The opening is the generator's own position after generate.
class RandomOpeningGenerator : public Board
{
public:
    struct Config
    {
        int32_t  minMove       = 1;
        int32_t  maxMove       = 10;
        int32_t  minAreaSize   = 4;  // an area of size a is a square of a + 1 cells a side
        int32_t  maxAreaSize   = 8;
        uint64_t balance1Nodes = 500000;   // 0 turns the one-move balance search off
        uint64_t balance2Nodes = 1000000;  // 0 turns the two-move balance search off
        int32_t  balanceWindow = 50;       // largest |root value| that counts as balanced
    };

    RandomOpeningGenerator(int boardSize, Rule rule, const Config &config, uint64_t seed);

    // Builds a new opening; true only when a balance search proved it balanced. The stones
    // stay on the board either way.
    bool generate();
    // Plays up to count stones at distinct random cells of the rectangle (inclusive corners),
    // passing over cells where a stone would end the game at once.
    void putRandomMoves(int count, int x0, int y0, int x1, int y1);
    bool balanceOneMove();
    bool balanceTwoMoves();

private:
    // Uniform integer in [0, n), n > 0, without modulo bias.
    uint64_t below(uint64_t n);
    // Uniform integer in [lo, hi].
    int  uniform(int lo, int hi) { return lo + int(below(uint64_t(int64_t(hi) - lo + 1))); }
    bool endsGame(Pos pos);
    bool balanceSearch(uint64_t maxNodes, Search::SearchOptions::BalanceMode mode, size_t numMoves);

    Rule                 rule;
    Config               config;
    SplitMix64           rngState;
    std::vector<int32_t> moveCountList;  // n stands n times, so a uniform pick favours larger n
};
