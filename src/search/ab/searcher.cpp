/*
 * Answers a move request by iterative deepening. runMainSearch first tries the answers that need
 * no search, such as an opening move, a lone winning move or a database move. Failing those, it
 * starts the clock, wakes the other threads and runs search alongside them. Every thread deepens
 * its own root move list until the shared stop flag is raised or its depth limit is reached;
 * thread 0 alone applies the time and mate rules. After all are idle, runMainSearch picks the
 * thread whose result counts and, unless pondering, sets the move and action. Values saved by
 * search feed the next request's time control.
 */
#include "search/ab/searcher.h"

#include "core/board.h"
#include "core/config.h"
#include "database/dbclient.h"
#include "eval/staticeval.h"
#include "search/ab/bestthread.h"
#include "search/ab/search.h"
#include "search/ab/searchdata.h"
#include "search/ab/searchparams.h"
#include "search/ab/searchstack.h"
#include "search/ab/strength.h"
#include "search/hashtable.h"
#include "search/movepick.h"
#include "search/opening.h"
#include "search/searchthread.h"
#include "search/threadpool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace Search::AB {

namespace {

constexpr int ASPIRATION_DEPTH = 5;
constexpr int ASPIRATION_DELTA = 16;
constexpr int DB_SYNC_INTERVAL = 5000;  // ms

using RootSearchFn = int (*)(Board &, StackEntry *, int, int, float, bool);

// Turns the runtime rule into a template instance once per search, so the nodes need no rule test.
// Any value other than STANDARD or RENJU is searched as FREESTYLE.
RootSearchFn rootSearchOf(Rule rule)
{
    switch (rule) {
    case STANDARD: return search<STANDARD, Root>;
    case RENJU: return search<RENJU, Root>;
    default: return search<FREESTYLE, Root>;
    }
}

// The unchecked cast holds because createSearchData makes nothing but ABSearchData.
ABSearchData &dataOf(SearchThread &th)
{
    return static_cast<ABSearchData &>(*th.searchData);
}

// Moves that compare equal keep their earlier order. The target matters only in balance mode;
// plain mode uses RootMove's own ordering.
void sortRootMoves(std::vector<RootMove>::iterator first, std::vector<RootMove>::iterator last,
                   bool balance, int target)
{
    if (balance)
        std::stable_sort(first, last, [target](const RootMove &a, const RootMove &b) {
            return balanceMoveLess(target, a, b);
        });
    else
        std::stable_sort(first, last);
}

// The first moves of a balance-two line; each one's replies are searched by the root search
// on the position after it. The target is 0 whatever the bias.
template <Rule R>
int balanceTwoSearch(SearchThread &th, StackEntry *ss, int alpha, int beta, float depth)
{
    Board        &board = *th.board;
    ABSearchData &data  = dataOf(th);
    ss->moveCount       = 0;

    MoveSelector mp(R, board, {th.rootMoves[0].pv[0], &data.mainHistory, &data.counterMoves});
    // Maps each pair to its index in rootMoves. The caller re-sorts that list after every search,
    // which makes the old indices stale, so the map is filled again on each call.
    for (size_t j = 0; j < th.rootMoves.size(); j++) {
        const RootMove &rm = th.rootMoves[j];
        th.balance2Moves[balanceTwoKey(rm.pv[0], rm.pv[1])] = j;
    }

    int best = -VAL_INF, a = alpha, b = beta;
    for (Pos m; (m = mp.nextMove()) != Pos::NONE;) {
        // A first move with no pair left in this line would leave the root search nothing
        // to search, and its no-move result would be written over every remaining pair.
        const bool hasPair =
            std::any_of(th.rootMoves.begin() + data.pvIdx, th.rootMoves.end(),
                        [m](const RootMove &rm) { return rm.pv[0] == m; });
        if (!hasPair)
            continue;

        board.makeMove<R, MoveKind::FULL>(m);
        const int v = search<R, Root>(board, ss, a, b, depth, false);
        board.undoMove<R, MoveKind::FULL>();
        // Tested only after undoMove, so the board is back at the root position on this exit too.
        // The caller sees the same stop flag and drops VAL_NONE unused.
        if (th.pool->stopThinking.load(std::memory_order_relaxed))
            return VAL_NONE;

        if (v > best) {
            best = v;
            if (v > a) {
                // Reaching the target of 0 ends the search at once. Below it, the window closes in
                // symmetrically: v = -30 leaves (-30, 30) for the remaining first moves, and a
                // later -12 narrows it to (-12, 12).
                if (v >= 0)
                    return v;
                a = v;
                b = -v;
            }
        }
    }
    // Still -VAL_INF if no first move had a pair left; the caller's window loop then ends, since
    // its alpha is -VAL_INF as well.
    return best;
}

int balanceTwoSearch(Rule rule, SearchThread &th, StackEntry *ss, int alpha, int beta,
                     float depth)
{
    switch (rule) {
    case STANDARD: return balanceTwoSearch<STANDARD>(th, ss, alpha, beta, depth);
    case RENJU: return balanceTwoSearch<RENJU>(th, ss, alpha, beta, depth);
    default: return balanceTwoSearch<FREESTYLE>(th, ss, alpha, beta, depth);
    }
}

// Cells in row order from (0, 0).
Pos firstEmptyCell(const Board &board)
{
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++)
            if (board.isEmpty(Pos(x, y)))
                return Pos(x, y);
    return Pos::NONE;
}

