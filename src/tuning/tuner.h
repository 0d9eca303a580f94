/*
 * Holds the tuner's state: a flat vector of parameters, the blocks that map ranges of it to table
 * elements, and the tune entries that refer to parameters by index. Blocks are made at
 * construction from the enabled rules and options. Training steps change the vector and saveParams
 * carries it back to the tables, so the two can differ in between.
 */
#pragma once
// Gradient tuning of the classic tables: reads datasets into tune entries, then fits the tables'
// parameters with mini-batch AdamW.

#include "tuning/dataset.h"
#include "tuning/tuneconfig.h"
#include "tuning/tuneentry.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Tuning {

class Tuner
{
public:
    struct EpochStats
    {
        uint64_t epoch;
        double   trainValueLoss;
        double   trainMoveScoreLoss;
        double   validationValueLoss;
        double   validationMoveScoreLoss;
        double   epochSeconds;
        // 1 / K for the K used in this epoch's value losses.
        double   scalingFactor;
    };
    using EpochCallback = std::function<void(const EpochStats &)>;

    using Getter = std::function<double(const void *element, uint64_t subIndex)>;
    using Setter = std::function<void(void *element, uint64_t subIndex, double value)>;

    // One registered table: count elements of stride bytes, each giving paramsPerElement
    // consecutive parameters from firstIndex on. With 2 per element, element 3 has firstIndex + 6
    // and + 7. The table is not owned and must stay in place while the block is used.
    struct ParamBlock
    {
        uint64_t firstIndex;
        uint64_t count;
        int32_t  stride;
        uint32_t paramsPerElement;
        void    *table;
        Getter   getter;
        Setter   setter;
    };

    // validation may be null; its entry list then stays empty.
    Tuner(Dataset &training, Dataset *validation, const TuneConfig &config);

    void   tune(uint64_t epochs, EpochCallback callback);
    double searchInvScalingFactor() const;

    // Writes every parameter back into its table.
    void     saveParams();
    // element must point into a registered table, because the block is found by its address.
    uint64_t getParamIndex(const void *element, uint64_t subIndex) const;

    // With Recompute the prediction comes from the current parameters, otherwise from the
    // evaluation stored in each entry.
    template <bool Recompute>
    double computeEvaluationLoss(double K, bool validation) const;
    double computeMoveScoreLoss(bool validation) const;
    // Adds the mean gradient of training batch batchIndex to G.
    void computeGradientBatch(std::vector<double> &G, double K, uint64_t batchIndex) const;

    const TuneConfig             &tuneConfig() const { return config; }
    const std::vector<double>    &parameters() const { return params; }
    // Values may be changed through this, but size and order must stay, since entries and blocks
    // hold indices into the vector.
    std::vector<double>          &parameters() { return params; }
    const std::vector<TuneEntry> &entries(bool validation) const
    {
        return validation ? validationEntries : trainingEntries;
    }

private:
    void initParams();
    void initTuneEntries(std::vector<TuneEntry> &entries, Dataset &dataset);
    void addParams(void *table, uint64_t count, int32_t stride, uint32_t paramsPerElement,
                   Getter getter, Setter setter);
    // Wraps typed accessors in void pointer ones, so tables with different element types share one
    // block list. N is the array length, K the number of parameters each element gives.
    template <typename T, size_t N, size_t K>
    void addArrayParams(T (&table)[N], std::function<double(const T &, uint64_t)> getter,
                        std::function<void(T &, uint64_t, double)> setter)
    {
        addParams(
            table, N, int32_t(sizeof(T)), uint32_t(K),
            [g = std::move(getter)](const void *e, uint64_t k) {
                return g(*static_cast<const T *>(e), k);
            },
            [s = std::move(setter)](void *e, uint64_t k, double x) {
                s(*static_cast<T *>(e), k, x);
            });
    }

    TuneConfig              config;
    std::vector<TuneEntry>  trainingEntries;
    std::vector<TuneEntry>  validationEntries;
    std::vector<double>     params;
    // Sorted by table address for the search in getParamIndex, which need not be the order of
    // firstIndex.
    std::vector<ParamBlock> paramBlocks;
};

}  // namespace Tuning
