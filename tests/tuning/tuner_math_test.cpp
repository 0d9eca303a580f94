// AdamW steps and the per-entry losses and gradients against tuner_oracle.py.
#include "tuning/adamw.h"
#include "tuning/tuneconfig.h"
#include "tuning/tuneentry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Tuning;

namespace {

void expectNear(const std::vector<double> &got, const std::vector<double> &want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

uint32_t feature(uint32_t index, int16_t weight) { return index << 16 | uint16_t(weight); }

TuneEntry valueEntry(double target)
{
    TuneEntry e;
    e.valueTarget   = target;
    e.eval          = 150;
    e.valueFeatures = {feature(0, 8), feature(1, -4), feature(2, 4)};
    return e;
}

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
    const std::vector<std::vector<double>> grads = {
        {0.2, -0.5, 0.0}, {0.1, 0.3, -0.4}, {-0.3, 0.0, 1.0}};
    const std::vector<std::vector<double>> want = {
        {0.4895000005, -0.9890000002, 1.998},
        {0.4796887047010366, -0.9860960198939775, 2.0034433679726433},
        {0.48002878393690246, -0.9836296385555536, 1.9976436722102346}};
    for (size_t t = 0; t < grads.size(); t++) {
        opt.step(theta, grads[t]);
        expectNear(theta, want[t], 1e-12);
    }
    EXPECT_DOUBLE_EQ(opt.learningRate(), 0.01);
}

TEST(AdamW, ZeroGradientWithoutDecayKeepsParameters)
{
    AdamWOptimizer<double> opt(2, 0.5, 0.0, 0.9, 0.999, 1e-8);
    std::vector<double>    theta = {3.0, -7.0};
    opt.step(theta, {0.0, 0.0});
    opt.step(theta, {0.0, 0.0});
    EXPECT_EQ(theta, (std::vector<double> {3.0, -7.0}));
}

TEST(TuneLoss, ValueLossesAndGradients)
{
    struct Case
    {
        double              target;
        int32_t             loss;
        double              value;
        std::vector<double> grad;
    };
    const Case cases[] = {
        {1.0, L1, 0.5374298453437496, {-0.009943960267101721, 0.0049719801335508605, -0.0049719801335508605}},
        {1.0, L2, 0.2888308386662066, {-0.010688362056905737, 0.0053441810284528685, -0.0053441810284528685}},
        {1.0, BCE, 0.385478528894766, {-0.021497193813749985, 0.010748596906874993, -0.010748596906874993}},
        {0.5, L1, 0.037429845343749546, {-0.009943960267101721, 0.0049719801335508605, -0.0049719801335508605}},
        {0.5, L2, 0.0014009933224570096, {-0.0007444017898040157, 0.00037220089490200785, -0.00037220089490200785}},
        {0.5, BCE, 0.0014049436147932637, {-0.0014971938137499819, 0.0007485969068749909, -0.0007485969068749909}},
        {0.0, L1, 0.46257015465625045, {0.009943960267101721, -0.0049719801335508605, 0.0049719801335508605}},
        {0.0, L2, 0.21397114797870748, {0.009199558477297705, -0.0045997792386488524, 0.0045997792386488524}},
        {0.0, BCE, 0.31047852889476596, {0.01850280618625002, -0.00925140309312501, 0.00925140309312501}},
    };
    const std::vector<double> theta = {10.0, 20.0, -30.0};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " loss " << c.loss);
        const TuneEntry e = valueEntry(c.target);
        EXPECT_NEAR(e.computeValueLoss(theta, 0.005, c.loss, true), c.value, 1e-13);
        std::vector<double> G(3, 0.0);
        e.computeValueGradient(G, theta, 0.005, c.loss);
        expectNear(G, c.grad, 1e-15);
    }
}

TEST(TuneLoss, StoredEvaluationAndDegenerateCases)
{
    const std::vector<double> theta = {10.0, 20.0, -30.0};
    EXPECT_NEAR(valueEntry(1.0).computeValueLoss(theta, 0.005, BCE, false), 0.1934355080574499, 1e-13);
    EXPECT_NEAR(valueEntry(0.0).computeValueLoss(theta, 0.005, BCE, false), 0.5684355080574499, 1e-13);

    // An unknown loss type neither scores nor moves the value model.
    std::vector<double> G(3, 0.0);
    valueEntry(1.0).computeValueGradient(G, theta, 0.005, 7);
    EXPECT_EQ(valueEntry(1.0).computeValueLoss(theta, 0.005, 7, true), 0.0);
    EXPECT_EQ(G, std::vector<double>(3, 0.0));

    // L1 with the prediction exactly on the target (z = 0 gives p = 0.5).
    TuneEntry even = valueEntry(0.5);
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
        double              gamma, loss;
        std::vector<double> grad;
    };
    const Case cases[] = {
        {{0.5, -0.2, 1.0, 0.3, -0.7, 0.1}, 0.0, 0.41703001627783354,
         {0.9697318828188557, 0.9697318828188557, -1.3639954444561284, -1.3639954444561284, 0.3942635616372727, 0.3942635616372727}},
        {{0.5, -0.2, 1.0, 0.3, -0.7, 0.1}, 2.0, 0.04849234340769347,
         {0.29451635632142825, 0.29451635632142825, -0.4142577710990724, -0.4142577710990724, 0.11974141477764415, 0.11974141477764415}},
        // The best move far behind: the focal term clamps P at 1e-6.
        {{20.0, 0.0, -1.0, 0.0, 18.0, 0.0}, 2.0, 21.12692798349077,
         {3.523337173292682, 3.523337173292682, -4.000169007578334, -4.000169007578334, 0.47683183428565146, 0.47683183428565146}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " theta0 " << c.theta[0]);
        const TuneEntry e = moveEntry();
        EXPECT_NEAR(e.computeMoveScoreLoss(c.theta, c.gamma), c.loss, 1e-12);
        std::vector<double> G(6, 0.0);
        e.computeMoveScoreGradient(G, c.theta, c.gamma);
        expectNear(G, c.grad, 1e-12);
    }

    // Only the best move scored: P = 1, no loss and no gradient.
    TuneEntry single;
    single.bestMove          = 200;
    single.moveScoreFeatures = {{200, 4, 0, 4, 1}};
    const std::vector<double> theta = {3.0, -1.0};
    EXPECT_EQ(single.computeMoveScoreLoss(theta, 0.0), 0.0);
    std::vector<double> G(2, 0.0);
    single.computeMoveScoreGradient(G, theta, 2.0);
    EXPECT_EQ(G, std::vector<double>(2, 0.0));
}
