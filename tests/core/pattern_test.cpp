/*
 * Checks the pattern tables against a slow classifier that plays out lines of text, and against
 * short hand-written cases. The exhaustive test turns each key into text, finds the slow result by
 * a base-3 number of that text, and compares it with linePatternOf and defenceMask. The later
 * tests go from lines to combinations: keyOfText builds keys from readable lines, and
 * PatternComboTable joins four line patterns into a code that comboPattern4 rates. The score test
 * writes to a shared table and puts the entry back.
 */
#include "core/config.h"
#include "core/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

// A slow, independent classifier working on text lines: 'x' own stone, 'o' opponent or wall,
// '.' empty; the cell being classified is in the middle and already an own stone.
class ReferenceClassifier
{
public:
    // overlineBreaks: six or more is OVERLINE instead of a five. renjuBlack: two fives less than
    // five cells apart in one line are a forbidden double four.
    ReferenceClassifier(int half, bool overlineBreaks, bool renjuBlack)
        : half(half)
        , overlineBreaks(overlineBreaks)
        , renjuBlack(renjuBlack)
    {}

    // Remembers results by the whole text, which works because half and both flags stay fixed for
    // the object. compute calls back in here with one more own stone on the line; the recursion
    // ends because each step has fewer '.' cells than the one before.
    Pattern classify(const std::string &line)
    {
        auto it = memo.find(line);
        if (it != memo.end())
            return it->second;
        const Pattern p = compute(line);
        memo.emplace(line, p);
        return p;
    }

private:
    // Names a line by the best result one more own stone can bring: finished runs first, then each
    // empty cell is tried and the outcomes are counted. The text must be 2 * half + 1 cells long
    // with an own stone at index half.
    Pattern compute(const std::string &line)
    {
        const int n      = int(line.size());
        const int centre = half;
        int       left = centre, right = centre;
        while (left > 0 && line[left - 1] == 'x')
            left--;
        while (right < n - 1 && line[right + 1] == 'x')
            right++;
        const int run = right - left + 1;
        // Six own stones in a row are F5 unless overlines break, so the OVERLINE return below is
        // reached only with overlineBreaks set.
        if (run >= 5 && !overlineBreaks)
            return F5;
        if (run >= 6)
            return OVERLINE;
        if (run == 5)
            return F5;

        // The stretch around the centre that is free of 'o'. In ..XOc..O.. it covers the centre
        // and the two cells after it, three in all, too short for a five, so the line is DEAD.
        int segL = centre, segR = centre;
        while (segL > 0 && line[segL - 1] != 'o')
            segL--;
        while (segR < n - 1 && line[segR + 1] != 'o')
            segR++;
        if (segR - segL + 1 < 5)
            return DEAD;

        std::vector<Pattern> results;
        std::vector<int>     fiveAt;
        // Cells are tried from left to right, which keeps fiveAt ascending for the distance test
        // further down.
        for (int k = segL; k <= segR; k++) {
            if (line[k] != '.')
                continue;
            // The window is re-centred on the new stone, and cells that come in from beyond the
            // known text count as 'o'. With half 4 and k 6, the last two of the nine cells lie
            // outside and stay walls.
            std::string shifted(n, 'o');
            for (int i = 0; i < n; i++) {
                const int src = k - centre + i;
                if (src >= 0 && src < n)
                    shifted[i] = line[src];
            }
            shifted[centre] = 'x';
            const Pattern p = classify(shifted);
            results.push_back(p);
            if (p == F5)
                fiveAt.push_back(k);
        }
        auto count = [&](std::initializer_list<Pattern> set) {
            int c = 0;
            for (Pattern p : results)
                for (Pattern q : set)
                    c += p == q;
            return c;
        };
        // For Renju Black the winning cells of ..XXXc..... are 1 and 6, five apart, so it is F4.
        // Those of ..X.XcX.X.. are 3 and 7, four apart: two fours in one line, returned as
        // OVERLINE.
        if (count({F5}) >= 2) {
            if (renjuBlack && fiveAt[1] - fiveAt[0] < 5)
                return OVERLINE;
            return F4;
        }
        if (count({F5}) == 1)
            return B4;
        // ..XXc.... becomes F4 by a stone at 1 or at 5, hence F3S. With an opponent at 6, as in
        // ..XXc.O.., just the stone at 1 does it, hence F3.
        if (count({F4}) >= 2)
            return F3S;
        if (count({F4}) == 1)
            return F3;
        // The tests run from the strongest outcome to the weakest, so a line that could become
        // either F4 or B4 has already returned.
        if (count({B4}))
            return B3;
        // Twos are graded by how many cells turn them into a three: ...Xc.... has four, at 1, 2, 5
        // and 6, and so is F2B.
        const int threes = count({F3, F3S});
        if (threes >= 4)
            return F2B;
        if (threes == 3)
            return F2A;
        if (threes >= 1)
            return F2;
        if (count({B3}))
            return B2;
        if (count({F2, F2A, F2B}))
            return F1;
        if (count({B2}))
            return B1;
        // A segment of five or more can still end here. With overlines breaking, three stones, a
        // gap, the centre and one more stone between walls can only be filled to six, which no
        // test above counts.
        return DEAD;
    }

