#pragma once
// The nnuev2 network evaluator: one weight record per side to move (binary files with a header,
// or text files for paths ending in ".txt"), shared through the weight cache, and one
// perspective state per colour that follows the board lazily.

#include "core/evaluator.h"
#include "eval/nnuev2/netstate.h"
#include "eval/nnuev2/weight.h"
#include "eval/pendingchanges.h"
#include "eval/weightcache.h"

#include <filesystem>
#include <memory>

namespace Evaluation::nnuev2 {

class NNUEv2Evaluator : public Evaluator
{
public:
    // Throws std::runtime_error when a file cannot be loaded, and the unsupported-evaluator
    // errors when a binary file's header rejects the architecture, the rule or the board size.
    NNUEv2Evaluator(int boardSize, Rule rule, std::filesystem::path blackPath,
                    std::filesystem::path whitePath);
    ~NNUEv2Evaluator() override;

    void onEmptyBoard(const Board &board) override;
    void onBeforeMove(const Board &board, Pos pos) override;
    void onAfterUndo(const Board &board, Pos pos) override;

    EvalValue computeValue(const Board &board) override;
    // Sets the policy bias to 200 as well, flagged cells or not.
    void computePolicy(const Board &board, PolicyScores &scores) override;

    const NNUEv2NetState                 &stateOf(Color side) const { return *state[side]; }
    const std::vector<PendingCellChange> &pendingOf(Color side) const
    {
        return pendingChanges.list(side);
    }
    const Weight *weightOf(Color side) const { return weight[side].get(); }

private:
    void flushPendingChanges(Color side);

    CachedWeight<Weight>            weight[2];
    std::unique_ptr<NNUEv2NetState> state[2];
    PendingCellChanges              pendingChanges;
};

}  // namespace Evaluation::nnuev2
