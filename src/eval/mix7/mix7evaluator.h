#pragma once
// The mix7 network evaluator: one weight file for Black to move and one for White to move, one
// incremental state per perspective, fed lazily from the queued board changes.

#include "eval/mix7/mix7netstate.h"
#include "eval/networkevaluator.h"

#include <filesystem>

namespace Evaluation::mix7 {

class Mix7Evaluator final : public NetworkEvaluator<Mix7NetState, Mix7Weight, ValueSums>
{
public:
    // Loads both files through the shared cache. Throws IncompatibleWeightFileError,
    // UnsupportedRuleError or UnsupportedBoardSizeError when a header does not fit, and
    // std::runtime_error when a file cannot be read; nothing stays acquired after a throw.
    Mix7Evaluator(int boardSize, Rule rule, std::filesystem::path blackWeightFile,
                  std::filesystem::path whiteWeightFile, int alignBoardSize);
};

}  // namespace Evaluation::mix7
