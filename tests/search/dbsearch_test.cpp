// Database reads and writes of the node searches: value frames, probe outcomes, the write
// rules and the correction of a PV result.

#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "search/ab/dbsearch.h"
#include "position.h"

#include <gtest/gtest.h>

using namespace Search::AB;
using namespace Database;

namespace {

DBRecord makeRecord(char label, int value, int depth, Bound bound)
{
    DBRecord r;
    r.label      = label;
    r.value      = int16_t(value);
    r.depthBound = DBRecord::packDepthBound(depth, bound);
    return r;
}

// A client over a storage that lives only in memory.
struct MemoryDatabase
{
    YXDBStorage storage {"/nonexistent/never-saved.db", false, false, 0, false};
    DBClient    client {storage, MASK_LABEL | MASK_VALUE | MASK_DEPTH_BOUND, 64, 64};
};

DBProbe probeOf(char label, int value, Bound bound, int depth)
{
    DBProbe p;
    p.found = true;
    p.label = label;
    p.value = value;
    p.bound = bound;
    p.depth = depth;
    return p;
}

}  // namespace

TEST(DBSearchValue, RecordValuesBecomeRootRelativeAndStayInRange)
{
    struct Case { int stored, ply, expected; };
    const Case cases[] = {
        {100, 5, 100},        {29500, 3, 29500},   {29501, 3, 29498},  {-29500, 3, -29500},
        {-29501, 3, -29498},  {30000, 0, 30000},   {VAL_NONE, 7, VAL_NONE},
        // Out of range: never a value beyond a mate at the record's own position.
        {32000, 2, 29998},    {-32000, 2, -29998}, {-30001, 0, -30000}, {30001, 4, 29996},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dbValueToSearch(c.stored, c.ply), c.expected) << c.stored << " at " << c.ply;
}

TEST(DBSearchValue, SearchValuesBecomeRecordRelative)
{
    struct Case { int value, ply, expected; };
    const Case cases[] = {
        {500, 4, 500},     {29501, 0, 29501}, {29990, 2, 29992}, {-29990, 2, -29992},
        {29500, 9, 29500}, {-29500, 9, -29500}, {VAL_NONE, 3, VAL_NONE},
        {-30001, 3, -30000},  // an all-skipped node's bound is no storable value
    };
    for (const Case &c : cases)
        EXPECT_EQ(searchValueToDb(c.value, c.ply), c.expected) << c.value << " at " << c.ply;
    for (int v : {29501, 29700, 29999})
        EXPECT_EQ(dbValueToSearch(searchValueToDb(v - 3, 3), 3), v - 3);
}

TEST(DBSearchProbe, QueryPlyGrowsWithTheIteration)
{
    // Iteration 2 with the default increments: PV nodes read up to ply 5, non-PV up to ply 4.
    EXPECT_TRUE(dbQueryAllowed(5, 2, Config::DatabasePVIterPerPlyIncrement));
    EXPECT_FALSE(dbQueryAllowed(5, 2, Config::DatabaseNonPVIterPerPlyIncrement));
    EXPECT_TRUE(dbQueryAllowed(4, 2, Config::DatabaseNonPVIterPerPlyIncrement));
    // A zero increment reads no further than the query ply.
    EXPECT_TRUE(dbQueryAllowed(3, 40, 0));
    EXPECT_FALSE(dbQueryAllowed(4, 40, 0));
}

