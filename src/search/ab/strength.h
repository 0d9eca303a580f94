#pragma once
// Weakened play below full strength: a depth cap, extra lines, and a noisy choice among them.

#include "core/types.h"

#include <cstdint>

namespace Search {
class ThreadPool;
}

namespace Search::AB {

struct StrengthControl
{
    explicit StrengthControl(uint16_t strengthPercent);

    // Lines searched at least, so that the noisy choice has moves to pick from.
    int minLines() const { return (100 - strength) / 25 + 2; }

    // Picks among thread 0's first numPv root moves, preferring the better ones less
    // strongly as strength falls.
    Pos pickMove(const ThreadPool &pool, uint32_t numPv) const;

    int32_t strength;
    int32_t depthCap;
    double  noise;
};

}  // namespace Search::AB
