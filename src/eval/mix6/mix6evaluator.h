#pragma once
// The "mix6nnue" evaluator: two incremental mix6 views, Black's and White's, each read with its
// own weight file, answering for the side to move.

#include "core/evaluator.h"
#include "eval/mix6/mix6netstate.h"
#include "eval/pendingchanges.h"
#include "eval/weightcache.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace Evaluation::mix6 {

class Mix6Evaluator : public Evaluator
{
public:
    // Loads both weights through the shared cache. A header that does not fit throws one of the
    // UnsupportedEvaluatorError kinds; an unreadable file throws std::runtime_error.
    Mix6Evaluator(int                   boardSize,
                  Rule                  rule,
                  std::filesystem::path blackWeightPath,
                  std::filesystem::path whiteWeightPath,
                  int                   alignBoardSize);
    ~Mix6Evaluator() override;

    void      onEmptyBoard(const Board &board) override;
    void      onBeforeMove(const Board &board, Pos pos) override;
    void      onAfterUndo(const Board &board, Pos pos) override;
    EvalValue computeValue(const Board &board) override;
    void      computePolicy(const Board &board, PolicyScores &policy) override;

    const PendingCellChanges &pendingChanges() const { return pending; }
    const Mix6NetState       &netState(Color side) const { return *state[side]; }
    const Mix6Weight         *weightOf(Color side) const { return weight[side].get(); }
    size_t                    snapshotCount(Color side) const { return snapshots[side].size(); }

private:
    // Applies the queued changes of side's view, keeping one value-sum snapshot per applied
    // placement so that a removal restores the sums instead of recomputing them.
    void flushPendingChanges(Color side);

    CachedWeight<Mix6Weight>             weight[2];
    std::unique_ptr<Mix6NetState>        state[2];
    PendingCellChanges                   pending;
    std::vector<Mix6NetState::ValueSums> snapshots[2];
    int32_t                              alignBoardSize;
};

}  // namespace Evaluation::mix6
