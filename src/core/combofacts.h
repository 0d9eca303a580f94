#pragma once
// What a cell takes from one colour's PatternCombo, laid out like bytes 0-15 of a Cell, so that
// a move gets a cell's Pattern4 pair, both scores and its value from one add of its Black and
// White entries. Derived from Config::PatternComboScores and Config::PatternComboEvals: whoever
// changes those calls refreshComboFacts() before a board moves again.

#include "core/pattern.h"
#include "core/types.h"

#include <cstdint>

// Each score half is stored plus this, so that both halves are non-negative and a 32-bit add of
// two entries cannot carry from the first cell score into the second; the move takes twice it
// off each 16-bit score afterwards.
constexpr int COMBO_SCORE_BIAS = 0x2000;
// Set in the first field of a sum when either colour's Pattern4 is FOUR_THREE or higher.
constexpr uint32_t THREAT_BITS = 3;

struct alignas(16) ComboFacts
{
    // In place of the cell's piece and spare byte: bit 0 (Black's entry) or 1 (White's) set when
    // the Pattern4 is FOUR_THREE or higher.
    uint16_t threat;
    Pattern4 pattern4[2];  // the colour's own byte, the other P4_NONE
    uint16_t score[2];     // the colour's part of each cell score, plus COMBO_SCORE_BIAS
    int32_t  value;        // Black's eval, or minus White's
    uint32_t patterns;     // 0: the cell keeps its own
};
static_assert(sizeof(ComboFacts) == COMBO_ENTRY_BYTES);

// By rule side, the colour whose entry it is, and PatternCombo code (at the byte offsets of
// PatternComboOffsets).
extern ComboFacts ComboFactsTable[RULE_SIDE_NB][2][PATTERN_COMBO_NB];

void refreshComboFacts();
