#pragma once
// A dataset position reduced to what the tuner fits: targets, the evaluation at reading time and
// sparse linear features pointing into the tuner's parameter vector.

#include "core/types.h"
#include "tuning/dataentry.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class Board;

namespace Tuning {

class Tuner;

// Boards of one building task, one per board size, reused with a new game for every entry.
using BoardCache = std::unordered_map<int, std::unique_ptr<Board>>;

struct TuneEntry
{
    struct MoveScoreFeature
    {
        int16_t  move;
        int16_t  weight1;
        uint16_t param1;
        int16_t  weight2;
        uint16_t param2;
    };

    double                        valueTarget = 0;
    int32_t                       eval        = 0;
    int16_t                       bestMove    = 0;
    std::vector<uint32_t>         valueFeatures;  // index << 16 | uint16 weight
    std::vector<MoveScoreFeature> moveScoreFeatures;  // sorted by move, unique

    TuneEntry() = default;
    TuneEntry(const DataEntry &entry, const Tuner &tuner, BoardCache &boards);

    // Value logit z (before the factor 0.25) from the current parameters.
    double valueLogit(const std::vector<double> &theta) const;
    double computeValueLoss(const std::vector<double> &theta, double K, int32_t lossType,
                            bool recompute) const;
    double computeMoveScoreLoss(const std::vector<double> &theta, double gamma) const;
    void   computeValueGradient(std::vector<double> &G, const std::vector<double> &theta,
                                double K, int32_t lossType) const;
    void   computeMoveScoreGradient(std::vector<double> &G, const std::vector<double> &theta,
                                    double gamma) const;

private:
    void addValueFeature(const Tuner &tuner, int weight, unsigned divisor, const void *element);
};

}  // namespace Tuning
