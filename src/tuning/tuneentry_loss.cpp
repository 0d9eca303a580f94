/*
 * Measures a tune entry against a parameter vector: a value loss on the predicted result and a
 * move score loss on the best move, with a gradient method for each. Value features are summed
 * into a logit and squashed with K; move features give one score per candidate cell, over which a
 * softmax is taken. The gradient methods add to G without clearing it, so one vector can gather
 * many entries. An entry without features of a kind contributes nothing for that kind.
 */
#include "tuning/tuneentry.h"

#include "tuning/tuneconfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tuning {

namespace {

constexpr int    SLOTS  = 1024;
constexpr double ABSENT = std::numeric_limits<double>::lowest();

// The low half is read back as signed: 0xfffa is -6.
int16_t featureWeight(uint32_t f) { return int16_t(f & 0xffff); }
uint32_t featureIndex(uint32_t f) { return f >> 16; }

// a * ln b with 0 * ln 0 taken as 0, so a saturated prediction with a matching target is no NaN.
double xlogy(double a, double b) { return a == 0 ? 0.0 : a * std::log(b); }

double predict(double z, double K) { return 1.0 / (1.0 + std::exp(K * (-0.25 * z))); }

// Fills the cell scores of an entry; returns their maximum.
double cellScores(const std::vector<TuneEntry::MoveScoreFeature> &features,
                  const std::vector<double> &theta, double (&s)[SLOTS])
{
    std::fill_n(s, SLOTS, ABSENT);
    double M = ABSENT;
    for (const auto &f : features) {
        const double v = std::fma(f.weight2, theta[f.param2], f.weight1 * theta[f.param1]) * 0.25;
        s[f.move]      = v;
        M              = std::max(M, v);
    }
    return M;
}

}  // namespace

double TuneEntry::valueLogit(const std::vector<double> &theta) const
{
    double z = 0;
    for (uint32_t f : valueFeatures)
        z = std::fma(double(featureWeight(f)), theta[featureIndex(f)], z);
    return z;
}

double TuneEntry::computeValueLoss(const std::vector<double> &theta, double K, int32_t lossType,
                                   bool recompute) const
{
    if (valueFeatures.empty())
        return 0;
    // The evaluation stored at construction is in full units, so the factor 0.25 that predict
    // applies to the logit has no place in the second form.
    const double p = recompute ? predict(valueLogit(theta), K) : 1.0 / (1.0 + std::exp(-eval * K));
    const double t = valueTarget;
    switch (lossType) {
    case L1: return std::abs(t - p);
    case L2: return (t - p) * (t - p);
    case BCE:
        // Cross entropy less the target's own entropy, so the loss is about 0 at p = t even for a
        // draw. The 1e-8 keeps the logarithm off 0. A target of 1 with p = 0.5 gives about 0.347.
        return 0.5
               * ((t * std::log(t + 1e-8) + (1 - t) * std::log(1.00000001 - t))
                  - (xlogy(t, p) + xlogy(1 - t, 1 - p)));
    default: return 0;
    }
}

double TuneEntry::computeMoveScoreLoss(const std::vector<double> &theta, double gamma) const
{
    if (moveScoreFeatures.empty())
        return 0;
    double       s[SLOTS];
    const double M = cellScores(moveScoreFeatures, theta, s);
    // Scores are taken relative to the maximum M, so no exponent is above 0 and large scores
    // cannot overflow; the best cell alone makes S at least 1.
    double       S = 0;
    for (const auto &f : moveScoreFeatures)
        S += std::exp(s[f.move] - M);
    // d - ln S is the logarithm of the best move's softmax share. Two equal candidates give a
    // share of 0.5 and a loss of 0.693, which gamma 2 multiplies by 0.25.
    const double d = s[bestMove] - M;
    return std::pow(1 - std::exp(d) / S, gamma) * (std::log(S) - d);
}

void TuneEntry::computeValueGradient(std::vector<double> &G, const std::vector<double> &theta,
                                     double K, int32_t lossType) const
{
    if (valueFeatures.empty())
        return;
    const double p = predict(valueLogit(theta), K);
    const double t = valueTarget;
    double       e;
    switch (lossType) {
    case L1: e = p > t ? 1.0 : p < t ? -1.0 : 0.0; break;
    case L2: e = 2 * (p - t); break;
    case BCE:
        // A prediction saturated at 0 or 1 would divide by zero; the limit is K * (p - t).
        if (p * (1 - p) == 0) {
            const double c = K * (p - t);
            for (uint32_t f : valueFeatures)
                G[featureIndex(f)] += c * featureWeight(f);
            return;
        }
        // The divisor cancels against p * (1 - p) in c below, leaving K * (p - t), the form the
        // saturated case uses directly.
        e = (p - t) / (p * (1 - p));
        break;
    default: return;
    }
    const double c = K * p * (1 - p) * e;
    for (uint32_t f : valueFeatures)
        G[featureIndex(f)] += c * featureWeight(f);
}

void TuneEntry::computeMoveScoreGradient(std::vector<double> &G, const std::vector<double> &theta,
                                         double gamma) const
{
    if (moveScoreFeatures.empty())
        return;
    double       s[SLOTS], e[SLOTS];
    const double M = cellScores(moveScoreFeatures, theta, s);
    double       S = 0;
    for (const auto &f : moveScoreFeatures)
        S += e[f.move] = std::exp(s[f.move] - M);

    const double P   = (1 / S) * e[bestMove];
    // The clamp keeps fP - 1 off zero when the best move takes the whole share. lnP is built from
    // the scores and not from P, so it stays finite when P underflows to 0.
    const double fP  = std::clamp(P, 1e-6, 0.999999);
    const double lnP = (s[bestMove] - M) - std::log(S);
    const double D   = std::pow(1 - P, gamma) * std::fma(gamma * (fP / (fP - 1)), lnP, 1.0);
    for (const auto &f : moveScoreFeatures) {
        // Over all cells g sums to 0: descent raises the best move and lowers the others. Two
        // equal candidates get -0.5 and 0.5.
        const double g = f.move == bestMove ? P - 1 : (1 / S) * e[f.move];
        G[f.param1] += D * g * f.weight1;
        G[f.param2] += D * g * f.weight2;
    }
}

}  // namespace Tuning
