#pragma once
// The "mix6nnue" evaluator: two incremental mix6 views, Black's and White's, each read with its
// own weight file, answering for the side to move.

#include "eval/mix6/mix6netstate.h"
#include "eval/networkevaluator.h"

#include <filesystem>

namespace Evaluation::mix6 {

class Mix6Evaluator final
    : public NetworkEvaluator<Mix6NetState, Mix6Weight, Mix6NetState::ValueSums>
{
public:
    // Loads both weights through the shared cache. A header that does not fit throws one of the
    // UnsupportedEvaluatorError kinds; an unreadable file throws std::runtime_error.
    Mix6Evaluator(int                   boardSize,
                  Rule                  rule,
                  std::filesystem::path blackWeightPath,
                  std::filesystem::path whiteWeightPath,
                  int                   alignBoardSize);

    const Mix6NetState &netState(Color side) const { return stateOf(side); }
};

}  // namespace Evaluation::mix6
