// The lines a request leaves in its root moves, searched to a node limit so that the last
// iteration stops part way, with fail-lows and fail-highs of the aspiration window in it.

#include "position.h"
#include "request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Search;

namespace {

// Random stones of alternating colour, Black first; `toMove` is the side after them.
std::string randomStones(std::mt19937 &rng, int count, int size)
{
    std::ostringstream out;
    std::uniform_int_distribution<int> coord(0, size - 1);
    std::vector<std::pair<int, int>> used;
    while (int(used.size()) < count) {
        const std::pair<int, int> c {coord(rng), coord(rng)};
        if (std::find(used.begin(), used.end(), c) != used.end())
            continue;
        out << (used.size() % 2 ? 'O' : 'X') << char('a' + c.first) << c.second + 1 << ' ';
        used.push_back(c);
    }
    return out.str();
}

// Where the line stops being a sequence of moves on empty cells from the root; -1 when it is one.
int firstIllegalMove(const Board &root, Rule rule, const std::vector<Pos> &line)
{
    Board board(root, nullptr);
    for (size_t i = 0; i < line.size(); i++) {
        const Pos m = line[i];
        if (!board.isInBoard(m) || !board.isEmpty(m))
            return int(i);
        board.makeMove(rule, m);
    }
    return -1;
}

std::string lineText(const std::vector<Pos> &line)
{
    std::ostringstream out;
    for (Pos m : line)
        out << ' ' << char('a' + m.x()) << m.y() + 1;
    return out.str();
}

class PvLineTest : public testreq::RequestTest<>
{};

// A node that fails high on a zero-window child has no line below that child: taking the
// line a sibling's full-window search left there would put a cell twice into the line.
TEST_F(PvLineTest, EveryRootMoveLineIsPlayableFromTheRoot)
{
    std::mt19937 rng(2029);
    for (int position = 0; position < 48; position++) {
        const Rule        rule   = position % 3 == 2 ? RENJU : FREESTYLE;
        const std::string stones = randomStones(rng, 3 + position % 6, 15);
        const auto        board  = testpos::makeBoard(rule, stones, position % 2 ? BLACK : WHITE);
        SearchOptions     opts;
        opts.rule               = rule;
        opts.maxNodes           = 20000;
        opts.disableOpeningMove = true;
        const testreq::Result r = testreq::runRequest(*board, opts, 1);
        for (const RootMove &rm : r.rootMoves)
            EXPECT_EQ(firstIllegalMove(*board, rule, rm.pv), -1)
                << "position " << stones << ":" << lineText(rm.pv);
    }
}

}  // namespace
