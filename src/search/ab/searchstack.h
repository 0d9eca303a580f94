#pragma once
// The per-ply records of one thread's search and the buffer their PV lines live in.

#include "core/types.h"

#include <cstdint>
#include <vector>

namespace Search::AB {

struct StackEntry
{
    Pos     *pv;                // this ply's PV slice, ended by Pos::NONE; null on sentinel plies
    int32_t  ply;               // distance from the root
    int32_t  moveCount;         // moves tried so far at this node
    int32_t  doubleExtensions;  // on the path to this node
    int32_t  dbValueDepth;      // depth credited to the line below by database records
    int32_t  staticEval;        // VAL_NONE when not computed
    Pos      currentMove;       // Pos::PASS for a null move
    Pos      excludedMove;      // move left out by a singular-extension search
    Pos      killers[2];
    Pattern4 moveP4[2];         // currentMove's cell for Black and White, before the move
    bool     ttPv;              // the node lies on a PV line
};

// Entries for plies -4 to maxPly + 1. The four sentinels before the root let any node read
// the entries two and four plies back without a special case.
class SearchStack
{
public:
    static constexpr int SENTINEL_PLIES = 4;

    SearchStack(int maxPly, int rootStaticEval);
    SearchStack(const SearchStack &)            = delete;  // entries point into pvBuffer
    SearchStack &operator=(const SearchStack &) = delete;

    StackEntry *rootEntry() { return &entries[SENTINEL_PLIES]; }
    StackEntry *entry(int ply) { return &entries[SENTINEL_PLIES + ply]; }
    size_t      numEntries() const { return entries.size(); }
    size_t      pvBufferSize() const { return pvBuffer.size(); }

private:
    std::vector<StackEntry> entries;
    std::vector<Pos>        pvBuffer;
};

}  // namespace Search::AB
