#include "core/combofacts.h"

#include "core/config.h"

ComboFacts ComboFactsTable[RULE_SIDE_NB][2][PATTERN_COMBO_NB];

// A cell's score for one colour is the owner half of its own combination's entry plus the
// opponent half of the other colour's, as int16: Black's entry holds its halves in that order,
// White's swapped, so that the 16-bit lanes of their sum are both scores.
void refreshComboFacts()
{
    for (int side = 0; side < RULE_SIDE_NB; side++)
        for (int code = 0; code < PATTERN_COMBO_NB; code++) {
            const Pattern4Score e      = Config::PatternComboScores[side][code];
            const Pattern4      p4     = e.pattern4();
            const uint16_t      threat = p4 >= P4_FOUR_THREE;
            const uint16_t      self   = uint16_t(e.scoreSelf() + COMBO_SCORE_BIAS);
            const uint16_t      oppo   = uint16_t(e.scoreOppo() + COMBO_SCORE_BIAS);
            const int32_t       eval   = Config::PatternComboEvals[side][code];
            ComboFactsTable[side][BLACK][code] = {threat, {p4, P4_NONE}, {self, oppo}, eval, 0};
            ComboFactsTable[side][WHITE][code] = {uint16_t(threat << 1), {P4_NONE, p4},
                                                  {oppo, self}, -eval, 0};
        }
}
