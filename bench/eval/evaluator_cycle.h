#pragma once
// What the network evaluator benchmarks share: a weight file of a synthetic record, and the
// search's node cycle through the board's hooks.

#include "core/evaluator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

namespace bench {

// An LZ4 weight file with a header for every rule and board size and body as its content, in a
// temporary file named after tag and this process. The caller removes it.
std::filesystem::path writeWeightFile(const std::string                          &tag,
                                      uint32_t                                    archHash,
                                      std::initializer_list<std::span<const char>> body);

template <typename T>
std::span<const char> bytesOf(const T &record)
{
    return {reinterpret_cast<const char *>(&record), sizeof(T)};
}

// One search step per iteration: a move on an empty cell of a 15x15 freestyle board holding
// `stones` random stones, the value for the side to move, the undo.
void runMoveEvaluateUndo(benchmark::State &state, Evaluation::Evaluator &evaluator, int stones);

}  // namespace bench
