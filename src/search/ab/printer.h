#pragma once
// Progress and result lines of a search: status lines for people, chess-engine style lines,
// and the REALTIME and INFO lines an analysis board follows.

#include "core/types.h"

#include <cstdint>
#include <vector>

namespace Search {
class SearchThread;
class MainSearchThread;
}  // namespace Search

namespace Search::AB {

class TimeControl;

// Stateless; called from thread 0 only. Times come from the time control's clock.
class ProgressPrinter
{
public:
    void printStart(MainSearchThread &th, const TimeControl &tc);
    void printRealtimeMove(MainSearchThread &th, const TimeControl &tc, uint32_t pvIdx,
                           int rootDepth, Pos move);
    void printRealtimeMoveDone(MainSearchThread &th, const TimeControl &tc, uint32_t pvIdx,
                               int rootDepth, Pos move);
    void printRealtimeOutcome(MainSearchThread &th, const TimeControl &tc, uint32_t pvIdx,
                              int rootDepth, Pos move, int value, bool isBestMove);
    // An aspiration search fell outside its window; nothing is shown for it.
    void onWindowMiss(MainSearchThread &, const TimeControl &, int /*rootDepth*/) {}
    void printLineResult(MainSearchThread &th, const TimeControl &tc, int rootDepth,
                         uint32_t pvIdx, uint32_t numPv);
    void printIterationSummary(MainSearchThread &th, const TimeControl &tc, int completedDepth);
    void printFinalSummary(MainSearchThread &th, const TimeControl &tc, int completedDepth,
                           const SearchThread &bestThread);
    // A move chosen without search; pv may be null.
    void printUnsearchedMove(int value, int depth, const std::vector<Pos> *pv);
};

}  // namespace Search::AB
