/*
 * Loads both sides' LZ4-compressed weights first and only then allocates one incremental state per
 * side, so a failed load throws before these states exist.
 */
#include "eval/mix7/mix7evaluator.h"

#include "eval/weightfile.h"
#include "eval/weightloader.h"

#include <memory>

namespace Evaluation::mix7 {

Mix7Evaluator::Mix7Evaluator(int boardSize, Rule rule, std::filesystem::path blackWeightFile,
                             std::filesystem::path whiteWeightFile, int alignBoardSize)
    : NetworkEvaluator(boardSize, rule, alignBoardSize)
{
    std::filesystem::path              loadingPath;
    BinaryWeightFileLoader<Mix7Weight> loader(
        Compressor::LZ4, "",
        WeightHeaderCheck {{MIX7_ARCH_HASH}, "mix7nnue: load weight from ", quotedPathText,
                           this->rule, this->boardSize, loadingPath});
    loadWeights(blackWeightFile, whiteWeightFile, utf8PathText, loader, loadingPath);
    // Construction leaves the line codes and sums unset; reset must fill them before addStone or
    // either head runs.
    for (Color side : {BLACK, WHITE})
        state[side] = std::make_unique<Mix7NetState>(boardSize);
}

}  // namespace Evaluation::mix7
