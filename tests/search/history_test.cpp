// History bonus and update arithmetic, and what a node's tracker rewards and punishes.

#include "search/ab/history.h"

#include "position.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Search;
using namespace Search::AB;
using testpos::cellAt;
using testpos::makeBoard;

// The expected values follow 37 * d * d + 141 * d - 157 for depth d, so depth 1 gives 37 + 141 -
// 157 = 21. Depth 14 would still give 9069; from depth 15 on the cap of 10077 holds.
TEST(HistoryBonus, Values)
{
    EXPECT_EQ(historyBonus(1), 21);
    EXPECT_EQ(historyBonus(2), 273);  // 148 + 282 - 157
    EXPECT_EQ(historyBonus(10), 4953);
    EXPECT_EQ(historyBonus(15), 10077);  // 10283 capped
    EXPECT_EQ(historyBonus(16), 10077);
    EXPECT_EQ(historyBonus(40), 10077);
}

// An update adds the bonus and takes away h * |bonus| / 10692, truncated toward zero. The pull
// therefore grows with the value: at 10692 a bonus of 10077 is cancelled exactly.
TEST(HistoryUpdate, Arithmetic)
{
    struct
    {
        int16_t h;
        int     bonus;
        int16_t expected;
    } cases[] = {
        {10000, 10077, 10653},    // 10000 + 10077 - 9424
        {-10000, -10077, -10653},
        {10000, -10077, -9501},   // 10000 - 10077 - 9424
        {0, 21, 21},
        {5000, 21, 5012},         // 5000 * 21 / 10692 truncates to 9
        {-5000, 21, -4970},       // -5000 + 21 + 9
        {10692, 10077, 10692},
    };
    for (const auto &c : cases) {
        // The update changes its argument in place, so it works on a copy and the failure message
        // can still show the starting value.
        int16_t h = c.h;
        updateHistory(h, c.bonus);
        EXPECT_EQ(h, c.expected) << c.h << " by " << c.bonus;
    }
}

TEST(HistoryUpdate, RepeatedUpdatesStayBounded)
{
    // Both signs are driven, at the cap and below it; the limit has to hold after every single
    // update, not just at the end.
    for (int bonus : {10077, -10077, 4953, -157}) {
        int16_t h = 0;
        for (int i = 0; i < 100; i++) {
            updateHistory(h, bonus);
            ASSERT_LE(std::abs(int(h)), HISTORY_LIMIT);
        }
    }
}

// Black to move after White's j10; i8 makes a three for Black, c3 and d4 nothing.
constexpr const char *QUIET = "Xh8 Oh9 Xj8 Oj10";
// Black to move facing White's open three h9-j9; e3 makes a three for Black.
constexpr const char *FACING_OPEN_FOUR = "Xc3 Oh9 Xd3 Oi9 Xa15 Oj9";
// Black to move facing White's open four h9-k9.
constexpr const char *FACING_FIVE = "Xc3 Oh9 Xd3 Oi9 Xa15 Oj9 Xa13 Ok9";

struct TrackerFixture : testing::Test
{
    // gtest builds a new fixture for each test, so every test starts from cleared tables and its
    // expected values are sums from zero.
    TrackerFixture() : data(std::make_unique<ABSearchData>()) { data->clear(); }

    int16_t history(Color c, const char *cell, HistoryKind kind)
    {
        return data->mainHistory[c][cellAt(cell)][kind];
    }
    // The mover is the side whose move is being answered: counterOf(WHITE, "j10") is Black's reply
    // to White's j10. The table index uses rows of 22, so x = 1, y = 2 is entry 1 + 44 = 45.
    const CounterMove &counterOf(Color mover, const char *cell)
    {
        const Pos p = cellAt(cell);
        return data->counterMoves[mover][p.x() + 22 * p.y()];
    }
    // Records a searched move as the move loop does, with its Pattern4 before the move.
    void searched(HistoryTracker &tracker, const Board &board, const char *cell, const char *best)
    {
        const Pos m  = cellAt(cell);
        // The tracker sorts a move into its quiet or threat list by these stack patterns, so they
        // must be set before addSearchedMove.
        ss.moveP4[0] = board.cell(m).pattern4[BLACK];
        ss.moveP4[1] = board.cell(m).pattern4[WHITE];
        tracker.addSearchedMove(m, cellAt(best));
    }

    std::unique_ptr<ABSearchData> data;
    // Trackers get a pointer to this entry: killers preset by a test are what the tracker sees,
    // and its changes are read back here.
    StackEntry                    ss {};
};

