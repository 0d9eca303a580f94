#pragma once
// Opening-database reads and writes of the alpha-beta searches: value conversion between the
// record's frame and the search's, the probe of a node and what it may do to the node, the
// write rules of a finished node and the correction of a PV node's result.

#include "core/bound.h"
#include "core/types.h"
#include "database/dbrecord.h"

#include <cstdint>

class Board;
namespace Database {
class DBClient;
}

namespace Search::AB {

// A record's value made relative to the root at `ply`. Stored values are first clamped to
// [-VAL_MATE, VAL_MATE]; VAL_NONE stays VAL_NONE (the record holds no value).
int dbValueToSearch(int storedValue, int ply);
// A search value at `ply` made relative to the record's own position, within [-VAL_MATE, VAL_MATE].
int16_t searchValueToDb(int value, int ply);

// Whether a node at `ply` reads the database during iteration `rootDepth`. A zero increment
// reads no further than the query ply.
bool dbQueryAllowed(int ply, int rootDepth, int plyIncrement);

// The label a new non-mate record keeps from the old one: results are dropped, marks kept.
char keptLabel(char oldLabel);

// What a node keeps from its probe until its end.
struct DBProbe
{
    bool               found = false;
    Database::DBRecord record;                // as read
    int                value = VAL_NONE;      // root-relative; VAL_NONE when the record has none
    Bound              bound = BOUND_NONE;
    int                depth = 0;             // with the configured query bias
    char               label = Database::LABEL_NULL;
};

// Reads the record of the board's position. A win or loss label turns the value into a bound
// at the mate edge. False (and probe.found false) when there is no record.
bool queryDatabase(Database::DBClient &client, const Board &board, Rule rule, int ply,
                   DBProbe &probe);

enum class DBProbeAction { None, Cut, Widen };

// What a found record does to a node whose window is (alpha, beta) after mate-distance
// pruning. Skip and draw labels are handled by the caller before this.
DBProbeAction dbProbeAction(const DBProbe &probe, bool pvNode, int alpha, int beta, float depth);

// The result of a finished node, as the write rules see it.
struct NodeResult
{
    bool  pvNode;
    int   ply;
    float depth;
    int   bestValue;
    Bound bound;
};

// Builds the record a finished node writes and tells whether the rules let it write it.
// found and oldLabel describe the record read at the node's probe.
bool nodeRecordToWrite(const NodeResult &result, bool found, char oldLabel, int multiPV,
                       Database::DBRecord &record);

// Saves a record the search made: over no record always, over a found one only when the
// configured overwrite rule prefers the new one.
void saveSearchRecord(Database::DBClient &client, const Board &board, Rule rule,
                      const DBProbe &probe, const Database::DBRecord &record);

// Lets a found record take over a PV node's result. alpha is the node's alpha as its move loop
// left it, beta the node's beta after a possible widening.
void correctPVResult(const DBProbe &probe, int alpha, int beta, float depth, int &bestValue,
                     Bound &bound, int32_t &dbValueDepth);

}  // namespace Search::AB
