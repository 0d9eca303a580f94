#include "eval/mix6/mix6evaluator.h"

#include "core/board.h"
#include "eval/weightcache.h"
#include "eval/weightfile.h"
#include "eval/weightloader.h"
#include "util/paths.h"

#include <stdexcept>
#include <string>

namespace Evaluation::mix6 {

namespace {

using Mix6Loader =
    CompressedWrapper<StandardHeaderParserWarpper<BinaryPODWeightLoader<Mix6Weight>>>;

}  // namespace

Mix6Evaluator::Mix6Evaluator(int                   boardSize,
                             Rule                  rule,
                             std::filesystem::path blackWeightPath,
                             std::filesystem::path whiteWeightPath,
                             int                   alignBoardSize)
    : Evaluator(boardSize, rule)
    , pending(boardSize * boardSize)
    , alignBoardSize(alignBoardSize)
{
    // One loader for both files; its header check reads the path being loaded.
    std::filesystem::path currentPath;
    Mix6Loader loader(Compressor::LZ4, "",
                      WeightHeaderCheck {{MIX6_ARCH_HASHES[0], MIX6_ARCH_HASHES[1]},
                                         "mix6nnue: load weight from ",
                                         pathToConsoleString,
                                         this->rule,
                                         this->boardSize,
                                         currentPath});
    for (Color side : {BLACK, WHITE}) {
        currentPath  = side == BLACK ? blackWeightPath : whiteWeightPath;
        weight[side] = acquireCachedWeight(currentPath, loader);
        if (!weight[side])
            throw std::runtime_error("failed to load nnue weight from "
                                     + pathToConsoleString(currentPath));
    }
    for (Color side : {BLACK, WHITE})
        state[side] = std::make_unique<Mix6NetState>(boardSize);

    for (auto &stack : snapshots)
        stack.reserve(boardSize * boardSize);
}

Mix6Evaluator::~Mix6Evaluator() = default;

void Mix6Evaluator::onEmptyBoard(const Board &)
{
    pending.clear();
    // Every search request starts with a reset: snapshots of the last game are never read.
    for (auto &stack : snapshots)
        stack.clear();
    for (Color side : {BLACK, WHITE})
        state[side]->reset(*weight[side], alignBoardSize);
}

void Mix6Evaluator::onBeforeMove(const Board &board, Pos pos)
{
    pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), false);
}

void Mix6Evaluator::onAfterUndo(const Board &board, Pos pos)
{
    pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), true);
}

void Mix6Evaluator::flushPendingChanges(Color side)
{
    Mix6NetState     &net   = *state[side];
    const Mix6Weight &w     = *weight[side];
    auto             &stack = snapshots[side];
    pending.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
        if (oldPiece == EMPTY)
            stack.push_back(net.valueSums());
        net.update(w, oldPiece, newPiece, x, y, stack.back());
        if (newPiece == EMPTY)
            stack.pop_back();
    });
}

EvalValue Mix6Evaluator::computeValue(const Board &board)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    const auto logits = state[side]->valueHead(*weight[side]);
    return EvalValue(logits[0], logits[1], logits[2], true);
}

void Mix6Evaluator::computePolicy(const Board &board, PolicyScores &policy)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    state[side]->policyHead(*weight[side], policy);
}

}  // namespace Evaluation::mix6