TEST_F(TrackerFixture, QuietBestMove)
{
    auto board = makeBoard(FREESTYLE, QUIET, BLACK);
    // These preconditions stop the test if the position no longer gives i8 a three and c3 nothing,
    // since the expectations below depend on which list each move enters.
    ASSERT_GE(board->cell(cellAt("i8")).pattern4[BLACK], P4_THREE);
    ASSERT_EQ(board->cell(cellAt("c3")).pattern4[BLACK], P4_NONE);

    // An older killer makes the shift visible: c3 must take slot 0 and push a2 to slot 1.
    ss.killers[0] = cellAt("a2");
    HistoryTracker tracker(*board, *data, &ss);
    searched(tracker, *board, "d4", "c3");  // quiet
    searched(tracker, *board, "i8", "c3");  // a three
    searched(tracker, *board, "c3", "c3");  // the best move itself is not listed
    // The depth loses its fraction: 10.7 counts as 10, hence the 4953 below.
    tracker.updateOnBestMove(10.7f, cellAt("c3"));

    EXPECT_EQ(history(BLACK, "c3", QUIET_HISTORY), 4953);
    EXPECT_EQ(history(BLACK, "c3", THREAT_HISTORY), 0);
    EXPECT_EQ(history(BLACK, "d4", QUIET_HISTORY), -4953);
    EXPECT_EQ(history(BLACK, "i8", THREAT_HISTORY), -4953);
    EXPECT_EQ(history(BLACK, "i8", QUIET_HISTORY), 0);
    EXPECT_EQ(history(WHITE, "c3", QUIET_HISTORY), 0);
    EXPECT_EQ(ss.killers[0], cellAt("c3"));
    EXPECT_EQ(ss.killers[1], cellAt("a2"));
    EXPECT_EQ(counterOf(WHITE, "j10").move, cellAt("c3"));
    EXPECT_EQ(counterOf(WHITE, "j10").p4, P4_NONE);

    // The same best move again leaves the killers as they are.
    HistoryTracker again(*board, *data, &ss);
    // Shifting again for a move already in slot 0 would fill both slots with c3 and lose a2.
    again.updateOnBestMove(1.0f, cellAt("c3"));
    EXPECT_EQ(ss.killers[0], cellAt("c3"));
    EXPECT_EQ(ss.killers[1], cellAt("a2"));
    // 4953 * 21 / 10692 truncates to 9, so the history becomes 4965.
    EXPECT_EQ(history(BLACK, "c3", QUIET_HISTORY), 4953 + 21 - 4953 * 21 / 10692);
}

// With a three as best move, only threat history changes and no killer is set, but the counter
// move is still recorded, together with its pattern.
TEST_F(TrackerFixture, ThreatBestMove)
{
    auto           board = makeBoard(FREESTYLE, QUIET, BLACK);
    HistoryTracker tracker(*board, *data, &ss);
    searched(tracker, *board, "d4", "i8");
    searched(tracker, *board, "k8", "i8");  // j8 k8 with h8: another three
    tracker.updateOnBestMove(1.0f, cellAt("i8"));

    const Pattern4 p4 = board->cell(cellAt("i8")).pattern4[BLACK];
    EXPECT_EQ(history(BLACK, "i8", THREAT_HISTORY), 21);
    EXPECT_EQ(history(BLACK, "k8", THREAT_HISTORY), -21);
    EXPECT_EQ(history(BLACK, "d4", QUIET_HISTORY), 0);  // quiet moves lose only to a quiet best
    EXPECT_EQ(ss.killers[0], Pos::NONE);
    EXPECT_EQ(counterOf(WHITE, "j10").move, cellAt("i8"));
    EXPECT_EQ(counterOf(WHITE, "j10").p4, p4);
}

TEST_F(TrackerFixture, FacingAnOpenFourPointTouchesOnlyThreatLists)
{
    auto board = makeBoard(FREESTYLE, FACING_OPEN_FOUR, BLACK);
    // White already has a point that makes an open four. That is the condition under which the
    // tracker leaves quiet history and killers alone.
    ASSERT_GT(board->p4Count(WHITE, P4_OPEN_FOUR), 0);
    ASSERT_GE(board->cell(cellAt("e3")).pattern4[BLACK], P4_THREE);

    ss.killers[0] = cellAt("a2");
    HistoryTracker tracker(*board, *data, &ss);
    searched(tracker, *board, "k9", "g9");  // quiet for Black: not kept
    searched(tracker, *board, "e3", "g9");
    tracker.updateOnBestMove(10.0f, cellAt("g9"));

    EXPECT_EQ(history(BLACK, "g9", QUIET_HISTORY), 0);
    EXPECT_EQ(history(BLACK, "k9", QUIET_HISTORY), 0);
    // Even here, a searched three that was not best is punished with the full depth 10 bonus.
    EXPECT_EQ(history(BLACK, "e3", THREAT_HISTORY), -4953);
    EXPECT_EQ(ss.killers[0], cellAt("a2"));
    EXPECT_EQ(ss.killers[1], Pos::NONE);
    EXPECT_EQ(counterOf(WHITE, "j9").move, cellAt("g9"));
}

