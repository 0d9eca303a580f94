#pragma once
// The cells of a generated move list, for comparing with the expected ones.

#include "core/movegen.h"

#include <vector>

namespace testing_support {

inline std::vector<Pos> positionsOf(const MoveEntry *begin, const MoveEntry *end)
{
    std::vector<Pos> v;
    for (const MoveEntry *e = begin; e != end; e++)
        v.push_back(e->pos);
    return v;
}

}  // namespace testing_support
