/*
 * Provides an assertion that walks the combinations of each rule side and stops at the first one
 * where the derived move table differs from the classic entry.
 */
#pragma once
// Whether the board's per-combination move tables hold what the classic tables now say: a
// check for every path that changes those tables.

#include "core/combofacts.h"
#include "core/config.h"

#include <gtest/gtest.h>

inline testing::AssertionResult comboFactsFollowConfig()
{
    for (int side = 0; side < RULE_SIDE_NB; side++)
        for (int code = 0; code < Config::PATTERN_COMBO_NB; code++) {
            const Pattern4Score e     = Config::PatternComboScores[side][code];
            const int           eval  = Config::PatternComboEvals[side][code];
            const ComboFacts   &black = ComboFactsTable[side][BLACK][code];
            const ComboFacts   &white = ComboFactsTable[side][WHITE][code];
            auto score = [](const ComboFacts &f, int i) { return f.score[i] - COMBO_SCORE_BIAS; };
            // An entry with own score 5, opponent score -3 and eval 9 must give Black 5, White -3
            // and value 9 when Black holds it, and -3, 5 and -9 when White does.
            if (black.pattern4[BLACK] != e.pattern4() || white.pattern4[WHITE] != e.pattern4()
                || score(black, 0) != e.scoreSelf() || score(black, 1) != e.scoreOppo()
                || score(white, 0) != e.scoreOppo() || score(white, 1) != e.scoreSelf()
                || black.value != eval || white.value != -eval)
                return testing::AssertionFailure() << "side " << side << " code " << code;
        }
    return testing::AssertionSuccess();
}