TEST(DBSearchProbe, LabelsTurnIntoBoundsAtTheMateEdge)
{
    MemoryDatabase db;
    auto board = testpos::makeBoard(FREESTYLE, "Xh8 Oi9 Xh9", WHITE);

    struct Case
    {
        DBRecord record;
        int      expectedValue;
        Bound    expectedBound;
    };
    const Case cases[] = {
        {makeRecord(LABEL_LOSE, 100, 3, BOUND_UPPER), 29500, BOUND_LOWER},
        {makeRecord(LABEL_LOSE, 29990, 3, BOUND_EXACT), 29990 - 4, BOUND_EXACT},
        {makeRecord(LABEL_WIN, 100, 3, BOUND_EXACT), -29500, BOUND_EXACT},
        {makeRecord(LABEL_WIN, 100, 3, BOUND_LOWER), -29500, BOUND_UPPER},
        // A result without a stored value is still a result, never VAL_NONE.
        {makeRecord(LABEL_WIN, VAL_NONE, 3, BOUND_NONE), -29500, BOUND_UPPER},
        {makeRecord(LABEL_LOSE, VAL_NONE, 3, BOUND_NONE), 29500, BOUND_LOWER},
        {makeRecord(LABEL_NONE, 31000, 3, BOUND_LOWER), 30000 - 4, BOUND_LOWER},
        {makeRecord('a', -120, 7, BOUND_EXACT), -120, BOUND_EXACT},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(db.client.save(*board, FREESTYLE, c.record, OverwriteRule::Always));
        DBProbe probe;
        ASSERT_TRUE(queryDatabase(db.client, *board, FREESTYLE, 4, probe));
        EXPECT_EQ(probe.value, c.expectedValue) << c.record.label << " " << c.record.value;
        EXPECT_EQ(probe.bound, c.expectedBound) << c.record.label << " " << c.record.value;
        EXPECT_EQ(probe.depth, c.record.depth());
        EXPECT_EQ(probe.label, c.record.label);
    }

    Config::DatabaseQueryResultDepthBoundBias = -2;
    DBProbe probe;
    ASSERT_TRUE(queryDatabase(db.client, *board, FREESTYLE, 4, probe));
    EXPECT_EQ(probe.depth, 5);
    Config::DatabaseQueryResultDepthBoundBias = 0;

    auto other = testpos::makeBoard(FREESTYLE, "Xh8", WHITE);
    DBProbe none;
    EXPECT_FALSE(queryDatabase(db.client, *other, FREESTYLE, 1, none));
    EXPECT_FALSE(none.found);
}

TEST(DBSearchProbe, WhatARecordDoesToANode)
{
    using A = DBProbeAction;
    struct Case
    {
        DBProbe probe;
        bool    pvNode;
        int     alpha, beta;
        float   depth;
        A       expected;
    };
    const Case cases[] = {
        // Non-PV: a deeper bound on the value's side cuts; equal depth does not.
        {probeOf(LABEL_NONE, 300, BOUND_LOWER, 10), false, 99, 100, 9.5f, A::Cut},
        {probeOf(LABEL_NONE, 300, BOUND_LOWER, 10), false, 99, 100, 10.0f, A::None},
        {probeOf(LABEL_NONE, 300, BOUND_UPPER, 10), false, 99, 100, 5.0f, A::None},
        {probeOf(LABEL_NONE, 50, BOUND_UPPER, 10), false, 99, 100, 5.0f, A::Cut},
        // Proven results cut whatever their depth.
        {probeOf(LABEL_LOSE, 29500, BOUND_LOWER, 0), false, 99, 100, 30.0f, A::Cut},
        {probeOf(LABEL_LOSE, 29500, BOUND_LOWER, 0), false, 29500, 29501, 30.0f, A::None},
        {probeOf(LABEL_WIN, -29500, BOUND_UPPER, 0), false, -29500, -29499, 30.0f, A::Cut},
        // PV: only proven results cut; deep bounds and results open the window.
        {probeOf(LABEL_NONE, 300, BOUND_EXACT, 40), true, -50, 50, 9.0f, A::Widen},
        {probeOf(LABEL_NONE, 300, BOUND_EXACT, 4), true, -50, 50, 9.0f, A::None},
        {probeOf(LABEL_LOSE, 29500, BOUND_LOWER, 0), true, -50, 50, 9.0f, A::Cut},
        {probeOf(LABEL_LOSE, 29500, BOUND_LOWER, 0), true, -50, 29600, 9.0f, A::Widen},
        {probeOf(LABEL_WIN, -29500, BOUND_UPPER, 0), true, -29600, 50, 9.0f, A::Widen},
        // No data, or no value: nothing.
        {probeOf(LABEL_NULL, 300, BOUND_EXACT, 40), false, -50, 50, 9.0f, A::None},
        {probeOf(LABEL_NONE, VAL_NONE, BOUND_EXACT, 40), false, -50, 50, 9.0f, A::None},
        {probeOf(LABEL_NONE, VAL_NONE, BOUND_EXACT, 40), true, -50, 50, 9.0f, A::None},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        EXPECT_EQ(dbProbeAction(c.probe, c.pvNode, c.alpha, c.beta, c.depth), c.expected)
            << "case " << i;
    }
}

