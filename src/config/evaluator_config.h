#pragma once
// Reading the configuration's table model.evaluator into an evaluator maker on the thread pool.

#include "search/threadpool.h"

#include <filesystem>
#include <utility>

namespace cpptoml {
class table;
}

namespace Config {

// The maker of the table's type and weight configurations; empty without a type or without
// weights. Throws std::runtime_error("unsupported evaluator type") for an unknown type word.
Search::EvaluatorMaker makeEvaluatorMaker(const cpptoml::table &t);

// Installs the maker for the table's type and weight configurations and sets the blend
// settings. Without a type or without weights nothing is read; an unknown type word throws
// std::runtime_error("unsupported evaluator type").
void readEvaluator(const cpptoml::table &t);

// The (black, white) weight paths of one weight configuration: weightFile for both when it is
// not empty, else the configuration's weight_file_black and weight_file_white, resolved beside
// the configuration file. Throws std::runtime_error when either colour key is missing.
std::pair<std::filesystem::path, std::filesystem::path>
readWeightFilePaths(const std::filesystem::path &weightFile, const cpptoml::table &weightConfig);

}  // namespace Config
