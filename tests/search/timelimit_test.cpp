// Time-limited requests through the global thread pool: the hard limit when nodes are slow, and
// turns that leave no time at all.

#include "core/config.h"
#include "core/evaluator.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/threadpool.h"
#include "util/clock.h"
#include "position.h"
#include "request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace Search;
using testpos::makeBoard;
using testreq::Result;
using testreq::runRequest;

namespace {

// Every move made on a board with this evaluator stalls, so each node costs milliseconds.
class StallingEvaluator : public Evaluation::Evaluator
{
public:
    using Evaluator::Evaluator;
    void onEmptyBoard(const Board &) override {}
    void onAfterMove(const Board &, Pos) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Evaluation::EvalValue computeValue(const Board &) override { return {0, 0, 1, false}; }
    void computePolicy(const Board &, Evaluation::PolicyScores &) override {}
};

class TimeLimitTest : public testreq::RequestTest<::testing::TestWithParam<size_t>>
{
protected:
    void TearDown() override
    {
        globalThreadPool.setEvaluatorMaker({});
        Config::AdvancedStopRatio = savedStopRatio;
        RequestTest::TearDown();
    }

    size_t threads() const { return GetParam(); }

    const AB::TimeControl &timeControl() const
    {
        return static_cast<AB::ABSearcher &>(*globalThreadPool.currentSearcher()).timeControl;
    }

    float savedStopRatio = Config::AdvancedStopRatio;
};

}  // namespace

TEST_P(TimeLimitTest, HardLimitHoldsWhenEveryNodeStalls)
{
    globalThreadPool.setEvaluatorMaker([](int size, Rule rule) {
        return std::make_unique<StallingEvaluator>(size, rule);
    });
    // No depth ends the request early: only the hard limit, in the middle of a depth, does.
    Config::AdvancedStopRatio = 100;

    auto          board = makeBoard(FREESTYLE, "Xh8 Oi9", BLACK);
    SearchOptions opts;
    opts.timeLimit   = true;
    opts.turnTime    = 330;  // maximum time 300 ms, about 150 nodes
    opts.timeLeft    = 1000000000;
    opts.requestTime = now();
    const Result  r  = runRequest(*board, opts, threads());
    const int64_t overshoot = now() - *opts.requestTime - timeControl().maximumTime;

    ASSERT_EQ(timeControl().maximumTime, 300);
    // Tested only every 1024 nodes, the limit would be seconds late.
    EXPECT_LT(overshoot, 60) << "thinking went on " << overshoot << " ms past the limit";
    EXPECT_GE(r.completedDepth, 1);
    EXPECT_NE(r.value(), VAL_NONE);
}

// A turn at or below the reserved time, or an empty clock, leaves a maximum time of 0: the reply
// still comes from a completed depth, not from the first root move as generated.
TEST_P(TimeLimitTest, NoTimeLeftStillAnswersFromACompletedDepth)
{
    struct Clock
    {
        int64_t turnTime, timeLeft;
    };
    for (Rule rule : {FREESTYLE, STANDARD, RENJU})
        for (Clock clock : {Clock {1, 1000000000}, Clock {30, 30000}, Clock {1000, 0}}) {
            SCOPED_TRACE(testing::Message() << "rule " << int(rule) << " turn " << clock.turnTime
                                            << " left " << clock.timeLeft);
            auto          board = makeBoard(rule, "Xh8 Oi9 Xi8 Oj9", BLACK);
            SearchOptions opts;
            opts.rule      = rule;
            opts.timeLimit = true;
            opts.turnTime  = clock.turnTime;
            opts.timeLeft  = clock.timeLeft;
            const Result r = runRequest(*board, opts, threads());
            EXPECT_EQ(timeControl().maximumTime, 0);
            EXPECT_GE(r.completedDepth, 1);
            EXPECT_NE(r.value(), VAL_NONE);
            // The vote may take a helper's move, but only one that finished a depth.
            bool fromCompletedDepth = false;
            for (size_t i = 0; i < globalThreadPool.size(); i++) {
                const SearchThread &th = *globalThreadPool.at(i);
                fromCompletedDepth |=
                    static_cast<const AB::ABSearchData &>(*th.searchData).completedDepth >= 1
                    && th.rootMoves[0].pv[0] == r.bestMove;
            }
            EXPECT_TRUE(fromCompletedDepth) << r.bestMove;
        }
}

INSTANTIATE_TEST_SUITE_P(Threads, TimeLimitTest, ::testing::Values(size_t(1), size_t(3)),
                         [](const auto &info) { return std::to_string(info.param) + "Threads"; });
