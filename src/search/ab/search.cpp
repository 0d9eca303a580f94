/*
 * Scores a position by recursive alpha-beta, with a full window in PV nodes and a zero window in
 * NonPV ones. A node first tries to finish without trying its moves, through end-of-game and
 * quick-win tests, the hash table, the database and pruning on the static evaluation. What remains
 * goes to a loop that makes a move, searches the child on ss + 1, negates its value and undoes the
 * move. Once depth runs out, control passes to the four-only searches. Nodes talk through the
 * stack: they read back to ss - 4 and write up to ss + 2, so those entries must exist around the
 * starting one.
 */
#include "search/ab/search.h"

#include "core/board.h"
#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "eval/staticeval.h"
#include "search/ab/dbsearch.h"
#include "search/ab/history.h"
#include "search/ab/nodeutil.h"
#include "search/ab/quickwin.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/ab/searchparams.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/searchthread.h"
#include "search/threadpool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace Search::AB {

namespace {

// Entry i is i to the power 1.39, truncated, plus 3: entry 4 is 6 + 3 = 9. Entry 0 stays 0, so at
// depths below 1 the move loop stops as soon as it has a score outside the mated range.
std::array<int32_t, MOVE_COUNT_TABLE_SIZE> buildMoveCountTable()
{
    std::array<int32_t, MOVE_COUNT_TABLE_SIZE> table {};
    for (int i = 1; i < MOVE_COUNT_TABLE_SIZE; i++)
        table[i] = int(std::pow(double(i), 1.39)) + 3;
    return table;
}

}  // namespace

const std::array<int32_t, MOVE_COUNT_TABLE_SIZE> moveCountTable = buildMoveCountTable();

