// Golden lines of the search output in every message mode. The time control runs on a fixed
// clock, so times and speeds are exact.

#include "search/ab/printer.h"

#include "core/board.h"
#include "core/config.h"
#include "search/ab/timecontrol.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Search;
using namespace Search::AB;
using Config::MsgMode;

namespace {

// Milliseconds the fake clock shows. Nothing advances it by itself: a test that needs another
// elapsed time assigns it, and SetUp puts it back at the start of each test.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

// The letter must be upper case and rows count from 1, so "H8" gives (7, 7) and "J10" gives (9,
// 9). A lower-case letter would land 32 columns too far right.
Pos cell(const char *text) { return Pos(text[0] - 'A', std::atoi(text + 1) - 1); }

// Empty text gives an empty vector and the final newline adds no extra element, so an expected {}
// means that nothing was printed. A blank line in the middle would show up as an empty string.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream       in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class PrinterTest : public ::testing::Test
{
protected:
    // Builds one fixed search state by hand; no search runs. The literals in the tests below
    // follow from these numbers, so a change here moves many expected lines at once.
    void SetUp() override
    {
        savedMode       = Config::MessageMode;
        savedAspiration = Config::AspirationWindow;
        savedCoordMode  = Config::IOCoordMode;
        globalThreadPool.setNumThreads(2);
        th = globalThreadPool.main();

        th->board = std::make_unique<Board>(15, CandidateRange::SQUARE3_LINE4);
        th->rootMoves.clear();
        th->rootMoves.emplace_back(cell("H8"));
        // The current line is longer than the previous one, so the summaries show H8 I9 J10.
        // StartAndSummaries sets up the opposite case on the second thread.
        th->rootMoves[0].pv         = {cell("H8"), cell("I9"), cell("J10")};
        th->rootMoves[0].previousPv = {cell("H8"), cell("I9")};
        th->rootMoves[0].value      = 100;
        th->rootMoves[0].selDepth   = 12;
        th->rootMoves[0].numNodes   = 1234;
        // No pv is assigned here, yet SecondLineOfMultiPv expects "pv G7": the line then holds
        // just the move itself.
        th->rootMoves.emplace_back(cell("G7"));
        th->rootMoves[1].value    = -50;
        th->rootMoves[1].selDepth = 9;
        th->rootMoves[1].numNodes = 99;
        th->numNodes                           = 30000;
        // The printed totals and speeds have to add up both threads; counting the main thread
        // alone would show 30000 nodes.
        globalThreadPool.threads[1]->numNodes  = 12000;  // 42000 in all
        // The pool and its threads outlive a test, so flags and options that a test may have
        // changed are set again here.
        globalThreadPool.stopThinking          = false;
        th->inPonder                           = false;
        th->searchOptions                      = SearchOptions {};

        fakeNow        = 1000;
        tc.startTime   = 1000;
        tc.optimumTime = 4473;
        tc.maximumTime = 4970;
        // Elapsed time is 3500 - 1000 = 2500 ms, and the speed is 42000 / 2500 = 16.8, printed as
        // 16.
        fakeNow        = 3500;  // 2500 ms elapsed
    }

    // The settings and the pool are global to the test program, so they are put back for whatever
    // runs next. The pool is resized last, after the final use of th.
    void TearDown() override
    {
        Config::MessageMode      = savedMode;
        Config::AspirationWindow = savedAspiration;
        Config::IOCoordMode      = savedCoordMode;
        globalThreadPool.stopThinking = false;
        th->inPonder                  = false;
        globalThreadPool.setNumThreads(1);
    }

    // Runs fn with stdout redirected and returns what it printed, line by line. Calls must not be
    // nested, because GoogleTest allows one stdout capture at a time.
    template <typename Fn>
    std::vector<std::string> capture(Fn &&fn)
    {
        ::testing::internal::CaptureStdout();
        fn();
        return splitLines(::testing::internal::GetCapturedStdout());
    }

    // Owned by the pool; valid from SetUp until TearDown resizes the pool.
    MainSearchThread *th = nullptr;
    TimeControl       tc {fakeClock};
    ProgressPrinter   printer;

    MsgMode             savedMode;
    bool                savedAspiration;
    CoordConversionMode savedCoordMode;
};

// The full detail block for root move 0 at depth 10 with one line. The win rate follows from the
// value 100 as 1 / (1 + e^(-100/200)) = 0.622459. Tests reach into it by index (1 NUMPV, 2 DEPTH,
// 9 WINRATE), so the order of entries matters beyond the comparison itself.
const std::vector<std::string> INFO_BLOCK = {
    "INFO PV 0",          "INFO NUMPV 1",        "INFO DEPTH 10",   "INFO SELDEPTH 12",
    "INFO NODES 1234",    "INFO TOTALNODES 42000", "INFO TOTALTIME 2500", "INFO SPEED 16",
    "INFO EVAL 100",      "INFO WINRATE 0.622459", "INFO BESTLINE H8 I9 J10", "INFO PV DONE",
};

// The first vector is taken by value, so appending to it leaves INFO_BLOCK untouched.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(PrinterTest, LineResultInEveryMessageMode)
{
    // Realtime lines carry coordinates from zero, column first: H8 becomes 7,7.
    const std::vector<std::string> refresh = {"MESSAGE REALTIME REFRESH",
                                              "MESSAGE REALTIME BEST 7,7"};
    struct Case
    {
        MsgMode                  mode;
        uint32_t                 numPv;
        uint8_t                  showDetail;
        int                      depth;
        std::vector<std::string> expected;
    };
    std::vector<std::string> info2 = INFO_BLOCK;
    info2[1]                       = "INFO NUMPV 2";
    std::vector<std::string> info7 = INFO_BLOCK;
    info7[2]                       = "INFO DEPTH 7";

    // In these rows showDetail works as two bits: 2 brings the INFO block, 1 the refresh pair, 3
    // both. The order is INFO block, then the mode's own message, then the refresh. NORMAL has a
    // message just for several lines, and UCILIKE adds "multipv" in that case.
    const Case cases[] = {
        {MsgMode::NONE, 1, 0, 10, {}},
        {MsgMode::NONE, 1, 3, 10, concat(INFO_BLOCK, refresh)},
        {MsgMode::BRIEF, 2, 0, 10, {}},
        {MsgMode::NORMAL, 1, 0, 10, {}},
        {MsgMode::NORMAL, 2, 0, 10, {"MESSAGE (1) 100 | 10-12 | H8 I9 J10"}},
        {MsgMode::NORMAL, 2, 2, 10, concat(info2, {"MESSAGE (1) 100 | 10-12 | H8 I9 J10"})},
        {MsgMode::UCILIKE, 1, 0, 10,
         {"MESSAGE depth 10-12 ev 100 n 42K n/ms 16 tm 2500 pv H8 I9 J10"}},
        {MsgMode::UCILIKE, 2, 1, 10,
         concat({"MESSAGE depth 10-12 multipv 1 ev 100 n 42K n/ms 16 tm 2500 pv H8 I9 J10"},
                refresh)},
        // Below depth 8 the analysis board is not refreshed.
        {MsgMode::NONE, 1, 3, 7, info7},
    };
    for (const Case &c : cases) {
        Config::MessageMode         = c.mode;
        th->searchOptions.showDetail = c.showDetail;
        auto lines = capture([&] { printer.printLineResult(*th, tc, c.depth, 0, c.numPv); });
        EXPECT_EQ(lines, c.expected) << "mode " << int(c.mode) << " numPv " << c.numPv
                                     << " showDetail " << int(c.showDetail);
    }
}

// The index passed is 1 and is printed from one, as 2. Value, selective depth and line come from
// the second root move, while nodes, speed and time remain those of the whole pool.
TEST_F(PrinterTest, SecondLineOfMultiPv)
{
    Config::MessageMode = MsgMode::UCILIKE;
    auto lines = capture([&] { printer.printLineResult(*th, tc, 10, 1, 2); });
    EXPECT_EQ(lines, std::vector<std::string>(
                         {"MESSAGE depth 10-9 multipv 2 ev -50 n 42K n/ms 16 tm 2500 pv G7"}));

    Config::MessageMode = MsgMode::NORMAL;
    lines = capture([&] { printer.printLineResult(*th, tc, 10, 1, 2); });
    EXPECT_EQ(lines, std::vector<std::string>({"MESSAGE (2) -50 | 10-9 | G7"}));
}

// showDetail 3 in UCILIKE mode would normally give all three parts; once the stop flag is up, the
// INFO block and the message are dropped.
TEST_F(PrinterTest, StoppedLineShowsOnlyTheRefresh)
{
    Config::MessageMode          = MsgMode::UCILIKE;
    th->searchOptions.showDetail = 3;
    globalThreadPool.stopThinking = true;
    auto lines = capture([&] { printer.printLineResult(*th, tc, 10, 0, 1); });
    EXPECT_EQ(lines, std::vector<std::string>(
                         {"MESSAGE REALTIME REFRESH", "MESSAGE REALTIME BEST 7,7"}));
}

// Five calls, two lines: the start, the line result and the realtime outcome are silent while
// pondering, and both summaries carry the tag.
TEST_F(PrinterTest, PonderingPrintsNoLineResultAndTagsSummaries)
{
    Config::MessageMode          = MsgMode::NORMAL;
    th->searchOptions.showDetail = 3;
    // Set as in StartAndSummaries, where printStart does print, so its silence here is due to
    // pondering.
    th->searchOptions.timeLimit  = true;
    th->inPonder                 = true;
    auto lines = capture([&] {
        printer.printStart(*th, tc);
        printer.printLineResult(*th, tc, 10, 0, 2);
        printer.printRealtimeOutcome(*th, tc, 0, 10, cell("H8"), 100, true);
        printer.printIterationSummary(*th, tc, 10);
        printer.printFinalSummary(*th, tc, 10, *th);
    });
    EXPECT_EQ(lines, std::vector<std::string>({
                         "MESSAGE [Pondering] Depth 10-12 | Eval 100 | Time 2500ms | H8 I9 J10",
                         "MESSAGE [Pondering] Speed 16 | Depth 10-12 | Eval 100 | Node 42K | "
                         "Time 2500ms",
                     }));
}

TEST_F(PrinterTest, StartAndSummaries)
{
    const std::string final = "MESSAGE Speed 16 | Depth 10-12 | Eval 100 | Node 42K | Time 2500ms";
    // Stands in for a best thread other than the main one. Its root moves are copied, so
    // shortening the line below leaves the main thread's line alone.
    SearchThread     &other = *globalThreadPool.threads[1];
    other.rootMoves         = th->rootMoves;
    // A line cut short by the stop: the previous, longer line is shown.
    other.rootMoves[0].pv         = {cell("H8"), cell("I9")};
    other.rootMoves[0].previousPv = {cell("H8"), cell("I9"), cell("J10"), cell("K11")};

    th->searchOptions.timeLimit = true;
    Config::MessageMode         = MsgMode::NORMAL;
    EXPECT_EQ(capture([&] {
                  printer.printStart(*th, tc);
                  printer.printIterationSummary(*th, tc, 10);
                  printer.printFinalSummary(*th, tc, 10, *th);
              }),
              std::vector<std::string>({"MESSAGE OptiTime 4473ms | MaxTime 4970ms",
                                        "MESSAGE Depth 10-12 | Eval 100 | Time 2500ms | H8 I9 J10",
                                        final}));
    // In NORMAL mode the best line is added when the best thread is not the main one, since the
    // iteration summaries showed the main thread's line.
    EXPECT_EQ(capture([&] { printer.printFinalSummary(*th, tc, 10, other); }),
              std::vector<std::string>({final, "MESSAGE Bestline H8 I9 J10 K11"}));

    Config::MessageMode = MsgMode::BRIEF;
    // BRIEF prints neither start nor iteration summaries, so the final summary gives the best line
    // even when the best thread is the main one.
    EXPECT_EQ(capture([&] {
                  printer.printStart(*th, tc);
                  printer.printIterationSummary(*th, tc, 10);
                  printer.printFinalSummary(*th, tc, 10, *th);
              }),
              std::vector<std::string>({final, "MESSAGE Bestline H8 I9 J10"}));

    // The other thread is passed because that choice makes NORMAL print the most; these two modes
    // must still print nothing.
    for (MsgMode mode : {MsgMode::NONE, MsgMode::UCILIKE}) {
        Config::MessageMode = mode;
        EXPECT_TRUE(capture([&] {
                        printer.printStart(*th, tc);
                        printer.printIterationSummary(*th, tc, 10);
                        printer.printFinalSummary(*th, tc, 10, other);
                    }).empty());
    }
}

TEST_F(PrinterTest, RealtimeMoveLines)
{
    struct Case
    {
        bool        aspiration;
        int         depth;
        int64_t     elapsed;
        uint32_t    pvIdx;
        uint8_t     showDetail;
        bool        balanceTwo;
        bool        ponder;
        bool        shown;
    };
    // The first row is the one that prints, and each later row changes a single field of it, so a
    // failure points at one condition. Rows 3 and 4 fix the limits: depth 8 and 200 ms are enough,
    // depth 7 or 199 ms are not.
    const Case cases[] = {
        {false, 8, 200, 0, 1, false, false, true},
        {true, 8, 200, 0, 1, false, false, false},  // default settings: never
        {false, 7, 200, 0, 1, false, false, false},
        {false, 8, 199, 0, 1, false, false, false},
        {false, 8, 200, 1, 1, false, false, false},
        {false, 8, 200, 0, 2, false, false, false},
        {false, 8, 200, 0, 1, true, false, false},
        {false, 8, 200, 0, 1, false, true, false},
    };
    // Realtime lines depend on showDetail rather than on the message mode, so they appear even
    // with NONE.
    Config::MessageMode = MsgMode::NONE;
    for (const Case &c : cases) {
        Config::AspirationWindow     = c.aspiration;
        fakeNow                      = tc.startTime + c.elapsed;
        th->searchOptions.showDetail = c.showDetail;
        th->searchOptions.balanceMode =
            c.balanceTwo ? SearchOptions::BALANCE_TWO : SearchOptions::BALANCE_NONE;
        th->inPonder = c.ponder;
        auto lines   = capture([&] {
            printer.printRealtimeMove(*th, tc, c.pvIdx, c.depth, cell("H3"));
            printer.printRealtimeMoveDone(*th, tc, c.pvIdx, c.depth, cell("H3"));
        });
        const std::vector<std::string> expected =
            c.shown ? std::vector<std::string> {"MESSAGE REALTIME POS 7,2",
                                                "MESSAGE REALTIME DONE 7,2"}
                    : std::vector<std::string> {};
        EXPECT_EQ(lines, expected) << "depth " << c.depth << " elapsed " << c.elapsed;
    }
}

// Five calls, three lines. The losing value -29500 prints LOST whether or not the last argument is
// set; the value 10 prints BEST only when it is set; a second line (index 1) prints nothing.
TEST_F(PrinterTest, RealtimeOutcomeIgnoresTheAspirationSetting)
{
    Config::AspirationWindow     = true;
    // Flips the row on a 15-row board: H3 is (7, 2), and 14 - 2 = 12 gives 7,12.
    Config::IOCoordMode          = CoordConversionMode::X_FLIPY;
    th->searchOptions.showDetail = 1;
    EXPECT_EQ(capture([&] {
                  printer.printRealtimeOutcome(*th, tc, 0, 8, cell("H3"), -29500, false);
                  printer.printRealtimeOutcome(*th, tc, 0, 8, cell("H3"), -29500, true);
                  printer.printRealtimeOutcome(*th, tc, 0, 8, cell("H3"), 10, true);
                  printer.printRealtimeOutcome(*th, tc, 0, 8, cell("H3"), 10, false);
                  printer.printRealtimeOutcome(*th, tc, 1, 8, cell("H3"), 10, true);
              }),
              std::vector<std::string>({"MESSAGE REALTIME LOST 7,12",
                                        "MESSAGE REALTIME LOST 7,12",
                                        "MESSAGE REALTIME BEST 7,12"}));
}

TEST_F(PrinterTest, WinRateKeepsItsFormatWhateverTheStreamWasLeftIn)
{
    struct Case
    {
        int         value;
        const char *text;
    };
    // The curve is 1 / (1 + e^(-value/200)): 250 gives 0.7773. From 29500 outwards the result is
    // exactly 1 or 0, while -29499 still goes through the formula and gives a tiny number; 29499
    // merely rounds to 1.
    const Case cases[] = {{0, "0.5"},        {-50, "0.437823"}, {29500, "1"},
                          {-29500, "0"},     {29499, "1"},      {-29499, "8.78487e-65"},
                          {30001, "1"},      {250, "0.7773"}};
    th->searchOptions.showDetail = 2;
    Config::MessageMode          = MsgMode::NONE;
    // With this left on the stream, 0.437823 would come out as 0.44 if the printer relied on the
    // stream's current format.
    std::cout << std::fixed << std::setprecision(2);
    for (const Case &c : cases) {
        th->rootMoves[0].value = c.value;
        auto lines = capture([&] { printer.printLineResult(*th, tc, 10, 0, 1); });
        // Must stop the test on failure, because the next line reads index 9 without a check.
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines[9], std::string("INFO WINRATE ") + c.text);
    }
    std::cout << std::defaultfloat << std::setprecision(6);
}

// The mate distance is 30000 minus the absolute value: 29999 gives +M1 and -30000 gives -M0. A
// null line is allowed and prints (NONE).
TEST_F(PrinterTest, UnsearchedMoveOnlyInUciLikeMode)
{
    const std::vector<Pos> pv = {cell("H8")};
    Config::MessageMode       = MsgMode::UCILIKE;
    EXPECT_EQ(capture([&] {
                  printer.printUnsearchedMove(29999, 1, &pv);
                  printer.printUnsearchedMove(-30000, 0, nullptr);
              }),
              std::vector<std::string>({"MESSAGE depth 1-0 ev +M1 n 0 n/ms 0 tm 0 pv H8",
                                        "MESSAGE depth 0-0 ev -M0 n 0 n/ms 0 tm 0 pv (NONE)"}));
    for (MsgMode mode : {MsgMode::NONE, MsgMode::BRIEF, MsgMode::NORMAL}) {
        Config::MessageMode = mode;
        EXPECT_TRUE(capture([&] { printer.printUnsearchedMove(29999, 1, &pv); }).empty());
    }
}
