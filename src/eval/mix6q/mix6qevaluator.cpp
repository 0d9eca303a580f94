#include "eval/mix6q/mix6qevaluator.h"

#include "core/board.h"
#include "eval/weightcache.h"
#include "eval/weightfile.h"

#include <stdexcept>
#include <system_error>

namespace Evaluation::mix6q {

namespace {

using Mix6QFileLoader = CompressedWrapper<StandardHeaderParserWarpper<Mix6QWeightLoader>>;

CachedWeight<Mix6QWeight> acquireWeight(const std::filesystem::path &path, Rule rule,
                                        const int32_t &boardSize)
{
    // The table count is checked against what the compressed file could hold; a file that is
    // not there fails to open in the cache anyway.
    std::error_code ec;
    const uintmax_t fileBytes = std::filesystem::file_size(path, ec);
    const uint64_t  maxBody   = ec ? 0 : Mix6QWeightLoader::maxContentOfLz4File(fileBytes);

    Mix6QFileLoader loader(Compressor::Type::LZ4, "",
                           WeightHeaderCheck {{ARCH_HASH}, "mix6qnnue: load weight from ",
                                              quotedPathText, rule, boardSize, path},
                           maxBody);
    CachedWeight<Mix6QWeight> w = acquireCachedWeight<Mix6QWeight>(path, loader);
    if (!w)
        throw std::runtime_error("failed to load mix6qnnue weight from " + utf8PathText(path));
    return w;
}

}  // namespace

Mix6QEvaluator::Mix6QEvaluator(int boardSize, Rule rule, std::filesystem::path weightPath,
                               int alignBoardSize)
    : Evaluator(boardSize, rule)
    , weight(acquireWeight(weightPath, rule, this->boardSize))
    , pending(boardSize * boardSize)
    , alignBoardSize(alignBoardSize)
{
    state[BLACK] = std::make_unique<Mix6QNetState>(boardSize, 0);
    const int16_t whiteTable = weight->mappingTables.size() > 1 ? 1 : 0;
    state[WHITE]             = std::make_unique<Mix6QNetState>(boardSize, whiteTable);
    if (alignBoardSize != 0)
        Mix6QNetState::checkBoardSize(alignBoardSize);
}

void Mix6QEvaluator::onEmptyBoard(const Board &)
{
    pending.clear();
    for (auto &s : state)
        s->reset(*weight, alignBoardSize);
}

void Mix6QEvaluator::onBeforeMove(const Board &board, Pos pos)
{
    pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), false);
}

void Mix6QEvaluator::onAfterUndo(const Board &board, Pos pos)
{
    pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), true);
}

void Mix6QEvaluator::flushPendingChanges(Color side)
{
    pending.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
        state[side]->update(*weight, oldPiece, newPiece, x, y);
    });
}

EvalValue Mix6QEvaluator::computeValue(const Board &board)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    const auto [win, loss, draw] = state[side]->valueHead(*weight);
    return EvalValue(win, loss, draw, true);
}

void Mix6QEvaluator::computePolicy(const Board &board, PolicyScores &scores)
{
    const Color side = board.sideToMove();
    flushPendingChanges(side);
    state[side]->policyHead(*weight, scores);
}

}  // namespace Evaluation::mix6q
