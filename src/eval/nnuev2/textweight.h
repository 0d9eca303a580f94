#pragma once
// The plain-text form of an nnuev2 network: "v2 64 64", the word "mapping", a row count and that
// many rows (an index and 128 values; rows not listed are zero), then every other parameter as
// its name followed by its values in record order. Items are separated by any whitespace.

#include "eval/nnuev2/weight.h"
#include "eval/weightloader.h"

#include <memory>

namespace Evaluation::nnuev2 {

// A loader that reports what it rejects as an ERROR line and gives null for it: wrong header
// items or parameter names, a mapping row count or index outside the table, and any value that
// is missing, malformed or out of range (a file cut anywhere included).
std::unique_ptr<WeightLoader<Weight>> makeTextWeightLoader();

}  // namespace Evaluation::nnuev2
