#pragma once
// Routines around the opening: a move without search on an empty board, the swap answer,
// candidate widening for edge and balance openings, and the symmetric root-move filter.

#include "core/symmetry.h"
#include "core/types.h"
#include "search/resultaction.h"
#include "search/searchoptions.h"

#include <vector>

class Board;

// Plays the opening rule's stones on an empty board (three for SWAP2, whose first stone is
// reported as the move). False, with the board untouched, when the rule has nothing to play.
bool pickOpeningMove(Board                             &board,
                     Rule                               rule,
                     Search::SearchOptions::OpeningRule openingRule,
                     Search::ResultAction              &action,
                     Pos                               &bestMove);

// SWAP when the side to move is behind at the ply where the opening rule lets it swap.
Search::ResultAction
decideSwap(const Board &board, Search::SearchOptions::OpeningRule openingRule, Value rootValue);

// Stones near the edge have few candidates around them; widen around the leading run of
// history moves that lie within three lines of the edge.
void expandCandidatesNearEdges(Board &board);

// Widens around (n/4, n/4) by n/4 + 1, so a balance search on an empty board has moves.
void expandCandidatesInQuadrant(Board &board);

// Every stone maps under s onto a stone of the same colour.
bool isBoardSymmetric(const Board &board, Symmetry s);

// Keeps one move per class of empty cells that the position's symmetries make equivalent:
// the class representative, if it is among the moves. Moves that are not empty cells go too.
void removeSymmetricMoves(const Board &board, std::vector<Pos> &moves);
