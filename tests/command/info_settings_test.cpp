/*
 * Sends INFO commands through the text protocol and checks the options, replies, process-wide
 * settings, board and hash table they leave behind. Several tests are tables: a row holds the
 * input text and the expected outcome, and the loop puts the options it checks into a known state
 * before running the row. The Config values and the hash table are globals that outlive a test, so
 * the fixture saves the former in its set-up, then restores them and gives the table a fixed size
 * in its tear-down. A new row has to establish anything else it relies on within its own input.
 */
#include "database/dbsettings.h"
#include "protocol_state.h"
#include "search/hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

namespace P = Command::GomocupProtocol;
using Search::SearchOptions;

class InfoSettings : public ProtocolState
{
protected:
    void SetUp() override
    {
        ProtocolState::SetUp();
        savedTurnReserve  = Config::TurnTimeReserved;
        savedMemReserve   = Config::MemoryReservedMB;
        savedReadonly     = Config::DatabaseReadonlyMode;
        savedDrawRatio    = Config::EvaluatorDrawRatio;
        savedDrawBlackWin = Config::EvaluatorDrawBlackWinRate;
    }
    void TearDown() override
    {
        Config::TurnTimeReserved          = savedTurnReserve;
        Config::MemoryReservedMB          = savedMemReserve;
        Config::DatabaseReadonlyMode      = savedReadonly;
        Config::EvaluatorDrawRatio        = savedDrawRatio;
        Config::EvaluatorDrawBlackWinRate = savedDrawBlackWin;
        // The memory tests leave the table at whatever size their last command chose, so it gets
        // one fixed size again before the next test.
        Search::globalHashTable.resize(16384);
        ProtocolState::TearDown();
    }

    // Sixteen clusters make one KB, so 32768 clusters count as 2048 KB.
    static uint64_t tableKB() { return Search::globalHashTable.clusterCount() / 16; }

    // Only hit or miss matters here; the values that probe fills in are dropped. The key has to
    // stay the same as in storeProbeEntry, or the lookup would miss even in a table that was never
    // cleared.
    static bool tableHoldsProbeEntry()
    {
        int   value, eval, depth;
        bool  isPv;
        Bound bound;
        Pos   move;
        return Search::globalHashTable.probe(0x1234567890abcdefULL, value, eval, isPv, bound,
                                             move, depth, 0);
    }
    static void storeProbeEntry()
    {
        Search::globalHashTable.store(0x1234567890abcdefULL, 10, 10, false, BOUND_EXACT,
                                      Pos(7, 7), 10, 0);
    }

    // Copies of the Config globals, meaningful only between SetUp and TearDown. A test that
    // changes a further Config value needs a copy here as well, or the change leaks into later
    // tests.
    int    savedTurnReserve;
    uint64_t savedMemReserve;
    bool   savedReadonly;
    double savedDrawRatio, savedDrawBlackWin;
};

// The largest int64_t, which the options hold when a time is unlimited.
constexpr int64_t NoLimit = 9223372036854775807;

