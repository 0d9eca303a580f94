/*
 * Reads the datasets into tune entries and runs the training loop on them. Construction sets up
 * the parameter vector first, then reads batches on the calling thread while tasks filter and
 * convert them. tune picks the inverse scaling factor K, then alternates gradient steps over the
 * training entries with loss measurements over both sets, and reports each epoch through the
 * callback. The fitted values stay in params until saveParams writes them to the tables.
 */
#include "tuning/tuner.h"

#include "core/board.h"
#include "core/config.h"
#include "core/hash.h"
#include "tuning/adamw.h"
#include "util/clock.h"
#include "util/output.h"

#include <algorithm>
#include <future>
#include <iomanip>
#include <iostream>
#include <limits>
#include <list>

namespace Tuning {

namespace {

// SplitMix64 in the form std::shuffle takes.
struct ShuffleRng
{
    using result_type = uint64_t;
    SplitMix64 rng;
    // std::shuffle relies on min and max matching what the generator yields, here the full 64-bit
    // range.
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return ~uint64_t(0); }
    uint64_t operator()() { return rng(); }
};

// Futures of std::async block in their destructor, so a list of them waits for every task
// still running when an exception leaves the reading loop.
std::future<void> startBatchTask(std::vector<DataEntry> batch, const Tuner &tuner,
                              std::vector<TuneEntry> &out, std::mutex &mutex)
{
    auto task = [&tuner, &out, &mutex](std::vector<DataEntry> entries) {
        const TuneConfig      &cfg = tuner.tuneConfig();
        // Entries are built in a vector local to the task, so the mutex is held only for the final
        // append.
        std::vector<TuneEntry> local;
        local.reserve(entries.size());
        // One cache per task: replaying a game changes the board, so boards cannot be shared
        // between threads.
        BoardCache boards;
        for (const DataEntry &e : entries) {
            const size_t ply = e.moves.size();
            // The rule is range-checked before it indexes the flags. A disabled rule has no
            // registered tables, so its entries must be dropped before getParamIndex is asked
            // about them. With minPlyBeforeFull 50, a 10 x 10 board is accepted up to ply 50.
            if (e.rule >= RULE_NB || !cfg.rules[e.rule] || e.boardSize < cfg.minBoardSize
                || e.boardSize > cfg.maxBoardSize || ply < cfg.minPly
                || ply + cfg.minPlyBeforeFull > size_t(e.boardSize) * e.boardSize)
                continue;
            local.emplace_back(e, tuner, boards);
        }
        std::lock_guard lock(mutex);
        // Batches are appended as their tasks finish, so the order of entries can differ from the
        // dataset's and from run to run.
        out.insert(out.end(), std::make_move_iterator(local.begin()),
                   std::make_move_iterator(local.end()));
    };
    try {
        return std::async(std::launch::async, task, std::move(batch));
    }
    catch (const std::system_error &) {
        return std::async(std::launch::deferred, task, std::move(batch));
    }
}

}  // namespace

Tuner::Tuner(Dataset &training, Dataset *validation, const TuneConfig &cfg) : config(cfg)
{
    MESSAGEL("Start initializing parameters...");
    // Has to come first: building entries looks up indices in paramBlocks, which must be complete
    // and unchanging while tasks read it.
    initParams();
    MESSAGEL("Start initializing tune entries from training dataset...");
    initTuneEntries(trainingEntries, training);
    if (validation) {
        MESSAGEL("Start initializing tune entries from validation dataset...");
        initTuneEntries(validationEntries, *validation);
    }
}

void Tuner::initTuneEntries(std::vector<TuneEntry> &entries, Dataset &dataset)
{
    entries.clear();
    std::list<std::future<void>> futures;
    std::vector<DataEntry>       batch;
    std::mutex                   mutex;
    int64_t                      t    = now();
    uint64_t                     read = 0;

    // A limit of 0 reads nothing.
    while (config.maxEntries > 0) {
        batch.reserve(config.batchSize);
        while (batch.size() < config.batchSize) {
            DataEntry e;
            // At the end of the dataset the positions gathered so far still go out as a shorter
            // batch; the round after it finds nothing and stops.
            if (!dataset.next(&e))
                break;
            batch.push_back(std::move(e));
        }
        if (batch.empty())
            break;
        // Counts positions as read, before the filters, and the limit is tested only between
        // batches: batch size 8192 with maxEntries 10000 stops after 16384 positions.
        read += batch.size();
        futures.push_back(startBatchTask(std::move(batch), *this, entries, mutex));
        if (now() - t > 9999) {
            MESSAGEL(read << " tune entries are read...");
            t = now();
        }
        // Replaces the moved-from vector with a fresh empty one before it is filled again.
        batch = {};
        if (read >= config.maxEntries)
            break;
    }
    MESSAGEL("Read " << read << " tune entries from dataset, initializing...");

    t = now();
    for (auto &f : futures) {
        // get also rethrows an exception raised while the batch was being converted.
        f.get();
        if (now() - t > 9999) {
            MESSAGEL(entries.size() << " tune entries are initialized...");
            t = now();
        }
    }
    entries.shrink_to_fit();
    MESSAGEL(entries.size() << " tune entries initialized.");

    if (config.shuffle) {
        MESSAGEL("Shuffling tune entries...");
        std::shuffle(entries.begin(), entries.end(), ShuffleRng {SplitMix64(uint64_t(now()))});
    }
}

