#pragma once
// How long one search request may think.

#include "util/clock.h"

#include <cstdint>
#include <optional>

namespace Search::AB {

// What checkStop reads after each completed depth.
struct checkStopInfo
{
    int32_t rootDepth;
    int32_t lastBestMoveChangeDepth;  // depth at which the first root move last changed
    int32_t bestValue;                // first root move after this depth
    int32_t previousBestValue;        // best value of the previous request
    float   previousTimeReduction;
    float   bestMoveChangesAverage;   // decayed sum of best-move changes per thread
};

class TimeControl
{
public:
    using Clock = int64_t (*)();  // milliseconds

    explicit TimeControl(Clock clock = now) : clock(clock) {}

    // Starts the request's clock, at startedAt when given (the moment the request arrived, so
    // that its set-up counts in the turn), else now. ply counts passes; emptyCells is cells
    // minus stones.
    void init(int64_t turnTime, int64_t timeLeft, int32_t ply, int32_t emptyCells,
              std::optional<int64_t> startedAt = std::nullopt);
    // True when no further depth should be begun. Writes timeReduction unless turnTimeOnly.
    bool checkStop(const checkStopInfo &info, float &timeReduction) const;

    int64_t elapsed() const { return clock() - startTime; }
    bool    isTimeUp() const { return elapsed() >= maximumTime; }
    // The clock reading at which isTimeUp becomes true.
    int64_t hardDeadline() const;

    int64_t startTime    = 0;
    int64_t optimumTime  = 0;  // no new depth is normally begun after it
    int64_t maximumTime  = 0;  // hard limit
    bool    turnTimeOnly = false;  // the game clock is so generous that only the move time matters

private:
    Clock clock;
};

}  // namespace Search::AB