    // Fixed after construction; the memo is keyed by text alone and would mix results if any of
    // these changed.
    int                                      half;
    bool                                     overlineBreaks, renjuBlack;
    std::unordered_map<std::string, Pattern> memo;
};

// Text line of one colour from a board line key: cells from the farthest before to the
// farthest after.
std::string lineOfKey(uint32_t key, int half, Color color)
{
    // The lowest two bits belong to the farthest cell before the centre. With half 4 the cells
    // before it sit at shifts 0 to 6 and those after it at 8 to 14; the centre has no bits.
    std::string line;
    for (int dist = half; dist >= 1; dist--) {
        const uint32_t bits = (key >> (2 * (half - dist))) & 3;
        // Value 3 is empty, 2 is Black, 1 is White and 0 is a wall. A wall and the other colour
        // both become 'o', so several keys share one text.
        line += bits == 3 ? '.' : (bits == (color == BLACK ? 2u : 1u)) ? 'x' : 'o';
    }
    line += 'x';
    for (int dist = 1; dist <= half; dist++) {
        const uint32_t bits = (key >> (2 * (half + dist - 1))) & 3;
        line += bits == 3 ? '.' : (bits == (color == BLACK ? 2u : 1u)) ? 'x' : 'o';
    }
    return line;
}

// Base-3 index of the 2 * half neighbours of a line ('x' 0, 'o' 1, '.' 2), the centre left out.
uint32_t neighbourIndex(const std::string &line, int half)
{
    // The farthest cell before the centre is the highest digit: with half 4, 'o' there and 'x'
    // elsewhere gives 3^7 = 2187. The exhaustive test undoes this digit by digit, so both must
    // keep the same order.
    uint32_t idx = 0;
    for (int i = 0; i < int(line.size()); i++)
        if (i != half)
            idx = idx * 3 + (line[i] == 'x' ? 0 : line[i] == 'o' ? 1 : 2);
    return idx;
}

struct RuleSideCase
{
    Rule  rule;
    Color color;
    bool  overlineBreaks, renjuBlack;
};

