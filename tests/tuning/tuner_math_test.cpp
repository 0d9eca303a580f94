// AdamW steps and the per-entry losses and gradients against tuner_oracle.py, run by the test.
#include "tuning/adamw.h"
#include "tuning/tuneconfig.h"
#include "tuning/tuneentry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Tuning;

namespace {

// Compares element by element with an absolute tolerance. The size check comes first, so an empty
// expectation from a missing oracle case fails here instead of passing without a comparison.
void expectNear(const std::vector<double> &got, const std::vector<double> &want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// The oracle's numbers by case key, from one run of tuner_oracle.py per process.
const std::vector<double> &oracle(const std::string &key)
{
    // The initialiser runs on the first call only, so the script is started once and later lookups
    // share the parsed map.
    static const std::map<std::string, std::vector<double>> cases = [] {
        std::map<std::string, std::vector<double>> parsed;
        // KORVI_SOURCE_DIR has to be a string literal, as it is joined with its neighbours at
        // compile time. If the pipe cannot be opened the map stays empty, and each lookup then
        // fails with its key.
        FILE *pipe = popen("/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/tuning/tuner_oracle.py", "r");
        if (!pipe)
            return parsed;
        std::string text;
        char        buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, pipe))
            text.append(buf, n);
        pclose(pipe);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // A case line reads "key: n n n". The key is the text before the first colon and must
            // match the test's string exactly; lines without a colon are ignored.
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::istringstream numbers(line.substr(colon + 1));
            std::vector<double> &v = parsed[line.substr(0, colon)];
            // Reading stops at the end of the line or at the first text that is not a number.
            // Lines that repeat a key append to the same vector.
            for (double x; numbers >> x;)
                v.push_back(x);
        }
        return parsed;
    }();
    // Static because the function returns a reference, which must outlive the call even for an
    // unknown key.
    static const std::vector<double> none;
    const auto it = cases.find(key);
    EXPECT_NE(it, cases.end()) << "the oracle printed no case " << key;
    return it == cases.end() ? none : it->second;
}

// The first number of an oracle case, and the rest.
double head(const std::vector<double> &v) { return v.empty() ? NAN : v[0]; }
// For a case with loss and gradient this is the gradient part. A missing case stays empty, as
// begin() + 1 would be invalid there; head() gives NAN for it, which no EXPECT_NEAR accepts.
std::vector<double> tail(const std::vector<double> &v)
{
    return v.empty() ? v : std::vector<double>(v.begin() + 1, v.end());
}

// Packs the parameter index into the upper 16 bits and the weight into the lower 16. The cast to
// uint16_t stops a negative weight from sign-extending over the index: feature(1, -4) is
// 0x0001FFFC.
uint32_t feature(uint32_t index, int16_t weight) { return index << 16 | uint16_t(weight); }

// With the parameters 10, 20, -30 used below, the weighted sum is 80 - 80 - 120 = -120, while the
// stored eval is +150. The two ways of computing the loss therefore cannot be confused.
TuneEntry valueEntry(double target)
{
    TuneEntry e;
    e.valueTarget   = target;
    e.eval          = 150;
    e.valueFeatures = {feature(0, 8), feature(1, -4), feature(2, 4)};
    return e;
}

// Three scored moves, each with two parameters of its own at weight 4, so a gradient covers six
// parameters. The best move 200 is the middle one, not the first or last.
TuneEntry moveEntry()
{
    TuneEntry e;
    e.bestMove          = 200;
    e.moveScoreFeatures = {{100, 4, 0, 4, 1}, {200, 4, 2, 4, 3}, {300, 4, 4, 4, 5}};
    return e;
}

}  // namespace

TEST(AdamW, StepsMatchReference)
{
    AdamWOptimizer<double> opt(3, 0.01, 0.1, 0.9, 0.999, 1e-8);
    std::vector<double>    theta = {0.5, -1.0, 2.0};
    // Zeros and sign changes are included: an element with zero gradient must still shrink through
    // weight decay, and running averages must follow a change of direction.
    const std::vector<std::vector<double>> grads = {
        {0.2, -0.5, 0.0}, {0.1, 0.3, -0.4}, {-0.3, 0.0, 1.0}};
    for (size_t t = 0; t < grads.size(); t++) {
        // theta and the optimizer's state carry over, so step t matches only if all earlier steps
        // did. By the usual AdamW rule, the first step takes 0.5 to about 0.5 * 0.999 - 0.01 =
        // 0.4895.
        opt.step(theta, grads[t]);
        expectNear(theta, oracle("adamw step " + std::to_string(t + 1)), 1e-12);
    }
    EXPECT_DOUBLE_EQ(opt.learningRate(), 0.01);
}

TEST(AdamW, ZeroGradientWithoutDecayKeepsParameters)
{
    AdamWOptimizer<double> opt(2, 0.5, 0.0, 0.9, 0.999, 1e-8);
    std::vector<double>    theta = {3.0, -7.0};
    opt.step(theta, {0.0, 0.0});
    opt.step(theta, {0.0, 0.0});
    // Exact equality is intended: with both averages at zero the update is 0 / (0 + 1e-8) = 0, and
    // even the large rate of 0.5 must not shift a value.
    EXPECT_EQ(theta, (std::vector<double> {3.0, -7.0}));
}

