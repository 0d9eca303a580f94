/*
 * Decides from two records and a rule whether the new one replaces the stored one. Under each
 * Better rule a result whose label differs from the stored one replaces it; otherwise the rule may
 * compare value or depth, or keep the old record.
 */
#include "database/overwrite.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Database {

namespace {

bool isResult(const DBRecord &r) { return r.label == 'd' || r.label == 'l' || r.label == 'w'; }

bool labelsDiffer(const DBRecord &a, const DBRecord &b)
{
    return std::tolower((unsigned char)a.label) != std::tolower((unsigned char)b.label);
}

// Magnitude counts first and exactness breaks ties: 300 exact scores 601, 300 inexact 600, 301
// inexact 602.
unsigned valueScore(const DBRecord &r) { return 2u * unsigned(std::abs(int(r.value))) + r.isExact(); }

bool depthTest(const DBRecord &oldRecord, const DBRecord &newRecord, int exactBias,
               int depthBoundBias)
{
    // A positive depth bias only raises the bar; it must not also shrink the exact bonus.
    const int e = exactBias - std::min(depthBoundBias, 0);
    // With exactBias 3 and depthBoundBias -1, e is 4: against an exact record of depth 20 an
    // inexact one needs 20 - 1 + 4 = 23, still the full 3 more.
    return newRecord.depth() + (newRecord.isExact() ? e : 0)
           >= oldRecord.depth() + depthBoundBias + (oldRecord.isExact() ? e : 0);
}

}  // namespace

bool checkOverwrite(const DBRecord &oldRecord, const DBRecord &newRecord, OverwriteRule rule,
                    int exactBias, int depthBoundBias)
{
    // Tested before the rule, so a record without data is replaced even under Disabled.
    if (oldRecord.label == LABEL_NULL)
        return true;

    const bool differ = labelsDiffer(oldRecord, newRecord);
    switch (rule) {
    case OverwriteRule::Always: return true;
    case OverwriteRule::BetterLabel: return differ && isResult(newRecord);
    case OverwriteRule::BetterValue:
        if (differ)
            return isResult(newRecord);
        // An equal score keeps the stored record, unlike depthTest, where reaching the bar is
        // enough.
        return isResult(oldRecord) && valueScore(newRecord) > valueScore(oldRecord);
    case OverwriteRule::BetterDepthBound:
        if (differ && isResult(newRecord))
            return true;
        return !isResult(oldRecord) && depthTest(oldRecord, newRecord, exactBias, depthBoundBias);
    case OverwriteRule::BetterValueDepthBound:
        if (differ) {
            if (isResult(newRecord))
                return true;
            return !isResult(oldRecord)
                   && depthTest(oldRecord, newRecord, exactBias, depthBoundBias);
        }
        if (isResult(oldRecord))
            return valueScore(newRecord) > valueScore(oldRecord);
        return depthTest(oldRecord, newRecord, exactBias, depthBoundBias);
    default: return false;  // Disabled and unknown rules
    }
}

}  // namespace Database
