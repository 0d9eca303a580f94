#include "core/pattern.h"

#include "core/combofacts.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

uint16_t PatternComboTable[PATTERN_NB][PATTERN_NB][PATTERN_NB][PATTERN_NB];
uint16_t PatternComboOffsets[1 << 16];
uint8_t  LinePatternFreestyle[1 << 16];
uint8_t  LinePatternStandard[1 << 20];
uint8_t  LinePatternRenju[1 << 20];
uint8_t  DefenceMaskFreestyle[1 << 16][2];
uint8_t  DefenceMaskStandard[1 << 20][2];
uint8_t  DefenceMaskRenju[1 << 20][2];

namespace {

// One cell of a line as seen by the colour being classified.
enum LineCell : uint8_t { OWN = 0, BLOCKED = 1, SPACE = 2 };

constexpr int MAX_LINE = 11;

// Classifies lines of 2H + 1 cells (the cell itself in the middle, already an own stone) by
// trying every empty cell of the open segment and combining the results. Memoised on the base-3
// number of the line.
class LineClassifier
{
public:
    LineClassifier(int halfWindow, bool exactFive, bool renjuBlack)
        : H(halfWindow)
        , L(2 * halfWindow + 1)
        , exactFive(exactFive)
        , renjuBlack(renjuBlack)
    {
        uint32_t size = 1;
        for (int i = 0; i < L; i++)
            size *= 3;
        memo.assign(size, 255);
    }

    Pattern classify(const uint8_t *line)
    {
        uint32_t index = 0;
        for (int i = 0; i < L; i++)
            index = index * 3 + line[i];
        if (memo[index] == 255)
            memo[index] = decide(line);
        return Pattern(memo[index]);
    }

    // Decodes a line key for one colour: pair 11 is empty, the colour's own bit (Black the high
    // bit, White the low bit) an own stone, anything else (opponent or wall) blocks.
    Pattern classifyKey(uint32_t key, Color color)
    {
        uint8_t line[MAX_LINE];
        for (int j = 0; j < 2 * H && j < MAX_LINE - 1; j++) {
            const uint32_t pair = (key >> (2 * j)) & 3;
            const bool     own  = pair & (color == BLACK ? 2 : 1);
            line[j < H ? j : j + 1] = pair == 3 ? SPACE : own ? OWN : BLOCKED;
        }
        line[H] = OWN;
        return classify(line);
    }

private:
    uint8_t decide(const uint8_t *line)
    {
        int run = 1;
        for (int i = H - 1; i >= 0 && line[i] == OWN; i--)
            run++;
        for (int i = H + 1; i < L && line[i] == OWN; i++)
            run++;
        if (exactFive) {
            if (run >= 6)
                return OVERLINE;
            if (run == 5)
                return F5;
        }
        else if (run >= 5)
            return F5;

        int first = H, last = H;
        while (first > 0 && line[first - 1] != BLOCKED)
            first--;
        while (last < L - 1 && line[last + 1] != BLOCKED)
            last++;
        if (last - first + 1 < 5)
            return DEAD;

        int count[PATTERN_NB] = {};
        int fiveCell[2]       = {};
        int fiveCount         = 0;
        for (int k = first; k <= last; k++) {
            if (line[k] != SPACE)
                continue;
            uint8_t next[MAX_LINE];
            for (int i = 0; i < L; i++) {
                const int from = i + k - H;
                next[i]        = from >= 0 && from < L ? line[from] : uint8_t(BLOCKED);
            }
            next[H]         = OWN;
            const Pattern p = classify(next);
            count[p]++;
            if (renjuBlack && p == F5 && fiveCount < 2)
                fiveCell[fiveCount++] = k;
        }

        if (count[F5] >= 2)
            return renjuBlack && fiveCell[1] - fiveCell[0] < 5 ? OVERLINE : F4;
        if (count[F5] == 1)
            return B4;
        if (count[F4] >= 2)
            return F3S;
        if (count[F4] == 1)
            return F3;
        if (count[B4] > 0)
            return B3;
        const int threes = count[F3] + count[F3S];
        if (threes > 3)
            return F2B;
        if (threes == 3)
            return F2A;
        if (threes > 0)
            return F2;
        if (count[B3] > 0)
            return B2;
        if (count[F2] + count[F2A] + count[F2B] > 0)
            return F1;
        if (count[B2] > 0)
            return B1;
        return DEAD;
    }

