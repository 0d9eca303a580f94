/*
 * Computes mean losses and batch gradients over tune entries in parallel. Losses go through one
 * TBB reduction; gradients are split into tasks that each fill a private vector, and these are
 * summed into G on the calling thread. The workers read params without a lock, so parameters may
 * change only between calls.
 */
#include "tuning/tuner.h"

#include <algorithm>
#include <future>
#include <system_error>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace Tuning {

namespace {

template <typename F>
double meanOver(const std::vector<TuneEntry> &entries, F loss)
{
    if (entries.empty())
        return 0;
    // TBB chooses the splits, so the order of additions, and with it the last digits of the mean,
    // may vary between runs.
    const double sum = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, entries.size()), 0.0,
        [&](const tbb::blocked_range<size_t> &r, double acc) {
            for (size_t i = r.begin(); i != r.end(); i++)
                acc += loss(entries[i]);
            return acc;
        },
        [](double a, double b) { return a + b; });
    return sum / double(entries.size());
}

}  // namespace

template <bool Recompute>
double Tuner::computeEvaluationLoss(double K, bool validation) const
{
    return meanOver(entries(validation), [&](const TuneEntry &e) {
        return e.computeValueLoss(params, K, config.lossType, Recompute);
    });
}

// The template body is visible only in this source file, so both forms must be instantiated here
// for callers elsewhere to link.
template double Tuner::computeEvaluationLoss<true>(double, bool) const;
template double Tuner::computeEvaluationLoss<false>(double, bool) const;

double Tuner::computeMoveScoreLoss(bool validation) const
{
    return meanOver(entries(validation), [&](const TuneEntry &e) {
        return e.computeMoveScoreLoss(params, config.moveScoreLossGamma);
    });
}

void Tuner::computeGradientBatch(std::vector<double> &G, double K, uint64_t batchIndex) const
{
    const uint64_t batchSize = config.batchSize;
    // Below 64 entries a batch is split into tasks of one entry each.
    const uint64_t chunk = std::max<uint64_t>(batchSize / 64, 1);
    // Batch size 8192 gives 64 tasks of 128 entries; 1000 gives chunks of 15, so 66 full tasks and
    // a rest of 10.
    const uint64_t full  = batchSize / chunk;
    const uint64_t rest  = batchSize % chunk;
    // batchIndex must be below the number of whole batches, since batchSize entries are read from
    // here.
    const TuneEntry *begin = trainingEntries.data() + batchIndex * batchSize;

    auto task = [this, K, batchSize](const TuneEntry *first, uint64_t n) {
        std::vector<double> local(params.size(), 0.0);
        for (uint64_t i = 0; i < n; i++) {
            first[i].computeValueGradient(local, params, K, config.lossType);
            first[i].computeMoveScoreGradient(local, params, config.moveScoreLossGamma);
        }
        // Divides by the whole batch size and not by n, so that the partial vectors add up to the
        // batch mean.
        const double scale = 1.0 / double(batchSize);
        for (double &x : local)
            x *= scale;
        return local;
    };
    auto launch = [&](const TuneEntry *first, uint64_t n) {
        try {
            return std::async(std::launch::async, task, first, n);
        }
        catch (const std::system_error &) {
            // If no thread can be started, the task runs on the calling thread inside get below.
            return std::async(std::launch::deferred, task, first, n);
        }
    };

    std::vector<std::future<std::vector<double>>> futures;
    futures.reserve(full + 1);
    for (uint64_t i = 0; i < full; i++)
        futures.push_back(launch(begin + i * chunk, chunk));
    if (rest > 0)
        futures.push_back(launch(begin + full * chunk, rest));

    // Adding in launch order makes the result independent of which task finishes first. G needs
    // one slot per parameter.
    for (auto &f : futures) {
        const std::vector<double> local = f.get();
        for (size_t i = 0; i < G.size(); i++)
            G[i] += local[i];
    }
}

}  // namespace Tuning
