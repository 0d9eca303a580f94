/*
 * Formats root moves, the node counts of the whole pool and the clock into output lines, after
 * checks on the message mode, the showDetail bits and pondering. Bit 0 of showDetail turns on the
 * REALTIME lines, bit 1 the INFO block. printLineResult reports the line it is given, while the
 * two summaries read only the first root move of a thread. Nothing here alters the search.
 */
#include "search/ab/printer.h"

#include "core/board.h"
#include "core/config.h"
#include "search/ab/timecontrol.h"
#include "search/searchthread.h"
#include "search/threadpool.h"
#include "util/format.h"
#include "util/output.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

namespace Search::AB {

namespace {

using Config::MsgMode;

constexpr int REALTIME_MIN_DEPTH   = 8;
constexpr int REALTIME_MIN_ELAPSED = 200;  // ms

// The other threads may still be counting, so the relaxed loads give a snapshot and not an exact
// total.
uint64_t totalNodes(const MainSearchThread &th)
{
    uint64_t sum = 0;
    for (const auto &t : th.pool->threads)
        sum += t->numNodes.load(std::memory_order_relaxed);
    return sum;
}

// Nodes per millisecond. An elapsed time of 0 counts as 1 ms, which avoids the division by zero:
// 5000 nodes then give 5000.
uint64_t speedOf(uint64_t nodes, int64_t elapsed)
{
    return nodes / uint64_t(std::max<int64_t>(1, elapsed));
}

// A stream left in fixed or scientific notation by an earlier trace must not change the number.
void writeWinRate(std::ostream &os, int value)
{
    // Mate scores are certain and skip the logistic curve, which gives 0.5 for a value of 0 and
    // only approaches 0 and 1.
    double rate;
    if (value >= VAL_MATE_RANGE)
        rate = 1.0;
    else if (value <= -VAL_MATE_RANGE)
        rate = 0.0;
    else
        rate = 1.0 / (1.0 + std::exp(-value * Config::InvScalingFactor));
    const auto flags     = os.flags();
    const auto precision = os.precision();
    os << std::defaultfloat << std::setprecision(6) << rate;
    os.flags(flags);
    os.precision(precision);
}

// The protocol form x,y of a move.
struct CoordText
{
    Pos pos;
    int boardSize;
};

std::ostream &operator<<(std::ostream &os, CoordText c)
{
    return os << outputCoordXConvert(c.pos, c.boardSize) << ','
              << outputCoordYConvert(c.pos, c.boardSize);
}

CoordText coordText(Pos pos, const MainSearchThread &th)
{
    return CoordText {pos, th.board->size()};
}

// Gate of the lines that follow single root moves. It lets through only the first PV line of a
// search that is not pondering, from iteration 8 and 200 ms on.
bool realtimeShown(const MainSearchThread &th, const TimeControl &tc, uint32_t pvIdx,
                   int rootDepth)
{
    const SearchOptions &opts = th.searchOptions;
    return rootDepth >= REALTIME_MIN_DEPTH && (opts.showDetail & 1)
           && tc.elapsed() >= REALTIME_MIN_ELAPSED
           && opts.balanceMode != SearchOptions::BALANCE_TWO && pvIdx == 0 && !th.inPonder;
}

const char *ponderTag(const MainSearchThread &th)
{
    return th.inPonder ? "[Pondering] " : "";
}

}  // namespace

void ProgressPrinter::printStart(MainSearchThread &th, const TimeControl &tc)
{
    if (Config::MessageMode == MsgMode::NORMAL && th.searchOptions.timeLimit && !th.inPonder)
        MESSAGEL("OptiTime " << formatDuration(tc.optimumTime) << " | MaxTime "
                             << formatDuration(tc.maximumTime));
}

void ProgressPrinter::printRealtimeMove(MainSearchThread &th, const TimeControl &tc,
                                        uint32_t pvIdx, int rootDepth, Pos move)
{
    // The start and end of a move are announced only with aspiration windows switched off;
    // printRealtimeOutcome does not depend on that setting.
    if (realtimeShown(th, tc, pvIdx, rootDepth) && !Config::AspirationWindow)
        MESSAGEL("REALTIME POS " << coordText(move, th));
}

void ProgressPrinter::printRealtimeMoveDone(MainSearchThread &th, const TimeControl &tc,
                                            uint32_t pvIdx, int rootDepth, Pos move)
{
    if (realtimeShown(th, tc, pvIdx, rootDepth) && !Config::AspirationWindow)
        MESSAGEL("REALTIME DONE " << coordText(move, th));
}

void ProgressPrinter::printRealtimeOutcome(MainSearchThread &th, const TimeControl &tc,
                                           uint32_t pvIdx, int rootDepth, Pos move, int value,
                                           bool isBestMove)
{
    if (!realtimeShown(th, tc, pvIdx, rootDepth))
        return;
    // A lost move is reported as LOST even when it is the best one so far, since this test comes
    // first.
    if (value <= -VAL_MATE_RANGE)
        MESSAGEL("REALTIME LOST " << coordText(move, th));
    else if (isBestMove)
        MESSAGEL("REALTIME BEST " << coordText(move, th));
}

void ProgressPrinter::printLineResult(MainSearchThread &th, const TimeControl &tc,
                                      int rootDepth, uint32_t pvIdx, uint32_t numPv)
{
    if (th.inPonder)
        return;

    const RootMove &rm      = th.rootMoves[pvIdx];
    const uint64_t  nodes   = totalNodes(th);
    const int64_t   elapsed = tc.elapsed();
    const uint64_t  speed   = speedOf(nodes, elapsed);

    // After a stop the line may be unfinished, so its figures are withheld. The REALTIME lines
    // further down are still sent.
    if (!th.pool->stopThinking) {
        if (th.searchOptions.showDetail & 2) {
            // The block is built in a local stream first, so the output lock is held only for the
            // one write and not for the formatting.
            std::ostringstream os;
            os << "INFO PV " << pvIdx << '\n'
               << "INFO NUMPV " << numPv << '\n'
               << "INFO DEPTH " << rootDepth << '\n'
               << "INFO SELDEPTH " << rm.selDepth << '\n'
               << "INFO NODES " << rm.numNodes << '\n'
               << "INFO TOTALNODES " << nodes << '\n'
               << "INFO TOTALTIME " << elapsed << '\n'
               << "INFO SPEED " << speed << '\n'
               << "INFO EVAL " << Value(rm.value) << '\n'
               << "INFO WINRATE ";
            writeWinRate(os, rm.value);
            os << '\n'
               << "INFO BESTLINE " << rm.pv << '\n'
               << "INFO PV DONE";
            // Twelve lines that belong together: one hold of the lock for all of them.
            OutputLock lock;
            std::cout << os.str() << std::endl;
        }

        // With a single line nothing is printed here in normal mode, because printIterationSummary
        // shows that same line. Indices count from 0 inside and from 1 in the text.
        if (Config::MessageMode == MsgMode::NORMAL && numPv > 1)
            MESSAGEL('(' << pvIdx + 1 << ") " << Value(rm.value) << " | " << rootDepth << '-'
                         << rm.selDepth << " | " << rm.pv);
        else if (Config::MessageMode == MsgMode::UCILIKE) {
            std::ostringstream os;
            os << "depth " << rootDepth << '-' << rm.selDepth;
            if (numPv >= 2)
                os << " multipv " << pvIdx + 1;
            os << " ev " << Value(rm.value) << " n " << formatCount(nodes) << " n/ms " << speed
               << " tm " << elapsed << " pv " << rm.pv;
            printLine("MESSAGE ", os.str());
        }
    }

    // Looser than realtimeShown: neither the elapsed time, the balance mode nor the line index
    // matters. The move shown is the first root move's, whichever line has just finished.
    if (rootDepth >= REALTIME_MIN_DEPTH && (th.searchOptions.showDetail & 1)) {
        MESSAGEL("REALTIME REFRESH");
        MESSAGEL("REALTIME BEST " << coordText(th.rootMoves[0].pv[0], th));
    }
}

void ProgressPrinter::printIterationSummary(MainSearchThread &th, const TimeControl &tc,
                                            int completedDepth)
{
    if (Config::MessageMode != MsgMode::NORMAL)
        return;
    const RootMove &rm = th.rootMoves[0];
    MESSAGEL(ponderTag(th) << "Depth " << completedDepth << '-' << rm.selDepth << " | Eval "
                           << Value(rm.value) << " | Time " << formatDuration(tc.elapsed())
                           << " | " << rm.pv);
}

void ProgressPrinter::printFinalSummary(MainSearchThread &th, const TimeControl &tc,
                                        int completedDepth, const SearchThread &bestThread)
{
    if (Config::MessageMode != MsgMode::BRIEF && Config::MessageMode != MsgMode::NORMAL)
        return;

    // Depth reached, value and line come from the chosen thread, while the node count covers the
    // pool and completedDepth is the caller's.
    const RootMove &rm      = bestThread.rootMoves[0];
    const uint64_t  nodes   = totalNodes(th);
    const int64_t   elapsed = tc.elapsed();
    MESSAGEL(ponderTag(th) << "Speed " << speedOf(nodes, elapsed) << " | Depth "
                           << completedDepth << '-' << rm.selDepth << " | Eval "
                           << Value(rm.value) << " | Node " << formatCount(nodes) << " | Time "
                           << formatDuration(elapsed));

    // In normal mode the main thread's line was shown with each iteration already.
    if (&bestThread == &th && Config::MessageMode == MsgMode::NORMAL)
        return;
    // A line cut short by the stop is shorter than the one the previous iteration completed.
    const bool usePv = rm.pv.size() >= 3 || rm.previousPv.size() <= 2;
    // A line of 2 moves gives way to a previous one of 3 or more, but is kept when the previous
    // one has 2 moves or fewer.
    MESSAGEL("Bestline " << (usePv ? rm.pv : rm.previousPv));
}

// No search ran, so selective depth, nodes, speed and time are written as zeros. The other message
// modes print nothing.
void ProgressPrinter::printUnsearchedMove(int value, int depth, const std::vector<Pos> *pv)
{
    if (Config::MessageMode != MsgMode::UCILIKE)
        return;
    std::ostringstream os;
    os << "depth " << depth << "-0 ev " << Value(value) << " n 0 n/ms 0 tm 0 pv ";
    if (pv)
        os << *pv;
    else
        os << "(NONE)";
    printLine("MESSAGE ", os.str());
}

}  // namespace Search::AB