    const int            H, L;
    const bool           exactFive, renjuBlack;
    std::vector<uint8_t> memo;
};

void buildComboTable()
{
    // Number the non-decreasing tuples first, then give every ordering its sorted tuple's code.
    int code = 0;
    for (int a = 0; a < PATTERN_NB; a++)
        for (int b = a; b < PATTERN_NB; b++)
            for (int c = b; c < PATTERN_NB; c++)
                for (int d = c; d < PATTERN_NB; d++)
                    PatternComboTable[a][b][c][d] = uint16_t(code++);

    for (int a = 0; a < PATTERN_NB; a++)
        for (int b = 0; b < PATTERN_NB; b++)
            for (int c = 0; c < PATTERN_NB; c++)
                for (int d = 0; d < PATTERN_NB; d++) {
                    int p[4] = {a, b, c, d};
                    std::sort(p, p + 4);
                    PatternComboTable[a][b][c][d] = PatternComboTable[p[0]][p[1]][p[2]][p[3]];
                    PatternComboOffsets[a | b << 4 | c << 8 | d << 12] =
                        uint16_t(PatternComboTable[a][b][c][d] * COMBO_ENTRY_BYTES);
                }
}

// A line's Pattern does not depend on the cells beyond the first blocked cell on either side:
// the run, the segment and every trial stone of the classification stay within the blocks. So
// each half of a key (the H cells before the cell, the H after) is reduced to a canonical half
// with the first blocked cell and all beyond it walled, and only pairs of canonical halves are
// classified: 63 x 63 lines of a 20-bit rule per colour instead of a million keys.
constexpr int MAX_CANONICAL = 64;

struct CanonicalHalves
{
    uint8_t  classOf[2][1 << 10];         // by colour and half: its canonical half's index
    uint16_t half[2][MAX_CANONICAL];      // by colour and index: the canonical half
    int      count[2];
};

// nearFirst: the half after the cell, whose pair 0 is the nearest; the half before has its
// nearest pair at the top.
CanonicalHalves canonicalHalves(int H, bool nearFirst)
{
    CanonicalHalves c {};
    for (Color color : {BLACK, WHITE}) {
        const uint32_t ownBit = color == BLACK ? 2 : 1;
        int            seen[1 << 10];
        std::fill(std::begin(seen), std::end(seen), -1);
        for (uint32_t h = 0; h < (1u << (2 * H)); h++) {
            uint32_t canon   = 0;
            bool     blocked = false;
            for (int n = 0; n < H; n++) {
                const int      shift = 2 * (nearFirst ? n : H - 1 - n);
                const uint32_t pair  = (h >> shift) & 3;
                blocked = blocked || (pair != 3 && !(pair & ownBit));
                if (!blocked)
                    canon |= pair << shift;
            }
            if (seen[canon] < 0) {
                seen[canon]                      = c.count[color];
                c.half[color][c.count[color]++] = uint16_t(canon);
            }
            c.classOf[color][h] = uint8_t(seen[canon]);
        }
    }
    return c;
}

// Patterns and defence masks of one rule by colour and pair of canonical halves.
struct CanonicalTables
{
    int             H;
    CanonicalHalves before, after;
    uint8_t         pattern[2][MAX_CANONICAL][MAX_CANONICAL];
    uint8_t         defence[2][MAX_CANONICAL][MAX_CANONICAL];

