// The root search of one line of one iteration, one instance per rule.

#include "core/board.h"
#include "core/config.h"
#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/overwrite.h"
#include "search/ab/dbsearch.h"
#include "search/ab/history.h"
#include "search/ab/nodeutil.h"
#include "search/ab/quickwin.h"
#include "search/ab/search.h"
#include "search/ab/searchdata.h"
#include "search/ab/searcher.h"
#include "search/ab/searchparams.h"
#include "search/ab/searchstack.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/searchthread.h"
#include "search/threadpool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Search::AB {

namespace {

constexpr int MAX_ROOT_MOVE_INDEX = 483;  // keeps reductions[t + 1] inside its table

int saturateToInt(int64_t x)
{
    return int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

// The balance window's upper bound, cut where a bias near the int limits would overflow it.
// The room left covers what the node searches add to or take from their window bounds.
int balanceBeta(int bias, int score)
{
    // With bias 50 and score 30 the bound is 70: only values strictly between 30 and 70 lie nearer
    // to the bias than 30 does.
    constexpr int64_t limit = INT32_MAX - (1 << 20);
    return int(std::clamp<int64_t>(2 * int64_t(bias) - score, -limit, limit));
}

// Higher the nearer v lies to the bias. Any 32-bit bias is taken: the distance is formed in
// 64 bits, and a score too low for an int saturates (it stays below every window).
int balanceScore(int v, int bias)
{
    // With bias 50 the values 40 and 60 both score 40, and 50 itself scores highest.
    return saturateToInt(bias - std::abs(int64_t(v) - bias));
}

// Searches the root moves from data.pvIdx on and writes value, line, node count and selective
// depth into them. In balance mode the window and the returned result are balance scores, while
// RootMove::value keeps the plain value. With balance-two it runs on the position after a pair's
// first move. Returns VAL_NONE when the search was stopped, and VAL_SKIP when a skip record covers
// a balance-two first move.
template <Rule R>
int rootSearch(Board &board, StackEntry *ss, int alpha, int beta, float depth, bool cutNode)
{
    SearchThread        &thread   = *board.thread();
    ThreadPool          &pool     = *thread.pool;
    MainSearchThread    &mainTh   = static_cast<MainSearchThread &>(*pool.threads[0]);
    ABSearcher          &searcher = static_cast<ABSearcher &>(*pool.currentSearcher());
    const SearchOptions &opts     = mainTh.searchOptions;
    ABSearchData        &data     = static_cast<ABSearchData &>(*thread.searchData);
    std::vector<RootMove> &rootMoves = thread.rootMoves;
    const bool isMain  = &thread == &mainTh;
    const bool balance = opts.balanceMode != SearchOptions::BALANCE_NONE;
    const bool twoMove = opts.balanceMode == SearchOptions::BALANCE_TWO;
    const int  bias    = opts.balanceBias;

    const Color self = board.sideToMove(), oppo = ~self;
    const int   fiveThreats     = board.p4Count(oppo, P4_FIVE);
    const int   openFourThreats = board.p4Count(oppo, P4_OPEN_FOUR);

    thread.countNode();

    if (depth <= 0)
        return fiveThreats ? vcfDefend<R, Root>(board, ss, alpha, beta, 0.0f)
                           : vcfSearch<R, Root>(board, ss, alpha, beta, 0.0f);

    HistoryTracker tracker(board, data, ss);
    if (ss->ply >= thread.selDepth)
        thread.selDepth = ss->ply + 1;

    // The window as it was at the start. Reductions later compare it with the current window,
    // which shrinks as alpha rises.
    data.rootDelta = beta - alpha;

    // The excluded move is mixed into the key, so a search without that move never shares an entry
    // with the full search.
    const uint64_t key     = board.zobristKey() ^ excludedMoveKey(ss->excludedMove);
    TableProbe     tt(key, ss->ply);

    // Once an iteration is complete, the thread's own best move replaces the table's, whatever the
    // probe found. In balance-two pv[0] is already on the board, so the move of this node is
    // pv[1].
    if (data.completedDepth != 0)
        tt.move = twoMove ? rootMoves[0].pv[1] : rootMoves[0].pv[0];

    (ss + 1)->ttPv = false;
    // Kept to the end of the node, where the old record decides the label to carry over and
    // whether it may be overwritten.
    bool               recordFound = false;
    Database::DBRecord oldRecord;
    if (ss->excludedMove == Pos::NONE) {
        ss->ttPv = true;
        if (thread.dbClient && dbQueryAllowed(ss->ply, data.rootDepth, Config::DatabasePVIterPerPlyIncrement)) {
            recordFound = thread.dbClient->query(board, R, oldRecord);
            // A skip label on the request's own root would leave the request nothing to
            // answer, so it counts only one move deep, where balance-two first moves are.
            if (recordFound && oldRecord.label == Database::LABEL_SKIP && twoMove)
                return VAL_SKIP;
        }
    }

    (ss + 2)->killers[0] = (ss + 2)->killers[1] = Pos::NONE;

    // Under a five or open-four threat the parent's evaluation is taken with its sign turned.
    // Without a threat the entry keeps what it already held. This value goes into the hash table
    // at the end.
    if (fiveThreats + openFourThreats != 0)
        ss->staticEval = -(ss - 1)->staticEval;

    if (fiveThreats == 0) {
        // This cut can use up the remaining depth, which is why depth is tested against zero a
        // second time below.
        if (depth > 1 && tt.move != Pos::NONE)
            depth -= ttMoveDepthCut(depth, tt.depth);
        if (depth <= 0)
            return vcfSearch<R, Root>(board, ss, alpha, beta, 0.0f);

        // The shallower search of the same node is run for the table entry it leaves behind; its
        // return value is dropped and reprobe fetches the move. It uses the same stack entry, so
        // what it writes there remains.
        if (startsInternalDeepening<R>(depth, tt.move)) {
            rootSearch<R>(board, ss, alpha, beta, rootIidSearchDepth(depth), cutNode);
            tt.hit = tt.reprobe(key, ss->ply);
        }
    }

    const float logSum          = threatComplexity(board);
    // Has to be settled before the loop, since alpha rises there and the test is relative to it.
    const bool  ttFailLowLikely = tt.failLowLikely(depth, alpha);

    MoveSelector mp(R, board, {tt.move, &data.mainHistory, &data.counterMoves});
    const int    depthInt     = int(depth);
    const int    lmrMoveLimit = int(1.1f * depth);  // unlike the nodes: no +1, no improving case
    const float *reductions   = searcher.reductions;
    const Pos    firstMove    = board.lastMove();  // of a balance-two pair; NONE otherwise

    int bestValue = -VAL_INF, searched = 0, nonLosing = 0;
    Pos bestMove  = Pos::NONE;

    for (Pos m; (m = mp.nextMove()) != Pos::NONE;) {
        int     t;
        int32_t pairIndex = -1;
        if (twoMove) {
            // The map leads from a pair of moves to its index in rootMoves. Pairs missing from it
            // were not requested, and those below pvIdx belong to lines already finished.
            const auto it = thread.balance2Moves.find(balanceTwoKey(firstMove, m));
            if (it == thread.balance2Moves.end() || it->second < data.pvIdx)
                continue;
            pairIndex = int32_t(it->second);
            // The first pair taken here continues from the count already in ss->moveCount. When
            // that is not 0, even this node's first move gets no immediate full window.
            t         = std::min(searched ? searched : ss->moveCount, MAX_ROOT_MOVE_INDEX);
        }
        else {
            // Leaves out moves that are not among the root moves, as well as those of the lines
            // before pvIdx.
            const bool isRootMove =
                std::any_of(rootMoves.begin() + data.pvIdx, rootMoves.end(),
                            [m](const RootMove &rm) { return rm.pv[0] == m; });
            if (!isRootMove)
                continue;
            t = std::min(searched, MAX_ROOT_MOVE_INDEX);
        }

        if (isMain)
            searcher.printer.printRealtimeMove(mainTh, searcher.timeControl, data.pvIdx,
                                               data.rootDepth, m);
        const uint64_t nodesBefore = thread.numNodes.load(std::memory_order_relaxed);

        searched         = t + 1;
        ss->moveCount    = t + 1;
        // Both calls must precede makeMove, because they read the patterns of the cell while it is
        // still empty.
        setMoveP4(ss, board, m);
        const MoveTraits mv = moveTraits<R>(ss, self, m);

        // The root has no singular extension; its table move extends as on a PV line.
        const float ext = fiveThreats     ? FIVE_THREAT_EXTENSION
                          : m == tt.move ? ttMoveExtension(true, mv.own, mv.dist2)
                                         : 0.0f;

        ss->currentMove      = m;
        ss->doubleExtensions = (ss - 1)->doubleExtensions;
        // Started before the move is made, so the table entry can load while the board is being
        // updated.
        globalHashTable.prefetch(board.zobristKeyAfter(m));
        board.makeMove<R, MoveKind::FULL>(m);
        const float newDepth = depth - 1 + ext;

        int        v        = VAL_NONE;
        const bool straight = t == 0;  // the line's first move: full window at once
        // Unlike the nodes, the first three moves are never reduced, and t counts from 0.
        const bool reduce   = depth > 2 && t >= 3
                            && !(mv.important && !mv.far && t < lmrMoveLimit
                                 && (!mp.hasPolicy || mp.curScore > 415));
        // Reduction lowers the depth of a zero-window test only. A reduced search that beats alpha
        // is repeated at newDepth, unless the reduction came to nothing and the depth was already
        // the same.
        if (reduce) {
            // In 64 bits: a balance window may reach far beyond the values.
            const float window = float(int64_t(beta) - alpha);
            float r = pvLineReduction(reductions[depthInt] * reductions[t + 1], window,
                                      data.rootDelta);
            if (mp.hasPolicy)
                r += rootPolicyReduction<R>(mp.curScore);
            // Unlike the nodes, the product rounds before the sum (no fma).
            r += logSum * complexityWeight<R>(mv.quiet, mv.far, mv.important);
            if (ss->ttPv && !ttFailLowLikely)
                r -= 1;
            r = threatReductionTerms<R>(r, ss, self, fiveThreats + openFourThreats != 0, mv);

            const float d = reducedDepth(newDepth, r, t + 1);
            v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, d, true);
            if (v > alpha && newDepth > d)
                v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, newDepth, true);
        }
        else if (!straight)
            v = -search<R, NonPV>(board, ss + 1, -alpha - 1, -alpha, newDepth, true);

        bool fullWindow = straight;
        if (!straight) {
            if (!balance)
                fullWindow = v > alpha;
            else {
                // In balance mode a value above alpha may still lie too far beyond the bias, so a
                // second zero-window test is made at beta. With bias 50, alpha 30 and beta 70, a
                // value of 80 scores 20 and is dropped, while 60 scores 40 and earns the full
                // window.
                if (v > alpha)
                    v = -search<R, NonPV>(board, ss + 1, -beta, -beta + 1, newDepth, true);
                fullWindow = alpha < balanceScore(v, bias);
            }
        }
        // The child's line and database depth are reset first, so a child that returns early does
        // not leave a sibling's data to be copied.
        if (fullWindow) {
            (ss + 1)->pv[0]        = Pos::NONE;
            (ss + 1)->dbValueDepth = -32768;
            v = -search<R, PV>(board, ss + 1, -beta, -alpha, newDepth);
        }

        board.undoMove<R, MoveKind::FULL>();
        if (isMain)
            searcher.printer.printRealtimeMoveDone(mainTh, searcher.timeControl, data.pvIdx,
                                                   data.rootDepth, m);

        // The move is already undone here, so the board is intact on return. The value of an
        // interrupted search means nothing and must not reach rootMoves, where moves finished
        // earlier keep theirs.
        if (pool.stopThinking.load(std::memory_order_relaxed))
            return VAL_NONE;
        // The child returned VAL_SKIP, which the negation turned round. The move counts as
        // searched, but its root move, the best value and the history stay as they were.
        if (v == -VAL_SKIP)
            continue;

        RootMove &rm = twoMove ? rootMoves[pairIndex]
                               : *std::find_if(rootMoves.begin(), rootMoves.end(),
                                               [m](const RootMove &r) { return r.pv[0] == m; });
        const int score = balance ? balanceScore(v, bias) : v;
        rm.numNodes += thread.numNodes.load(std::memory_order_relaxed) - nodesBefore;
        rm.selDepth = thread.selDepth;

        // The first move always records its value and line, even below alpha, so the line has
        // something to show. Later moves do so only when they beat alpha; the others get VAL_NONE,
        // as only a bound is known for them.
        if (straight || score > alpha) {
            rm.value = v;
            const size_t lead = twoMove ? 2 : 1;  // the move, or the balance-two pair
            // Resizing keeps the leading moves. A child line of 4 moves gives 5 in all, or 6
            // behind a balance-two pair.
            rm.pv.resize(lead + pvLength((ss + 1)->pv));
            copyPvLine(rm.pv.data() + lead, (ss + 1)->pv);
            if (!straight)
                data.bestMoveChanges.fetch_add(1, std::memory_order_relaxed);
        }
        else
            rm.value = VAL_NONE;

        if (score >= -VAL_MATE_RANGE + 1)
            nonLosing++;

        if (score > bestValue) {
            ss->dbValueDepth = (ss + 1)->dbValueDepth + 1;
            // bestValue may settle below alpha, but bestMove is set only by a score above it. An
            // empty bestMove therefore marks a node that failed low.
            if (score > alpha) {
                bestValue = score;
                bestMove  = m;
                if (score >= beta)
                    break;
                alpha = score;
                if (balance) {
                    // Each gain narrows the window from both sides. With bias 50 a score of 40
                    // gives (40, 60), and a score of 50 gives beta 50, which ends the loop because
                    // nothing can lie nearer.
                    beta = balanceBeta(bias, score);
                    if (score >= beta)
                        break;
                }
            }
            else
                bestValue = score;
        }

        if (isMain)
            searcher.printer.printRealtimeOutcome(mainTh, searcher.timeControl, data.pvIdx,
                                                  data.rootDepth, m, score, m == bestMove);
        // Called after bestMove is updated, so a new best move is not listed as beaten. It is not
        // added later either if another move overtakes it.
        tracker.addSearchedMove(m, bestMove);
    }

