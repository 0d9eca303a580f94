#pragma once
// Expanding the configuration's table model into the classic evaluation tables.

#include "core/types.h"

namespace cpptoml {
class table;
}

namespace Config {

// Reads the table model: a classic model file or the eval and score descriptors, then the
// scaling factor and the evaluator. Throws std::runtime_error to reject the text; entries
// expanded before a failing descriptor stay written.
void readModel(const cpptoml::table &t);

// Expands one descriptor into PatternComboEvals[side] (BLACK) or [side + 1] (WHITE, only for
// Renju, where side + 1 is White's row).
template <Color C>
void readClassicEvalTable(const cpptoml::table &descriptor, int side);

// Expands the self and then the oppo descriptor of a score table into PatternComboScores[side].
void readClassicScoreTable(const cpptoml::table &t, int side);

}  // namespace Config
