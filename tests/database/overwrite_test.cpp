/*
 * Tests checkOverwrite with a table: each row gives a rule, the record already held, the one
 * offered, and whether the second should replace the first. Many rows come in twos around a limit,
 * one just passing and one just failing, so a comparison that is off by one shows up.
 */
#include "database/overwrite.h"

#include <gtest/gtest.h>

using namespace Database;

namespace {

using R = OverwriteRule;

struct Rec
{
    char  label;
    int   value;
    int   depth;
    Bound bound;

    DBRecord record() const
    {
        DBRecord r;
        r.label      = label;
        // The table's values reach 29995 in magnitude, which fits the 16 bits of the field; a
        // value beyond 32767 would not survive the cast.
        r.value      = int16_t(value);
        r.depthBound = DBRecord::packDepthBound(depth, bound);
        return r;
    }
};

// NONE is a record without a label, NUL one without data: Disabled keeps the first and replaces
// the second.
constexpr char NONE = LABEL_NONE;
constexpr char NUL  = LABEL_NULL;

TEST(Overwrite, RuleTable)
{
    struct Case
    {
        R    rule;
        Rec  oldRec, newRec;
        bool expected;
        // Used by rows that stop after the expected result; two further numbers at the end of a
        // row override them.
        int  exactBias = 3, depthBias = -1;
    };
    // In the depth rows the offered depth, plus E if exact, must reach the held depth plus the
    // depth bias, plus E if that one is exact. With E = 4 and bias -1, an exact 15 against a lower
    // bound at 20 passes with 15 + 4 >= 20 - 1, and 14 fails. A lower bound replacing an exact 20
    // needs 20 - 1 + 4 = 23. Two equal result labels are not decided by depth: d at depth 90 does
    // not replace d at depth 1.
    const Case cases[] = {
        // A record without data is replaced under every rule, even unknown ones.
        {R::Disabled, {NUL, 0, 0, BOUND_NONE}, {NONE, 0, 0, BOUND_NONE}, true},
        {R(9), {NUL, 0, 0, BOUND_NONE}, {NONE, 0, 0, BOUND_NONE}, true},
        {R::Disabled, {NONE, 0, 1, BOUND_NONE}, {'w', -29990, 90, BOUND_EXACT}, false},
        {R(6), {NONE, 0, 1, BOUND_NONE}, {'w', -29990, 90, BOUND_EXACT}, false},
        {R::Always, {'w', -29990, 90, BOUND_EXACT}, {NONE, 0, 0, BOUND_NONE}, true},

        // Labels compare ignoring case; only lowercase d, l, w are results.
        {R::BetterLabel, {'w', 0, 0, BOUND_NONE}, {'W', 0, 0, BOUND_NONE}, false},
        {R::BetterLabel, {NONE, 0, 0, BOUND_NONE}, {'W', 0, 0, BOUND_NONE}, false},
        {R::BetterLabel, {NONE, 0, 0, BOUND_NONE}, {'w', 0, 0, BOUND_NONE}, true},
        {R::BetterLabel, {'w', 0, 0, BOUND_NONE}, {NONE, 0, 0, BOUND_NONE}, false},
        {R::BetterLabel, {'l', 0, 0, BOUND_NONE}, {'d', 0, 0, BOUND_NONE}, true},

        // Same result label: the larger magnitude, exactness breaking ties.
        {R::BetterValue, {'w', -29980, 0, BOUND_NONE}, {'w', -29990, 0, BOUND_NONE}, true},
        {R::BetterValue, {'w', -29990, 0, BOUND_NONE}, {'w', -29980, 0, BOUND_NONE}, false},
        {R::BetterValue, {'w', -29990, 0, BOUND_LOWER}, {'w', -29990, 0, BOUND_EXACT}, true},
        {R::BetterValue, {'w', -29990, 0, BOUND_EXACT}, {'w', -29990, 0, BOUND_EXACT}, false},
        {R::BetterValue, {NONE, 0, 1, BOUND_NONE}, {NONE, 0, 90, BOUND_EXACT}, false},
        {R::BetterValue, {'a', 0, 1, BOUND_NONE}, {'w', -29990, 0, BOUND_NONE}, true},

        // Depth test with the defaults: E = 3 - min(-1, 0) = 4.
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 19, BOUND_LOWER}, true},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 18, BOUND_LOWER}, false},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 15, BOUND_EXACT}, true},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 14, BOUND_EXACT}, false},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_EXACT}, {NONE, 0, 23, BOUND_LOWER}, true},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_EXACT}, {NONE, 0, 22, BOUND_LOWER}, false},
        {R::BetterDepthBound, {'d', 0, 1, BOUND_NONE}, {NONE, 0, 90, BOUND_EXACT}, false},
        {R::BetterDepthBound, {'d', 0, 1, BOUND_NONE}, {'d', 0, 90, BOUND_EXACT}, false},
        {R::BetterDepthBound, {NONE, 0, 90, BOUND_EXACT}, {'d', 0, 1, BOUND_NONE}, true},
        // A positive depth bias does not enter E (3): 20+3 >= 20+2+3 fails, 22+3 passes.
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_EXACT}, {NONE, 0, 21, BOUND_EXACT}, false, 3, 2},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 19, BOUND_EXACT}, true, 3, 2},
        {R::BetterDepthBound, {NONE, 0, 20, BOUND_LOWER}, {NONE, 0, 18, BOUND_EXACT}, false, 3, 2},
        // Negative depths read through the sign of the 16-bit field.
        {R::BetterDepthBound, {NONE, 0, -5, BOUND_LOWER}, {NONE, 0, -6, BOUND_LOWER}, true},

        {R::BetterValueDepthBound, {'d', 0, 1, BOUND_NONE}, {NONE, 0, 90, BOUND_EXACT}, false},
        {R::BetterValueDepthBound, {'a', 0, 20, BOUND_LOWER}, {'a', 0, 19, BOUND_LOWER}, true},
        {R::BetterValueDepthBound, {'a', 0, 20, BOUND_LOWER}, {'A', 0, 18, BOUND_LOWER}, false},
        {R::BetterValueDepthBound, {'a', 0, 20, BOUND_LOWER}, {NONE, 0, 19, BOUND_LOWER}, true},
        {R::BetterValueDepthBound, {'l', 29990, 1, BOUND_NONE}, {'l', 29995, 0, BOUND_NONE}, true},
        {R::BetterValueDepthBound, {'l', 29995, 1, BOUND_NONE}, {'l', 29990, 90, BOUND_EXACT}, false},
        {R::BetterValueDepthBound, {NONE, 0, 9, BOUND_NONE}, {'w', -29990, 0, BOUND_NONE}, true},
    };
    for (const Case &c : cases) {
        // The held record is passed first and the offered one second; swapping them would turn the
        // table round. Labels print as numbers so that unprintable ones can be read, and EXPECT
        // lets the remaining rows run after a failure.
        EXPECT_EQ(checkOverwrite(c.oldRec.record(), c.newRec.record(), c.rule, c.exactBias,
                                 c.depthBias),
                  c.expected)
            << "rule " << int(c.rule) << " old " << int(c.oldRec.label) << "/" << c.oldRec.value
            << "/" << c.oldRec.depth << " new " << int(c.newRec.label) << "/" << c.newRec.value
            << "/" << c.newRec.depth;
    }
}

}  // namespace