bool isBlocked(const SearchOptions &opts, Pos move)
{
    return std::find(opts.blockMoves.begin(), opts.blockMoves.end(), move)
           != opts.blockMoves.end();
}

// Records read or written by a request must reach the storage before a later request may
// change the rule or the board size, so every exit syncs.
void syncAllClients(ThreadPool &pool)
{
    for (const auto &t : pool.threads)
        if (t->dbClient)
            t->dbClient->sync(true);
}

}  // namespace

ABSearcher::ABSearcher()
{
    // The same table clear() builds for one thread, so a searcher is usable before any clear.
    reductions[0] = 0.0f;
    // Starts at 1 because the logarithm of 0 is minus infinity; entry 0 is set by hand.
    for (int k = 1; k < REDUCTION_TABLE_SIZE; k++)
        reductions[k] = float(std::log(double(k)) * 0.7161148740394329);
}

// Every thread's data must come from here, as dataOf relies on the type.
std::unique_ptr<SearchData> ABSearcher::createSearchData()
{
    return std::make_unique<ABSearchData>();
}

void ABSearcher::clear(ThreadPool &pool, bool clearAll)
{
    previousTimeReduction = 1.0f;
    previousBestValue     = VAL_NONE;

    // More threads reduce late moves a little more: one thread adds 0, eight add 0.1 * ln 8 =
    // 0.208, which raises every entry from 1 on by about 0.149. The pool must not be empty, or the
    // term would be minus infinity.
    const double threadTerm = 0.1 * std::log(double(pool.threads.size()));
    reductions[0]           = 0.0f;
    for (int k = 1; k < REDUCTION_TABLE_SIZE; k++)
        reductions[k] = float((std::log(double(k)) + threadTerm) * 0.7161148740394329);

    // Without clearAll the hash table keeps its entries; only the time-control memory and the
    // reductions are reset.
    if (clearAll)
        globalHashTable.clear();
}

