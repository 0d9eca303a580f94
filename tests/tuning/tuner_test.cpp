// Parameter blocks, tune entries and a short training run of the classic-table tuner.
#include "core/combofacts.h"
#include "core/board.h"
#include "core/config.h"
#include "core/hash.h"
#include "eval/staticeval.h"
#include "tuning/packedbinarydataset.h"
#include "tuning/packedbinarywriter.h"
#include "tuning/tuner.h"

#include "../core/combo_facts_check.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Tuning;

namespace {

class VectorDataset : public Dataset
{
public:
    explicit VectorDataset(std::vector<DataEntry> entries) : entries(std::move(entries)) {}
    bool next(DataEntry *entry) override
    {
        if (index == entries.size())
            return false;
        // A null entry skips a record: the index still advances, but nothing is copied.
        if (entry)
            *entry = entries[index];
        index++;
        return true;
    }
    void reset() override { index = 0; }

private:
    std::vector<DataEntry> entries;
    size_t                 index = 0;
};

// A position of random stones near the centre; the best move is a random empty cell next to them.
DataEntry randomPosition(SplitMix64 &rng, int size, Rule rule, int ply)
{
    DataEntry e;
    e.boardSize = uint8_t(size);
    e.rule      = rule;
    e.result    = uint8_t(rng() % 3);
    std::vector<bool> used(GRID_CELL_COUNT, false);
    // A 7 x 7 window: on a 15 x 15 board the coordinates run from 4 to 10. Sizes below 7 would
    // push part of the window off the board.
    const int         lo = size / 2 - 3, span = 7;
    // Draws until it hits an unused cell and marks it, so no cell comes up twice. It would never
    // return once all 49 cells are taken, which limits ply to 48, as the best move needs a cell
    // too.
    auto pick = [&] {
        for (;;) {
            const Pos p(lo + int(rng() % span), lo + int(rng() % span));
            if (!used[p]) {
                used[p] = true;
                return p;
            }
        }
    };
    for (int i = 0; i < ply; i++)
        e.moves.push_back(pick());
    e.bestMove = pick();
    return e;
}

// All three rules are on and the ply filters are off, so the random positions pass unless a test
// narrows the bounds itself. Fields not set here keep their TuneConfig defaults.
TuneConfig quietConfig()
{
    TuneConfig c;
    c.rules[FREESTYLE] = c.rules[STANDARD] = c.rules[RENJU] = true;
    c.tuneMoveScore    = true;
    c.minPly           = 0;
    c.minPlyBeforeFull = 0;
    c.batchSize        = 64;
    return c;
}

std::unique_ptr<Tuner> makeTuner(std::vector<DataEntry> entries, const TuneConfig &config,
                                 std::string *output = nullptr)
{
    // The dataset is destroyed when this function returns, so the returned tuner can be used only
    // for what it read during construction, such as its entries and parameters.
    VectorDataset data(std::move(entries));
    // Captures cannot be nested. A test that wants later output must start its own capture after
    // this function has returned.
    testing::internal::CaptureStdout();
    auto        tuner = std::make_unique<Tuner>(data, nullptr, config);
    std::string out   = testing::internal::GetCapturedStdout();
    if (output)
        *output = out;
    return tuner;
}

// Fills the classic tables with small pseudo-random values and restores them afterwards.
class TunerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tables are global and shared by all tests in the process, so they are copied before
        // anything is overwritten.
        std::memcpy(evals, Config::PatternComboEvals, sizeof(evals));
        std::memcpy(threats, Config::ThreatEvals, sizeof(threats));
        std::memcpy(scores, Config::PatternComboScores, sizeof(scores));
        scaling = Config::ScalingFactor;
        // The seed is fixed, so each test starts from the same tables: evaluations from -20 to 20
        // and scores from -100 to 99.
        SplitMix64 rng(7);
        for (auto &side : Config::PatternComboEvals)
            for (auto &v : side)
                v = int16_t(int(rng() % 41) - 20);
        for (auto &side : Config::ThreatEvals)
            for (auto &v : side)
                v = int16_t(int(rng() % 41) - 20);
        for (auto &side : Config::PatternComboScores)
            for (auto &v : side)
                v.setScores(int(rng() % 200) - 100, int(rng() % 200) - 100);
        // Data derived from the tables has to be rebuilt after each change to them, or the code
        // under test would still work with the old values.
        refreshComboFacts();
    }
    void TearDown() override
    {
        std::memcpy(Config::PatternComboEvals, evals, sizeof(evals));
        std::memcpy(Config::ThreatEvals, threats, sizeof(threats));
        std::memcpy(Config::PatternComboScores, scores, sizeof(scores));
        // Comes after the copies, because it derives its data from the restored tables.
        refreshComboFacts();
        Config::setScalingFactor(scaling);
    }

    // The saved originals. Types and dimensions must match the Config tables, since memcpy uses
    // the sizes of these arrays.
    int16_t       evals[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    int16_t       threats[RULE_SIDE_NB][Config::THREAT_NB];
    Pattern4Score scores[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    double        scaling;
};

}  // namespace

