#pragma once
// Reading the configuration's table model.evaluator.

namespace cpptoml {
class table;
}

namespace Config {

// Throws std::runtime_error("unsupported evaluator type") for an unknown type word when
// weights are given; without a type or without weights nothing is read.
void readEvaluator(const cpptoml::table &t);

}  // namespace Config
