/*
 * Replaces the compile-time Zobrist keys at run time.
 */
#include "core/hash.h"

// A different seed invalidates hashes built from earlier keys.
void initZobristKeys(uint64_t seed)
{
    Zobrist = makeZobristTable(seed);
}
