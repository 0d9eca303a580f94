/*
 * Runs one complete search on the global thread pool and hands back a copy of what it left there.
 * A test derives from RequestTest, whose SetUp loads the built-in model into the global pattern
 * tables and silences messages, then calls runRequest with a board and options. Pool and tables
 * are shared by the whole program, so requests must run one after another, and TearDown restores
 * the tables and shrinks the pool.
 */
#pragma once
// Whole search requests through the global thread pool, with the built-in classic model.

#include "config/internal_config.h"
#include "config/loader.h"
#include "core/combofacts.h"
#include "core/config.h"
#include "search/ab/searchdata.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace testreq {

using namespace Search;

struct Result
{
    Pos                   bestMove;
    ResultAction          action;
    std::vector<RootMove> rootMoves;
    int                   completedDepth;
    uint32_t              numPv;
    uint64_t              nodes;

    int value() const { return rootMoves.empty() ? int(VAL_NONE) : rootMoves[0].value; }
};

inline Result runRequest(const Board &board, const SearchOptions &opts, size_t numThreads)
{
    if (globalThreadPool.size() != numThreads)
        globalThreadPool.setNumThreads(numThreads);
    globalThreadPool.clear(true);
    globalThreadPool.startThinking(board, opts, false);
    // Results are read only after this wait; before it the search threads may still be writing
    // them.
    globalThreadPool.waitForIdle(true);
    MainSearchThread &th   = *globalThreadPool.main();
    // The cast is unchecked, so the pool must be running the alpha-beta searcher.
    auto             &data = static_cast<AB::ABSearchData &>(*th.searchData);
    return {th.bestMove, th.resultAction, th.rootMoves, data.completedDepth, data.numPv,
            globalThreadPool.nodesSearched()};
}

inline SearchOptions depthLimited(int maxDepth)
{
    SearchOptions opts;
    opts.maxDepth = maxDepth;
    return opts;
}

// The classic tables of the built-in model, so that positions have values and move scores.
template <typename Base = ::testing::Test>
class RequestTest : public Base
{
protected:
    void SetUp() override
    {
        // Saved before loadConfig overwrites the tables.
        std::memcpy(savedEvals, Config::PatternComboEvals, sizeof(savedEvals));
        std::memcpy(savedScores, Config::PatternComboScores, sizeof(savedScores));
        savedMode = Config::MessageMode;
        std::istringstream is {std::string(Config::InternalConfig)};
        ::testing::internal::CaptureStdout();
        const bool loaded = Config::loadConfig(is, false);
        ::testing::internal::GetCapturedStdout();
        // Checked after the capture has ended, so a failed load does not leave stdout redirected.
        ASSERT_TRUE(loaded);
        Config::MessageMode = Config::MsgMode::NONE;
    }

    void TearDown() override
    {
        std::memcpy(Config::PatternComboEvals, savedEvals, sizeof(savedEvals));
        std::memcpy(Config::PatternComboScores, savedScores, sizeof(savedScores));
        // Called once both tables are back, so that it works from the restored values.
        refreshComboFacts();
        Config::MessageMode = savedMode;
        globalThreadPool.setNumThreads(1);
    }

    int16_t         savedEvals[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    Pattern4Score   savedScores[RULE_SIDE_NB][Config::PATTERN_COMBO_NB];
    Config::MsgMode savedMode;
};

}  // namespace testreq