TEST(DBSearchWrite, WriteMatrix)
{
    struct Case
    {
        NodeResult result;
        bool       found;
        char       oldLabel;
        int        multiPV;
        bool       write;
        char       label;
    };
    const char N = LABEL_NONE;
    const Case cases[] = {
        // Exact PV results: the multi-PV shortcut near the root, else the PV minimum depth.
        {{true, 1, 1.0f, 50, BOUND_EXACT}, false, 0, 2, true, N},
        {{true, 1, 24.9f, 50, BOUND_EXACT}, false, 0, 1, false, N},
        {{true, 1, 25.0f, 50, BOUND_EXACT}, false, 0, 1, true, N},
        {{true, 2, 30.0f, 50, BOUND_EXACT}, false, 0, 1, false, N},
        {{true, 2, 30.0f, 50, BOUND_EXACT}, true, 'a', 1, true, 'a'},
        {{true, 101, 30.0f, 50, BOUND_EXACT}, true, 'a', 1, false, N},
        // Beyond the value range only over an existing record.
        {{true, 1, 30.0f, 801, BOUND_EXACT}, false, 0, 1, false, N},
        {{true, 1, 30.0f, 801, BOUND_EXACT}, true, LABEL_WIN, 1, true, N},
        {{true, 1, 30.0f, 800, BOUND_EXACT}, false, 0, 1, true, N},
        // Bounds: an upper bound qualifies up to the range, a lower one only at minus the range.
        {{false, 0, 25.0f, 500, BOUND_UPPER}, false, 0, 1, true, N},
        {{false, 0, 25.0f, -800, BOUND_LOWER}, false, 0, 1, true, N},
        {{false, 0, 40.0f, -799, BOUND_LOWER}, false, 0, 1, false, N},
        {{false, 0, 24.0f, 500, BOUND_UPPER}, false, 0, 1, false, N},
        {{false, 1, 40.0f, 500, BOUND_UPPER}, true, N, 1, false, N},
        {{true, 1, 40.0f, 500, BOUND_UPPER}, true, N, 1, false, N},
        // A proven win for the side to move: new positions only up to ply 1.
        {{false, 1, 41.0f, 29980, BOUND_LOWER}, false, 0, 1, true, LABEL_LOSE},
        {{false, 1, 40.0f, 29980, BOUND_LOWER}, false, 0, 1, false, N},
        {{true, 1, 21.0f, 29980, BOUND_EXACT}, false, 0, 1, true, LABEL_LOSE},
        {{true, 1, 20.0f, 29980, BOUND_EXACT}, false, 0, 1, false, N},
        {{false, 2, 99.0f, 29980, BOUND_LOWER}, false, 0, 1, false, N},
        {{false, 2, 1.0f, 29980, BOUND_LOWER}, true, 'a', 1, true, LABEL_LOSE},
        // Fewer than ten plies to the end: only over an existing record.
        {{false, 1, 99.0f, 29991, BOUND_LOWER}, false, 0, 1, false, N},
        {{false, 1, 1.0f, 29991, BOUND_LOWER}, true, N, 1, true, LABEL_LOSE},
        // A proven loss reaches new positions up to ply 2.
        {{false, 2, 40.0f, -29980, BOUND_UPPER}, false, 0, 1, true, LABEL_WIN},
        {{false, 2, 39.0f, -29980, BOUND_UPPER}, false, 0, 1, false, N},
        {{true, 2, 20.0f, -29980, BOUND_EXACT}, false, 0, 1, true, LABEL_WIN},
        {{false, 3, 99.0f, -29980, BOUND_UPPER}, false, 0, 1, false, N},
        {{true, 2, 1.0f, -29980, BOUND_UPPER}, false, 0, 2, true, LABEL_WIN},
        // A result label of the old record is not kept by a non-mate result.
        {{true, 1, 1.0f, 50, BOUND_EXACT}, true, LABEL_DRAW, 2, true, N},
        {{true, 1, 1.0f, 50, BOUND_EXACT}, true, LABEL_LOSE, 2, true, N},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        DBRecord    record;
        record.text = "stale";
        const bool write = nodeRecordToWrite(c.result, c.found, c.oldLabel, c.multiPV, record);
        EXPECT_EQ(write, c.write) << "case " << i;
        if (write && c.write) {
            EXPECT_EQ(record.label, c.label) << "case " << i;
            EXPECT_EQ(record.depth(), int(c.result.depth)) << "case " << i;
            EXPECT_EQ(record.bound(), c.result.bound) << "case " << i;
            EXPECT_EQ(record.value, searchValueToDb(c.result.bestValue, c.result.ply));
            EXPECT_TRUE(record.text.empty());
        }
    }
}

