/*
 * Maps the engine's tables to the flat parameter vector and back. initParams selects tables by
 * rule and option and supplies a getter and setter per element type; addParams records a table as
 * a block and appends its values. getParamIndex uses the blocks to turn an element's address into
 * an index, and saveParams walks them to write the values back. Evaluation values keep their table
 * scale, while move scores are shifted and scaled on the way in and out.
 */
#include "tuning/tuner.h"

#include "core/combofacts.h"
#include "core/config.h"
#include "core/hash.h"
#include "util/clock.h"
#include "util/output.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tuning {

namespace {

// 12.9 becomes 12, -12.9 becomes -12 and 40000 becomes 32767.
int16_t truncateToInt16(double x)
{
    // Saturate first: converting an out-of-range double to an integer is undefined.
    return int16_t(std::clamp(std::trunc(x), -32768.0, 32767.0));
}

int scoreHalf(const Pattern4Score &s, uint64_t half)
{
    return half == 0 ? s.scoreSelf() : s.scoreOppo();
}

}  // namespace

void Tuner::initParams()
{
    // Shared because the getter is copied for each table: copies with their own generator would
    // repeat the same numbers.
    auto rng = std::make_shared<SplitMix64>(uint64_t(now()));

    const double invScale   = 1.0 / config.moveScoreScale;
    const double bias       = config.moveScoreBias;
    const bool   randomInit = config.randomInit;
    auto scoreGetter = [=](const Pattern4Score &s, uint64_t half) -> double {
        // With bias 24 and scale 24, a score of 48 becomes parameter 1.
        if (!randomInit)
            return (scoreHalf(s, half) - bias) * invScale;
        const double u = double((*rng)()) * 0x1p-64;
        // Converting a 64-bit value near the top to double rounds up to 2^64, which gives 1.0;
        // this keeps u below 1.
        return u < 1.0 ? u : std::nextafter(1.0, 0.0);
    };

    const double lo = config.moveScoreMin, hi = config.moveScoreMax;
    const double scale = config.moveScoreScale;
    auto scoreSetter = [=](Pattern4Score &s, uint64_t half, double x) {
        double y = std::fma(x, scale, bias);
        y        = std::min(hi, std::max(lo, y));
        // Each half is a 14-bit field, at bit 0 or bit 14, and the four bits above both stay
        // untouched. -5 is stored as 0x3ffb, and 60 in the second half as 60 << 14. The configured
        // limits must lie within -8192 to 8191 for a signed value to fit.
        const uint32_t q     = uint32_t(int(y)) & 0x3fff;
        const int      shift = half == 0 ? 0 : 14;
        s.raw = (s.raw & ~(uint32_t(0x3fff) << shift)) | (q << shift);
    };

    auto valueGetter = [](const int16_t &v, uint64_t) { return double(v); };
    auto valueSetter = [](int16_t &v, uint64_t, double x) { v = truncateToInt16(x); };

    // Renju takes two side indices because each colour has its own tables; the other rules take
    // one.
    int sides[RULE_SIDE_NB], numSides = 0;
    if (config.rules[FREESTYLE])
        sides[numSides++] = 0;
    if (config.rules[STANDARD])
        sides[numSides++] = 1;
    if (config.rules[RENJU]) {
        sides[numSides++] = 2;
        sides[numSides++] = 3;
    }

    for (int i = 0; i < numSides; i++) {
        const int side = sides[i];
        if (config.tuneEval) {
            addArrayParams<int16_t, Config::PATTERN_COMBO_NB, 1>(Config::PatternComboEvals[side],
                                                                 valueGetter, valueSetter);
            addArrayParams<int16_t, Config::THREAT_NB, 1>(Config::ThreatEvals[side], valueGetter,
                                                          valueSetter);
        }
        if (config.tuneMoveScore)
            addArrayParams<Pattern4Score, Config::PATTERN_COMBO_NB, 2>(
                Config::PatternComboScores[side], scoreGetter, scoreSetter);
    }

    MESSAGEL(params.size() << " parameters initialized.");
}

void Tuner::addParams(void *table, uint64_t count, int32_t stride, uint32_t paramsPerElement,
                      Getter getter, Setter setter)
{
    // Keeps the blocks sorted by address. std::less gives a total order even for pointers into
    // unrelated tables, which a plain < does not promise.
    auto at = std::upper_bound(paramBlocks.begin(), paramBlocks.end(), table,
                               [](void *t, const ParamBlock &b) {
                                   return std::less<const void *>()(t, b.table);
                               });
    const uint64_t n = count * paramsPerElement;
    params.reserve(params.size() + n);
    // firstIndex is the size of params before this table's values are appended. The reference is
    // good only until another block is inserted.
    const ParamBlock &block = *paramBlocks.insert(
        at, ParamBlock {params.size(), count, stride, paramsPerElement, table, std::move(getter),
                        std::move(setter)});
    const auto *base = static_cast<const char *>(table);
    // With 2 parameters per element, i = 5 reads element 2, second half.
    for (uint64_t i = 0; i < n; i++)
        params.push_back(block.getter(base + (i / paramsPerElement) * stride, i % paramsPerElement));
}

uint64_t Tuner::getParamIndex(const void *element, uint64_t subIndex) const
{
    // Finds the first block that starts after element; the block before it is the one that
    // contains it. Offset 12 in a block with firstIndex 100, stride 4 and 2 parameters per element
    // gives, for subIndex 1, 100 + 3 * 2 + 1 = 107.
    auto it = std::upper_bound(paramBlocks.begin(), paramBlocks.end(), element,
                               [](const void *e, const ParamBlock &b) {
                                   return std::less<const void *>()(e, b.table);
                               });
    const ParamBlock &b = *std::prev(it);
    const auto offset   = static_cast<const char *>(element) - static_cast<const char *>(b.table);
    return b.firstIndex + uint64_t(offset / b.stride) * b.paramsPerElement + subIndex;
}

void Tuner::saveParams()
{
    // The setters truncate, but params keeps its fractions, so tuning can go on from the unrounded
    // values.
    for (const ParamBlock &b : paramBlocks) {
        auto *base = static_cast<char *>(b.table);
        for (uint64_t e = 0; e < b.count; e++)
            for (uint32_t k = 0; k < b.paramsPerElement; k++)
                b.setter(base + e * b.stride, k, params[b.firstIndex + e * b.paramsPerElement + k]);
    }
    // Placed after the loop so that it runs with every block already written.
    refreshComboFacts();
    MESSAGEL(params.size() << " parameters saved.");
}

}  // namespace Tuning
