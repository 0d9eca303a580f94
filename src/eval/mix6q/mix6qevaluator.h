#pragma once
// Evaluator of type "mix6qnnue": one weight file serves both views, White's view reading the
// second mapping table when the file holds more than one.

#include "core/evaluator.h"
#include "core/types.h"
#include "eval/mix6q/mix6qnetstate.h"
#include "eval/mix6q/mix6qweight.h"
#include "eval/pendingchanges.h"
#include "eval/weightcache.h"

#include <filesystem>
#include <memory>

namespace Evaluation::mix6q {

class Mix6QEvaluator : public Evaluator
{
public:
    // Throws the UnsupportedEvaluatorError kinds when the file's header does not fit,
    // std::runtime_error when the file cannot be opened or its body does not load, and
    // std::invalid_argument for a board or align size outside MIN_BOARD_SIZE to
    // MAX_BOARD_SIZE (align 0 is none). A failure after the weight is acquired gives it back.
    Mix6QEvaluator(int boardSize, Rule rule, std::filesystem::path weightPath, int alignBoardSize);

    void      onEmptyBoard(const Board &board) override;
    void      onBeforeMove(const Board &board, Pos pos) override;
    void      onAfterUndo(const Board &board, Pos pos) override;
    EvalValue computeValue(const Board &board) override;
    void      computePolicy(const Board &board, PolicyScores &scores) override;

private:
    void flushPendingChanges(Color side);

    CachedWeight<Mix6QWeight>                    weight;
    std::unique_ptr<Mix6QNetState>               state[2];  // BLACK and WHITE views
    PendingCellChanges                           pending;
    int32_t                                      alignBoardSize;
};

}  // namespace Evaluation::mix6q