TEST_F(TunerTest, ParameterCountPerRuleAndKind)
{
    struct Case
    {
        bool     freestyle, standard, renju, eval, moveScore;
        uint64_t count;
    };
    // Each side has 2380 pattern evaluations, 2048 threat values and 2 * 2380 move scores,
    // together 9188. Freestyle and standard have one side each and renju two, so all rules give 4
    // * 9188 = 36752. The counts hold without any entries, as they depend on the configuration
    // alone.
    const Case cases[] = {
        {true, true, true, true, true, 36752},
        {false, false, true, true, false, 2 * (2380 + 2048)},
        {true, false, false, false, true, 2 * 2380},
        {true, true, true, false, false, 0},
    };
    for (const Case &c : cases) {
        TuneConfig cfg         = quietConfig();
        cfg.rules[FREESTYLE]   = c.freestyle;
        cfg.rules[STANDARD]    = c.standard;
        cfg.rules[RENJU]       = c.renju;
        cfg.tuneEval           = c.eval;
        cfg.tuneMoveScore      = c.moveScore;
        std::string out;
        auto        tuner = makeTuner({}, cfg, &out);
        EXPECT_EQ(tuner->parameters().size(), c.count);
        EXPECT_NE(out.find("MESSAGE " + std::to_string(c.count) + " parameters initialized."),
                  std::string::npos);
    }
}

TEST_F(TunerTest, GettersIndexesAndSetters)
{
    // Must come before the tuner is built, which takes its starting parameters from the tables.
    Config::PatternComboScores[1][10].setScores(5, -1);
    Config::PatternComboScores[1][10].setPattern4(P4_THREE);
    auto tuner = makeTuner({}, quietConfig());
    auto &p    = tuner->parameters();

    const uint64_t i0 = tuner->getParamIndex(&Config::PatternComboScores[1][0], 0);
    const uint64_t i  = tuner->getParamIndex(&Config::PatternComboScores[1][10], 1);
    // Each score entry takes two parameters, own score first and opponent's second, so the second
    // of entry 10 lies 2 * 10 + 1 = 21 after the start of the table.
    EXPECT_EQ(i, i0 + 21);
    // Move scores are stored shifted and scaled as (score - 24) / 24, while the threat value below
    // is stored as it is.
    EXPECT_DOUBLE_EQ(p[i], (-1 - 24) / 24.0);
    EXPECT_DOUBLE_EQ(p[i - 1], (5 - 24) / 24.0);
    EXPECT_DOUBLE_EQ(p[tuner->getParamIndex(&Config::ThreatEvals[2][5], 0)], Config::ThreatEvals[2][5]);

    // The pair 12.7 and -12.7 tells truncation from rounding and from flooring: saving must give
    // 12 and -12, not 13 or -13.
    p[tuner->getParamIndex(&Config::PatternComboEvals[0][3], 0)] = 12.7;
    p[tuner->getParamIndex(&Config::ThreatEvals[3][4], 0)]       = -12.7;
    // Converted back, this is 50 * 24 + 24 = 1224, which saving limits to 999. The -50 below
    // becomes -1176 and ends at -999.
    p[i]                                                         = 50;
    const int16_t untouched = Config::PatternComboEvals[2][100];
    p[tuner->getParamIndex(&Config::PatternComboScores[0][7], 0)] = -50;
    testing::internal::CaptureStdout();
    tuner->saveParams();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MESSAGE 36752 parameters saved.\n");
    // Saving must also refresh what is derived from the tables, not only the tables themselves.
    EXPECT_TRUE(comboFactsFollowConfig());

    EXPECT_EQ(Config::PatternComboEvals[0][3], 12);
    EXPECT_EQ(Config::ThreatEvals[3][4], -12);
    EXPECT_EQ(Config::PatternComboScores[1][10].scoreOppo(), 999);
    EXPECT_EQ(Config::PatternComboScores[1][10].scoreSelf(), 5);
    // Saving replaces the two scores in the entry but must leave its pattern class alone.
    EXPECT_EQ(Config::PatternComboScores[1][10].pattern4(), P4_THREE);
    EXPECT_EQ(Config::PatternComboScores[0][7].scoreSelf(), -999);
    // Untouched parameters round-trip to their table values.
    EXPECT_EQ(Config::PatternComboEvals[2][100], untouched);
}

