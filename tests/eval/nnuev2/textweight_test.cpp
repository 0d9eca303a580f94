/*
 * Checks the loader that turns a text weight file into the in-memory record. A file is built as a
 * list of items, so a test can replace or cut one item by its index; join then makes text of the
 * list and load runs the loader on it while capturing standard output. A good file must fill the
 * record at the listed byte offsets and print nothing. A bad or shortened one must give no weight
 * and a single error line.
 */
#include "eval/nnuev2/textweight.h"
#include "eval/nnuev2/weight.h"
#include "nnuev2_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Evaluation::nnuev2::Weight;
using nnuev2_test::PARAMS;

// Distinct values per parameter, so a value in the wrong place shows.
int16_t intValue(int param, int i)
{
    // Stays within -10000 to 9999, so it fits int16. Parameter 1, value 2 gives 977 + 62 - 10000 =
    // -8961. Since 31 and 20000 share no factor, the values within one parameter do not repeat.
    return int16_t((param * 977 + i * 31) % 20000 - 10000);
}
float floatValue(int param, int i)
{
    // Steps of 1/64 are exact in a float and need at most six decimals, so with nine digits
    // printed the text reads back to the same value.
    return float(param) + float(i) / 64.0f;
}

// One mapping row as listed in the file. The index is wider than the table needs, so that rows
// outside it can be written as well.
struct Row
{
    long long index;
    int16_t   first;  // values first, first + 1, ...
};

// The items of a text file: header, mapping rows, then every parameter.
std::vector<std::string> items(const std::vector<Row> &rows, const std::string &count = "")
{
    // Items 0 to 4 are the header, with the row count at 4. Each row then takes 129 items, its
    // index and 128 values, so the second row starts at 5 + 129 = 134. A given count replaces the
    // true number of rows.
    std::vector<std::string> out = {"v2", "64", "64", "mapping",
                                    count.empty() ? std::to_string(rows.size()) : count};
    for (const Row &r : rows) {
        out.push_back(std::to_string(r.index));
        for (int i = 0; i < 128; i++)
            out.push_back(std::to_string(r.first + i));
    }
    for (int p = 0; p < int(std::size(PARAMS)); p++) {
        out.push_back(PARAMS[p].name);
        for (int i = 0; i < PARAMS[p].count; i++) {
            std::ostringstream v;
            if (PARAMS[p].isFloat)
                v << std::setprecision(9) << floatValue(p, i);
            else
                v << intValue(p, i);
            out.push_back(v.str());
        }
    }
    return out;
}

std::string join(const std::vector<std::string> &items, size_t count = std::string::npos)
{
    std::string text;
    // Mixes newlines, spaces and tabs, since the loader must accept any of them between items. A
    // separator follows each item, the last one too, so a cut by count falls between items and
    // never inside one.
    for (size_t i = 0; i < items.size() && i < count; i++)
        text += items[i] + (i % 7 == 6 ? "\n" : i % 3 ? " " : "\t");
    return text;
}

struct Loaded
{
    std::unique_ptr<Weight> weight;
    std::string             output;
};

// The capture is global to the process, so each CaptureStdout has to be matched by
// GetCapturedStdout, called after the loader has finished printing. A refused file comes back as a
// null weight with the error text in output.
Loaded load(const std::string &text)
{
    auto               loader = Evaluation::nnuev2::makeTextWeightLoader();
    std::istringstream in(text);
    testing::internal::CaptureStdout();
    auto weight = loader->load(in);
    return {std::move(weight), testing::internal::GetCapturedStdout()};
}

const char *bytes(const Weight &w)
{
    return reinterpret_cast<const char *>(&w);
}

TEST(NNUEv2TextWeight, FillsEveryFieldAtItsOffset)
{
    // Lists the last row of the table first and row 5 twice. The words after the last parameter
    // must be ignored without an error.
    const Loaded l = load(join(items({{708587, -500}, {5, 100}, {5, 7}})) + " extra items 1 2 3");
    ASSERT_TRUE(l.weight) << l.output;
    EXPECT_EQ(l.output, "");
    EXPECT_TRUE(Evaluation::nnuev2::makeTextWeightLoader()->readsBinary());
    const Weight &w = *l.weight;
    for (int p = 0; p < int(std::size(PARAMS)); p++)
        for (int i = 0; i < PARAMS[p].count; i++) {
            // Reads through raw offsets instead of field names, so a field that moved within the
            // record is noticed.
            const char *at = bytes(w) + PARAMS[p].offset;
            if (PARAMS[p].isFloat) {
                float v;
                std::memcpy(&v, at + 4 * i, 4);
                ASSERT_EQ(v, floatValue(p, i)) << PARAMS[p].name << '[' << i << ']';
            }
            else {
                int16_t v;
                std::memcpy(&v, at + 2 * i, 2);
                ASSERT_EQ(v, intValue(p, i)) << PARAMS[p].name << '[' << i << ']';
            }
        }
    // The paddings after mlpfinal_w and mlpfinal_b are zero.
    const std::string zeros(20, '\0');
    // mlpfinal_w ends at 181452296 + 192 * 4 = 181453064 and mlpfinal_b starts at 181453084, which
    // leaves 20 bytes between them.
    EXPECT_EQ(std::string(bytes(w) + 181453064, 20), zeros);
    EXPECT_EQ(std::string(bytes(w) + 181453096, 20), zeros);

    // Listed rows in any order, the later of two copies wins; the rest stays zero.
    EXPECT_EQ(w.mapping[708587][0], -500);
    // The last value of a row is first + 127, here -500 + 127 = -373.
    EXPECT_EQ(w.mapping[708587][127], -373);
    EXPECT_EQ(w.mapping[5][0], 7);
    EXPECT_EQ(w.mapping[5][127], 134);
    size_t nonZeroRows = 0;
    for (int r = 0; r < 708588; r++)
        nonZeroRows += std::any_of(w.mapping[r], w.mapping[r] + 128, [](int16_t v) { return v; });
    EXPECT_EQ(nonZeroRows, 2u);
}

