/*
 * Builds the evaluator in order: the base class takes the rule and board sizes, one LZ4 loader
 * reads both colours' weights, then each colour gets its own net state. The header check takes
 * rule and boardSize from the base, which is constructed before this body runs.
 */
#include "eval/mix6/mix6evaluator.h"

#include "eval/weightfile.h"
#include "eval/weightloader.h"
#include "util/paths.h"

#include <memory>

namespace Evaluation::mix6 {

Mix6Evaluator::Mix6Evaluator(int                   boardSize,
                             Rule                  rule,
                             std::filesystem::path blackWeightPath,
                             std::filesystem::path whiteWeightPath,
                             int                   alignBoardSize)
    : NetworkEvaluator(boardSize, rule, alignBoardSize)
{
    // One loader for both files; its header check reads the path being loaded.
    std::filesystem::path              currentPath;
    BinaryWeightFileLoader<Mix6Weight> loader(
        Compressor::LZ4, "",
        WeightHeaderCheck {{MIX6_ARCH_HASHES[0], MIX6_ARCH_HASHES[1]},
                           "mix6nnue: load weight from ", pathToConsoleString, this->rule,
                           this->boardSize, currentPath});
    loadWeights(blackWeightPath, whiteWeightPath, pathToConsoleString, loader, currentPath);
    // A load that throws leaves the constructor before either state is allocated.
    for (Color side : {BLACK, WHITE})
        state[side] = std::make_unique<Mix6NetState>(boardSize);
}

}  // namespace Evaluation::mix6
