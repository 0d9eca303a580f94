#pragma once
// Random balanced-opening generator.

#include <cstdint>

class RandomOpeningGenerator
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
};