TEST(DBSearchWrite, SaveGoesThroughTheOverwriteRuleOnlyOverARecord)
{
    MemoryDatabase db;
    auto board = testpos::makeBoard(STANDARD, "Xh8 Oi9", BLACK);

    DBProbe missing;
    saveSearchRecord(db.client, *board, STANDARD, missing, makeRecord(LABEL_NONE, 40, 30, BOUND_EXACT));
    DBProbe stored;
    ASSERT_TRUE(queryDatabase(db.client, *board, STANDARD, 2, stored));
    EXPECT_EQ(stored.value, 40);

    // A shallower bound does not replace a deep exact record under the default rule...
    saveSearchRecord(db.client, *board, STANDARD, stored, makeRecord(LABEL_NONE, 90, 5, BOUND_LOWER));
    DBProbe after;
    ASSERT_TRUE(queryDatabase(db.client, *board, STANDARD, 2, after));
    EXPECT_EQ(after.value, 40);
    EXPECT_EQ(after.depth, 30);

    // ...while a deeper exact one does.
    saveSearchRecord(db.client, *board, STANDARD, after, makeRecord(LABEL_NONE, 70, 40, BOUND_EXACT));
    DBProbe last;
    ASSERT_TRUE(queryDatabase(db.client, *board, STANDARD, 2, last));
    EXPECT_EQ(last.value, 70);
    EXPECT_EQ(last.depth, 40);
}

TEST(DBSearchCorrection, PVResultTakesOverDeeperRecords)
{
    struct Case
    {
        DBProbe probe;
        int     alpha, beta;
        float   depth;
        int     bestValue;
        int     dbValueDepth;
        int     expectedValue;
        Bound   expectedBound;
        int     expectedDbValueDepth;
    };
    const Bound E = BOUND_EXACT, U = BOUND_UPPER, L = BOUND_LOWER;
    const Case cases[] = {
        // Results clamp the value whatever the depths.
        {probeOf(LABEL_WIN, -29500, U, 0), -50, 50, 9.0f, 20, -32768, -29500, E, -32768},
        {probeOf(LABEL_LOSE, 29500, L, 0), -50, 50, 9.0f, 20, -32768, 29500, E, -32768},
        {probeOf(LABEL_LOSE, 29500, L, 0), -50, 50, 9.0f, 29800, -32768, 29800, E, -32768},
        // An exact record deeper than the node and the line takes over.
        {probeOf(LABEL_NONE, 10, E, 15), -50, 50, 9.2f, 20, -32768, 10, E, 15},
        // ...unless it is far below the search's value: 10 points per ply of extra depth.
        {probeOf(LABEL_NONE, -31, E, 15), -50, 50, 9.2f, 20, -32768, 20, E, -32768},
        {probeOf(LABEL_NONE, -29, E, 15), -50, 50, 9.2f, 20, -32768, -29, E, 15},
        // Not deeper than ceil(depth), or than what the line below was credited with.
        {probeOf(LABEL_NONE, 10, E, 10), -50, 50, 9.2f, 20, -32768, 20, E, -32768},
        {probeOf(LABEL_NONE, 10, E, 15), -50, 50, 9.2f, 20, 15, 20, E, 15},
        // Bounds only on their own side of the window; BOUND_NONE never.
        {probeOf(LABEL_NONE, -60, U, 15), -50, 50, 9.0f, -55, -32768, -60, U, 15},
        {probeOf(LABEL_NONE, -40, U, 15), -50, 50, 9.0f, -55, -32768, -55, E, -32768},
        {probeOf(LABEL_NONE, 60, L, 15), -50, 50, 9.0f, 30, -32768, 60, L, 15},
        {probeOf(LABEL_NULL, 60, L, 15), -50, 50, 9.0f, 30, -32768, 60, L, 15},
        {probeOf(LABEL_NONE, 60, BOUND_NONE, 15), -50, 50, 9.0f, 30, -32768, 30, E, -32768},
        {probeOf(LABEL_NONE, VAL_NONE, E, 15), -50, 50, 9.0f, 30, -32768, 30, E, -32768},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c            = cases[i];
        int         bestValue    = c.bestValue;
        Bound       bound        = BOUND_EXACT;
        int32_t     dbValueDepth = c.dbValueDepth;
        correctPVResult(c.probe, c.alpha, c.beta, c.depth, bestValue, bound, dbValueDepth);
        EXPECT_EQ(bestValue, c.expectedValue) << "case " << i;
        EXPECT_EQ(bound, c.expectedBound) << "case " << i;
        EXPECT_EQ(dbValueDepth, c.expectedDbValueDepth) << "case " << i;
    }
}
