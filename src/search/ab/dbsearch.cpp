/*
 * Connects the alpha-beta search with the position database, in both directions. queryDatabase
 * turns a stored record into a DBProbe in search terms, from which dbProbeAction picks a cut or a
 * widening and correctPVResult adjusts a finished result. For writing, nodeRecordToWrite decides
 * whether a node deserves a record and builds it, and saveSearchRecord compares it with the probed
 * one before storing. Throughout, LABEL_LOSE goes with high values and LABEL_WIN with low ones.
 */
#include "search/ab/dbsearch.h"

#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/overwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Search::AB {

using namespace Database;

// Stored mate values count from the position itself, search values from the root. In the mate
// range, a stored VAL_MATE - 5 met at ply 3 becomes VAL_MATE - 8, and searchValueToDb turns it
// back.
int dbValueToSearch(int storedValue, int ply)
{
    // VAL_NONE marks a missing value, so it must pass before the clamp and the shift can alter it.
    if (storedValue == VAL_NONE)
        return VAL_NONE;
    const int v = std::clamp(storedValue, -int(VAL_MATE), int(VAL_MATE));
    // VAL_MATE_RANGE itself is not shifted; queryDatabase uses that edge for results proven
    // without a known distance.
    if (v >= VAL_MATE_RANGE + 1)
        return v - ply;
    if (v < -VAL_MATE_RANGE)
        return v + ply;
    return v;
}

int16_t searchValueToDb(int value, int ply)
{
    if (value == VAL_NONE)
        return int16_t(VAL_NONE);
    int v = value;
    if (v >= VAL_MATE_RANGE + 1)
        v += ply;
    else if (v < -VAL_MATE_RANGE)
        v -= ply;
    return int16_t(std::clamp(v, -int(VAL_MATE), int(VAL_MATE)));
}

bool dbQueryAllowed(int ply, int rootDepth, int plyIncrement)
{
    // Deeper searches may query further down: rootDepth 20 with plyIncrement 3 allows 6 extra
    // plies. An increment of 0 allows none and avoids the division.
    const int extraPly = plyIncrement != 0 ? rootDepth / plyIncrement : 0;
    return ply <= Config::DatabaseQueryPly + extraPly;
}

// Used when a new result is not a mate: an old win, loss or draw label would contradict it, while
// other labels survive.
char keptLabel(char oldLabel)
{
    switch (oldLabel) {
    case LABEL_DRAW:
    case LABEL_LOSE:
    case LABEL_WIN: return LABEL_NONE;
    default: return oldLabel;
    }
}

bool queryDatabase(DBClient &client, const Board &board, Rule rule, int ply, DBProbe &probe)
{
    probe.found = client.query(board, rule, probe.record);
    // On a miss the label, value, bound and depth keep what they held before, so found has to be
    // tested first.
    if (!probe.found)
        return false;

    // Only these copies are converted; probe.record stays in stored form, which saveSearchRecord
    // needs for its comparison.
    probe.label = probe.record.label;
    probe.value = dbValueToSearch(probe.record.value, ply);
    probe.bound = probe.record.bound();
    probe.depth = probe.record.depth() + Config::DatabaseQueryResultDepthBoundBias;

    // A proven result bounds the value at the mate edge even when the record stores none.
    const bool exact = probe.bound == BOUND_EXACT;
    if (probe.label == LABEL_LOSE) {
        probe.value = probe.value == VAL_NONE ? int(VAL_MATE_RANGE)
                                              : std::max(probe.value, int(VAL_MATE_RANGE));
        probe.bound = exact ? BOUND_EXACT : BOUND_LOWER;
    }
    else if (probe.label == LABEL_WIN) {
        probe.value = probe.value == VAL_NONE ? -int(VAL_MATE_RANGE)
                                              : std::min(probe.value, -int(VAL_MATE_RANGE));
        probe.bound = exact ? BOUND_EXACT : BOUND_UPPER;
    }
    return true;
}

DBProbeAction dbProbeAction(const DBProbe &probe, bool pvNode, int alpha, int beta, float depth)
{
    if (!probe.found || probe.label == LABEL_NULL || probe.value == VAL_NONE)
        return DBProbeAction::None;

    // A proven result cuts at any depth and even in a PV node, provided its value falls outside
    // the window.
    const bool provenCut = (probe.label == LABEL_LOSE && probe.value >= beta)
                           || (probe.label == LABEL_WIN && probe.value <= alpha);
    // The record must be strictly deeper, and its bound must point the right way: a lower bound
    // for a value at or above beta, otherwise an upper bound.
    const bool deepBound =
        float(probe.depth) > depth
        && (probe.bound & (probe.value >= beta ? BOUND_LOWER : BOUND_UPPER));

    if (provenCut || (!pvNode && deepBound))
        return DBProbeAction::Cut;
    if (pvNode && (probe.label == LABEL_LOSE || probe.label == LABEL_WIN || deepBound))
        return DBProbeAction::Widen;
    return DBProbeAction::None;
}

