#include "search/openinggenerator.h"

#include "core/config.h"
#include "search/rootmove.h"
#include "search/threadpool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

RandomOpeningGenerator::RandomOpeningGenerator(int boardSize, Rule rule, const Config &config,
                                               uint64_t seed)
    : Board(boardSize, ::Config::DefaultCandidateRange)
    , rule(rule)
    , config(config)
    , rngState(seed)
{
    // No opening holds more stones than the board has cells; capping the counts keeps an
    // absurd maximum from building a list of billions of entries.
    const int lo = std::min(config.minMove, cellCount());
    const int hi = std::min(config.maxMove, cellCount());
    for (int n = lo; n <= hi; n++)
        moveCountList.insert(moveCountList.end(), size_t(n), n);
}

uint64_t RandomOpeningGenerator::below(uint64_t n)
{
    // Outputs below 2^64 mod n are rejected, so every residue has the same number of sources.
    const uint64_t threshold = (0 - n) % n;
    uint64_t       x;
    do
        x = rngState();
    while (x < threshold);
    return x % n;
}

bool RandomOpeningGenerator::generate()
{
    resetGame(rule);

    const int n0 = moveCountList[below(moveCountList.size())];
    // An area as large as the board or larger has no valid offset; it becomes the whole board.
    const int a  = std::clamp(uniform(config.minAreaSize, config.maxAreaSize), 0, size() - 1);
    const int x0 = uniform(0, size() - a - 1);
    const int y0 = uniform(0, size() - a - 1);

    const bool searchOn = config.balance1Nodes > 0 || config.balance2Nodes > 0;
    const int  n        = searchOn ? n0 - 1 : n0;  // the search adds the last stone
    if (n > 0)
        putRandomMoves(n, x0, y0, x0 + a, y0 + a);

    // Gives the balance search moves to choose from on an empty board.
    if (ply() == 0)
        widenCandidateArea(centerPos(), uniform(size() / 4, size() / 2 + 1));

    if (config.balance1Nodes > 0 && balanceOneMove())
        return true;
    if (config.balance2Nodes == 0 || ply() <= 1)
        return false;

    undoMove(rule);
    undoMove(rule);
    return balanceTwoMoves();
}

bool RandomOpeningGenerator::endsGame(Pos pos)
{
    const Color self = sideToMove();
    return cell(pos).pattern4[self] == P4_FIVE || (rule == RENJU && self == BLACK && isForbidden(pos));
}

void RandomOpeningGenerator::putRandomMoves(int count, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, size() - 1), y1 = std::min(y1, size() - 1);

    std::vector<Pos> cells;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            cells.emplace_back(x, y);

    for (size_t i = cells.size(); i > 1; i--)
        std::swap(cells[i - 1], cells[below(i)]);

    // A stone that makes a five, or a forbidden Black stone in Renju, would leave a finished
    // game rather than an opening; such cells are passed over for the next ones.
    for (Pos pos : cells) {
        if (count <= 0)
            break;
        if (!isEmpty(pos) || endsGame(pos))
            continue;
        makeMove(rule, pos);
        count--;
    }
}

bool RandomOpeningGenerator::balanceSearch(uint64_t                           maxNodes,
                                           Search::SearchOptions::BalanceMode mode,
                                           size_t                             numMoves)
{
    Search::SearchOptions options;
    options.rule               = rule;
    options.disableOpeningMove = true;
    options.maxNodes           = maxNodes;
    options.balanceMode        = mode;
    options.balanceBias        = 0;

    Search::ThreadPool &pool = Search::globalThreadPool;
    if (pool.size() == 0)  // a search needs at least the main thread
        pool.setNumThreads(1);
    pool.clear(false);
    pool.startThinking(*this, options, false);
    pool.waitForIdle(true);

    // A position without root moves (a full board) has nothing to play.
    const std::vector<Search::RootMove> &rootMoves = pool.main()->rootMoves;
    if (rootMoves.empty() || rootMoves.front().pv.size() < numMoves)
        return false;

    const Search::RootMove &best = rootMoves.front();
    for (size_t i = 0; i < numMoves; i++)
        makeMove(rule, best.pv[i]);
    return std::abs(best.value) <= config.balanceWindow;
}

bool RandomOpeningGenerator::balanceOneMove()
{
    return balanceSearch(config.balance1Nodes, Search::SearchOptions::BALANCE_ONE, 1);
}

bool RandomOpeningGenerator::balanceTwoMoves()
{
    return balanceSearch(config.balance2Nodes, Search::SearchOptions::BALANCE_TWO, 2);
}
