// What a game's set-up prepares before its first search, and what the turn's clock counts.

#include "core/evaluator.h"
#include "protocol_state.h"
#include "search/ab/searcher.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace P = Command::GomocupProtocol;
using Search::globalThreadPool;

class PlainEvaluator : public Evaluation::Evaluator
{
public:
    using Evaluator::Evaluator;
    void onEmptyBoard(const Board &) override {}
    Evaluation::EvalValue computeValue(const Board &) override { return {0, 0, 1, false}; }
    void computePolicy(const Board &, Evaluation::PolicyScores &) override {}
};

class GameSetup : public ProtocolState
{
protected:
    void TearDown() override
    {
        globalThreadPool.setEvaluatorMaker({});
        globalThreadPool.setNumThreads(1);
        ProtocolState::TearDown();
    }

    // A maker that records what it was asked for, taking `delay` for each evaluator.
    void installMaker(std::chrono::milliseconds delay = {})
    {
        globalThreadPool.setEvaluatorMaker([this, delay](int size, Rule rule) {
            std::this_thread::sleep_for(delay);
            made.emplace_back(size, rule);
            return std::make_unique<PlainEvaluator>(size, rule);
        });
    }

    // Whether every search thread holds an evaluator for this size and rule.
    static bool allThreadsReadyFor(int size, Rule rule)
    {
        for (size_t i = 0; i < globalThreadPool.size(); i++) {
            const auto &e = globalThreadPool.at(i)->evaluator;
            if (!e || e->boardSize != size || e->rule != rule)
                return false;
        }
        return globalThreadPool.size() > 0;
    }

    std::vector<std::pair<int, Rule>> made;
};

}  // namespace

TEST_F(GameSetup, GameCommandsBuildTheEvaluatorsBeforeTheFirstSearch)
{
    installMaker();
    run("START 13\n");
    EXPECT_TRUE(allThreadsReadyFor(13, FREESTYLE));

    run("INFO rule 4\n");
    EXPECT_TRUE(allThreadsReadyFor(13, RENJU));

    // New threads start without evaluators.
    run("INFO thread_num 3\n");
    ASSERT_EQ(globalThreadPool.size(), 3u);
    EXPECT_TRUE(allThreadsReadyFor(13, RENJU));

    // A maker installed after the game began (a reload) is met again at RESTART.
    installMaker();
    made.clear();
    run("RESTART\n");
    EXPECT_TRUE(allThreadsReadyFor(13, RENJU));
    EXPECT_EQ(made.size(), 3u);

    // The search finds them ready and builds none.
    made.clear();
    run("INFO timeout_turn 100\nINFO timeout_match 100000\nBOARD\n7,7,2\nDONE\n");
    EXPECT_TRUE(made.empty());
}

// Set-up that could not be done earlier (here a board size met only by the search) counts in
// the turn: the clock starts when the command arrived.
TEST_F(GameSetup, TurnClockStartsWhenTheRequestArrives)
{
    run("START 15\nINFO timeout_turn 100\nINFO timeout_match 100000\n");
    installMaker(std::chrono::milliseconds(60));
    run("BOARD\n7,7,2\nDONE\n");
    const auto &searcher =
        static_cast<Search::AB::ABSearcher &>(*globalThreadPool.currentSearcher());
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(searcher.timeControl.startTime, P::commandArrival);
}