    // Exactly one move avoids a loss. If only one was searched, this counts only when it was the
    // sole root move, because after an early cutoff the others are still unjudged.
    if (nonLosing == 1 && (searched > 1 || rootMoves.size() == 1))
        data.singularRoot = true;

    int result;
    if (searched > 0) {
        if (bestMove != Pos::NONE)
            tracker.updateOnBestMove(depth, bestMove);
        result = bestValue;
    }
    else {
        // No root move was searched, so the node counts as lost: in two plies against a five
        // threat, otherwise in four. With 222 stones and a limit of 225 moves, a loss in four
        // would come at move 226, so the value of a game ended by its limit is used instead.
        result = fiveThreats ? matedIn(ss->ply + 2) : matedIn(ss->ply + 4);
        if (!mateWithinGame(board, opts.maxMoves, result, ss->ply))
            result = finishedGameValue(board, opts.maxMoves, opts.drawResult, ss->ply);
        for (size_t i = data.pvIdx; i < rootMoves.size(); i++)
            rootMoves[i].value = result;
    }

    // alpha was raised in the loop and can no longer tell an exact result from a failed one;
    // bestMove does. beta is tested first and may be the lowered balance bound.
    const Bound bound = result >= beta             ? BOUND_LOWER
                        : bestMove != Pos::NONE ? BOUND_EXACT
                                                : BOUND_UPPER;

