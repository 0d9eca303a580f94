#pragma once
// Start-up tables of the threat vocabulary: the Pattern of every line neighbourhood per rule and
// colour, the PatternCombo numbering of four Patterns, the Pattern4 of every combination per rule
// side (kept in the top bits of Config::PatternComboScores) and the defence masks of threes.

#include "core/config.h"
#include "core/types.h"

#include <cstddef>
#include <cstdint>

// Cells on each side of a cell that its line key holds.
constexpr int halfWindow(Rule rule)
{
    return rule == FREESTYLE ? 4 : 5;
}
constexpr uint32_t lineKeyCount(Rule rule)
{
    return 1u << (4 * halfWindow(rule));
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

// The 20-bit line tables (Standard, Renju) in a two-level form: the halves of a key (the H
// cells before, the H after) fall into few classes of equal effect, so the entry of a key is
// pairs[leftBase[key & 1023] + rightClass[key >> 10]]. All of it stays in L1, where a move's
// random probes of a 1 MB table miss even L2.
struct LinePatternSplit
{
    static constexpr int MAX_CLASSES = 128;

    uint16_t leftBase[1 << 10];   // class of the half before, times the right class count
    uint16_t rightClass[1 << 10]; // class of the half after
    uint8_t  pairs[MAX_CLASSES * MAX_CLASSES];
};
extern LinePatternSplit LinePatternSplitTable[RULE_NB];

// The entry of the key whose halves, the H cells before and the H after, are left and right.
template <Rule R>
inline uint8_t linePatternSplit(size_t left, size_t right)
{
    static_assert(halfWindow(R) == 5, "only the 20-bit line tables have a split form");
    const LinePatternSplit &split = LinePatternSplitTable[R];
    return split.pairs[size_t(split.leftBase[left]) + split.rightClass[right]];
}
template <Rule R>
inline uint8_t linePatternSplit(uint32_t key)
{
    constexpr int HALF = 2 * halfWindow(R);
    return linePatternSplit<R>(size_t(key & ((1u << HALF) - 1)), size_t(key >> HALF));
}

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
// The same, and the line tables, split form and defence masks of the rule, built by the first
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