TEST_F(TunerTest, RandomMoveScoreInitLeavesEvalParameters)
{
    TuneConfig cfg = quietConfig();
    cfg.randomInit = true;
    auto        tuner = makeTuner({}, cfg);
    const auto &p     = tuner->parameters();
    for (int side = 0; side < RULE_SIDE_NB; side++) {
        for (int k = 0; k < 2; k++) {
            // Random starting values lie in [0, 1) in parameter units, before the scale and bias
            // of the move scores are applied. Entry 1234 is just a sample from within the 2380.
            const double x = p[tuner->getParamIndex(&Config::PatternComboScores[side][1234], k)];
            EXPECT_GE(x, 0.0);
            EXPECT_LT(x, 1.0);
        }
        EXPECT_EQ(p[tuner->getParamIndex(&Config::PatternComboEvals[side][42], 0)],
                  Config::PatternComboEvals[side][42]);
    }
}

TEST_F(TunerTest, ValueFeaturesReproduceTheStaticEvaluation)
{
    SplitMix64             rng(11);
    std::vector<DataEntry> data;
    // Plies 0 and 1 cover boards with hardly any pattern, and odd and even plies give both colours
    // the move.
    for (Rule rule : {FREESTYLE, STANDARD, RENJU})
        for (int ply : {0, 1, 6, 13, 20})
            data.push_back(randomPosition(rng, 15, rule, ply));
    auto tuner = makeTuner(data, quietConfig());
    const auto &entries = tuner->entries(false);
    // No entry may be filtered out, or the loop below would quietly check fewer positions.
    ASSERT_EQ(entries.size(), data.size());
    for (const TuneEntry &e : entries) {
        // eval is the rounded-down mean of two sums plus the threat value.
        const double logit = 0.25 * e.valueLogit(tuner->parameters());
        EXPECT_LE(std::abs(logit - e.eval), 0.5);
        EXPECT_FALSE(e.valueFeatures.empty());
    }
}

