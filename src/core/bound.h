#pragma once
// Bound of a searched value, shared by the transposition table and the database records.

#include <cstdint>

enum Bound : uint8_t {
    BOUND_NONE  = 0,
    BOUND_UPPER = 1,
    BOUND_LOWER = 2,
    BOUND_EXACT = BOUND_UPPER | BOUND_LOWER,
};