TEST_F(InfoSettings, KeysWriteTheirOptionsAndReplaceOutOfRangeValues)
{
    using Check = std::function<void(const SearchOptions &)>;
    // One row: the input is run with yixinBoard as the board mode, its printed output must equal
    // out exactly, and check then looks at the resulting options.
    struct Case
    {
        const char *name;
        bool        yixinBoard;
        std::string input, out;
        Check       check;
    };
    // Rows with two commands for one key first set a value that differs from the default. That
    // tells the outcomes apart: after "abc" the turn time is still 700, so the bad value was
    // ignored, while show_detail 4 turns the earlier 3 into 0, so it was replaced. The expected
    // output also shows whether a value was consumed: 70000 for strength yields one error, whereas
    // "abc" and the 5 after "foo" stay in the input and come back as unknown commands.
    const Case cases[] = {
        {"turn time 0 is the reserve plus 50", false, "INFO timeout_turn 0\n", "",
         [](auto &o) { EXPECT_EQ(o.turnTime, 80); EXPECT_FALSE(o.timeLimit); }},
        {"match time 0 is no limit", false, "INFO timeout_turn 5000\nINFO timeout_match 0\n", "",
         [](auto &o) {
             EXPECT_EQ(o.matchTime, NoLimit);
             EXPECT_EQ(o.timeLeft, NoLimit);
             EXPECT_TRUE(o.timeLimit);
         }},
        {"analysis pair of the Yixin board", true,
         "INFO timeout_match 100000000\nINFO timeout_turn 2000000\n", "",
         [](auto &o) { EXPECT_FALSE(o.timeLimit); }},
        {"the same pair outside the Yixin board", false,
         "INFO timeout_match 100000000\nINFO timeout_turn 2000000\n", "",
         [](auto &o) { EXPECT_TRUE(o.timeLimit); }},
        {"negative turn time", false, "INFO timeout_match 1000\nINFO timeout_turn -5\n", "",
         [](auto &o) { EXPECT_FALSE(o.timeLimit); }},
        {"time left", false, "INFO timeout_match 1000\nINFO time_left 1234\n", "",
         [](auto &o) { EXPECT_EQ(o.matchTime, 1000); EXPECT_EQ(o.timeLeft, 1234); }},
        {"node limits", false, "INFO max_node 500\n", "",
         [](auto &o) { EXPECT_EQ(o.maxNodes, 500u); }},
        {"max_node -1 is no limit", false, "INFO max_node 500\nINFO max_node -1\n", "",
         [](auto &o) { EXPECT_EQ(o.maxNodes, 0u); }},
        {"depths", false, "INFO MAX_DEPTH 12\nINFO start_depth 3\n", "",
         [](auto &o) { EXPECT_EQ(o.maxDepth, 12); EXPECT_EQ(o.startDepth, 3); }},
        {"show detail", false, "INFO show_detail 3\n", "",
         [](auto &o) { EXPECT_EQ(o.showDetail, 3); }},
        {"unknown show detail", false, "INFO show_detail 3\nINFO show_detail 4\n",
         "MESSAGE Unknown show_detail, setting to 0.\n",
         [](auto &o) { EXPECT_EQ(o.showDetail, 0); }},
        {"switches are on only for 1", false,
         "INFO pondering 1\nINFO swapable 2\n", "",
         [](auto &o) { EXPECT_TRUE(o.pondering); EXPECT_FALSE(o.swapable); }},
        {"strength", false, "INFO strength 50\n", "",
         [](auto &o) { EXPECT_EQ(o.strength, 50); }},
        {"max moves", false, "INFO max_moves 100\n", "",
         [](auto &o) { EXPECT_EQ(o.maxMoves, 100); }},
        {"max moves below 1 is no limit", false, "INFO max_moves 100\nINFO max_moves 0\n", "",
         [](auto &o) { EXPECT_EQ(o.maxMoves, 2147483647); }},
        {"draw result", false, "INFO draw_result 2\n", "",
         [](auto &o) { EXPECT_EQ(o.drawResult, 2); }},
        {"unknown draw result", false, "INFO draw_result 2\nINFO draw_result 3\n",
         "MESSAGE Unknown draw_result, setting to 0.\n",
         [](auto &o) { EXPECT_EQ(o.drawResult, 0); }},
        {"ignored keys read their value", false,
         "INFO game_type 1\nINFO folder C:\\x\nINFO time_increment 5\nINFO thread_split_depth 8\n"
         "INFO checkmate 1\nINFO nbestsym 1\nINFO vcthread 1\n",
         "", [](auto &o) { EXPECT_EQ(o.timeLeft, 0); }},
        {"a value that is no number changes nothing", false,
         "INFO timeout_turn 700\nINFO timeout_turn abc\n",
         "ERROR Invalid value for INFO TIMEOUT_TURN.\nERROR Unknown command: ABC\n",
         [](auto &o) { EXPECT_EQ(o.turnTime, 700); }},
        {"strength out of its range", false, "INFO strength 50\nINFO strength 70000\n",
         "ERROR Invalid value for INFO STRENGTH.\n",
         [](auto &o) { EXPECT_EQ(o.strength, 50); }},
        {"unknown key leaves its value as a command", false, "INFO foo 5\n",
         "MESSAGE Unknown Info Parameter: FOO\nERROR Unknown command: 5\n",
         [](auto &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from default options, so no row depends on the one before it.
        P::options            = {};
        P::yixinBoardMode     = c.yixinBoard;
        // The first row needs this reserve: a turn time of 0 becomes 30 + 50 = 80.
        Config::TurnTimeReserved = 30;
        EXPECT_EQ(run(c.input), c.out);
        c.check(P::options);
    }
}

TEST_F(InfoSettings, ProcessWideSettings)
{
    // Both evaluator values are limited to the range 0 to 1, so 1.5 is stored as 1.0 and -0.5 as
    // 0.0.
    run("INFO database_readonly 1\nINFO evaluator_draw_ratio 1.5\n"
        "INFO evaluator_draw_black_winrate -0.5\n");
    EXPECT_TRUE(Config::DatabaseReadonlyMode);
    EXPECT_EQ(Config::EvaluatorDrawRatio, 1.0);
    EXPECT_EQ(Config::EvaluatorDrawBlackWinRate, 0.0);
    // Switching the flag both ways proves that the command writes it, whatever value it had before
    // the test. 0.25 lies inside the range and has an exact binary form, so comparing with == is
    // sound.
    run("INFO database_readonly 0\nINFO evaluator_draw_ratio 0.25\n");
    EXPECT_FALSE(Config::DatabaseReadonlyMode);
    EXPECT_EQ(Config::EvaluatorDrawRatio, 0.25);
}

TEST_F(InfoSettings, RuleIds)
{
    // The unknown flag marks ids that must print the error; they end with the freestyle rule and
    // no opening rule.
    struct Case
    {
        int64_t                    id;
        Rule                       rule;
        SearchOptions::OpeningRule opening;
        bool                       unknown;
    };
    const Case cases[] = {
        {0, FREESTYLE, SearchOptions::NONE, false},  {1, STANDARD, SearchOptions::NONE, false},
        {2, RENJU, SearchOptions::NONE, false},      {4, RENJU, SearchOptions::NONE, false},
        {5, FREESTYLE, SearchOptions::SWAP1, false}, {6, FREESTYLE, SearchOptions::SWAP2, false},
        {3, FREESTYLE, SearchOptions::NONE, true},   {7, FREESTYLE, SearchOptions::NONE, true},
        {-1, FREESTYLE, SearchOptions::NONE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Neither starting value is what an unknown id falls back to. Id 3 therefore passes only
        // if the command rewrites both fields, from STANDARD and SWAP2 to FREESTYLE and NONE.
        P::options.rule        = STANDARD;
        P::options.openingRule = SearchOptions::SWAP2;
        const std::string id   = std::to_string(c.id);
        EXPECT_EQ(run("INFO rule " + id + "\n"),
                  c.unknown ? "ERROR Unknown rule id: " + id + ". Rule is reset to freestyle...\n"
                            : "");
        EXPECT_EQ(P::options.rule, c.rule);
        EXPECT_EQ(P::options.openingRule, c.opening);
    }
}

TEST_F(InfoSettings, RuleChangeStartsANewGameAndClearsTheTable)
{
    run("START 15\nYXBOARD 7,7,1 8,8,2 DONE\n");
    // Stored once the game is set up, so that only the INFO commands stand between the entry and
    // the checks.
    storeProbeEntry();
    run("INFO rule 6\n");  // only the opening rule changes
    EXPECT_EQ(P::board->ply(), 2);
    EXPECT_TRUE(tableHoldsProbeEntry());
    // Rule 6 left the game on freestyle, so this is a real change of rule: the two stones and the
    // stored entry must both be gone.
    run("INFO rule 1\n");
    EXPECT_EQ(P::board->ply(), 0);
    EXPECT_FALSE(tableHoldsProbeEntry());
}

TEST_F(InfoSettings, MemoryLimitsAndTableSizes)
{
    // Fixes the reserve at 20 * 1024 = 20480 KB, which the expected table sizes below are worked
    // out from.
    Config::MemoryReservedMB = 20;
    struct Case
    {
        std::string input, out;
        int64_t     maxMemory;
        uint64_t    tableKB;
    };
    const std::string small = "ERROR Max memory too small, might exceeds memory limits\n";
    // max_memory is given in bytes and kept in KB, and the table gets what remains after the
    // reserve: 104857600 bytes are 102400 KB, which leaves 81920 KB. At or below the reserve the
    // table shrinks to 1 KB, but only a limit below it prints the error. hash_size is already in
    // KB and sizes the table directly, with no reserve taken off.
    const Case cases[] = {
        {"INFO max_memory 0\n", "", 358400, 358400 - 20 * 1024},
        {"INFO max_memory 104857600\n", "", 102400, 102400 - 20 * 1024},
        {"INFO max_memory 1048576\n", small, 1024, 1},
        {"INFO max_memory 20971520\n", "", 20480, 1},  // exactly the reserve
        {"INFO hash_size 2048\n", "", 2048, 2048},
        {"INFO hash_size 2048\nINFO hash_size -5\n",
         "MESSAGE Hash size must not be negative, keeping the current table.\n", 2048, 2048},
        {"INFO hash_size 2048\nINFO max_memory -1\n",
         "MESSAGE Max memory must not be negative, keeping the current limit.\n", 2048, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // This resets the options but not the table, which is why the rows with a negative value
        // first set a size of 2048 to be kept.
        P::options = {};
        EXPECT_EQ(run(c.input), c.out);
        EXPECT_EQ(P::options.maxMemory, c.maxMemory);
        EXPECT_EQ(tableKB(), c.tableKB);
    }
}

TEST_F(InfoSettings, TableSizesAreCappedByTheMachine)
{
    // The function is called directly rather than through run, so its message has to be caught
    // from stdout. A size that fits must come back unchanged and print nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(P::clampTableSizeKB(4096), 4096u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // This many KB would not fit in 64 bits if converted to bytes, so the limit has to hold
    // without such an overflow.
    const uint64_t cap = P::clampTableSizeKB(UINT64_MAX / 16);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(cap, uint64_t(1) << 40);  // no machine here has a petabyte
    EXPECT_EQ(out, "MESSAGE Hash size of " + std::to_string(UINT64_MAX / 16)
                       + " KB is more than this machine can hold, using " + std::to_string(cap)
                       + " KB.\n");
}

TEST_F(InfoSettings, CautionFactorKeepsStonesColoursAndSide)
{
    // Both lists need side flips, so the colours do not follow from the ply.
    for (const std::string list : {"7,7,1 8,8,1 9,9,2 0,-1,2 3,3,1 DONE",
                                   "7,7,2 0,-1,1 8,8,2 6,6,2 DONE"}) {
        SCOPED_TRACE(list);
        // The previous round leaves the override at SQUARE2_LINE3. Without the reset, the second
        // list would meet an unchanged factor, and the board would not be rebuilt.
        P::candidateRangeOverride.reset();
        run("START 15\nYXBOARD " + list + "\n");
        const auto   before = stones();
        const Color  side   = P::board->sideToMove();
        const int    ply    = P::board->ply();
        const int    blackPasses = P::board->passMoveCountOf(BLACK);
        const int    whitePasses = P::board->passMoveCountOf(WHITE);
        // Kept only to compare addresses; it must not be dereferenced after the command, which
        // replaces the board.
        const Board *old    = P::board.get();

        // The unknown factor 7 falls back to 1, so the warning and the rebuild are both covered by
        // one command.
        EXPECT_EQ(run("INFO caution_factor 7\n"), "MESSAGE Unknown caution_factor, setting to 1.\n");
        EXPECT_EQ(P::candidateRangeOverride, CandidateRange::SQUARE2_LINE3);
        EXPECT_NE(P::board.get(), old);
        EXPECT_EQ(stones(), before);
        EXPECT_EQ(P::board->sideToMove(), side);
        EXPECT_EQ(P::board->ply(), ply);
        EXPECT_EQ(P::board->passMoveCountOf(BLACK), blackPasses);
        EXPECT_EQ(P::board->passMoveCountOf(WHITE), whitePasses);

        const Board *rebuilt = P::board.get();
        run("INFO caution_factor 1\n");  // unchanged: the board stays
        EXPECT_EQ(P::board.get(), rebuilt);
        // The rebuilt board must still accept a takeback, and the reply is OK although no stone in
        // either list stands on 1,1.
        EXPECT_EQ(run("TAKEBACK 1,1\n"), "OK\n");
    }
}

}  // namespace
