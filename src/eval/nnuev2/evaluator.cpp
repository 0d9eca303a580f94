#include "eval/nnuev2/evaluator.h"

#include "core/board.h"
#include "eval/nnuev2/textweight.h"
#include "eval/weightcache.h"
#include "eval/weightfile.h"
#include "eval/weightloader.h"
#include "util/output.h"

#include <stdexcept>
#include <string>

namespace Evaluation::nnuev2 {

namespace {

using BinaryLoader =
    CompressedWrapper<StandardHeaderParserWarpper<BinaryPODWeightLoader<Weight>>>;

}  // namespace

NNUEv2Evaluator::NNUEv2Evaluator(int boardSize, Rule rule, std::filesystem::path blackPath,
                                 std::filesystem::path whitePath)
    : Evaluator(boardSize, rule)
    , pendingChanges(boardSize * boardSize)
{
    std::filesystem::path loadingPath;
    BinaryLoader          binaryLoader(
        Compressor::LZ4, "",
        WeightHeaderCheck {{NNUEV2_ARCH_HASH}, "nnuev2: load weight from ", quotedPathText,
                           this->rule, this->boardSize, loadingPath});
    const auto textLoader = makeTextWeightLoader();

    for (const auto &[side, path] :
         {std::pair {BLACK, &blackPath}, std::pair {WHITE, &whitePath}}) {
        if (path->extension() != ".txt") {
            loadingPath  = *path;
            weight[side] = acquireCachedWeight<Weight>(*path, binaryLoader);
        }
        else {
            // Announced whatever the message mode: a text file has no header to check.
            MESSAGEL("nnuev2: loading text weight from " << quotedPathText(*path));
            weight[side] = acquireCachedWeight<Weight>(*path, *textLoader);
        }
        if (!weight[side])
            throw std::runtime_error("failed to load nnue weight from " + utf8PathText(*path));
    }

    for (Color side : {BLACK, WHITE})
        state[side] = std::make_unique<NNUEv2NetState>(boardSize);
}

NNUEv2Evaluator::~NNUEv2Evaluator() = default;

void NNUEv2Evaluator::onEmptyBoard(const Board &)
{
    pendingChanges.clear();
    for (Color side : {BLACK, WHITE})
        state[side]->reset(*weight[side]);
}

void NNUEv2Evaluator::onBeforeMove(const Board &board, Pos pos)
{
    pendingChanges.queueCellChange(board.sideToMove(), pos.x(), pos.y(), false);
}

void NNUEv2Evaluator::onAfterUndo(const Board &board, Pos pos)
{
    pendingChanges.queueCellChange(board.sideToMove(), pos.x(), pos.y(), true);
}

void NNUEv2Evaluator::flushPendingChanges(Color side)
{
    pendingChanges.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
        state[side]->update(*weight[side], oldPiece, newPiece, x, y);
    });
}

EvalValue NNUEv2Evaluator::computeValue(const Board &board)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    const auto [win, loss, draw] = state[side]->valueHead(*weight[side]);
    return EvalValue(win, loss, draw, true);
}

void NNUEv2Evaluator::computePolicy(const Board &board, PolicyScores &scores)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    state[side]->policyHead(*weight[side], scores);
    scores.bias = 200.0f;
}

}  // namespace Evaluation::nnuev2
