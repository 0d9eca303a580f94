#pragma once
// Candidate offsets of the candidate ranges, shared by the board's construction and its moves.

#include "core/types.h"

#include <algorithm>
#include <cstdint>

namespace CandidateOffsets {

struct OffsetList
{
    int16_t offsets[80];
    int     count;
};

// Offsets of the square of half-side `square` plus the eight line cells at distance `line`,
// in rows of increasing dy and, within a row, increasing dx.
constexpr OffsetList makeOffsets(int square, int line)
{
    OffsetList list {};
    const int  reach = std::max(square, line);
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
            const int  ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            const bool inSquare = ax <= square && ay <= square;
            const bool onLine =
                std::max(ax, ay) == line && (dx == 0 || dy == 0 || ax == ay);
            if ((dx || dy) && (inSquare || onLine))
                list.offsets[list.count++] = int16_t(dy * GRID_SIZE + dx);
        }
    return list;
}

inline constexpr OffsetList CAND_OFFSETS[] = {
    makeOffsets(2, 0), makeOffsets(2, 3), makeOffsets(3, 0), makeOffsets(3, 4), makeOffsets(4, 0),
};
inline constexpr int CAND_AREA_GROWTH[] = {2, 3, 3, 3, 4};

static_assert(CAND_OFFSETS[0].count == 24 && CAND_OFFSETS[1].count == 32
              && CAND_OFFSETS[2].count == 48 && CAND_OFFSETS[3].count == 56
              && CAND_OFFSETS[4].count == 80);

}  // namespace CandidateOffsets