TEST_F(TrackerFixture, NoCounterMoveAgainstAFive)
{
    auto           board = makeBoard(FREESTYLE, FACING_FIVE, BLACK);
    HistoryTracker tracker(*board, *data, &ss);
    tracker.updateOnBestMove(4.0f, cellAt("g9"));
    // White's k9 completed a four, so Black's block is forced. Cleared counter moves hold
    // Pos::NONE, which shows that nothing was written.
    EXPECT_EQ(counterOf(WHITE, "k9").move, Pos::NONE);
}

TEST_F(TrackerFixture, ListsKeepTheirFirstMoves)
{
    auto           board = makeBoard(FREESTYLE, QUIET, BLACK);
    HistoryTracker tracker(*board, *data, &ss);
    for (int i = 0; i < 250; i++) {
        // Even i are quiet and odd i are threes, 125 of each. Only Black's pattern is set, as
        // Black is to move.
        ss.moveP4[BLACK] = i % 2 ? P4_THREE : P4_NONE;
        // Passing Pos::NONE as the best move means none of the 250 moves is skipped as the best
        // one.
        tracker.addSearchedMove(Pos(300 + i), Pos::NONE);
    }
    tracker.updateOnBestMove(1.0f, cellAt("c3"));

    int quietHit = 0, threatHit = 0;
    for (int i = 0; i < 250; i++) {
        const auto &h = data->mainHistory[BLACK][300 + i];
        quietHit += h[QUIET_HISTORY] == -21;
        threatHit += h[THREAT_HISTORY] == -21;
        // The threat list keeps 48 moves, so the last one punished is i = 95. The quiet list has
        // room for 192, more than the 125 offered, so its bound of 384 is never reached.
        if (i % 2)
            EXPECT_EQ(h[THREAT_HISTORY], i < 2 * 48 ? -21 : 0) << i;
        else
            EXPECT_EQ(h[QUIET_HISTORY], i < 2 * 192 ? -21 : 0) << i;
    }
    EXPECT_EQ(quietHit, 125);
    EXPECT_EQ(threatHit, 48);
}

TEST_F(TrackerFixture, TableCutoff)
{
    auto board = makeBoard(FREESTYLE, QUIET, BLACK);
    struct
    {
        Pos     ttMove;
        int     ttValue;
        int     expected;  // QUIET_HISTORY of the move afterwards
        bool    killer;
    } cases[] = {
        {cellAt("c3"), 100, 273, true},    // value >= beta: reward
        {cellAt("d4"), 99, -273, false},   // value < beta: punish
        {cellAt("i8"), 100, 0, false},     // a three: no quiet history
        {cellAt("h8"), 100, 0, false},     // occupied
        {Pos::NONE, 100, 0, false},
    };
    // The histories are not cleared between cases, so each case uses its own move; only the
    // killers are reset.
    for (const auto &c : cases) {
        ss.killers[0] = ss.killers[1] = Pos::NONE;
        HistoryTracker tracker(*board, *data, &ss);
        // Beta is 100 and depth 2.9 counts as 2, so the bonus is 273. A value of 100 earns it,
        // while 99 costs the same amount.
        tracker.updateOnTTCutoff(2.9f, c.ttMove, c.ttValue, 100);
        EXPECT_EQ(data->mainHistory[BLACK][c.ttMove][QUIET_HISTORY], c.expected) << c.ttMove;
        EXPECT_EQ(ss.killers[0], c.killer ? c.ttMove : Pos::NONE) << c.ttMove;
    }

    // Out of the grid or a pass: ignored without reading any cell.
    HistoryTracker tracker(*board, *data, &ss);
    // With 100 against a beta of 0, a valid quiet move would be rewarded and become a killer, so
    // the empty slot shows that the move itself was refused.
    tracker.updateOnTTCutoff(2.0f, Pos::PASS, 100, 0);
    tracker.updateOnTTCutoff(2.0f, Pos(1024), 100, 0);
    EXPECT_EQ(ss.killers[0], Pos::NONE);

    // Facing a threat, nothing is learnt from a cutoff.
    auto           facing = makeBoard(FREESTYLE, FACING_OPEN_FOUR, BLACK);
    HistoryTracker facingTracker(*facing, *data, &ss);
    // a2 is empty and 100 is above beta, so only the threat on the board keeps its history at 0.
    facingTracker.updateOnTTCutoff(2.0f, cellAt("a2"), 100, 0);
    EXPECT_EQ(history(BLACK, "a2", QUIET_HISTORY), 0);
}

}  // namespace