void ABSearcher::runMainSearch(MainSearchThread &th)
{
    SearchOptions &opts  = th.searchOptions;
    Board         &board = *th.board;
    ThreadPool    &pool  = *th.pool;

    if (!opts.disableOpeningMove
        && pickOpeningMove(board, opts.rule, opts.openingRule, th.resultAction, th.bestMove)) {
        // A request that is already a ponder search does not ask for another one.
        if (opts.pondering && !th.inPonder)
            th.ponderAfterSearch = true;
        syncAllClients(pool);
        return;
    }

    // No root moves: a full board has no answer (bestMove stays NONE); otherwise every move
    // is blocked and a move is taken without search.
    if (th.rootMoves.empty()) {
        if (board.nonPassMoveCount() == 0)
            th.bestMove = board.centerPos();
        else if (board.nonPassMoveCount() < board.cellCount()) {
            th.bestMove = firstEmptyCell(board);
            printer.printUnsearchedMove(-VAL_MATE, 0, nullptr);
        }
        syncAllClients(pool);
        return;
    }

    // A lone root move is answered at once only if it makes five; any other lone move is still
    // searched to get a value. Pondering skips this shortcut.
    if (th.rootMoves.size() == 1 && !th.inPonder) {
        RootMove &rm = th.rootMoves[0];
        if (board.cell(rm.pv[0]).pattern4[board.sideToMove()] == P4_FIVE) {
            rm.value    = mateIn(1);
            th.bestMove = rm.pv[0];
            printer.printUnsearchedMove(rm.value, 1, &rm.pv);
            syncAllClients(pool);
            return;
        }
    }

    // Two kinds of child record matter. A '!' label is played without search, even if a win was
    // also found, while a win is only remembered and weighed against the search result below.
    Pos dbWinMove  = Pos::NONE;
    int dbWinDepth = 0, dbWinValue = VAL_NONE;
    if (th.dbClient) {
        std::vector<std::pair<Pos, Database::DBRecord>> children;
        th.dbClient->queryChildren(board, opts.rule, children);

        Pos dbPlayMove  = Pos::NONE;
        int dbPlayValue = VAL_NONE;
        for (const auto &[move, record] : children) {
            // The database may know moves that this request blocks.
            if (isBlocked(opts, move))
                continue;
            // Lowered so that both cases of a label letter match.
            const char label = char(std::tolower((unsigned char)record.label));
            // The sign is turned for win records, so the lowest stored value is the best win. The
            // result is lifted to at least VAL_MATE_RANGE: a stored -100 counts as VAL_MATE_RANGE,
            // not 100, and a later child must exceed that to replace it.
            if (label == Database::LABEL_WIN && -record.value > dbWinValue) {
                dbWinMove  = move;
                // Drops the low two bits: a depthBound of 45 gives depth 11.
                dbWinDepth = record.depthBound >> 2;
                dbWinValue = std::max(-int(record.value), int(VAL_MATE_RANGE));
            }
            else if (label == '!' && record.value > dbPlayValue) {
                dbPlayMove  = move;
                dbPlayValue = record.value;
            }
        }
        if (dbPlayMove != Pos::NONE) {
            th.bestMove = dbPlayMove;
            printer.printUnsearchedMove(dbPlayValue, 0, nullptr);
            syncAllClients(pool);
            return;
        }
    }

    timeControl.init(opts.turnTime, opts.timeLeft, board.ply(),
                     board.cellCount() - board.nonPassMoveCount(), opts.requestTime);
    // Must be false before the timer is armed and the threads start: isTimeUp reports nothing
    // until thread 0 has finished a depth of this request, and a leftover true would let the hard
    // limit cut the first one short.
    iterationCompleted = false;
    // Nodes may be slow (a large network, memory still to be paged in): the node count alone
    // would read the clock too seldom to hold the hard limit.
    if (opts.timeLimit && !th.inPonder)
        th.deadlineTimer.arm(timeControl.hardDeadline());
    globalHashTable.generation++;
    printer.printStart(th, timeControl);
    th.startOtherThreads();
    search(th);
    th.deadlineTimer.disarm();
    // Thread 0 may leave search by reaching its depth limit with the flag still down, so it is
    // raised here to end the others. Their root moves and depths are read below, which needs them
    // idle first.
    pool.stopThinking = true;
    pool.waitForIdle(false);

    SearchThread *best = &th;
    // Another thread's result is considered only for a plain, full-strength, single-line request.
    // Otherwise thread 0's list must stand: with reduced strength, search has swapped the weaker
    // choice to the front of that list alone.
    if (opts.multiPV == 1 && opts.strength >= 100
        && opts.balanceMode == SearchOptions::BALANCE_NONE)
        best = pickBestThread(pool);

    // The database win applies only when the search has not found a mate of its own. The summary
    // and the move below read rootMoves[0], hence the new sort after the value is changed.
    if (opts.balanceMode == SearchOptions::BALANCE_NONE && dbWinMove != Pos::NONE
        && best->rootMoves[0].value < VAL_MATE_RANGE) {
        auto it = std::find_if(best->rootMoves.begin(), best->rootMoves.end(),
                               [&](const RootMove &rm) { return rm.pv[0] == dbWinMove; });
        if (it != best->rootMoves.end()) {
            it->value = dbWinValue;
            std::stable_sort(best->rootMoves.begin(), best->rootMoves.end());
        }
        else {
            // The winning move is missing from the root list, so there is no entry to raise and it
            // is answered directly.
            th.bestMove = dbWinMove;
            printer.printUnsearchedMove(dbWinValue, dbWinDepth, nullptr);
            return;
        }
    }

    printer.printFinalSummary(th, timeControl, dataOf(*best).completedDepth, *best);

    // A ponder search leaves bestMove and resultAction untouched.
    if (!th.inPonder) {
        th.bestMove = best->rootMoves[0].pv[0];
        // A swap decision takes precedence over the balance mode's two-move answer.
        if (opts.swapable)
            th.resultAction = decideSwap(board, opts.openingRule, Value(best->rootMoves[0].value));
        else
            th.resultAction = opts.balanceMode == SearchOptions::BALANCE_TWO ? PLAY_TWO_MOVES
                                                                             : PLAY_MOVE;
    }
}