// Goes through all keys, 65536 with half 4 and 1048576 with half 5, for each rule and side, and
// compares pattern and defence mask with the slow answers.
TEST(PatternTables, LineTablesAndDefenceMasksMatchReferenceOnEveryKey)
{
    // Overlines break a five for both sides under STANDARD but for Black alone under RENJU, which
    // is why White there has the same flags as in FREESTYLE.
    const RuleSideCase cases[] = {
        {FREESTYLE, BLACK, false, false}, {FREESTYLE, WHITE, false, false},
        {STANDARD, BLACK, true, false},   {STANDARD, WHITE, true, false},
        {RENJU, BLACK, true, true},       {RENJU, WHITE, false, false},
    };
    for (const RuleSideCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rule << ' ' << c.color);
        // A five through the centre reaches four cells out; the fifth cell lets a sixth stone be
        // seen.
        const int           half = c.rule == FREESTYLE ? 4 : 5;
        ReferenceClassifier ref(half, c.overlineBreaks, c.renjuBlack);

        // Classify each distinct line once; keys only differ in how blocked cells are encoded.
        uint32_t distinct = 1;
        // Three states for each neighbour: 3^8 = 6561 lines with half 4 and 3^10 = 59049 with half
        // 5.
        for (int i = 0; i < 2 * half; i++)
            distinct *= 3;
        std::vector<uint8_t> expected(distinct);
        for (uint32_t idx = 0; idx < distinct; idx++) {
            std::string line(2 * half + 1, 'x');
            uint32_t    rest = idx;
            // Digits come off lowest first, so the last cell is filled first. The order of the
            // letters in "xo." has to match the digits 0, 1 and 2 of neighbourIndex.
            for (int i = 2 * half; i >= 0; i--) {
                if (i == half)
                    continue;
                line[i] = "xo."[rest % 3];
                rest /= 3;
            }
            expected[idx] = ref.classify(line);
        }

        int mismatches = 0;
        for (uint32_t key = 0; key < (1u << (4 * half)); key++) {
            const std::string line = lineOfKey(key, half, c.color);
            const Pattern     want = Pattern(expected[neighbourIndex(line, half)]);
            const Pattern     got  = linePatternOf(c.rule, key, c.color);
            // The counter grows on each mismatch but just the first five are printed; pattern and
            // mask mismatches share it.
            if (got != want && mismatches++ < 5)
                ADD_FAILURE() << "key " << key << " line " << line << " want " << want << " got "
                              << got;

            // Defence mask: each empty neighbour within 4 that, walled, drops the line below F3.
            uint8_t wantMask = 0;
            // Relies on the enum order. For patterns below F3 the expected mask stays 0.
            if (want >= F3)
                for (int dist = -4; dist <= 4; dist++) {
                    if (dist == 0 || line[half + dist] != '.')
                        continue;
                    std::string walled  = line;
                    walled[half + dist] = 'o';
                    // Bits 0 to 3 stand for distances -4 to -1 and bits 4 to 7 for 1 to 4. The
                    // fifth cell out, present with half 5, has no bit.
                    if (Pattern(expected[neighbourIndex(walled, half)]) < F3)
                        wantMask |= uint8_t(1 << (dist < 0 ? 4 + dist : 3 + dist));
                }
            const uint8_t gotMask = defenceMask(c.rule, key, c.color);
            if (gotMask != wantMask && mismatches++ < 5)
                ADD_FAILURE() << "key " << key << " line " << line << " mask want "
                              << int(wantMask) << " got " << int(gotMask);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Key of a text line centred on 'c' ('X' own, 'O' opponent, '#' wall, '.' empty). Cells beyond
// the key's half-window are left out; missing cells are empty.
uint32_t keyOfText(const std::string &text, Rule rule, Color own)
{
    // The text must contain 'c'. Own and opposing bits swap with the colour, so one text gives the
    // same shape for Black and for White.
    const int      half   = halfWindow(rule);
    const int      centre = int(text.find('c'));
    const uint32_t ownBits = own == BLACK ? 2 : 1, oppBits = own == BLACK ? 1 : 2;
    uint32_t       key     = 0;
    for (int dist = -half; dist <= half; dist++) {
        if (dist == 0)
            continue;
        const int  i  = centre + dist;
        const char ch = i >= 0 && i < int(text.size()) ? text[i] : '.';
        const uint32_t bits = ch == 'X' ? ownBits : ch == 'O' ? oppBits : ch == '#' ? 0 : 3;
        // Slots skip the centre: with half 4, -4 is slot 0, -1 is 3, 1 is 4 and 4 is 7. OXXXc....
        // for Black packs to 1 + 8 + 32 + 128 in the low byte and 255 in the high one, 65449.
        const int      slot = dist < 0 ? half + dist : half + dist - 1;
        key |= bits << (2 * slot);
    }
    return key;
}

TEST(PatternTables, LineExamples)
{
    struct Case
    {
        Rule        rule;
        const char *line;
        Pattern     black, white;
    };
    // X.XXXc... shows the window at work. FREESTYLE sees four cells back, so the far stone drops
    // out and the rest is F4. STANDARD sees it: filling the gap makes six, and the one winning
    // cell after the centre leaves B4.
    const Case cases[] = {
        {FREESTYLE, "XXXXc....", F5, F5},
        {STANDARD, "XXXXXc.....", OVERLINE, OVERLINE},
        {STANDARD, ".XXXXc.....", F5, F5},
        {FREESTYLE, ".XXXc....", F4, F4},
        {FREESTYLE, "OXXXc....", B4, B4},
        {FREESTYLE, "#XXXc....", B4, B4},
        {FREESTYLE, "..XXc....", F3S, F3S},
        {FREESTYLE, "..XXc.O..", F3, F3},
        {FREESTYLE, "...Xc....", F2B, F2B},
        {FREESTYLE, "....c....", F1, F1},
        {FREESTYLE, "OOOOc....", B1, B1},
        {FREESTYLE, "X.XXXc...", F4, F4},
        {STANDARD, "X.XXXc.....", B4, B4},
        {RENJU, "..X.XcX.X..", OVERLINE, F4},
        {STANDARD, "..X.XcX.X..", F4, F4},
        {FREESTYLE, "..X.XcX.X..", F4, F4},
        {RENJU, "..XXXc.....", F4, F4},
        {RENJU, "XXXXXc.....", OVERLINE, F5},
        {FREESTYLE, "..XOc..O..", DEAD, DEAD},
        {STANDARD, "...#c.XXO..", DEAD, DEAD},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(linePatternOf(c.rule, keyOfText(c.line, c.rule, BLACK), BLACK), c.black)
            << c.rule << ' ' << c.line;
        EXPECT_EQ(linePatternOf(c.rule, keyOfText(c.line, c.rule, WHITE), WHITE), c.white)
            << c.rule << ' ' << c.line;
    }
}

TEST(PatternTables, ComboNumbering)
{
    // Patterns run from 0 to 13, and four of them taken without regard to order form 2380
    // combinations, so the last code is 2379.
    EXPECT_EQ(PatternComboTable[0][0][0][0], 0);
    EXPECT_EQ(PatternComboTable[0][0][0][1], 1);
    EXPECT_EQ(PatternComboTable[13][13][13][13], 2379);
    // A code belongs to the four patterns and not to their directions, so reordering the indices
    // must not change it.
    EXPECT_EQ(PatternComboTable[13][0][5][5], PatternComboTable[0][5][5][13]);
    EXPECT_EQ(PatternComboTable[13][0][5][5], PatternComboTable[5][13][5][0]);

    // Sorted quadruples visit each combination once, so a count of 0 is a gap in the numbering and
    // 2 is a clash.
    std::vector<int> seen(PATTERN_COMBO_NB);
    for (int a = 0; a < PATTERN_NB; a++)
        for (int b = a; b < PATTERN_NB; b++)
            for (int c = b; c < PATTERN_NB; c++)
                for (int d = c; d < PATTERN_NB; d++)
                    seen[PatternComboTable[a][b][c][d]]++;
    for (int code = 0; code < PATTERN_COMBO_NB; code++)
        EXPECT_EQ(seen[code], 1) << code;
}

// The combination offsets the board reads agree with the combination table on every index.
TEST(PatternTables, ComboOffsetsAgreeWithComboTable)
{
    // The index packs each pattern into four bits, the first one lowest: 1, 2, 3, 4 becomes
    // 0x4321. ASSERT stops at the first difference instead of printing thousands.
    for (int a = 0; a < PATTERN_NB; a++)
        for (int b = 0; b < PATTERN_NB; b++)
            for (int c = 0; c < PATTERN_NB; c++)
                for (int d = 0; d < PATTERN_NB; d++)
                    ASSERT_EQ(PatternComboOffsets[a | b << 4 | c << 8 | d << 12],
                              PatternComboTable[a][b][c][d] * COMBO_ENTRY_BYTES)
                        << a << ' ' << b << ' ' << c << ' ' << d;
}

TEST(PatternTables, Pattern4OfCombinations)
{
    struct Case
    {
        Pattern  p[4];
        Pattern4 general, renjuBlack;
    };
    // Where the two ratings differ, the move is forbidden to Black: two threes, two fours or an
    // overline. A five outranks an overline beside it, and F4 with F3 stays legal because it holds
    // one four and one three.
    const Case cases[] = {
        {{B4, F3, DEAD, DEAD}, P4_FOUR_THREE, P4_FOUR_THREE},
        {{F3, F3, DEAD, DEAD}, P4_DOUBLE_THREE, P4_FORBID},
        {{F3S, F3, B1, DEAD}, P4_DOUBLE_THREE, P4_FORBID},
        {{F5, OVERLINE, DEAD, DEAD}, P4_FIVE, P4_FIVE},
        {{OVERLINE, F3, DEAD, DEAD}, P4_THREE, P4_FORBID},
        {{B4, B4, DEAD, DEAD}, P4_OPEN_FOUR, P4_FORBID},
        {{F4, B4, DEAD, DEAD}, P4_OPEN_FOUR, P4_FORBID},
        {{F4, F3, DEAD, DEAD}, P4_OPEN_FOUR, P4_OPEN_FOUR},
        {{B4, B3, DEAD, DEAD}, P4_FOUR_PLUS, P4_FOUR_PLUS},
        {{B4, F2, DEAD, DEAD}, P4_FOUR_PLUS, P4_FOUR_PLUS},
        {{B4, B2, F1, DEAD}, P4_FOUR, P4_FOUR},
        {{F3, B3, DEAD, DEAD}, P4_THREE_PLUS, P4_THREE_PLUS},
        {{F3, F2A, DEAD, DEAD}, P4_THREE_PLUS, P4_THREE_PLUS},
        {{F3S, B2, DEAD, DEAD}, P4_THREE, P4_THREE},
        {{B3, B3, DEAD, DEAD}, P4_CLOSED_THREE_PLUS, P4_CLOSED_THREE_PLUS},
        {{B3, F2B, DEAD, DEAD}, P4_CLOSED_THREE_PLUS, P4_CLOSED_THREE_PLUS},
        {{B3, B2, B1, F1}, P4_CLOSED_THREE, P4_CLOSED_THREE},
        {{F2, F2B, DEAD, DEAD}, P4_DOUBLE_TWO, P4_DOUBLE_TWO},
        {{F2A, B2, DEAD, DEAD}, P4_TWO, P4_TWO},
        {{B2, F1, B1, OVERLINE}, P4_NONE, P4_FORBID},
        {{DEAD, DEAD, DEAD, DEAD}, P4_NONE, P4_NONE},
    };
    for (const Case &c : cases) {
        const int code = PatternComboTable[c.p[0]][c.p[1]][c.p[2]][c.p[3]];
        // Sides 0, 1 and 3 share the general rating; side 2 is the one with forbidden moves.
        for (int side : {0, 1, 3})
            EXPECT_EQ(comboPattern4(side, code), c.general)
                << c.p[0] << ' ' << c.p[1] << ' ' << c.p[2] << ' ' << c.p[3] << " side " << side;
        EXPECT_EQ(comboPattern4(2, code), c.renjuBlack)
            << c.p[0] << ' ' << c.p[1] << ' ' << c.p[2] << ' ' << c.p[3];
    }
}

TEST(PatternTables, ScoreWritesKeepPattern4Bits)
{
    const int      code  = PatternComboTable[B4][F3][DEAD][DEAD];
    Pattern4Score &entry = Config::PatternComboScores[0][code];
    // The table is shared with the rest of the process, so the raw word is put back at the end.
    // The checks are EXPECT and do not return early, so a failure still reaches the restore.
    const uint32_t saved = entry.raw;
    entry.setScores(-5, 7);
    EXPECT_EQ(entry.pattern4(), P4_FOUR_THREE);
    EXPECT_EQ(entry.scoreSelf(), -5);
    EXPECT_EQ(entry.scoreOppo(), 7);
    buildPatternTables();  // a second call changes nothing
    EXPECT_EQ(entry.scoreSelf(), -5);
    entry.raw = saved;
}

TEST(PatternTables, DefenceMaskExamples)
{
    // Free three ".XX.c..." style: the walled ends break it.
    const uint32_t open3 = keyOfText("...XXc....", FREESTYLE, BLACK);
    ASSERT_EQ(linePatternOf(FREESTYLE, open3, BLACK), F3S);
    // Below F3 the mask is always 0.
    const uint32_t two = keyOfText("....Xc....", FREESTYLE, BLACK);
    ASSERT_LT(linePatternOf(FREESTYLE, two, BLACK), F3);
    EXPECT_EQ(defenceMask(FREESTYLE, two, BLACK), 0);
    // Walling the first empty cell on either side of ..XXc.. leaves a closed shape.
    const uint8_t mask = defenceMask(FREESTYLE, open3, BLACK);
    // Distance 1 is bit 3 + 1 = 4 and distance -3 is bit 4 - 3 = 1.
    EXPECT_TRUE(mask & (1 << 4)) << int(mask);  // nearest after
    EXPECT_TRUE(mask & (1 << 1)) << int(mask);  // third before (just beyond XX)
    // The same shape for White is seen only by White's entry.
    EXPECT_EQ(defenceMask(FREESTYLE, open3, WHITE), 0);
}

}  // namespace
