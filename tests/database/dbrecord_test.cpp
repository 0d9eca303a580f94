/*
 * Checks how DBRecord packs depth and bound into one value, edits its text and shortens itself to
 * a display label. The text is either a plain comment or starts with the @BTXT@ marker, followed
 * by board text lines split by newlines and then a backspace before the comment. The text tests
 * start from such raw strings through withText, and the editing ones compare the raw result, so
 * they pin the stored format itself.
 */
#include "core/config.h"
#include "database/dbrecord.h"

#include <gtest/gtest.h>

using namespace Database;

namespace {

DBRecord withText(std::string text)
{
    DBRecord r;
    r.label = LABEL_NONE;
    r.text  = std::move(text);
    return r;
}

TEST(DBRecord, DepthAndBoundFields)
{
    DBRecord r;
    r.depthBound = DBRecord::packDepthBound(20, BOUND_EXACT);
    // The depth sits above two low bits that hold the bound: 20 * 4 + 3 = 83.
    EXPECT_EQ(r.depthBound, 83);
    EXPECT_EQ(r.depth(), 20);
    EXPECT_TRUE(r.isExact());
    // Depth is signed, so unpacking must round down: a division by 4 that rounds toward zero would
    // give -2 here for a nonzero bound.
    r.depthBound = DBRecord::packDepthBound(-3, BOUND_LOWER);
    EXPECT_EQ(r.depth(), -3);
    EXPECT_EQ(r.bound(), BOUND_LOWER);
    EXPECT_FALSE(r.isExact());
}

TEST(DBRecord, CommentOfEachTextForm)
{
    struct Case
    {
        const char *text, *comment;
    };
    // Behind the marker the first backspace ends the board texts; later ones, and those in a plain
    // comment, are line breaks and come back as newlines.
    const Case cases[] = {
        {"plain\bcomment", "plain\ncomment"},
        {"@BTXT@77x\n88y\bthe\bcomment", "the\ncomment"},
        {"@BTXT@77x\n88y", ""},  // lines but no separator
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withText(c.text).comment(), c.comment) << c.text;
}

TEST(DBRecord, SetComment)
{
    struct Case
    {
        const char *before, *comment, *after;
    };
    // Board texts must survive a comment change. The separator is added when missing, and it stays
    // when the comment is emptied.
    const Case cases[] = {
        {"old comment", "new", "new"},
        {"@BTXT@77x\bold", "new", "@BTXT@77x\bnew"},
        {"@BTXT@77x", "new", "@BTXT@77x\bnew"},
        {"@BTXT@77x\bold", "", "@BTXT@77x\b"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        DBRecord r = withText(c.before);
        r.setComment(c.comment);
        EXPECT_EQ(r.text, c.after) << c.before;
    }
}

TEST(DBRecord, BoardTextLookup)
{
    // A line is two coordinate characters followed by its text, so AB is Pos(10, 11) and the lone
    // 7 matches no position. The first matching line wins even when its text is empty.
    const DBRecord r = withText("@BTXT@77first\n7\nAB\nABsecond\nAB third\bcomment 77no");
    EXPECT_EQ(r.boardText(Pos(7, 7)), "first");
    EXPECT_EQ(r.boardText(Pos(10, 11)), "");  // the bare "AB" line comes first
    EXPECT_EQ(r.boardText(Pos(0, 0)), "");
    EXPECT_EQ(withText("77plain comment").boardText(Pos(7, 7)), "");
}

TEST(DBRecord, SetBoardText)
{
    struct Case
    {
        const char *before;
        Pos         pos;
        const char *newText, *after;
    };
    // A replaced line is removed and the new one appended, so 77 moves behind 88. Whitespace is
    // stripped first, which makes a blank text count as a removal. In the letter case 21 - 10 = 11
    // gives L.
    const Case cases[] = {
        {"", Pos(7, 7), "a b\tc", "@BTXT@77abc"},
        {"comment", Pos(7, 7), "x", "@BTXT@77x\bcomment"},
        {"@BTXT@77old\n88y", Pos(7, 7), "new", "@BTXT@88y\n77new"},
        // Coordinates above 9 are letters.
        {"", Pos(10, 21), "t", "@BTXT@ALt"},
        // Removing the only line leaves the bare comment, or nothing.
        {"@BTXT@77x", Pos(7, 7), "", ""},
        {"@BTXT@77x\bkeep", Pos(7, 7), "", "keep"},
        {"@BTXT@77x\bkeep", Pos(7, 7), " \n ", "keep"},
        // Removing one line keeps the others with their separators.
        {"@BTXT@77x\n88y\bc", Pos(8, 8), "", "@BTXT@77x\n\bc"},
        // Separators inside the text are dropped.
        {"", Pos(1, 2), "a\bb", "@BTXT@12ab"},
    };
    for (const Case &c : cases) {
        DBRecord r = withText(c.before);
        r.setBoardText(c.pos, c.newText);
        EXPECT_EQ(r.text, c.after) << c.before << " / " << c.newText;
    }
}

TEST(DBRecord, ClearBoardTexts)
{
    DBRecord r = withText("@BTXT@77x\n88y\bcomment");
    r.clearBoardTexts();
    EXPECT_EQ(r.text, "comment");
    r = withText("@BTXT@77x");
    r.clearBoardTexts();
    EXPECT_EQ(r.text, "");
    r = withText("just a comment");
    r.clearBoardTexts();
    EXPECT_EQ(r.text, "just a comment");
}

TEST(DBRecord, DisplayLabel)
{
    // The percentages below depend on this factor: a value of 200 makes the exponent exactly 1.
    Config::setScalingFactor(200.0);
    struct Case
    {
        char        label;
        int         value;
        Bound       bound;
        const char *shown;
    };
    // A percentage needs LABEL_NONE with an exact bound; it falls as the value rises and is cut,
    // not rounded, so 0.2689 shows 26%. The numbers after w and l fit 30001 - |value|: 29990 gives
    // 11 and 29501 gives 500, while 29500 already shows a star.
    const Case cases[] = {
        {LABEL_NULL, 0, BOUND_EXACT, ""},
        {LABEL_NONE, 0, BOUND_LOWER, ""},
        {LABEL_NONE, 0, BOUND_EXACT, "50%"},
        {LABEL_NONE, 200, BOUND_EXACT, "26%"},  // 1 / (1 + e) = 0.2689
        {LABEL_NONE, -200, BOUND_EXACT, "73%"},
        {LABEL_NONE, -29500, BOUND_EXACT, "99%"},
        {LABEL_NONE, 29500, BOUND_EXACT, "0%"},
        {LABEL_NONE, -2000, BOUND_EXACT, "99%"},  // 0.99995 is held at 99
        {'w', -29990, BOUND_NONE, "w11"},
        {'W', -29500, BOUND_NONE, "W*"},
        {'l', 29501, BOUND_NONE, "l500"},
        {'L', 100, BOUND_NONE, "L*"},
        {'d', 0, BOUND_NONE, "d"},
        {'a', 0, BOUND_NONE, "a"},
        {char(0x80), 0, BOUND_NONE, ""},
    };
    for (const Case &c : cases) {
        DBRecord r;
        r.label      = c.label;
        r.value      = int16_t(c.value);
        r.depthBound = DBRecord::packDepthBound(10, c.bound);
        EXPECT_EQ(r.displayLabel(), c.shown) << int(c.label) << " " << c.value;
    }
}

}  // namespace
