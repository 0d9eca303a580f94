#pragma once
// SplitMix64 and the Zobrist keys of positions.

#include "core/types.h"

#include <cstdint>

class SplitMix64
{
public:
    constexpr explicit SplitMix64(uint64_t seed) : state(seed) {}

    constexpr uint64_t operator()()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z          = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z          = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    constexpr uint64_t currentState() const { return state; }

private:
    uint64_t state;
};

struct ZobristTable
{
    uint64_t cell[2][GRID_CELL_COUNT];
    uint64_t side[2];
};

constexpr ZobristTable makeZobristTable(uint64_t seed)
{
    ZobristTable t {};
    SplitMix64   rng(seed);
    for (int i = 0; i < GRID_CELL_COUNT; i++) {
        t.cell[BLACK][i] = rng();
        t.cell[WHITE][i] = rng();
    }
    t.side[BLACK] = rng();
    t.side[WHITE] = rng();
    return t;
}

constexpr uint64_t ZOBRIST_SEED = 0xa52ca39782739747ULL;

// Computed at compile time, so the keys exist before any dynamic initialiser runs.
inline ZobristTable Zobrist = makeZobristTable(ZOBRIST_SEED);
inline auto &ZobristCellKeys = Zobrist.cell;
inline auto &ZobristSideKeys = Zobrist.side;

// Refills both key tables from one SplitMix64 sequence.
void initZobristKeys(uint64_t seed);
