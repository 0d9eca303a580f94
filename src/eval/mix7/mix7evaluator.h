#pragma once
// The mix7 network evaluator: one weight file for Black to move and one for White to move, one
// incremental state per perspective, fed lazily from the queued board changes.

#include "core/evaluator.h"
#include "eval/mix7/mix7netstate.h"
#include "eval/pendingchanges.h"
#include "eval/weightcache.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace Evaluation::mix7 {

class Mix7Evaluator : public Evaluator
{
public:
    // Loads both files through the shared cache. Throws IncompatibleWeightFileError,
    // UnsupportedRuleError or UnsupportedBoardSizeError when a header does not fit, and
    // std::runtime_error when a file cannot be read; nothing stays acquired after a throw.
    Mix7Evaluator(int boardSize, Rule rule, std::filesystem::path blackWeightFile,
                  std::filesystem::path whiteWeightFile, int alignBoardSize);
    ~Mix7Evaluator() override;

    void onEmptyBoard(const Board &board) override;
    void onBeforeMove(const Board &board, Pos pos) override;
    void onAfterUndo(const Board &board, Pos pos) override;

    EvalValue computeValue(const Board &board) override;
    void      computePolicy(const Board &board, PolicyScores &policy) override;

    // The perspective's state after its pending changes are applied.
    const Mix7NetState &flushedState(Color side);

private:
    void flushPendingChanges(Color side);

    CachedWeight<Mix7Weight>      weight[2];
    std::unique_ptr<Mix7NetState> state[2];
    PendingCellChanges            pendingChanges;
    std::vector<ValueSums>        valueSumSnapshots[2];
    int32_t                       alignBoardSize;
};

}  // namespace Evaluation::mix7