bool nodeRecordToWrite(const NodeResult &r, bool found, char oldLabel, int multiPV,
                       DBRecord &record)
{
    const bool winMate  = (r.bound & BOUND_LOWER) && r.bestValue >= VAL_MATE_RANGE + 1;
    const bool lossMate = (r.bound & BOUND_UPPER) && r.bestValue < -VAL_MATE_RANGE;
    const bool mate     = winMate || lossMate;
    // Mate distance from this node: abs(bestValue) of VAL_MATE - 8 at ply 3 leaves 5 steps. Used
    // only when mate is set.
    const int  steps    = VAL_MATE - (std::abs(r.bestValue) + r.ply);

    int writePly, minDepth;
    if (mate) {
        if (r.ply > Config::DatabaseMateWritePly || steps < Config::DatabaseMateWriteMinStep) {
            // No ply is within -1, so such a mate only refreshes a record that already exists,
            // apart from the multi-PV case below.
            writePly = -1;
            minDepth = 200;
        }
        else {
            writePly = Config::DatabaseMateWritePly;
            const bool exact = r.pvNode && r.bound == BOUND_EXACT;
            minDepth = exact ? Config::DatabaseMateWriteMinDepthExact
                             : Config::DatabaseMateWriteMinDepthNonExact;
        }
    }
    else if (r.pvNode && r.bound == BOUND_EXACT) {
        writePly = Config::DatabasePVWritePly;
        minDepth = std::abs(r.bestValue) <= Config::DatabaseWriteValueRange
                       ? Config::DatabasePVWriteMinDepth
                       : 200;
    }
    else {
        // A lower bound qualifies only at or below minus the range.
        const bool qualifies = r.bound == BOUND_UPPER
                                   ? r.bestValue <= Config::DatabaseWriteValueRange
                                   : r.bestValue <= -Config::DatabaseWriteValueRange;
        writePly = Config::DatabaseNonPVWritePly;
        minDepth = qualifies ? Config::DatabaseNonPVWriteMinDepth : 200;
    }

    // Near the root of a multi-PV search everything is written. Beyond writePly only existing
    // records are updated; within it, an existing record or enough depth suffices. A winning mate
    // gets one ply less and needs one more depth.
    bool write;
    if (r.pvNode && r.ply <= 1 + (lossMate ? 1 : 0) && multiPV >= 2)
        write = true;
    else if (r.ply > writePly - (winMate ? 1 : 0)) {
        if (!found)
            write = false;
        else if (mate)
            write = true;
        else
            write = r.pvNode
                    && (r.bound == BOUND_EXACT ? r.ply <= Config::DatabaseExactOverwritePly
                                               : r.ply <= Config::DatabaseNonExactOverwritePly);
    }
    else
        write = found || r.depth >= float(minDepth + (winMate ? 1 : 0));

    // record is left untouched when nothing is to be written.
    if (!write)
        return false;

    record.label      = winMate    ? char(LABEL_LOSE)
                        : lossMate ? char(LABEL_WIN)
                        : found    ? keptLabel(oldLabel)
                                   : char(LABEL_NONE);
    record.value      = searchValueToDb(r.bestValue, r.ply);
    // The fraction of the depth is dropped and the bound is added below it: depth 12.75 gives 48
    // plus the bound.
    record.depthBound = uint16_t(int(r.depth) * 4 + r.bound);
    record.text.clear();
    return true;
}

void saveSearchRecord(DBClient &client, const Board &board, Rule rule, const DBProbe &probe,
                      const DBRecord &record)
{
    if (probe.found
        && !checkOverwrite(probe.record, record, Config::DatabaseOverwriteRule,
                           Config::DatabaseOverwriteExactBias,
                           Config::DatabaseOverwriteDepthBoundBias))
        return;
    // The configured rule has already been applied above, so the save itself is unconditional.
    client.save(board, rule, record, OverwriteRule::Always);
}

void correctPVResult(const DBProbe &probe, int alpha, int beta, float depth, int &bestValue,
                     Bound &bound, int32_t &dbValueDepth)
{
    if (!probe.found || probe.value == VAL_NONE)
        return;

    // A proven label only limits bestValue from one side; bound and dbValueDepth stay as they are.
    if (probe.label == LABEL_WIN) {
        bestValue = std::min(bestValue, probe.value);
        return;
    }
    if (probe.label == LABEL_LOSE) {
        bestValue = std::max(bestValue, probe.value);
        return;
    }

    const bool usable = (probe.bound == BOUND_UPPER && probe.value <= alpha)
                        || probe.bound == BOUND_EXACT
                        || (probe.bound == BOUND_LOWER && probe.value >= beta);
    if (!usable)
        return;
    const int c = int(std::ceil(depth));
    // The record must be deeper than both this search and the last one adopted. Each extra ply
    // tolerates a value 10 lower: at depth 9.5 (c = 10) a record of depth 13 replaces a bestValue
    // of 50 if its value exceeds 20.
    if (probe.depth > std::max(int(dbValueDepth), c)
        && probe.value > bestValue - 10 * (probe.depth - c)) {
        bestValue    = probe.value;
        dbValueDepth = probe.depth;
        bound        = probe.bound;
    }
}

}  // namespace Search::AB
