/*
 * Takes one weight through the weight cache, then builds a state for each colour, in that order
 * because the weight's table count decides which table White's state reads.
 */
#include "eval/mix6q/mix6qevaluator.h"

#include "eval/weightcache.h"
#include "eval/weightfile.h"

#include <memory>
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
    // On error file_size returns the largest uintmax_t, which would bound nothing, so a failed
    // query passes 0 instead.
    const uint64_t  maxBody   = ec ? 0 : Mix6QWeightLoader::maxContentOfLz4File(fileBytes);

    Mix6QFileLoader loader(Compressor::Type::LZ4, "",
                           WeightHeaderCheck {{ARCH_HASH}, "mix6qnnue: load weight from ",
                                              quotedPathText, rule, boardSize, path},
                           maxBody);
    CachedWeight<Mix6QWeight> w = acquireCachedWeight<Mix6QWeight>(path, loader);
    // Turning an empty handle into an exception lets the constructor use the weight unchecked.
    if (!w)
        throw std::runtime_error("failed to load mix6qnnue weight from " + utf8PathText(path));
    return w;
}

}  // namespace

Mix6QEvaluator::Mix6QEvaluator(int boardSize, Rule rule, std::filesystem::path weightPath,
                               int alignBoardSize)
    : NetworkEvaluator(boardSize, rule, alignBoardSize)
{
    weight[0]    = acquireWeight(weightPath, rule, this->boardSize);
    state[BLACK] = std::make_unique<Mix6QNetState>(boardSize, 0);
    const int16_t whiteTable = weight[0]->mappingTables.size() > 1 ? 1 : 0;
    state[WHITE]             = std::make_unique<Mix6QNetState>(boardSize, whiteTable);
    // The base is complete by now, so a throw here still runs its destructor and those of its
    // members, which hold the weight and both states.
    if (alignBoardSize != 0)
        Mix6QNetState::checkBoardSize(alignBoardSize);
}

}  // namespace Evaluation::mix6q
