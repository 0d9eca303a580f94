/*
 * Supplies the shared network evaluator with a weight and a board state for each side, choosing a
 * text or binary loader by file extension, and sets a fixed bias on every computed policy.
 */
#include "eval/nnuev2/evaluator.h"

#include "eval/nnuev2/textweight.h"
#include "eval/weightfile.h"
#include "eval/weightloader.h"
#include "util/output.h"

#include <memory>

namespace Evaluation::nnuev2 {

NNUEv2Evaluator::NNUEv2Evaluator(int boardSize, Rule rule, std::filesystem::path blackPath,
                                 std::filesystem::path whitePath)
    : NetworkEvaluator(boardSize, rule, 0)
{
    // The header check reads this during a load, so the callback below sets it before handing out
    // the binary loader.
    std::filesystem::path          loadingPath;
    BinaryWeightFileLoader<Weight> binaryLoader(
        Compressor::LZ4, "",
        WeightHeaderCheck {{NNUEV2_ARCH_HASH}, "nnuev2: load weight from ", quotedPathText,
                           this->rule, this->boardSize, loadingPath});
    const auto textLoader = makeTextWeightLoader();

    loadWeights(blackPath, whitePath, utf8PathText,
                [&](const std::filesystem::path &path) -> WeightLoader<Weight> & {
                    // Decided per file and case-sensitively: Black may use a.txt beside White's
                    // b.bin, while c.TXT goes to the binary loader.
                    if (path.extension() != ".txt") {
                        loadingPath = path;
                        return binaryLoader;
                    }
                    // Announced whatever the message mode: a text file has no header to check.
                    MESSAGEL("nnuev2: loading text weight from " << quotedPathText(path));
                    return *textLoader;
                });
    // Reached only once both weights are held, as a failed load throws; onEmptyBoard must still
    // reset these states.
    for (Color side : {BLACK, WHITE})
        state[side] = std::make_unique<NNUEv2NetState>(boardSize);
}

void NNUEv2Evaluator::computePolicy(const Board &board, PolicyScores &scores)
{
    NetworkEvaluator::computePolicy(board, scores);
    // Set last, so that nothing policyHead writes can replace it.
    scores.bias = 200.0f;
}

}  // namespace Evaluation::nnuev2