// Finds the K with the lowest training value loss by a grid search that narrows each round. It
// scores the evaluations stored at reading time, so no features are summed.
double Tuner::searchInvScalingFactor() const
{
    double best = 0;
    if (config.numIteration > 0) {
        double start = 1 / config.lowerBound;
        // The step is negative because K falls as the scaling factor grows: bounds 100 and 400
        // with 10 steps start at 0.01 and move by -0.00075.
        double step  = (1 / config.upperBound - 1 / config.lowerBound) / config.numSteps;
        for (int round = 1; round <= config.numIteration; round++) {
            double bestLoss = std::numeric_limits<double>::max();
            double K        = start;
            for (int i = 0; i < config.numSteps; i++) {
                const double loss = computeEvaluationLoss<false>(K, false);
                if (loss < bestLoss) {
                    bestLoss = loss;
                    best     = K;
                }
                K += step;
            }
            MESSAGEL(std::fixed << std::setprecision(7) << "Iteration " << round << " | K " << best
                                << " | Loss " << bestLoss);
            // The next round spans one old step on either side of the best K. A best of 0.007 with
            // step -0.00075 restarts at 0.00775 with step -0.00015.
            start = best - step;
            step  = step * 2 / config.numSteps;
        }
    }
    MESSAGEL(std::fixed << std::setprecision(7) << "Optimal inv scaling factor K = " << best
                        << " after " << config.numIteration << " iteration.");
    return best;
}

void Tuner::tune(uint64_t epochs, EpochCallback callback)
{
    const int64_t t0 = now();
    std::cout << std::fixed << std::setprecision(7);

    double K;
    if (config.fixScalingFactor) {
        K = Config::InvScalingFactor;
        MESSAGEL(std::fixed << std::setprecision(7) << "Use previous inv scaling factor = " << K);
    }
    else {
        MESSAGEL("Start seaching for optimal inv scaling factor...");
        K = searchInvScalingFactor();
    }

    // Whole batches only: 20000 entries with batch size 8192 give 2 batches, and the last 3616
    // entries take no part in the steps.
    const uint64_t      batches = trainingEntries.size() / config.batchSize;
    std::vector<double> g(params.size(), 0.0);
    // One optimizer serves all epochs, so its running moments carry over from batch to batch.
    AdamWOptimizer<double> optimizer(params.size(), config.learningRate, config.weightDecay, 0.9,
                                     0.999, 1e-8);
    MESSAGEL(std::fixed << std::setprecision(7) << "Start training for " << epochs
                        << " epochs, lr = " << config.learningRate
                        << ", batch size = " << config.batchSize
                        << ", number of batches = " << batches << ".");

    const bool hasValidation = !validationEntries.empty();
    // Epoch 0 takes no steps and reports the losses of the starting parameters, so the body runs
    // epochs + 1 times.
    for (uint64_t epoch = 0; epoch <= epochs; epoch++) {
        const int64_t e = now();
        if (epoch > 0 && trainingEntries.size() >= config.batchSize)
            for (uint64_t b = 0; b < batches; b++) {
                // computeGradientBatch adds to g, so the previous batch has to be cleared out.
                std::fill(g.begin(), g.end(), 0.0);
                computeGradientBatch(g, K, b);
                optimizer.step(params, g);
            }

        const double trainValue  = computeEvaluationLoss<true>(K, false);
        const double trainMove   = computeMoveScoreLoss(false);
        // Without validation entries this mean and the next are 0.
        const double validValue  = computeEvaluationLoss<true>(K, true);
        const double validMove   = computeMoveScoreLoss(true);
        const int64_t ms         = now() - e;

        if (!hasValidation)
            MESSAGEL(std::fixed << std::setprecision(7) << "Epoch " << epoch << " | Value "
                                << trainValue << " | Policy " << trainMove << " | Time(ms) "
                                << ms);
        else
            MESSAGEL(std::fixed << std::setprecision(7) << "Epoch " << epoch << " | Value "
                                << trainValue << " | Policy " << trainMove << " | ValueVal "
                                << validValue << " | PolicyVal " << validMove << " | Time(ms) "
                                << ms);

        // Runs on the calling thread, so the next epoch waits for it. The last field is 1 / K, the
        // scaling factor itself.
        if (callback)
            callback({epoch, trainValue, trainMove, validValue, validMove, ms / 1000.0, 1 / K});

        if (!config.fixScalingFactor && epoch > 0 && config.recomputeInterval > 0
            && epoch % config.recomputeInterval == 0)
            K = searchInvScalingFactor();
    }
    MESSAGEL("Training completed in " << (now() - t0) / 1000 << " seconds.");
}

}  // namespace Tuning
