#include "eval/mix7/mix7evaluator.h"

#include "core/board.h"
#include "eval/weightcache.h"
#include "eval/weightfile.h"
#include "util/paths.h"

#include <stdexcept>
#include <string>

namespace Evaluation::mix7 {

namespace {

using Mix7Loader =
    CompressedWrapper<StandardHeaderParserWarpper<BinaryPODWeightLoader<Mix7Weight>>>;

}  // namespace

Mix7Evaluator::Mix7Evaluator(int boardSize, Rule rule, std::filesystem::path blackWeightFile,
                             std::filesystem::path whiteWeightFile, int alignBoardSize)
    : Evaluator(boardSize, rule)
    , pendingChanges(boardSize * boardSize)
    , alignBoardSize(alignBoardSize)
{
    std::filesystem::path loadingPath;
    Mix7Loader            loader(Compressor::LZ4, "",
                                 WeightHeaderCheck {{MIX7_ARCH_HASH}, "mix7nnue: load weight from ",
                                                    quotedPathText, this->rule, this->boardSize,
                                                    loadingPath});
    const std::filesystem::path *paths[2] = {&blackWeightFile, &whiteWeightFile};
    for (int i = 0; i < 2; i++) {
        loadingPath = *paths[i];
        weight[i]   = acquireCachedWeight(loadingPath, loader);
        if (!weight[i])
            throw std::runtime_error("failed to load nnue weight from "
                                     + pathToConsoleString(*paths[i]));
    }
    for (int i = 0; i < 2; i++) {
        state[i] = std::make_unique<Mix7NetState>(boardSize);
        valueSumSnapshots[i].reserve(boardSize * boardSize);
    }
}

Mix7Evaluator::~Mix7Evaluator() = default;

void Mix7Evaluator::onEmptyBoard(const Board &)
{
    pendingChanges.clear();
    for (int i = 0; i < 2; i++) {
        // Every search request resets and replays; the stacks would otherwise only grow.
        valueSumSnapshots[i].clear();
        state[i]->reset(*weight[i], alignBoardSize);
    }
}

void Mix7Evaluator::onBeforeMove(const Board &board, Pos pos)
{
    pendingChanges.queueCellChange(board.sideToMove(), pos.x(), pos.y(), false);
}

void Mix7Evaluator::onAfterUndo(const Board &board, Pos pos)
{
    pendingChanges.queueCellChange(board.sideToMove(), pos.x(), pos.y(), true);
}

void Mix7Evaluator::flushPendingChanges(Color side)
{
    Mix7NetState           &s         = *state[side];
    const Mix7Weight       &w         = *weight[side];
    std::vector<ValueSums> &snapshots = valueSumSnapshots[side];
    pendingChanges.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
        if (oldPiece == EMPTY) {
            snapshots.push_back(s.valueSums());
            s.addStone(w, newPiece, x, y);
        }
        else {
            s.removeStone(w, oldPiece, x, y, snapshots.back());
            snapshots.pop_back();
        }
    });
}

const Mix7NetState &Mix7Evaluator::flushedState(Color side)
{
    flushPendingChanges(side);
    return *state[side];
}

EvalValue Mix7Evaluator::computeValue(const Board &board)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    const std::array<float, 3> out = state[side]->valueHead(*weight[side]);
    return EvalValue(out[0], out[1], out[2], true);
}

void Mix7Evaluator::computePolicy(const Board &board, PolicyScores &policy)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    state[side]->policyHead(*weight[side], policy);
}

}  // namespace Evaluation::mix7