TEST_F(TunerTest, FeaturesOfTheEmptyBoardAndOfRenjuWhite)
{
    DataEntry empty;
    empty.boardSize = 15;
    empty.rule      = FREESTYLE;
    empty.result    = 1;
    // Cell (15,15) means no best move, and the result 1 becomes the value target 0.5.
    empty.bestMove  = Pos(15, 15);
    SplitMix64 rng(3);
    DataEntry  renju = randomPosition(rng, 15, RENJU, 5);
    auto       tuner = makeTuner({empty, renju}, quietConfig());
    ASSERT_EQ(tuner->entries(false).size(), 2u);
    for (const TuneEntry &e : tuner->entries(false)) {
        // The entry is recognised by its content and not by its position. The renju entry may have
        // target 0.5 as well, but it has a best move and therefore move score features.
        if (e.valueTarget == 0.5 && e.moveScoreFeatures.empty()) {
            // Both colours see the same empty board: only the threat feature remains.
            ASSERT_EQ(e.valueFeatures.size(), 1u);
            EXPECT_EQ(e.valueFeatures[0] >> 16, tuner->getParamIndex(&Config::ThreatEvals[0][0], 0));
            // The cast restores the sign of the lower 16 bits; 4 is one whole threat value in
            // quarters.
            EXPECT_EQ(int16_t(e.valueFeatures[0] & 0xffff), 4);
            EXPECT_EQ(e.bestMove, 0);
            continue;
        }
        // Tests whether an index falls in the n parameters that begin at the given table element,
        // the end excluded.
        auto inBlock = [&](uint32_t index, const void *first, uint64_t n) {
            const uint64_t b = tuner->getParamIndex(first, 0);
            return index >= b && index < b + n;
        };
        // The last feature is the threat value and is checked on its own below. Writing k + 1 <
        // size also avoids the wrap-around of size - 1 on an empty list.
        for (size_t k = 0; k + 1 < e.valueFeatures.size(); k++) {
            const uint32_t idx = e.valueFeatures[k] >> 16;
            const int16_t  w   = int16_t(e.valueFeatures[k] & 0xffff);
            // After five stones white is to move, so white's patterns from side 3 count positively
            // and black's from side 2 negatively.
            if (w > 0)
                EXPECT_TRUE(inBlock(idx, &Config::PatternComboEvals[3][0], 2380));
            else
                EXPECT_TRUE(inBlock(idx, &Config::PatternComboEvals[2][0], 2380));
        }
        EXPECT_TRUE(inBlock(e.valueFeatures.back() >> 16, &Config::ThreatEvals[3][0], 2048));
        ASSERT_FALSE(e.moveScoreFeatures.empty());
        for (size_t k = 0; k < e.moveScoreFeatures.size(); k++) {
            const auto &f = e.moveScoreFeatures[k];
            EXPECT_TRUE(inBlock(f.param1, &Config::PatternComboScores[3][0], 2 * 2380));
            EXPECT_TRUE(inBlock(f.param2, &Config::PatternComboScores[2][0], 2 * 2380));
            // An even offset is an entry's own score and an odd one its opponent score: white uses
            // the first from its table and black's table supplies the second.
            EXPECT_EQ((f.param1 - tuner->getParamIndex(&Config::PatternComboScores[3][0], 0)) % 2, 0u);
            EXPECT_EQ((f.param2 - tuner->getParamIndex(&Config::PatternComboScores[2][0], 0)) % 2, 1u);
            if (k > 0) {
                // Strictly ascending moves also mean that no move is listed twice.
                EXPECT_LT(e.moveScoreFeatures[k - 1].move, f.move);
            }
        }
    }
}

TEST_F(TunerTest, MoveScoresAreTheBoardCellScores)
{
    TuneConfig cfg     = quietConfig();
    // Scale 1 and bias 0 make each parameter equal to its table score, so the sums can be compared
    // with the board directly.
    cfg.moveScoreScale = 1;
    cfg.moveScoreBias  = 0;
    SplitMix64 rng(5);
    for (Rule rule : {FREESTYLE, RENJU})
        for (int ply : {4, 7}) {
            // Ply 4 leaves black to move and ply 7 white, so both sides' scores are covered.
            const DataEntry d     = randomPosition(rng, 15, rule, ply);
            auto            tuner = makeTuner({d}, cfg);
            ASSERT_EQ(tuner->entries(false).size(), 1u);
            const TuneEntry &e = tuner->entries(false)[0];
            Board            board(15, Config::DefaultCandidateRange);
            board.resetGame(rule);
            for (Pos m : d.moves)
                board.makeMove(rule, m);
            const auto &p = tuner->parameters();
            for (const auto &f : e.moveScoreFeatures) {
                const double s = 0.25 * (f.weight1 * p[f.param1] + f.weight2 * p[f.param2]);
                // Exact comparison works because table scores are small integers and the quarter
                // factor is exactly representable in binary.
                EXPECT_EQ(s, board.cell(Pos(int(f.move))).score[board.sideToMove()])
                    << "rule " << rule << " cell " << Pos(int(f.move));
            }
        }
}

TEST_F(TunerTest, EntryFilterBounds)
{
    TuneConfig cfg       = quietConfig();
    cfg.rules[STANDARD]  = false;
    cfg.minBoardSize     = 9;
    cfg.maxBoardSize     = 15;
    cfg.minPly           = 3;
    cfg.minPlyBeforeFull = 78;  // 9 x 9 keeps positions of at most 3 stones
    struct Case
    {
        int  size;
        Rule rule;
        int  ply;
        bool kept;
    };
    // The size and ply limits are inclusive. A 9 x 9 board with 3 stones has 78 empty cells and
    // stays, with 4 stones it has 77 and goes. On 15 x 15 the limit of 78 is far off, so 2 stones
    // fail on minPly, and the standard entry fails on its rule alone.
    const Case cases[] = {
        {9, FREESTYLE, 3, true},  {9, FREESTYLE, 4, false}, {15, RENJU, 3, true},
        {15, FREESTYLE, 2, false}, {16, FREESTYLE, 5, false}, {8, FREESTYLE, 3, false},
        {15, STANDARD, 5, false},
    };
    SplitMix64 rng(9);
    for (const Case &c : cases) {
        auto tuner = makeTuner({randomPosition(rng, c.size, c.rule, c.ply)}, cfg);
        EXPECT_EQ(tuner->entries(false).size(), c.kept ? 1u : 0u)
            << "size " << c.size << " rule " << c.rule << " ply " << c.ply;
    }
}