    // Only the first line of a plain request over the whole root describes the position.
    const bool storable = ss->excludedMove == Pos::NONE && !balance && data.pvIdx == 0
                          && opts.blockMoves.empty();

    if (storable && thread.dbClient && !Config::DatabaseReadonlyMode) {
        // A loss needs a result below beta and a win one that is exact or at least beta. A mate
        // score that bounds the value from the wrong side proves nothing.
        const bool lost = result < -VAL_MATE_RANGE && result < beta;
        const bool won  = result > VAL_MATE_RANGE && (result >= beta || bestMove != Pos::NONE);

        Database::DBRecord record;
        // The labels are the reverse of the result for the side to move: a won node is stored as
        // LABEL_LOSE, a lost one as LABEL_WIN.
        record.label = won           ? char(Database::LABEL_LOSE)
                       : lost        ? char(Database::LABEL_WIN)
                       : recordFound ? keptLabel(oldRecord.label)
                                     : char(Database::LABEL_NONE);
        record.value      = searchValueToDb(result, ss->ply);
        record.depthBound = Database::DBRecord::packDepthBound(int(depth), bound);

        // The overwrite rule is applied here, against the record read at the start of the node, so
        // save is told to write unconditionally.
        if (!recordFound
            || Database::checkOverwrite(oldRecord, record, Config::DatabaseOverwriteRule,
                                        Config::DatabaseOverwriteExactBias,
                                        Config::DatabaseOverwriteDepthBoundBias))
            thread.dbClient->save(board, R, record, Database::OverwriteRule::Always);
    }