    Pattern patternOfKey(Color c, uint32_t key) const
    {
        const uint32_t halfMask = (1u << (2 * H)) - 1;
        const int      b        = before.classOf[c][key & halfMask];
        return Pattern(pattern[c][b][after.classOf[c][key >> (2 * H)]]);
    }
};

void buildCanonicalTables(Rule rule, CanonicalTables &t)
{
    const int H = halfWindow(rule);
    t.H         = H;
    t.before    = canonicalHalves(H, false);
    t.after     = canonicalHalves(H, true);
    // Renju: Black plays exactly five with overlines and in-line double fours forbidden,
    // White wins with five or more.
    LineClassifier black(H, rule != FREESTYLE, rule == RENJU);
    LineClassifier white(H, rule == STANDARD, false);
    for (Color c : {BLACK, WHITE})
        for (int b = 0; b < t.before.count[c]; b++)
            for (int a = 0; a < t.after.count[c]; a++) {
                const uint32_t key = t.before.half[c][b] | uint32_t(t.after.half[c][a]) << (2 * H);
                t.pattern[c][b][a] = uint8_t((c == BLACK ? black : white).classifyKey(key, c));
            }

    // Bit j stands for the key cell H - 4 + j (distance 4 - j before, j - 3 after). A cell
    // beyond a block is a wall in the canonical halves and never sets its bit, as walling it
    // would change nothing.
    for (Color c : {BLACK, WHITE})
        for (int b = 0; b < t.before.count[c]; b++)
            for (int a = 0; a < t.after.count[c]; a++) {
                const uint32_t key = t.before.half[c][b] | uint32_t(t.after.half[c][a]) << (2 * H);
                uint8_t        mask = 0;
                if (t.pattern[c][b][a] >= F3)
                    for (int j = 0; j < 8; j++) {
                        const int shift = 2 * (H - 4 + j);
                        const bool empty = ((key >> shift) & 3) == 3;
                        if (empty && t.patternOfKey(c, key & ~(3u << shift)) < F3)
                            mask |= uint8_t(1 << j);
                    }
                t.defence[c][b][a] = mask;
            }
}

void fillLineAndDefenceTables(const CanonicalTables &t, uint8_t *lines, uint8_t (*masks)[2])
{
    const uint32_t halves = 1u << (2 * t.H);
    for (uint32_t r = 0; r < halves; r++) {
        const int aB = t.after.classOf[BLACK][r], aW = t.after.classOf[WHITE][r];
        for (uint32_t l = 0; l < halves; l++) {
            const int      bB = t.before.classOf[BLACK][l], bW = t.before.classOf[WHITE][l];
            const uint32_t key = l | r << (2 * t.H);
            lines[key]    = uint8_t(t.pattern[BLACK][bB][aB] | t.pattern[WHITE][bW][aW] << 4);
            masks[key][0] = t.defence[BLACK][bB][aB];
            masks[key][1] = t.defence[WHITE][bW][aW];
        }
    }
}

Pattern4 generalPattern4(const int *n)
{
    const int twos   = n[F2] + n[F2A] + n[F2B];
    const int threes = n[F3] + n[F3S];
    if (n[F5] > 0)
        return P4_FIVE;
    if (n[B4] >= 2 || n[F4] >= 1)
        return P4_OPEN_FOUR;
    if (n[B4] == 1)
        return threes > 0                ? P4_FOUR_THREE
               : n[B3] > 0 || twos > 0 ? P4_FOUR_PLUS
                                         : P4_FOUR;
    if (threes >= 2)
        return P4_DOUBLE_THREE;
    if (threes == 1)
        return n[B3] > 0 || twos > 0 ? P4_THREE_PLUS : P4_THREE;
    if (n[B3] >= 2)
        return P4_CLOSED_THREE_PLUS;
    if (n[B3] == 1)
        return twos > 0 ? P4_CLOSED_THREE_PLUS : P4_CLOSED_THREE;
    if (twos >= 2)
        return P4_DOUBLE_TWO;
    if (twos == 1)
        return P4_TWO;
    return P4_NONE;
}

Pattern4 renjuBlackPattern4(const int *n)
{
    if (n[F5] > 0)
        return P4_FIVE;
    if (n[OVERLINE] > 0 || n[B4] + n[F4] >= 2 || n[F3] + n[F3S] >= 2)
        return P4_FORBID;
    if (n[F4] == 1)
        return P4_OPEN_FOUR;
    return generalPattern4(n);
}

void buildPattern4Fields()
{
    for (int side = 0; side < RULE_SIDE_NB; side++) {
        int code = 0;
        for (int a = 0; a < PATTERN_NB; a++)
            for (int b = a; b < PATTERN_NB; b++)
                for (int c = b; c < PATTERN_NB; c++)
                    for (int d = c; d < PATTERN_NB; d++) {
                        int n[PATTERN_NB] = {};
                        n[a]++, n[b]++, n[c]++, n[d]++;
                        const Pattern4 p4 = side == 2 ? renjuBlackPattern4(n) : generalPattern4(n);
                        Config::PatternComboScores[side][code++].setPattern4(p4);
                    }
    }
}

// The tables every rule shares, and the Freestyle line tables, which are small.
void buildShared()
{
    buildComboTable();
    buildPattern4Fields();
    refreshComboFacts();
    const auto tables = std::make_unique<CanonicalTables>();
    buildCanonicalTables(FREESTYLE, *tables);
    fillLineAndDefenceTables(*tables, LinePatternFreestyle, DefenceMaskFreestyle);
}

// The 20-bit tables of Standard and Renju (3 MB each with their masks), built by the first
// board of the rule: most processes play one rule and need not pay for the others.
void buildWideRule(Rule rule)
{
    const auto tables = std::make_unique<CanonicalTables>();
    buildCanonicalTables(rule, *tables);
    fillLineAndDefenceTables(*tables, rule == STANDARD ? LinePatternStandard : LinePatternRenju,
                             DefenceMaskTable[rule]);
}

[[maybe_unused]] const bool builtAtStartup = (buildPatternTables(), true);

std::once_flag wideRuleBuilt[RULE_NB];

}  // namespace

void buildPatternTables()
{
    static const bool built = (buildShared(), true);
    (void)built;
}

void buildPatternTables(Rule rule)
{
    buildPatternTables();
    if (rule != FREESTYLE)
        std::call_once(wideRuleBuilt[rule], buildWideRule, rule);
}
