#pragma once
// A move at the root with the result of its latest search.

#include "core/types.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Search {

struct RootMove
{
    explicit RootMove(Pos move) : pv {move}, previousPv {move} {}
    // A balance-two root move is the pair (move, reply).
    RootMove(Pos move, Pos reply) : pv {move, reply}, previousPv {move, reply} {}

    int32_t          value         = VAL_NONE;
    int32_t          previousValue = VAL_NONE;
    int32_t          selDepth      = 0;
    uint64_t         numNodes      = 0;
    std::vector<Pos> pv;
    std::vector<Pos> previousPv;

    // Default order: higher value first, ties broken by the higher previous value.
    bool operator<(const RootMove &m) const
    {
        return m.value != value ? m.value < value : m.previousValue < previousValue;
    }
};

namespace AB {

// Balance order: the value nearest the target t first, ties broken on the previous values.
inline bool balanceMoveLess(int t, const RootMove &a, const RootMove &b)
{
    // In 64 bits: the target may be any 32-bit bias.
    auto distance = [t](int v) { return std::abs(int64_t(t) - v); };
    if (a.value != b.value)
        return distance(a.value) < distance(b.value);
    return distance(a.previousValue) < distance(b.previousValue);
}

}  // namespace AB

}  // namespace Search
