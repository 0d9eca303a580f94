/*
 * Pins down the edge cases of the string helpers with small tables of inputs and results.
 * Trimming, upper-casing and replacing work in place, so those tests pass copies or locals, while
 * splitting returns views that depend on the input staying alive.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(Strings, TrimSpacesOnlyBlanks)
{
    // Just the space character is trimmed; tabs and newlines stay.
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\ta ", "\ta"},
        {"a\n", "a\n"},
        {"    ", ""},
        {"", ""},
    };
    for (auto [in, out] : cases) {
        trimSpaces(in);
        EXPECT_EQ(in, out);
    }
}

TEST(Strings, ToUpperChangesOnlyAsciiLetters)
{
    // The four symbols at the end are the direct neighbours of the two letter ranges, so a bound
    // that is off by one shows.
    std::string s = "az AZ 09 {`@[";
    toUpperInPlace(s);
    EXPECT_EQ(s, "AZ AZ 09 {`@[");

    // Every byte from 0x80 up is left alone (std::toupper on these would be undefined).
    std::string high;
    for (int b = 0x80; b <= 0xff; b++)
        high.push_back(static_cast<char>(b));
    const std::string before = high;
    toUpperInPlace(high);
    EXPECT_EQ(high, before);
}

TEST(Strings, ReplaceAllNeverRematchesInsertedText)
{
    struct Case
    {
        std::string s, from, to, expected;
    };
    // In the first row two matches give "aa"; scanning the result again would shrink it to "a". In
    // the second the inserted text contains the pattern, so rescanning would never end. An empty
    // pattern changes nothing.
    const Case cases[] = {
        {"aaaa", "aa", "a", "aa"},
        {"abab", "ab", "abab", "abababab"},
        {"x.y.z", ".", "", "xyz"},
        {"none", "q", "r", "none"},
        {"keep", "", "x", "keep"},
    };
    for (Case c : cases) {
        replaceAll(c.s, c.from, c.to);
        EXPECT_EQ(c.s, c.expected) << c.from << " -> " << c.to;
    }
}

TEST(Strings, SplitEmptyParts)
{
    using V = std::vector<std::string_view>;
    // The flag keeps empty parts between separators and at the front, but a final separator adds
    // no part after it: "a,," gives "a" and one empty part.
    EXPECT_EQ(split("a,,b,", ",", false), (V {"a", "b"}));
    EXPECT_EQ(split("a,,b,", ",", true), (V {"a", "", "b"}));
    EXPECT_EQ(split(",a", ",", true), (V {"", "a"}));
    EXPECT_EQ(split("a,,", ",", true), (V {"a", ""}));
    EXPECT_EQ(split(",", ",", true), (V {""}));
    EXPECT_EQ(split("", ",", true), V {});
    // Each character of the second argument is a separator by itself.
    EXPECT_EQ(split("x y;z", " ;", false), (V {"x", "y", "z"}));
}

TEST(Strings, SplitReturnsViewsIntoInput)
{
    const std::string s     = "ab cd";
    const auto        parts = split(s, " ", false);
    ASSERT_EQ(parts.size(), 2u);
    // The second part starts at offset 3 of the input, so the pointers match unless the text was
    // copied.
    EXPECT_EQ(parts[1].data(), s.data() + 3);
}

}  // namespace