TEST(TuneLoss, ValueLossesAndGradients)
{
    struct Case
    {
        // Kept as text because it is both part of the oracle key and, through std::stod, the
        // number itself.
        const char *target;
        int32_t     loss;
        const char *lossName;
    };
    const Case cases[] = {
        {"1.0", L1, "L1"}, {"1.0", L2, "L2"}, {"1.0", BCE, "BCE"},
        {"0.5", L1, "L1"}, {"0.5", L2, "L2"}, {"0.5", BCE, "BCE"},
        {"0.0", L1, "L1"}, {"0.0", L2, "L2"}, {"0.0", BCE, "BCE"},
    };
    const std::vector<double> theta = {10.0, 20.0, -30.0};
    for (const Case &c : cases) {
        const std::vector<double> &want = oracle(std::string("value ") + c.target + " " + c.lossName);
        SCOPED_TRACE(testing::Message() << "target " << c.target << " loss " << c.lossName);
        const TuneEntry e = valueEntry(std::stod(c.target));
        EXPECT_NEAR(e.computeValueLoss(theta, 0.005, c.loss, true), head(want), 1e-13);
        // The gradient functions add to the vector they are given, so it must start at zero.
        std::vector<double> G(3, 0.0);
        e.computeValueGradient(G, theta, 0.005, c.loss);
        expectNear(G, tail(want), 1e-15);
    }
}

TEST(TuneLoss, StoredEvaluationAndDegenerateCases)
{
    const std::vector<double> theta = {10.0, 20.0, -30.0};
    EXPECT_NEAR(valueEntry(1.0).computeValueLoss(theta, 0.005, BCE, false),
                head(oracle("stored BCE 1.0")), 1e-13);
    EXPECT_NEAR(valueEntry(0.0).computeValueLoss(theta, 0.005, BCE, false),
                head(oracle("stored BCE 0.0")), 1e-13);

    // An unknown loss type neither scores nor moves the value model.
    std::vector<double> G(3, 0.0);
    // G keeps its zeros through this call and the L1 case further down, so any contribution from
    // either would be seen.
    valueEntry(1.0).computeValueGradient(G, theta, 0.005, 7);
    EXPECT_EQ(valueEntry(1.0).computeValueLoss(theta, 0.005, 7, true), 0.0);
    EXPECT_EQ(G, std::vector<double>(3, 0.0));

    // L1 with the prediction exactly on the target (z = 0 gives p = 0.5).
    TuneEntry even = valueEntry(0.5);
    // 4 * 10 - 2 * 20 = 0, so the prediction is exactly 0.5 and equals the target. That is the
    // kink of the absolute value, where the gradient must be zero.
    even.valueFeatures = {feature(0, 4), feature(1, -2)};
    even.computeValueGradient(G, theta, 0.005, L1);
    EXPECT_EQ(G, std::vector<double>(3, 0.0));

    // Without features the entry contributes nothing.
    TuneEntry none;
    none.valueTarget = 1.0;
    EXPECT_EQ(none.computeValueLoss(theta, 0.005, BCE, true), 0.0);
    EXPECT_EQ(none.computeMoveScoreLoss(theta, 2.0), 0.0);

    // A saturated BCE prediction stays finite in loss and gradient.
    TuneEntry sat = valueEntry(1.0);
    // 32767 * 1e6 is far beyond the range where a sigmoid differs from 1 in double precision. An
    // unguarded log(1 - p) would be minus infinity, and multiplied by the zero factor 1 - target
    // it would give NaN.
    sat.valueFeatures = {feature(0, 32767)};
    const std::vector<double> big = {1e6, 0, 0};
    EXPECT_TRUE(std::isfinite(sat.computeValueLoss(big, 1.0, BCE, true)));
    sat.computeValueGradient(G, big, 1.0, BCE);
    EXPECT_TRUE(std::isfinite(G[0]));
}

TEST(TuneLoss, MoveScoreLossesAndGradients)
{
    struct Case
    {
        std::vector<double> theta;
        double              gamma;
        const char         *key;
    };
    // The first two cases differ only in gamma, 0 and 2, which separates the plain loss from the
    // focal one. In the last case the parameter pairs sum to 20, -1 and 18, leaving the best move
    // 21 behind, a softmax share of roughly 7e-10.
    const Case cases[] = {
        {{0.5, -0.2, 1.0, 0.3, -0.7, 0.1}, 0.0, "moves 0.0"},
        {{0.5, -0.2, 1.0, 0.3, -0.7, 0.1}, 2.0, "moves 2.0"},
        // The best move far behind: the focal term clamps P at 1e-6.
        {{20.0, 0.0, -1.0, 0.0, 18.0, 0.0}, 2.0, "far"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<double> &want = oracle(c.key);
        const TuneEntry            e    = moveEntry();
        EXPECT_NEAR(e.computeMoveScoreLoss(c.theta, c.gamma), head(want), 1e-12);
        std::vector<double> G(6, 0.0);
        e.computeMoveScoreGradient(G, c.theta, c.gamma);
        expectNear(G, tail(want), 1e-12);
    }

    // Only the best move scored: P = 1, no loss and no gradient.
    TuneEntry single;
    single.bestMove          = 200;
    // Weight 4 on parameters 0 and 1; with no rival move their values cannot matter.
    single.moveScoreFeatures = {{200, 4, 0, 4, 1}};
    const std::vector<double> theta = {3.0, -1.0};
    EXPECT_EQ(single.computeMoveScoreLoss(theta, 0.0), 0.0);
    std::vector<double> G(2, 0.0);
    single.computeMoveScoreGradient(G, theta, 2.0);
    EXPECT_EQ(G, std::vector<double>(2, 0.0));
}