TEST(NNUEv2TextWeight, EmptyOrNegativeRowCountLeavesTheTableZero)
{
    for (const char *count : {"0", "-3"}) {
        // No row is listed, so the item after the count is already the first parameter name. A
        // negative count has to be read as no rows.
        const Loaded l = load(join(items({}, count)));
        ASSERT_TRUE(l.weight) << count << ": " << l.output;
        const Weight &w    = *l.weight;
        const auto    rows = reinterpret_cast<const char *>(w.mapping);
        EXPECT_EQ(std::count(rows, rows + sizeof w.mapping, '\0'),
                  std::ptrdiff_t(sizeof w.mapping));
    }
}

TEST(NNUEv2TextWeight, RejectsMalformedFilesWithOneErrorLine)
{
    const auto base = items({{3, 1}, {9, 2}});
    // Puts one wrong item into an otherwise good file, so the error can only come from that item.
    const auto with = [&](size_t at, const std::string &item) {
        auto copy = base;
        copy[at]  = item;
        return join(copy);
    };
    const auto position = [&](const std::string &item) {
        return size_t(std::find(base.begin(), base.end(), item) - base.begin());
    };
    const size_t g1lr = position("g1lr_w"), h3lrB = position("h3lr_b");
    auto         swapped = base;  // h1lr1_w and h1lr2_w, name and values, trade places
    // Brings the h1lr2_w block in front of the h1lr1_w block. Both are well formed, so only the
    // fixed order of the names can refuse the file.
    std::rotate(swapped.begin() + position("h1lr1_w"), swapped.begin() + position("h1lr2_w"),
                swapped.begin() + position("h3lr_w"));

    struct Case
    {
        std::string text, line;
    };
    // Indexes follow the layout of items: g1lr + 65 is the name after the 64 values of g1lr_w, and
    // base.size() - 5 is the last value of mlpfinal_w, since mlpfinal_b takes the final four
    // items. 40000 and -32769 lie just outside what int16 can hold or beyond. A count of "many" is
    // reported as 0 but still refused, unlike a 0 that is really written.
    const Case cases[] = {
        {"", "ERROR Wrong model type:"},
        {with(0, "v3"), "ERROR Wrong model type:v3"},
        {with(1, "32"), "ERROR Wrong group size:32"},
        {with(2, "16"), "ERROR Wrong mlp channel:16"},
        {with(3, "mappings"), "ERROR Wrong parameter name:mappings"},
        {with(g1lr + 65, "h1conv_ww"), "ERROR Wrong parameter name:h1conv_ww"},
        {join(swapped), "ERROR Wrong parameter name:h1lr2_w"},
        // Rows outside the table are refused rather than written past it.
        {with(5, "708588"), "ERROR Wrong mapping row index:708588"},
        {with(5 + 129, "-1"), "ERROR Wrong mapping row index:-1"},
        {with(4, "708589"), "ERROR Wrong mapping row count:708589"},
        {with(4, "many"), "ERROR Wrong mapping row count:0"},
        // The first value that does not read stops the load where it happened.
        {with(6, "1.5x"), "ERROR Failed to read values of:mapping"},
        {with(g1lr + 3, "x"), "ERROR Failed to read values of:g1lr_w"},
        {with(h3lrB + 64, "40000"), "ERROR Failed to read values of:h3lr_b"},
        {with(h3lrB + 1, "-32769"), "ERROR Failed to read values of:h3lr_b"},
        {with(base.size() - 5, "nan?"), "ERROR Failed to read values of:mlpfinal_w"},
        // Cut inside the last parameter: refused, not completed with zeros.
        {join(base, base.size() - 1), "ERROR Failed to read values of:mlpfinal_b"},
        {join(base, base.size() - 3), "ERROR Failed to read values of:mlpfinal_b"},
        {join(base, g1lr), "ERROR Wrong parameter name:"},
        {join(base, 5 + 129 + 60), "ERROR Failed to read values of:mapping"},
    };
    for (const Case &c : cases) {
        const Loaded l = load(c.text);
        EXPECT_FALSE(l.weight) << c.line;
        // Compares the whole output, so a second message after the first error fails as well.
        EXPECT_EQ(l.output, c.line + "\n");
    }
}

TEST(NNUEv2TextWeight, FileCutAnywhereIsRefused)
{
    // Each load allocates a whole record, so the cuts are a spread of item boundaries: in the
    // header, inside and between mapping rows, at parameter names and inside the float layers.
    const auto all = items({{0, 1}, {708587, 2}});
    // The uncut file has to load, or the refusals below would prove nothing about the cuts.
    ASSERT_TRUE(load(join(all)).weight);
    // With two rows, 134 items end after the first row and 263 after the second. 264 and 329 end
    // right after the names g1lr_w and h1conv_w, before any of their values.
    for (size_t count : {size_t(0), size_t(2), size_t(4), size_t(5), size_t(70), size_t(134),
                         size_t(263), size_t(264), size_t(329), size_t(1500), size_t(9000),
                         all.size() - 200, all.size() - 2}) {
        const Loaded l = load(join(all, count));
        EXPECT_FALSE(l.weight) << "cut after " << count << " of " << all.size() << " items";
        // rfind with position 0 can match only at the start, so the output must begin with the
        // error.
        EXPECT_EQ(l.output.rfind("ERROR ", 0), 0u);
        EXPECT_EQ(std::count(l.output.begin(), l.output.end(), '\n'), 1);
    }
}

}  // namespace
