/*
 * Expands compact descriptors into one value for every combination of four line patterns, for each
 * rule side. readModel takes either a binary file or the eval and score groups; for a group,
 * selectTables decides which sub-table serves which side. expandDescriptor then produces the
 * values and hands each to the write function of a Destination, which knows the field's place and
 * range. A descriptor that is rejected throws, and the sides expanded before it stay written.
 */
#include "config/model_tables.h"

#include "command/startup.h"
#include "config/evaluator_config.h"
#include "core/config.h"
#include "util/output.h"

#include "config/toml.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Config {

namespace {

constexpr int    PATTERN_VALUES    = PATTERN_NB;  // one value per line pattern
// Unordered pairs with equal patterns included: 14 patterns give 14 * 15 / 2 = 105.
constexpr int    PATTERN_PAIRS     = PATTERN_NB * (PATTERN_NB + 1) / 2;
constexpr double DEFAULT_SCALE     = 1.0;

// Where one expanded descriptor goes: the check range (also the default bounds) and how an
// entry is written. Out-of-range values are still written, truncated to the field's bits.
struct Destination
{
    int64_t low, high;
    void (*write)(int side, int code, int64_t value);
    int side;
};

void writeEval(int side, int code, int64_t v)
{
    // Keeps the low 16 bits, so 70000 would be stored as 4464. The range checked for evaluations
    // is narrower than this field: 20000 is stored intact but still counted as an overflow.
    PatternComboEvals[side][code] = int16_t(uint16_t(v));
}

void writeScoreSelf(int side, int code, int64_t v)
{
    // Replaces bits 0 to 13 and keeps the rest of the word. A negative value is cut to 14 bits of
    // two's complement, so -1 becomes 0x3fff.
    uint32_t &raw = PatternComboScores[side][code].raw;
    raw           = (raw & ~0x3fffu) | (uint32_t(v) & 0x3fff);
}

void writeScoreOppo(int side, int code, int64_t v)
{
    // Replaces bits 14 to 27. The self score below and the bits above survive, so the two score
    // writers do not disturb each other.
    uint32_t &raw = PatternComboScores[side][code].raw;
    raw           = (raw & ~(0x3fffu << 14)) | ((uint32_t(v) & 0x3fff) << 14);
}

// Position of the pair (i, j) in a triangle stored row by row; needs i <= j. The literal 14 is the
// row length and must agree with PATTERN_NB. (0, 13) gives 13, (1, 1) gives 14 + 1 - 1 = 14, and
// (13, 13) gives 182 + 13 - 91 = 104, the last of 105.
constexpr int pairIndex(int i, int j)
{
    return 14 * i + j - i * (i + 1) / 2;
}

// Calls f(code, a, b, c, d) for every ascending 4-tuple of patterns. Lexicographic order of
// ascending tuples is exactly PatternCombo code order, so the code is the running count.
template <typename F>
void forEachCombo(F &&f)
{
    // The first codes run (0,0,0,0) = 0, (0,0,0,1) = 1, up to (0,0,0,13) = 13, then (0,0,1,1) =
    // 14.
    int code = 0;
    for (int a = 0; a < PATTERN_NB; a++)
        for (int b = a; b < PATTERN_NB; b++)
            for (int c = b; c < PATTERN_NB; c++)
                for (int d = c; d < PATTERN_NB; d++)
                    f(code++, a, b, c, d);
}

// Sums of huge table values stay at the int64 bound; the bounds clamp them afterwards anyway.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    // A sum can overflow only when both terms have the same sign, so the sign of b tells which
    // bound was crossed.
    if (__builtin_add_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

// The range tests are made on the double, because casting one that int64 cannot hold is undefined.
// A value above minBound is also above the int64 minimum, so only the upper end needs its own
// test. With x = 55 and scale 0.5, 27.5 rounds to 28.
int64_t roundAndClamp(int64_t x, double scale, int64_t minBound, int64_t maxBound)
{
    const double r = std::round(double(x) * scale);  // halves away from zero
    int64_t      y;
    if (!(r > double(minBound)))  // also NaN
        y = minBound;
    else if (r >= 0x1p63)
        y = std::numeric_limits<int64_t>::max();
    else
        y = int64_t(r);
    // Applied last, so maxBound wins if a descriptor gives a minimum above its maximum.
    return std::min(y, maxBound);
}

void expandTable(const cpptoml::table &desc, int64_t modelType, const Destination &dst,
                 int &overflows)
{
    // Type 1 has one value per pattern and combines four terms; type 2 has one value per pair of
    // patterns and combines six.
    const std::string prefix = modelType == 1 ? "table1" : "table2";
    const size_t      size   = modelType == 1 ? PATTERN_VALUES : PATTERN_PAIRS;

    auto values = desc.get_array_of<int64_t>(prefix);
    if (!values)
        throw std::runtime_error(prefix + " is missing or incorrect");
    if (values->size() != size)
        throw std::runtime_error("size of values of " + prefix + " not correct");

    const double  scale    = desc.get_as<double>(prefix + "_scale").value_or(DEFAULT_SCALE);
    // The defaults are the destination's own range, so an overflow can be counted only when the
    // descriptor sets a bound outside it.
    const int64_t minBound = desc.get_as<int64_t>(prefix + "_min").value_or(dst.low);
    const int64_t maxBound = desc.get_as<int64_t>(prefix + "_max").value_or(dst.high);
    const auto compose = desc.get_as<std::string>(prefix + "_compose_func").value_or("sum");
    if (compose != "sum" && compose != "max")
        throw std::runtime_error("unknown value compose function");
    const bool useMax = compose == "max";

    const std::vector<int64_t> &t = *values;
    forEachCombo([&](int code, int a, int b, int c, int d) {
        int64_t terms[6];
        int     n = 0;
        if (modelType == 1) {
            for (int p : {a, b, c, d})
                terms[n++] = t[p];
        }
        else {
            // forEachCombo delivers the patterns in ascending order, which gives pairIndex the i
            // <= j it needs.
            const int p[4] = {a, b, c, d};
            for (int i = 0; i < 4; i++)
                for (int j = i + 1; j < 4; j++)
                    terms[n++] = t[pairIndex(p[i], p[j])];
        }
        // Starts from the first term rather than zero; otherwise the maximum of all-negative terms
        // such as -5 and -2 would come out as 0 instead of -2.
        int64_t x = terms[0];
        for (int i = 1; i < n; i++)
            x = useMax ? std::max(x, terms[i]) : saturatingAdd(x, terms[i]);

        const int64_t y = roundAndClamp(x, scale, minBound, maxBound);
        dst.write(dst.side, code, y);
        overflows += y < dst.low || y > dst.high;
    });
}

void expandDescriptor(const cpptoml::table &desc, const Destination &dst)
{
    auto modelType = desc.get_as<int64_t>("model_type");
    if (!modelType)
        throw std::runtime_error("model_type not specified");

    int overflows = 0;
    switch (*modelType) {
    case 0: {
        auto raw = desc.get_array_of<int64_t>("raw");
        if (!raw)
            throw std::runtime_error("raw values are missing or incorrect");
        // Checked before the loop, so a list of the wrong length writes nothing.
        if (raw->size() != size_t(PATTERN_COMBO_NB))
            throw std::runtime_error("number of values in raw model is not correct");
        for (int i = 0; i < PATTERN_COMBO_NB; i++) {
            const int64_t v = (*raw)[i];
            // Raw values are neither scaled nor clamped. One outside the range is written cut to
            // the field's bits and counted for the warning.
            dst.write(dst.side, i, v);
            overflows += v < dst.low || v > dst.high;
        }
        break;
    }
    case 1:
    case 2: expandTable(desc, *modelType, dst, overflows); break;
    default: throw std::runtime_error("unknown valuation model");
    }

    // Overflows only warn; the text is still accepted.
    if (overflows)
        MESSAGEL("Warning: " << overflows
                             << " values in (converted) raw model overflows. Value should be in "
                                "range ["
                             << dst.low << ", " << dst.high
                             << "]. This will cause incorrect evaluation and move sorting. Please "
                                "try to turn down large values or adding limits.");
}

// The tables used for each rule side of a descriptor group E (eval or score).
struct Selection
{
    // None of these is null after selectTables: a side without its own table points to a more
    // general one.
    const cpptoml::table *freestyle, *standard, *renjuBlack, *renjuWhite;
};

// The parent tables own their sub-tables, so plain pointers stay valid while the root lives.
Selection selectTables(const cpptoml::table &e)
{
    auto sub = [](const cpptoml::table &t, const char *key) { return t.get_table(key).get(); };

    Selection s;
    const cpptoml::table *f = sub(e, "freestyle");
    const cpptoml::table *d = sub(e, "standard");
    // Without a sub-table the group itself serves as the descriptor.
    s.freestyle             = f ? f : &e;
    s.standard              = d ? d : &e;

    const cpptoml::table *r = sub(e, "renju");
    if (!r) {
        s.renjuBlack = s.renjuWhite = &e;
        return s;
    }
    const cpptoml::table *black = sub(*r, "black");
    const cpptoml::table *white = sub(*r, "white");
    if (!black && !white) {
        s.renjuBlack = s.renjuWhite = r;
        return s;
    }
    // Reached when at least one colour has its own table. The other colour uses the renju table
    // only if that is a descriptor itself, which its model_type shows. With just renju.black given
    // and no model_type in renju, White falls back to the whole group.
    const cpptoml::table *base = r->get_as<int64_t>("model_type") ? r : &e;
    s.renjuBlack               = black ? black : base;
    s.renjuWhite               = white ? white : base;
    return s;
}

}  // namespace

template <Color C>
void readClassicEvalTable(const cpptoml::table &descriptor, int side)
{
    expandDescriptor(descriptor, {-16384, 16383, writeEval, side + (C == WHITE)});
}

// The template body is visible only here, so both colours are instantiated for callers in other
// source files.
template void readClassicEvalTable<BLACK>(const cpptoml::table &, int);
template void readClassicEvalTable<WHITE>(const cpptoml::table &, int);

void readClassicScoreTable(const cpptoml::table &t, int side)
{
    // A table without self or oppo is itself the descriptor for that half, so one descriptor can
    // fill both.
    auto self = t.get_table("self");
    expandDescriptor(self ? *self : t, {-8192, 8191, writeScoreSelf, side});
    auto oppo = t.get_table("oppo");
    expandDescriptor(oppo ? *oppo : t, {-8192, 8191, writeScoreOppo, side});
}

void readModel(const cpptoml::table &t)
{
    auto binaryFile = t.get_as<std::string>("binary_file");
    // A named file takes the place of the eval and score groups, which are then not looked at.
    if (binaryFile && !binaryFile->empty()) {
        if (!Command::loadModelFromFile(*binaryFile))
            throw std::runtime_error("failed to load classic model file");
    }
    else {
        if (auto eval = t.get_table("eval")) {
            const Selection s = selectTables(*eval);
            readClassicEvalTable<BLACK>(*s.freestyle, 0);
            readClassicEvalTable<BLACK>(*s.standard, 1);
            readClassicEvalTable<BLACK>(*s.renjuBlack, 2);
            // White's Renju evaluations land in row 3, as the WHITE variant adds one to the side.
            // The score calls below name row 3 directly.
            readClassicEvalTable<WHITE>(*s.renjuWhite, 2);
        }
        if (auto score = t.get_table("score")) {
            const Selection s = selectTables(*score);
            readClassicScoreTable(*s.freestyle, 0);
            readClassicScoreTable(*s.standard, 1);
            readClassicScoreTable(*s.renjuBlack, 2);
            readClassicScoreTable(*s.renjuWhite, 3);
        }
    }

    // Comes after the tables, so a factor given here replaces one installed from the model file.
    if (auto factor = t.get_as<double>("scaling_factor"))
        setScalingFactor(*factor);

    if (auto evaluator = t.get_table("evaluator"))
        readEvaluator(*evaluator);
}

}  // namespace Config