// cutNode marks a node expected to fail high; zero-window children mostly get the opposite of
// their parent's flag, and late moves in such nodes are reduced more. depth is fractional and may
// shrink inside a PV node, so later steps, the final store included, use the shortened value.
template <Rule R, NodeType NT>
int search(Board &board, StackEntry *ss, int alpha, int beta, float depth, bool cutNode)
{
    static_assert(NT == PV || NT == NonPV, "the root instances live with the root search");
    constexpr bool PvNode = NT == PV;
    using P               = RuleParams<R>;

    SearchThread      *thisThread = board.thread();
    ThreadPool        &pool       = *thisThread->pool;
    ABSearchData      &data       = static_cast<ABSearchData &>(*thisThread->searchData);
    const NodeOptions &opts       = data.options;
    const Color          self = board.sideToMove(), oppo = ~self;

    // Node entry
    thisThread->countNode();

    // A five threat leaves only forced replies, so it switches off the evaluation-based pruning
    // below and extends the replies. An open four threat alone only sets oppoThreat.
    const int  fiveThreats     = board.p4Count(oppo, P4_FIVE);
    const int  openFourThreats = board.p4Count(oppo, P4_OPEN_FOUR);
    const bool oppoThreat      = fiveThreats + openFourThreats != 0;

    // This ends the recursion. The four-only search to enter depends on whether the side to move
    // must first answer a five.
    if (depth <= 0.0f)
        return fiveThreats ? vcfDefend<R, NT>(board, ss, alpha, beta, 0.0f)
                           : vcfSearch<R, NT>(board, ss, alpha, beta, 0.0f);

    if (PvNode && thisThread->selDepth <= ss->ply)
        thisThread->selDepth = ss->ply + 1;

    // Once the hard time limit has passed, thread 0 unwinds at once rather than paying for one
    // more node per ply on its way down; the caller throws the value away.
    if (thisThread->id == 0
        && static_cast<MainSearchThread *>(thisThread)->checkStopConditions())
        return VAL_NONE;

    // Passes are not counted, so null moves neither fill the board nor bring the move limit
    // closer.
    if (board.nonPassMoveCount() >= board.cellCount()
        || board.nonPassMoveCount() >= opts.maxMoves)
        return finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);

    // Depth alone does not bound the recursion: an extension of 2 gives a child depth - 1 + 2, one
    // more than its parent.
    if (ss->ply >= MAX_PLY)
        return Evaluation::staticEvaluate<R>(board, alpha, beta);

    // Zero means nothing was decided and the node goes on. A win or loss that would arrive only
    // after the move limit is replaced by the result the game has at that limit.
    if (const int v = fastWinCheck<R>(board, ss->ply, beta))
        return mateWithinGame(board, opts.maxMoves, v, ss->ply)
                   ? v
                   : finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);

    // Mate distance pruning
    alpha = std::max(alpha, ss->ply - int(VAL_MATE));
    // A win needs at least one more ply, hence the extra 1: at ply 10 the window is clipped to 10
    // - VAL_MATE and VAL_MATE - 11. It closes when a shorter mate is already known elsewhere in
    // the tree.
    beta  = std::min(beta, int(VAL_MATE) - 1 - ss->ply);
    if (alpha >= beta)
        return alpha;
    // Kept because the database can widen alpha and the loop can raise it, while the end of the
    // node still needs the starting value.
    const int nodeAlpha = alpha;

    // Transposition table
    const uint64_t posKey  = board.zobristKey() ^ excludedMoveKey(ss->excludedMove);
    // The key includes the excluded move, so a singular search does not pick up the entry of the
    // complete node.
    TableProbe     tt(posKey, ss->ply);

    if (ss->excludedMove == Pos::NONE)
        ss->ttPv = PvNode || (tt.hit && tt.isPv);
    (ss + 1)->ttPv = false;

    HistoryTracker tracker(board, data, ss);

    // A value at or above beta needs a lower bound, one below it an upper bound. With beta 50, a
    // stored 80 cuts as a lower bound but proves nothing as an upper one.
    if (!PvNode && tt.hit && float(tt.depth) >= depth
        && (tt.bound & (tt.value >= beta ? BOUND_LOWER : BOUND_UPPER))) {
        tracker.updateOnTTCutoff(depth, tt.move, tt.value, beta);
        return tt.value;
    }

    // Opening database
    DBProbe db;
    Database::DBClient *dbClient = thisThread->dbClient.get();
    if (dbClient && ss->excludedMove == Pos::NONE
        && dbQueryAllowed(ss->ply, data.rootDepth,
                          PvNode ? Config::DatabasePVIterPerPlyIncrement
                                 : Config::DatabaseNonPVIterPerPlyIncrement)
        && queryDatabase(*dbClient, board, R, ss->ply, db)) {
        // The parent sees this as -VAL_SKIP and drops the move without scoring it.
        if (db.label == Database::LABEL_SKIP)
            return VAL_SKIP;
        // The node has not evaluated its position yet: the stored entries carry no eval.
        if (db.label == Database::LABEL_DRAW) {
            const int v = finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);
            globalHashTable.store(posKey, v, VAL_NONE, ss->ttPv, BOUND_EXACT, Pos::NONE, 235,
                                  ss->ply);
            return v;
        }
        switch (dbProbeAction(db, PvNode, alpha, beta, depth)) {
        case DBProbeAction::Cut:
            // Copying the answer into the hash table can spare later visits a database query. The
            // clamp keeps the depth in -20 to 235, so 300 is stored as 235.
            globalHashTable.store(posKey, db.value, VAL_NONE, ss->ttPv, db.bound, Pos::NONE,
                                  std::clamp(db.depth, -20, 235), ss->ply);
            return db.value;
        // The loop and the final bound now work with the open window; nodeAlpha still holds the
        // earlier limit.
        case DBProbeAction::Widen:
            alpha = -VAL_INF;
            beta  = VAL_INF;
            break;
        case DBProbeAction::None: break;
        }
    }

    (ss + 2)->killers[0] = (ss + 2)->killers[1] = Pos::NONE;

    // Static evaluation
    int eval        = VAL_NONE;
    // Change in static evaluation since this side's last turn, two plies up. It stays 0 under an
    // opponent threat, which counts as not improving: half the move-count limit and, in NonPV
    // nodes, larger reductions.
    int improvement = 0;
    if (oppoThreat)
        ss->staticEval = -(ss - 1)->staticEval;
    else {
        if (tt.hit) {
            ss->staticEval =
                tt.eval != VAL_NONE ? tt.eval : Evaluation::staticEvaluate<R>(board, alpha, beta);
            eval = ss->staticEval;
            // The searched value replaces the estimate only if its bound points the right way:
            // with a static 40, a stored 90 is used as a lower bound and ignored as an upper one.
            // ss->staticEval keeps the unrefined number for the improvement test and the final
            // store.
            if (!PvNode && tt.value != VAL_NONE
                && (tt.bound & (tt.value > ss->staticEval ? BOUND_LOWER : BOUND_UPPER)))
                eval = tt.value;
        }
        else {
            ss->staticEval = eval = Evaluation::staticEvaluate<R>(board, alpha, beta);
            // Saves the evaluation for the next visit. Depth -3 is below any depth that reaches
            // the cutoff test, so this entry cannot end a node.
            if (ss->excludedMove == Pos::NONE)
                globalHashTable.store(posKey, VAL_NONE, ss->staticEval, ss->ttPv, BOUND_NONE,
                                      Pos::NONE, -3, ss->ply);
        }
        improvement = ss->staticEval - (ss - 2)->staticEval;
    }

    if (!fiveThreats) {
        if constexpr (!PvNode) {
            // Razoring
            if (eval + razorMargin(depth) < alpha) {
                // The four search must confirm that the position is hopeless. With alpha 100 and m
                // 60 it asks whether 41 can be reached; 40 or less is returned. Below razorDepth
                // its answer is taken either way.
                const int m = razorMargin(depth - 3.27f);
                const int v = vcfSearch<R, NonPV>(board, ss, alpha - m, alpha - m + 1, 0.0f);
                if (depth < P::razorDepth || v <= alpha - m)
                    return v;
            }

            // Futility pruning
            if (eval < VAL_MATE_RANGE && beta > -VAL_MATE_RANGE
                && eval - futilityMargin(depth, improvement > 0) >= beta
                && ((ss - 2)->moveP4[self] < P4_FOUR || (ss - 4)->moveP4[self] < P4_FOUR))
                return eval;

            // Null move
            if (!oppoThreat && ss->excludedMove == Pos::NONE && eval >= beta
                && board.lastMove() != Pos::PASS
                && ss->staticEval >= beta + nullMoveMargin(depth)) {
                // Gives the opponent a free move. The lastMove test above prevents two passes in a
                // row. With beta 50 the child's window is -50 to -49, which asks only whether this
                // side still reaches 50.
                ss->currentMove = Pos::PASS;
                board.makePass();
                globalHashTable.prefetch(board.zobristKey());
                const float nullDepth = nullMoveDepth(depth);
                int v = -search<R, NonPV>(board, ss + 1, -beta, -beta + 1, nullDepth, !cutNode);
                board.undoPass();

                if (v >= beta) {
                    // A mate found after a pass is not a proven mate, so only beta is claimed.
                    // When beta is itself in the mate range, a search with real moves must confirm
                    // the cutoff.
                    const int r = v >= VAL_MATE_RANGE ? beta : v;
                    if (std::abs(beta) < VAL_MATE_RANGE)
                        return r;
                    if (search<R, NonPV>(board, ss, beta - 1, beta, nullDepth, false) >= beta)
                        return r;
                }
            }
        }
        else {
            if (tt.move == Pos::NONE)
                depth -= P::pvNoTTReduction;
            else if (depth > 1.0f)
                depth -= ttMoveDepthCut(depth, tt.depth);
            // The cuts above can use up the depth. No five threat exists in this branch, so the
            // attacker's four search is the right one.
            if (depth <= 0.0f)
                return vcfSearch<R, PV>(board, ss, alpha, beta, 0.0f);
        }

        // Internal iterative deepening
        if (startsInternalDeepening<R>(depth, tt.move)) {
            if constexpr (PvNode)
                search<R, PV>(board, ss, alpha, beta, iidSearchDepth(depth));
            else
                search<R, NonPV>(board, ss, alpha, beta, iidSearchDepth(depth), cutNode);

            const bool hit = tt.reprobe(posKey, ss->ply);
            if (PvNode)
                tt.hit = hit;
        }
    }

    // The move loop
    const float logSum = threatComplexity(board);

    // The margin grows by 34 per whole ply, for example 204 at depth 6.9. When this holds, moves
    // weaker than a four lose a ply.
    const bool cutNodeEvalHigh =
        !PvNode && cutNode && eval >= beta + 34 * int(depth) + (oppoThreat ? 86 : 0);
    const bool ttFailLowLikely = PvNode && tt.failLowLikely(depth, alpha);
    const int   mcIndex          = std::max(0, int(depth));
    const int   mcDivisor        = improvement > 0 ? 1 : 2;
    // Falls with depth, so deeper nodes prune fewer moves by score: 226 at depth 4, -9 at depth 9.
    const int   policyPruneLimit = 414 - int(47 * depth);
    const bool  shallowThreat    = depth < P::pruneDepth && oppoThreat;
    // At depth 5 the limit is 11 when improving and 6 otherwise; important near moves before it
    // can escape reduction.
    const int   lmrMoveLimit =
        improvement > 0 ? int(1.76f * depth) + 3 : int(1.1f * depth) + 1;
    // Stays between -33 and -25, so a double extension needs the other moves to fall clearly below
    // the singular bound.
    const int   doubleMargin  = std::min(int(0.7f * depth), 8) - 33;
    float       width         = float(beta - alpha);
    const float *reductions = data.reductions;

    int bestValue     = -VAL_INF;
    Pos bestMove      = Pos::NONE;
    // Includes pruned and skipped moves but not the excluded one, so 0 after the loop means there
    // was nothing to play.
    int moveCount     = 0;
    int searchedMoves = 0;  // moves searched and not skipped by a database label

    MoveSelector mp(R, board,
                    MoveSelector::MainSearchArgs {tt.move, &data.mainHistory, &data.counterMoves});

    for (Pos m; (m = mp.nextMove()) != Pos::NONE;) {
        if (m == ss->excludedMove)
            continue;

        ss->moveCount = ++moveCount;
        setMoveP4(ss, board, m);
        // moveTraits is given the stack entry and no board, so setMoveP4 has to fill that entry
        // first.
        const MoveTraits mv = moveTraits<R>(ss, self, m);

        // Move pruning, only once a move has been searched
        if (bestValue > -VAL_MATE_RANGE) {
            // At depth 4 without improvement the limit is 9 / 2 = 4, so the fourth move ends the
            // loop. The enclosing test keeps all defences in play while every line so far loses by
            // force.
            if (moveCount >= moveCountTable[mcIndex] / mcDivisor) {
                // Every later move falls to the same limit: take them all at once, leaving
                // the count and the last move's Pattern4 as the loop would have left them.
                Pos last;
                moveCount += mp.takeRemainingMoves(ss->excludedMove, last);
                ss->moveCount = moveCount;
                if (last != Pos::NONE)
                    setMoveP4(ss, board, last);
                break;
            }
            // These tests depend on the single move, so they skip it and go on, since a later one
            // may still pass.
            if (depth < P::pruneDepth && mv.quiet)
                continue;
            if (mp.hasPolicy && mp.curScore < policyPruneLimit)
                continue;
            if (shallowThreat && mv.far && mv.opp < P4_FOUR)
                continue;
        }

        // Extension
        float ext;
        if (fiveThreats)
            ext = FIVE_THREAT_EXTENSION;
        else if (m == tt.move && depth >= P::singularMinDepth && ss->excludedMove == Pos::NONE
                 && std::abs(tt.value) < VAL_MATE_RANGE && (tt.bound & BOUND_LOWER)
                 && float(tt.depth) >= depth - P::singularTTMargin) {
            // Tests whether the table move stands alone: the others are searched at lower depth
            // against a bound derived from its value. The excludedMove condition keeps such tests
            // from nesting.
            const int   sb     = singularBeta(PvNode, tt.value, depth, ss->ttPv);
            const float sDepth = singularSearchDepth(PvNode, depth, ss->ttPv);

            ss->excludedMove = m;
            const int v = search<R, NonPV>(board, ss, sb - 1, sb, sDepth, PvNode ? false : cutNode);
            // The inner search ran on this same stack entry and overwrote the current move and its
            // Pattern4, so both are put back before the move is made.
            ss->excludedMove = Pos::NONE;
            ss->currentMove  = m;
            setMoveP4(ss, board, m);

            // All alternatives failed, so the table move is extended. Double extensions are capped
            // along the path: a root depth of 20 allows 5, and 9 is the ceiling.
            if (v < sb) {
                if constexpr (PvNode)
                    ext = 1.0f;
                else
                    ext = v < sb + doubleMargin
                                  && ss->doubleExtensions < std::min(data.rootDepth / 4, 9)
                              ? 2.0f
                              : 1.0f;
            }
            else {
                // Multi-cut: the table move is not alone in failing high.
                if (sb >= beta)
                    return beta;
                // The alternatives held up too, so a table move expected to fail high gets less
                // depth: 8 becomes 8 - 1 - 1.67 = 5.33.
                ext = tt.value >= beta ? -1.67f : 0.0f;
            }
        }
        else if (m == tt.move)
            ext = ttMoveExtension(PvNode, mv.own, mv.dist2);
        else
            ext = 0.0f;

        if (cutNodeEvalHigh) {
            if (mv.own < P4_FOUR)
                ext -= 1.0f;
            else if ((ss - 2)->moveP4[self] >= P4_FOUR)
                ext += 1.0f;
        }

        ss->currentMove      = m;
        // Rebuilt from the parent's count for each move, so siblings do not add to one another's
        // total.
        ss->doubleExtensions = (ss - 1)->doubleExtensions + (!PvNode && ext >= 2.0f ? 1 : 0);

        // Asked for before the move, so that the move itself hides the table's latency.
        globalHashTable.prefetch(board.zobristKeyAfter(m));
        mp.prefetchNextChild();
        board.makeMove<R, MoveKind::FULL>(m);
        const float newDepth = (depth - 1.0f) + ext;
        // A zero-window child leaves no line: a fail high on one must not take the line an
        // earlier sibling's full-window search left in the child's slice.
        if constexpr (PvNode)
            (ss + 1)->pv[0] = Pos::NONE;

        int        v;
        // The first move is never reduced, and important near moves early in the order are spared
        // except in cut nodes.
        const bool lmr = depth > 2.0f && moveCount > 1
                         && !(mv.important && !mv.far && (PvNode || !cutNode)
                              && moveCount < lmrMoveLimit
                              && (!mp.hasPolicy || mp.curScore > 415));
        if (lmr) {
            float r = reductions[int(depth)] * reductions[moveCount];
            if constexpr (PvNode)
                r = pvLineReduction(r, width, data.rootDelta);
            else if (r > 1.0f && improvement <= 0)
                r += 1.0f;

            if (mp.hasPolicy)
                r += policyReduction<R>(mp.curScore);
            // Adds logSum times the weight to r, so the same board-wide measure counts differently
            // for each kind of move.
            r = std::fma(logSum, complexityWeight<R>(mv.quiet, mv.far, mv.important), r);

            if (ss->ttPv && (!PvNode || !ttFailLowLikely))
                r -= 1.0f;

            if (!PvNode && cutNode
                && !(!oppoThreat && (m == ss->killers[0] || m == ss->killers[1])
                     && mv.own < P4_THREE))
                r += 2.0f;

            r = threatReductionTerms<R>(r, ss, self, oppoThreat, mv);

            const float reduced = reducedDepth(newDepth, r, moveCount);
            v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, reduced, true);
            // A reduced search that beats alpha is not trusted until repeated at full depth. If
            // nothing was taken off, the repeat would have the same depth and window, so it is
            // left out.
            if (v > alpha && newDepth > reduced)
                v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, newDepth,
                                      PvNode ? true : !cutNode);
        }
        else if (!PvNode)
            v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, newDepth, !cutNode);
        else if (moveCount > 1)
            v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, newDepth, true);
        else
            v = VAL_NONE;  // the first move goes straight to the full window

        // Later moves get the full window only when the zero-window value lies inside it: with
        // alpha 20 and beta 60, 35 is searched again, while 60 already cuts.
        if (PvNode && (moveCount == 1 || (v > alpha && v < beta))) {
            (ss + 1)->dbValueDepth = -32768;
            v = -search<R, PV>(board, ss + 1, -beta, -alpha, newDepth);
        }

        // The undo comes before the stop test so that the board is restored on every way out; the
        // test comes before v is used, since a stopped child returns VAL_NONE.
        board.undoMove<R, MoveKind::FULL>();
        if (pool.stopThinking.load(std::memory_order_relaxed))
            return VAL_NONE;

        if (v == -VAL_SKIP)
            continue;
        searchedMoves++;

        if constexpr (PvNode) {
            // bestValue can rise without reaching alpha, which gives a tighter upper bound; only a
            // value above alpha sets the best move and the line.
            if (v > bestValue) {
                ss->dbValueDepth = (ss + 1)->dbValueDepth + 1;
                bestValue        = v;
                if (v > alpha) {
                    updatePv(ss, m);
                    bestMove = m;
                    if (v >= beta)
                        break;
                    // Later moves must now beat this score. width follows because the PV reduction
                    // depends on it.
                    alpha = v;
                    width = float(beta - alpha);
                }
            }
            tracker.addSearchedMove(m, bestMove);
        }
        else {
            if (v > bestValue) {
                bestValue = v;
                if (v > alpha) {
                    bestMove = m;
                    break;
                }
            }
            // A move that beat alpha has already left the loop, so those recorded here all failed
            // to.
            tracker.addSearchedMove(m, Pos::NONE);
        }
    }

    // End of the node
    if (moveCount > 0 && bestMove != Pos::NONE)
        tracker.updateOnBestMove(depth, bestMove);

    if (moveCount == 0) {
        // With a move excluded, an empty list means no alternative exists: a singular bound of 70
        // returns 69, which counts as failing low and extends the table move. Otherwise the
        // position is lost, two plies sooner if a five is already threatened.
        bestValue = ss->excludedMove != Pos::NONE ? nodeAlpha
                    : fiveThreats                 ? matedIn(ss->ply + 2)
                                                  : matedIn(ss->ply + 4);
        if (std::abs(bestValue) >= VAL_MATE_RANGE
            && !mateWithinGame(board, opts.maxMoves, bestValue, ss->ply))
            bestValue = finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);
    }

    // bestMove is set only when alpha was beaten, so in a PV node it separates an exact score from
    // an upper bound. NonPV nodes never claim an exact score.
    Bound bound;
    if constexpr (PvNode)
        bound = bestValue >= beta        ? BOUND_LOWER
                : bestMove != Pos::NONE ? BOUND_EXACT
                                        : BOUND_UPPER;
    else
        bound = bestValue < beta ? BOUND_UPPER : BOUND_LOWER;

    // Database write. A node whose every move was skipped by a label learnt nothing.
    if (dbClient && !Config::DatabaseReadonlyMode && ss->excludedMove == Pos::NONE
        && opts.balanceMode == SearchOptions::BALANCE_NONE
        && (moveCount == 0 || searchedMoves > 0)) {
        Database::DBRecord record;
        if (nodeRecordToWrite({PvNode, ss->ply, depth, bestValue, bound}, db.found,
                              db.record.label, opts.multiPV, record))
            saveSearchRecord(*dbClient, board, R, db, record);
    }
    // Placed between the two stores: the database record above keeps the search's own value, and
    // the hash table below gets what bestValue and bound hold after this call.
    if (PvNode && db.found)
        correctPVResult(db, alpha, beta, depth, bestValue, bound, ss->dbValueDepth);

    // In a PV node alpha has followed the best score, so an uncorrected exact result equals it and
    // takes the else branch; a beta cutoff takes this one.
    if (bestValue > (PvNode ? alpha : nodeAlpha)) {
        if (depth > 3.0f)
            ss->ttPv = ss->ttPv && (ss + 1)->ttPv;
    }
    else
        ss->ttPv = ss->ttPv || (depth > 3.0f && (ss - 1)->ttPv);

    // A search with a move excluded does not describe the whole position, so it is not stored. The
    // depth is truncated: 5.7 is saved as 5.
    if (ss->excludedMove == Pos::NONE)
        globalHashTable.store(posKey, bestValue, ss->staticEval, ss->ttPv, bound, bestMove,
                              int(depth), ss->ply);

    return bestValue;
}

// The template body is visible only here, so callers elsewhere link against these instances. A
// further rule needs its own line below.
#define INSTANTIATE_NODE_SEARCH(R)                                                               \
    template int search<R, PV>(Board &, StackEntry *, int, int, float, bool);                    \
    template int search<R, NonPV>(Board &, StackEntry *, int, int, float, bool);

INSTANTIATE_NODE_SEARCH(FREESTYLE)
INSTANTIATE_NODE_SEARCH(STANDARD)
INSTANTIATE_NODE_SEARCH(RENJU)

#undef INSTANTIATE_NODE_SEARCH

}  // namespace Search::AB