    // An exact result from the loop equals the raised alpha and takes the else branch. From the
    // loop, only a cutoff at beta that came before alpha was raised gets past this test.
    if (result > alpha) {
        if (depth > 3)
            ss->ttPv = ss->ttPv && (ss + 1)->ttPv;
    }
    else
        ss->ttPv = ss->ttPv || (depth > 3 && (ss - 1)->ttPv);

    // The depth stored is what the table-move cut left, in whole plies.
    if (storable)
        globalHashTable.store(key, result, ss->staticEval, ss->ttPv, bound, bestMove,
                              int(depth), ss->ply);

    return result;
}

}  // namespace

// The root search sits in the unnamed namespace, so these specialisations are how other files
// reach it, one for each rule.
template <>
int search<FREESTYLE, Root>(Board &board, StackEntry *ss, int alpha, int beta, float depth,
                            bool cutNode)
{
    return rootSearch<FREESTYLE>(board, ss, alpha, beta, depth, cutNode);
}

template <>
int search<STANDARD, Root>(Board &board, StackEntry *ss, int alpha, int beta, float depth,
                           bool cutNode)
{
    return rootSearch<STANDARD>(board, ss, alpha, beta, depth, cutNode);
}

template <>
int search<RENJU, Root>(Board &board, StackEntry *ss, int alpha, int beta, float depth,
                        bool cutNode)
{
    return rootSearch<RENJU>(board, ss, alpha, beta, depth, cutNode);
}

}  // namespace Search::AB
