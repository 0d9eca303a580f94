#pragma once
// The nnuev2 network evaluator: one weight record per side to move (binary files with a header,
// or text files for paths ending in ".txt"), shared through the weight cache, and one
// perspective state per colour that follows the board lazily.

#include "eval/networkevaluator.h"
#include "eval/nnuev2/netstate.h"
#include "eval/nnuev2/weight.h"

#include <filesystem>
#include <vector>

namespace Evaluation::nnuev2 {

class NNUEv2Evaluator final : public NetworkEvaluator<NNUEv2NetState, Weight>
{
public:
    // Throws std::runtime_error when a file cannot be loaded, and the unsupported-evaluator
    // errors when a binary file's header rejects the architecture, the rule or the board size.
    NNUEv2Evaluator(int boardSize, Rule rule, std::filesystem::path blackPath,
                    std::filesystem::path whitePath);

    // Sets the policy bias to 200 as well, flagged cells or not.
    void computePolicy(const Board &board, PolicyScores &scores) override;

    const std::vector<PendingCellChange> &pendingOf(Color side) const
    {
        return pendingChanges().list(side);
    }
};

}  // namespace Evaluation::nnuev2
