#pragma once
// Start-up tables of the threat vocabulary: the Pattern of every line neighbourhood per rule and
// colour, the PatternCombo numbering of four Patterns, the Pattern4 of every combination per rule
// side (kept in the top bits of Config::PatternComboScores) and the defence masks of threes.

#include "core/config.h"
#include "core/types.h"

#include <cstdint>

// Cells on each side of a cell that its line key holds.
constexpr int halfWindow(Rule rule)
{
    return rule == FREESTYLE ? 4 : 5;
}

constexpr int PATTERN_COMBO_NB = Config::PATTERN_COMBO_NB;

extern uint16_t PatternComboTable[PATTERN_NB][PATTERN_NB][PATTERN_NB][PATTERN_NB];
// The same codes as byte offsets into a table of COMBO_ENTRY_BYTES entries, indexed by the four
// Patterns packed as nibbles (direction d at bits 4d), the form one colour's half of a cell's
// pattern bytes takes after a bit extraction; 0 for nibbles that are no Pattern.
constexpr int COMBO_ENTRY_BYTES = 16;
extern uint16_t PatternComboOffsets[1 << 16];
static_assert((PATTERN_COMBO_NB - 1) * COMBO_ENTRY_BYTES <= UINT16_MAX);

// By line key: low nibble Black's Pattern, high nibble White's.
extern uint8_t LinePatternFreestyle[1 << 16];
extern uint8_t LinePatternStandard[1 << 20];
extern uint8_t LinePatternRenju[1 << 20];
inline const uint8_t *const LinePatternTable[RULE_NB] = {LinePatternFreestyle,
                                                         LinePatternStandard,
                                                         LinePatternRenju};

// By line key and colour: bit j (0..3) the neighbour 4 - j cells before, bit j (4..7) the
// neighbour j - 3 cells after, set when walling that empty neighbour breaks the colour's three.
extern uint8_t DefenceMaskFreestyle[1 << 16][2];
extern uint8_t DefenceMaskStandard[1 << 20][2];
extern uint8_t DefenceMaskRenju[1 << 20][2];
inline uint8_t (*const DefenceMaskTable[RULE_NB])[2] = {DefenceMaskFreestyle,
                                                        DefenceMaskStandard,
                                                        DefenceMaskRenju};

// Builds the tables that every rule shares and the Freestyle tables once; later calls return at
// once. The unit's static initialiser calls it, and so does every Board constructor, so no user
// depends on the order of static initialisation.
void buildPatternTables();
// The same, and the line tables and defence masks of the rule, built by the first
// call for that rule. Every new game of a board calls it, so a board's moves find its rule's
// tables; the lookups below call it too.
void buildPatternTables(Rule rule);

inline Pattern linePatternOf(Rule rule, uint32_t key, Color color)
{
    buildPatternTables(rule);
    const uint8_t entry = LinePatternTable[rule][key];
    return Pattern(color == BLACK ? entry & 0xf : entry >> 4);
}
inline uint8_t defenceMask(Rule rule, uint32_t key, Color color)
{
    buildPatternTables(rule);
    return DefenceMaskTable[rule][key][color];
}
inline uint16_t patternCombo(int p0, int p1, int p2, int p3)
{
    return PatternComboTable[p0][p1][p2][p3];
}
inline Pattern4 comboPattern4(int ruleSide, int combo)
{
    return Config::PatternComboScores[ruleSide][combo].pattern4();
}
