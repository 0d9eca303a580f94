#pragma once
// Evaluator of type "mix6qnnue": one weight file serves both views, White's view reading the
// second mapping table when the file holds more than one.

#include "core/types.h"
#include "eval/mix6q/mix6qnetstate.h"
#include "eval/mix6q/mix6qweight.h"
#include "eval/networkevaluator.h"

#include <filesystem>

namespace Evaluation::mix6q {

class Mix6QEvaluator final : public NetworkEvaluator<Mix6QNetState, Mix6QWeight, NoSnapshot, 1>
{
public:
    // Throws the UnsupportedEvaluatorError kinds when the file's header does not fit,
    // std::runtime_error when the file cannot be opened or its body does not load, and
    // std::invalid_argument for a board or align size outside MIN_BOARD_SIZE to
    // MAX_BOARD_SIZE (align 0 is none). A failure after the weight is acquired gives it back.
    Mix6QEvaluator(int boardSize, Rule rule, std::filesystem::path weightPath, int alignBoardSize);
};

}  // namespace Evaluation::mix6q
