// The continuous-four search below the main search: the attacker may stand pat or make a four,
// the defender blocks the one five point, and the depth only falls.

#include "core/board.h"
#include "eval/staticeval.h"
#include "search/ab/nodeutil.h"
#include "search/ab/quickwin.h"
#include "search/ab/search.h"
#include "search/ab/searchdata.h"
#include "search/ab/searchparams.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/searchthread.h"
#include "search/threadpool.h"

#include <algorithm>

namespace Search::AB {

namespace {

// Passes do not count towards either limit, the full board or the configured number of moves.
inline bool gameOver(const Board &board, const NodeOptions &opts)
{
    return board.nonPassMoveCount() >= board.cellCount()
           || board.nonPassMoveCount() >= opts.maxMoves;
}

}  // namespace

// Answers a four and hands the turn back to vcfSearch with the depth unchanged, so an attack and
// its block cost one unit together. It neither probes nor stores in the hash table; its value is
// from the defender's side.
template <Rule R, NodeType NT>
int vcfDefend(Board &board, StackEntry *ss, int alpha, int beta, float depth)
{
    constexpr bool PvNode     = NT != NonPV;
    SearchThread      *thisThread = board.thread();
    const NodeOptions &opts = static_cast<ABSearchData &>(*thisThread->searchData).options;
    const Color        oppo = ~board.sideToMove();

    thisThread->countNode();
    if (PvNode && thisThread->selDepth <= ss->ply)
        thisThread->selDepth = ss->ply + 1;

    // Without a five point to block nothing is forced, so the line ends in a static evaluation.
    if (board.p4Count(oppo, P4_FIVE) == 0)
        return Evaluation::staticEvaluate<R>(board, alpha, beta);
    if (gameOver(board, opts))
        return finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);
    if (ss->ply >= MAX_PLY)
        return Evaluation::staticEvaluate<R>(board, alpha, beta);

    const Pos m = board.currentState().lastPattern4Cell[oppo][2];
    // Black cannot block on a forbidden point.
    if (R == RENJU && board.sideToMove() == BLACK && board.isForbidden(m))
        return matedIn(ss->ply + 2);

    ss->currentMove = m;
    ss->moveCount   = 1;
    setMoveP4(ss, board, m);
    // A child that returns early never writes its PV, so it is emptied first; otherwise updatePv
    // would append a stale line.
    if (PvNode)
        (ss + 1)->pv[0] = Pos::NONE;

    // Started before the move is made, because vcfSearch probes this key soon after it is entered.
    globalHashTable.prefetch(board.zobristKeyAfter(m));
    board.makeMove<R, MoveKind::FULL>(m);
    const int v = -vcfSearch<R, NT>(board, ss + 1, -beta, -alpha, depth);
    board.undoMove<R, MoveKind::FULL>();

    if (PvNode)
        updatePv(ss, m);
    return v;
}

