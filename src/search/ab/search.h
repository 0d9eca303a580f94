#pragma once
// The alpha-beta node searches and the four-only searches, one instance per rule and node type.

#include "core/types.h"

class Board;

namespace Search::AB {

struct StackEntry;

enum NodeType { Root, PV, NonPV };

// Values are from the side to move's view; VAL_NONE after a stop, VAL_SKIP for a position the
// database says not to play into. The Root instances are the root search of one iteration.
template <Rule R, NodeType NT>
int search(Board &board, StackEntry *ss, int alpha, int beta, float depth, bool cutNode = false);

// The attacker's node of the continuous-four search: stand pat or make a four.
template <Rule R, NodeType NT>
int vcfSearch(Board &board, StackEntry *ss, int alpha, int beta, float depth);

// The defender's node: the one forced block of the opponent's five point.
template <Rule R, NodeType NT>
int vcfDefend(Board &board, StackEntry *ss, int alpha, int beta, float depth);

// The root instances live with the root search; the node search file instantiates PV and NonPV.
template <> int search<FREESTYLE, Root>(Board &, StackEntry *, int, int, float, bool);
template <> int search<STANDARD, Root>(Board &, StackEntry *, int, int, float, bool);
template <> int search<RENJU, Root>(Board &, StackEntry *, int, int, float, bool);

}  // namespace Search::AB