void ABSearcher::search(SearchThread &th)
{
    ThreadPool          &pool    = *th.pool;
    // Holds only while the pool keeps its MainSearchThread at index 0. Every thread reads the
    // request from there.
    MainSearchThread    &mainTh  = static_cast<MainSearchThread &>(*pool.threads[0]);
    const SearchOptions &opts    = mainTh.searchOptions;
    const bool           isMain  = &th == &mainTh;
    const bool           balance = opts.balanceMode != SearchOptions::BALANCE_NONE;
    ABSearchData        &data    = dataOf(th);
    Board               &board   = *th.board;
    std::vector<RootMove> &rootMoves = th.rootMoves;
    const RootSearchFn     rootSearch = rootSearchOf(opts.rule);
    auto stopped = [&] { return pool.stopThinking.load(std::memory_order_relaxed); };

    // Must precede the first node, since nodes read the options and reductions from this copy.
    data.takeRequest(opts, reductions);
    SearchStack stack(MAX_PLY, Evaluation::staticEvaluate(board, opts.rule));
    StackEntry *ss = stack.rootEntry();

    // The configured depth is held within 2 to 200 before the request's own limit applies: a
    // configured 500 with a request for 12 gives 12.
    int maxDepth   = std::min(std::clamp(Config::MaxSearchDepth, 2, 200), int(opts.maxDepth));
    int startDepth = std::min(std::max(int(opts.startDepth), 1), maxDepth);
    int lines      = opts.multiPV;

    const StrengthControl strength(opts.strength);
    // Reduced strength searches less deeply but over more lines, so that pickMove has scored
    // alternatives to choose from.
    if (strength.strength < 100) {
        maxDepth = std::min(maxDepth, strength.depthCap);
        lines    = std::max(lines, strength.minLines());
    }

    // Never more lines than root moves: five requested with three moves gives three.
    data.numPv = uint32_t(std::min<size_t>(rootMoves.size(), size_t(lines)));
    // Under a time limit thread 0 first searches depth 1, which takes well under a millisecond
    // and which the hard limit does not cut short, so that even a turn with no time left is
    // answered from a searched depth. It only stands in for a turn too short for startDepth:
    // the stop rules count from startDepth as they would without it.
    const bool preliminaryDepth = isMain && opts.timeLimit && !mainTh.inPonder && startDepth > 1;
    data.rootDepth              = preliminaryDepth ? 1 : startDepth;

    Pos   lastBestMove            = Pos::NONE;
    int   lastBestMoveChangeDepth = 0;
    float bestMoveChangesSum      = 0.0f;
    int   mateDepth = 0, singularDepth = 0;
    float timeReduction = 1.0f;
    int   bestValue     = -VAL_INF;

    if (startDepth <= maxDepth && !stopped()) {
        do {
            const int d = data.rootDepth;

            if (th.dbClient && timeControl.elapsed() > DB_SYNC_INTERVAL)
                th.dbClient->sync(false);

            // Older best-move changes fade by half per iteration: a sum of 8 counts as 4, then 2,
            // then 1, before new ones are added.
            bestMoveChangesSum *= 0.5f;
            // Saved before any line is searched, because the searches overwrite the values and the
            // sorts move the entries. The aspiration window is centred on previousValue.
            for (RootMove &rm : rootMoves) {
                rm.previousValue = rm.value;
                rm.previousPv    = rm.pv;
            }
            if (isMain)
                mainTh.previousBestMove = rootMoves[0].pv[0];

            // Line pvIdx is searched over the moves from pvIdx on; those before it already belong
            // to finished lines.
            for (data.pvIdx = 0; data.pvIdx < data.numPv && !stopped(); data.pvIdx++) {
                th.selDepth = 0;

                int alpha = -VAL_INF, beta = VAL_INF, delta = 0;
                // A previous value of 40 gives the window (24, 56). The clamps keep alpha at or
                // above -30001 and beta at or below 30001 when the value is near a mate. Shallow
                // depths and balance mode use the full window.
                if (d >= ASPIRATION_DEPTH && Config::AspirationWindow && !balance) {
                    const int p = rootMoves[data.pvIdx].previousValue;
                    alpha       = std::max(p, -29985) - ASPIRATION_DELTA;
                    beta        = std::min(p, 29985) + ASPIRATION_DELTA;
                    delta       = ASPIRATION_DELTA;
                }

                int failHighCount = 0;
                while (true) {
                    // Integer division: the first three fail-highs in a row cost no depth, the
                    // fourth to seventh cost one ply, and so on, down to a depth of 1.
                    const float depth = std::max(1.0f, float(d) - float(failHighCount / 4));
                    const int   value =
                        opts.balanceMode == SearchOptions::BALANCE_TWO
                            ? balanceTwoSearch(opts.rule, th, ss, alpha, beta, depth)
                            : rootSearch(board, ss, alpha, beta, depth, false);

                    // Sorted before the stop test, so a move that improved in an interrupted
                    // search still comes forward. Finished lines are left out, and the target is 0
                    // here whatever the bias.
                    sortRootMoves(rootMoves.begin() + data.pvIdx, rootMoves.end(), balance, 0);
                    if (stopped())
                        break;
                    rootMoves[data.pvIdx].selDepth = th.selDepth;

                    if ((value <= alpha || value >= beta) && isMain)
                        printer.onWindowMiss(mainTh, timeControl, d);

                    if (value <= alpha) {
                        // Nothing below -VAL_INF to widen to: every move was passed over.
                        if (alpha <= -VAL_INF)
                            break;
                        // Failing low lowers both bounds. With the window (24, 56), delta 16 and
                        // value 10, beta becomes 40 and alpha -6. The fail-high count starts
                        // again, which restores full depth.
                        beta          = (alpha + beta) / 2;
                        alpha         = value - delta < -VAL_MATE ? -VAL_INF : value - delta;
                        failHighCount = 0;
                    }
                    else if (value >= beta) {
                        if (beta >= VAL_INF)
                            break;
                        // Failing high moves beta only: value 60 with delta 16 gives 76, and alpha
                        // stays.
                        beta = value + delta > VAL_MATE ? VAL_INF : value + delta;
                        failHighCount++;
                    }
                    else
                        break;

                    // The step grows faster for large scores: from delta 16, a value of 10 gives 3
                    // * 16 / 4 + 6 = 18, while 5000 gives 7 * 16 / 4 + 6 = 34.
                    delta = delta != 0 ? ((std::abs(value) >> 10) + 3) * delta / 4 + 6
                                       : ASPIRATION_DELTA;
                }

                if (isMain)
                    printer.printLineResult(mainTh, timeControl, d, data.pvIdx, data.numPv);
                // Orders the finished lines among themselves, now by the requested bias in balance
                // mode. It follows the line printout, which needs the current line still at pvIdx.
                sortRootMoves(rootMoves.begin(), rootMoves.begin() + data.pvIdx + 1, balance,
                              opts.balanceBias);
            }

            // An interrupted iteration does not count as completed. For thread 0, the first full
            // one also lets the hard limit take effect.
            if (!stopped()) {
                data.completedDepth = d;
                if (isMain)
                    iterationCompleted = true;
            }

            bestValue = rootMoves[0].value;
            // Clears what depth 1 left behind, so it cannot sway the stop rules of the real
            // iterations. In a do-while, continue goes to the loop condition, so a stop raised
            // here ends the loop; otherwise startDepth follows.
            if (preliminaryDepth && d == 1) {
                data.singularRoot = false;
                data.bestMoveChanges.store(0, std::memory_order_relaxed);
                printer.printIterationSummary(mainTh, timeControl, data.completedDepth);
                if (timeControl.isTimeUp()) {
                    mainTh.allowPonderAfterSearch();
                    pool.stopThinking = true;
                }
                data.rootDepth = startDepth;
                continue;
            }
            if (rootMoves[0].pv[0] != lastBestMove) {
                lastBestMoveChangeDepth = d;
                lastBestMove            = rootMoves[0].pv[0];
            }

            if (isMain) {
                // Keeps the first depth with a mate score, won or lost, and is not reset if the
                // score drops back. With mateDepth 9 and a setting of 4, the search can stop from
                // depth 13 on, provided the score is then a mate.
                if (std::abs(bestValue) >= VAL_MATE_RANGE && mateDepth == 0)
                    mateDepth = d;
                if (data.singularRoot && singularDepth == 0)
                    singularDepth = d;

                if ((opts.timeLimit || opts.maxNodes != 0) && !mainTh.inPonder
                    && strength.strength >= 100) {
                    if (std::abs(bestValue) >= VAL_MATE_RANGE
                        && d - mateDepth >= Config::NumIterationAfterMate)
                        pool.stopThinking = true;
                    else if (data.singularRoot
                             && d - singularDepth >= Config::NumIterationAfterSingularRoot) {
                        mainTh.allowPonderAfterSearch();
                        pool.stopThinking = true;
                    }
                }

                printer.printIterationSummary(mainTh, timeControl, data.completedDepth);

                if (opts.timeLimit && !stopped()) {
                    // exchange reads and zeroes each counter in one step, so no change is lost or
                    // counted twice. The sum is averaged over the pool: 6 changes among 4 threads
                    // give 1.5.
                    for (const auto &t : pool.threads)
                        bestMoveChangesSum += float(dataOf(*t).bestMoveChanges.exchange(0));
                    const checkStopInfo info {d,
                                              lastBestMoveChangeDepth,
                                              bestValue,
                                              previousBestValue,
                                              previousTimeReduction,
                                              bestMoveChangesSum / float(pool.threads.size())};
                    // checkStop comes first in the condition so that it runs while pondering too;
                    // only the stop itself is held back then.
                    if (timeControl.checkStop(info, timeReduction) && !mainTh.inPonder) {
                        mainTh.allowPonderAfterSearch();
                        pool.stopThinking = true;
                    }
                }
            }

            int next = d + 1;
            // In a pool of three or more, a helper skips a depth that most others have covered.
            // With 8 threads and d = 10, if 5 others have completed 10 and 2 have completed 11, e
            // ends at 11 and the helper goes on to 12 instead of 11.
            if (!isMain && pool.threads.size() >= 3) {
                const size_t majority = pool.threads.size() / 2;
                int          e        = d;
                while (true) {
                    size_t done = 0;
                    for (const auto &t : pool.threads)
                        if (t.get() != &th && dataOf(*t).completedDepth >= e)
                            done++;
                    if (done <= majority)
                        break;
                    e++;
                }
                next = e + 1;
            }
            data.rootDepth = next;
        } while (data.rootDepth <= maxDepth && !stopped());
    }

    if (th.dbClient)
        th.dbClient->sync(true);

    if (isMain) {
        // Only thread 0 writes these; the next request's checkStop compares against them.
        previousBestValue     = bestValue;
        previousTimeReduction = timeReduction;
        if (strength.strength < 100) {
            const Pos m  = strength.pickMove(pool, data.numPv);
            auto      it = std::find_if(rootMoves.begin(), rootMoves.end(),
                                   [m](const RootMove &rm) { return rm.pv[0] == m; });
            // Swapped to the front because runMainSearch plays rootMoves[0].
            if (it != rootMoves.end())
                std::iter_swap(rootMoves.begin(), it);
        }
    }
}

}  // namespace Search::AB
