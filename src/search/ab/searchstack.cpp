/*
 * Builds a search stack whose entries share one PV buffer, with sentinel entries before the root.
 */
#include "search/ab/searchstack.h"

namespace Search::AB {

SearchStack::SearchStack(int maxPly, int rootStaticEval)
{
    // One cell fewer per ply: maxPly 2 needs 3 + 2 + 1 = 6.
    pvBuffer.assign(size_t(maxPly + 1) * size_t(maxPly + 2) / 2, Pos::NONE);
    entries.reserve(size_t(maxPly) + 6);
    Pos *slice = pvBuffer.data();
    for (int ply = -SENTINEL_PLIES; ply <= maxPly + 1; ply++) {
        StackEntry e {};
        e.ply = ply;
        if (ply >= 0 && ply <= maxPly) {
            e.pv = slice;
            slice += maxPly + 1 - ply;
        }
        if (ply <= 0)
            e.staticEval = rootStaticEval;
        entries.push_back(e);
    }
}

}  // namespace Search::AB