// Searches the attacker's fours and returns a value from the attacker's side, or VAL_NONE when the
// search was stopped. The value may lie outside the window. Callers must check for a stop before
// using it.
template <Rule R, NodeType NT>
int vcfSearch(Board &board, StackEntry *ss, int alpha, int beta, float depth)
{
    constexpr bool PvNode     = NT != NonPV;
    SearchThread      *thisThread = board.thread();
    ThreadPool        &pool       = *thisThread->pool;
    const NodeOptions &opts = static_cast<ABSearchData &>(*thisThread->searchData).options;
    const Color        self = board.sideToMove();

    thisThread->countNode();
    if (PvNode && thisThread->selDepth <= ss->ply)
        thisThread->selDepth = ss->ply + 1;

    // Only thread 0 polls the stop conditions; the others notice a stop through the flag read in
    // the move loop.
    if (thisThread->id == 0
        && static_cast<MainSearchThread *>(thisThread)->checkStopConditions())
        return VAL_NONE;

    if (gameOver(board, opts))
        return finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);
    if (ss->ply >= MAX_PLY)
        return Evaluation::staticEvaluate<R>(board, alpha, beta);

    // Zero means no quick result. A mate that would fall beyond the move limit cannot be played
    // out, so the game's final value replaces it.
    if (const int v = fastWinCheck<R>(board, ss->ply, beta))
        return mateWithinGame(board, opts.maxMoves, v, ss->ply)
                   ? v
                   : finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);

    // No result here can be worse than being mated now or better than mating on the next ply. At
    // ply 6 the window shrinks to at most -VAL_MATE + 6 up to VAL_MATE - 7. oldAlpha keeps the
    // caller's bound for classifying the result at the end.
    const int oldAlpha = alpha;
    alpha              = std::max(alpha, ss->ply - int(VAL_MATE));
    beta               = std::min(beta, int(VAL_MATE) - 1 - ss->ply);
    if (alpha >= beta)
        return alpha;

    const uint64_t posKey  = board.zobristKey();
    int            ttValue = VAL_NONE, ttEval = VAL_NONE, ttDepth = -20;
    bool           ttIsPv  = false;
    Bound          ttBound = BOUND_NONE;
    Pos            ttMove  = Pos::NONE;
    const bool     ttHit = globalHashTable.probe(posKey, ttValue, ttEval, ttIsPv, ttBound, ttMove,
                                                 ttDepth, ss->ply);

    int staticEval, bestValue;
    if (ttHit) {
        if (float(ttDepth) >= depth) {
            if (ttBound & BOUND_LOWER)
                alpha = std::max(alpha, ttValue);
            if (ttBound & BOUND_UPPER)
                beta = std::min(beta, ttValue);
            if (alpha >= beta)
                return ttValue;
        }
        staticEval =
            ttEval != VAL_NONE ? ttEval : Evaluation::staticEvaluate<R>(board, alpha, beta);
        ss->staticEval = staticEval;
        bestValue      = staticEval;
        // The stored value replaces the evaluation only if its bound points the right way,
        // whatever its depth. With an evaluation of 50, a stored 80 is taken as a lower bound but
        // ignored as an upper one.
        if (ttValue != VAL_NONE
            && (ttBound & (ttValue > staticEval ? BOUND_LOWER : BOUND_UPPER)))
            bestValue = ttValue;
        if (bestValue >= beta)
            return bestValue;
    }
    else {
        // A pass leaves the stones as they were, so the parent's evaluation holds with its sign
        // turned. The parent must have set staticEval before passing.
        staticEval     = (ss - 1)->currentMove == Pos::PASS
                             ? -(ss - 1)->staticEval
                             : Evaluation::staticEvaluate<R>(board, alpha, beta);
        ss->staticEval = staticEval;
        bestValue      = staticEval;
        if (bestValue >= beta) {
            // Depth -3 ranks below the -2 floor of searched nodes, so this entry cannot cut off a
            // search at depth -2 or above.
            globalHashTable.store(posKey, bestValue, bestValue, false, BOUND_LOWER, Pos::NONE,
                                  -3, ss->ply);
            return bestValue;
        }
    }

    // Too far below alpha for any four sequence to make up.
    if (!PvNode && bestValue + vcfStandPatMargin(depth) < alpha) {
        // An existing entry is kept, as it may hold a move or a deeper result.
        if (!ttHit)
            globalHashTable.store(posKey, alpha, staticEval, false, BOUND_UPPER, Pos::NONE, -3,
                                  ss->ply);
        return alpha;
    }

    // Attacker and defender alternate, so the entries two and four plies back hold this side's own
    // previous moves.
    MoveSelector mp(R, board,
                    MoveSelector::VCFSearchArgs {ttMove, depth, (ss - 2)->moveP4[self],
                                           (ss - 4)->moveP4[self]});

    // Standing pat is always allowed, so a four must beat it. If no move is found, bestValue stays
    // at this value and is not scored as a loss.
    if (PvNode)
        alpha = std::max(alpha, bestValue);

    Pos bestMove  = Pos::NONE;
    int moveCount = 0;
    for (Pos m; (m = mp.nextMove()) != Pos::NONE;) {
        ss->currentMove = m;
        ss->moveCount   = ++moveCount;
        // Has to precede makeMove, since it records the patterns of the cell while it is still
        // empty.
        setMoveP4(ss, board, m);
        if (PvNode)
            (ss + 1)->pv[0] = Pos::NONE;

        board.makeMove<R, MoveKind::FULL>(m);
        const int v = -vcfDefend<R, NT>(board, ss + 1, -beta, -alpha, depth - 1.0f);
        board.undoMove<R, MoveKind::FULL>();

        // Tested after undoMove, so the board is restored, and before v is used, so an aborted
        // value reaches neither the PV nor the hash table.
        if (pool.stopThinking.load(std::memory_order_relaxed))
            return VAL_NONE;

        if (v > bestValue) {
            bestValue = v;
            if (v > alpha) {
                bestMove = m;
                if constexpr (PvNode) {
                    updatePv(ss, m);
                    alpha = v;
                    if (v >= beta)
                        break;
                }
                else
                    break;
            }
        }
    }

    // A PV result counts as exact only above the caller's alpha, not above the alpha raised by
    // standing pat or the hash table.
    Bound bound;
    if constexpr (PvNode)
        bound = bestValue >= beta      ? BOUND_LOWER
                : bestValue > oldAlpha ? BOUND_EXACT
                                       : BOUND_UPPER;
    else
        bound = bestValue < beta ? BOUND_UPPER : BOUND_LOWER;
    // Depths below -2 are stored as -2, so one entry serves all deeper levels: a node at depth -5
    // accepts it, since -2 >= -5.
    globalHashTable.store(posKey, bestValue, ss->staticEval, PvNode, bound, bestMove,
                          int(std::max(-2.0f, depth)), ss->ply);
    return bestValue;
}

#define INSTANTIATE_VCF_SEARCH(R, NT)                                                            \
    template int vcfSearch<R, NT>(Board &, StackEntry *, int, int, float);                       \
    template int vcfDefend<R, NT>(Board &, StackEntry *, int, int, float);

// The templates are defined in this source file, so each rule and node type used elsewhere needs
// its instantiation here to link.
INSTANTIATE_VCF_SEARCH(FREESTYLE, Root)
INSTANTIATE_VCF_SEARCH(FREESTYLE, PV)
INSTANTIATE_VCF_SEARCH(FREESTYLE, NonPV)
INSTANTIATE_VCF_SEARCH(STANDARD, Root)
INSTANTIATE_VCF_SEARCH(STANDARD, PV)
INSTANTIATE_VCF_SEARCH(STANDARD, NonPV)
INSTANTIATE_VCF_SEARCH(RENJU, Root)
INSTANTIATE_VCF_SEARCH(RENJU, PV)
INSTANTIATE_VCF_SEARCH(RENJU, NonPV)

#undef INSTANTIATE_VCF_SEARCH

}  // namespace Search::AB