TEST_F(TunerTest, GradientBatchIsTheBatchMean)
{
    SplitMix64             rng(13);
    std::vector<DataEntry> data;
    // 450 entries fill two batches of 200 and leave 50 over. Plies run from 1 to 20 and the rules
    // alternate.
    for (int i = 0; i < 450; i++)
        data.push_back(randomPosition(rng, 15, Rule(i % 3), 1 + i % 20));
    TuneConfig cfg = quietConfig();
    cfg.batchSize  = 200;  // 66 tasks of 3 entries and one of 2
    auto tuner     = makeTuner(data, cfg);
    const auto &entries = tuner->entries(false);
    ASSERT_EQ(entries.size(), 450u);
    const auto         &p = tuner->parameters();
    std::vector<double> got(p.size(), 0.0), want(p.size(), 0.0);
    // Batch index 1 covers entries 200 to 399, so a wrong offset would show, which batch 0 could
    // not reveal.
    tuner->computeGradientBatch(got, 0.004, 1);
    for (size_t i = 200; i < 400; i++) {
        // Both gradients add into the same vector, one entry after another, and the division by
        // 200 below turns the sum into the mean. Reading from tuner->entries keeps the comparison
        // independent of the order in which the tuner holds them.
        entries[i].computeValueGradient(want, p, 0.004, cfg.lossType);
        entries[i].computeMoveScoreGradient(want, p, cfg.moveScoreLossGamma);
    }
    // A small tolerance is needed because partial sums per task add up in a different order than
    // this loop, which changes the rounding.
    for (size_t i = 0; i < p.size(); i++)
        ASSERT_NEAR(got[i], want[i] / 200, 1e-12) << "parameter " << i;
}

TEST_F(TunerTest, TrainingOnPackedRecordsLowersTheLoss)
{
    const auto path = std::filesystem::temp_directory_path()
                      / ("korvi-tune-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
    SplitMix64 rng(17);
    {
        // The inner scope ends the writer, so the LZ4 file is complete before the dataset opens
        // it.
        PackedBinaryDataWriter writer(path.string(), 1);
        for (int i = 0; i < 300; i++)
            writer.writeEntry(randomPosition(rng, 15, i % 2 ? FREESTYLE : RENJU, 2 + i % 15));
    }
    TuneConfig cfg   = quietConfig();
    cfg.learningRate = 0.5;
    cfg.numIteration = 2;
    cfg.numSteps     = 4;
    PackedBinaryDataset    data({path.string()});
    std::vector<Tuner::EpochStats> stats;
    // Built directly rather than through makeTuner, since one capture has to span both the
    // construction message and the training output.
    testing::internal::CaptureStdout();
    {
        Tuner tuner(data, nullptr, cfg);
        // Statistics arrive through the callback and are copied, so they remain available after
        // the tuner is gone.
        tuner.tune(3, [&](const Tuner::EpochStats &s) { stats.push_back(s); });
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);

    EXPECT_NE(out.find("MESSAGE Read 300 tune entries from dataset, initializing..."), std::string::npos);
    // 300 entries in batches of 64 make 4 full batches; the remaining 44 do not count as one.
    EXPECT_NE(out.find("number of batches = 4."), std::string::npos) << out;
    // Three epochs report four times, numbered 0 to 3. The size is asserted first because the loss
    // comparison below indexes entry 3.
    ASSERT_EQ(stats.size(), 4u);
    for (uint64_t i = 0; i < stats.size(); i++) {
        EXPECT_EQ(stats[i].epoch, i);
        // No validation dataset was passed, so this loss stays exactly zero.
        EXPECT_EQ(stats[i].validationValueLoss, 0.0);
        EXPECT_GE(stats[i].scalingFactor, 100.0);
        EXPECT_LE(stats[i].scalingFactor, 400.0);
    }
    EXPECT_LT(stats[3].trainValueLoss, stats[0].trainValueLoss);
    EXPECT_LT(stats[3].trainMoveScoreLoss, stats[0].trainMoveScoreLoss);
}
