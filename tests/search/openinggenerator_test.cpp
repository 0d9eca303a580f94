#include "search/openinggenerator.h"

#include "core/board.h"
#include "core/config.h"
#include "searchharness.h"
#include "search/threadpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using GenConfig = RandomOpeningGenerator::Config;

GenConfig randomOnly(int minMove, int maxMove, int minArea, int maxArea)
{
    return {minMove, maxMove, minArea, maxArea, 0, 0, 50};
}

std::vector<Pos> movesOf(const Board &board)
{
    std::vector<Pos> moves;
    for (int i = 1; i <= board.ply(); i++)
        moves.push_back(board.stateAt(i).lastMove);
    return moves;
}

// Whether some line holds a run that wins for its colour: five or more in freestyle, exactly
// five in standard, and in Renju five or more for either colour (a Black overline is forbidden).
bool hasWinningRun(const Board &board, Rule rule)
{
    const int n        = board.size();
    const int dirs[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    auto      colorAt  = [&](int x, int y) {
        return x < 0 || y < 0 || x >= n || y >= n ? EMPTY : board.cell(Pos(x, y)).piece;
    };
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const Color c = colorAt(x, y);
            if (c != BLACK && c != WHITE)
                continue;
            for (auto [dx, dy] : dirs) {
                if (colorAt(x - dx, y - dy) == c)
                    continue;  // not the start of the run
                int len = 0;
                while (colorAt(x + len * dx, y + len * dy) == c)
                    len++;
                if (rule == STANDARD ? len == 5 : len >= 5)
                    return true;
            }
        }
    return false;
}

// Replays the opening on a fresh board: the stones alternate colours from Black, every cell is
// distinct and inside the board, and no Black stone of a Renju opening stands on a forbidden point.
void expectLegalOpening(const RandomOpeningGenerator &gen, Rule rule)
{
    const std::vector<Pos> moves = movesOf(gen);
    Board                  replay(gen.size(), CandidateRange::SQUARE3_LINE4);
    replay.resetGame(rule);
    for (size_t i = 0; i < moves.size(); i++) {
        const Pos m = moves[i];
        ASSERT_TRUE(replay.isInBoard(m)) << gen.moveSequence();
        ASSERT_TRUE(replay.isEmpty(m)) << gen.moveSequence();
        EXPECT_EQ(gen.cell(m).piece, i % 2 == 0 ? BLACK : WHITE);
        if (rule == RENJU && replay.sideToMove() == BLACK) {
            EXPECT_FALSE(replay.isForbidden(m)) << gen.moveSequence() << " stone " << i;
        }
        replay.makeMove(rule, m);
    }
    EXPECT_FALSE(hasWinningRun(gen, rule)) << gen.moveSequence();
}

class OpeningGenerator : public testing::Test
{
protected:
    void SetUp() override
    {
        testsearch::loadBuiltinConfig();
        savedMode           = Config::MessageMode;
        Config::MessageMode = Config::MsgMode::NONE;
        Search::globalThreadPool.setNumThreads(1);
        Search::globalThreadPool.clear(true);
    }
    void TearDown() override { Config::MessageMode = savedMode; }

    static const Search::RootMove &bestRootMove()
    {
        return Search::globalThreadPool.main()->rootMoves.front();
    }

    Config::MsgMode savedMode;
};

TEST_F(OpeningGenerator, RandomStonesStayWithinCountsAndArea)
{
    struct Case
    {
        Rule      rule;
        int       size;
        GenConfig cfg;
        int       minPly;  // the least stone count that must be reached
    };
    const Case cases[] = {
        {FREESTYLE, 15, randomOnly(1, 1, 4, 4), 1},
        {STANDARD, 15, randomOnly(1, 10, 4, 8), 1},
        {RENJU, 15, randomOnly(3, 6, 1, 3), 3},
        {FREESTYLE, 22, randomOnly(5, 12, 6, 6), 5},
        // A crowded area: stones that would win at once are passed over.
        {FREESTYLE, 5, randomOnly(15, 25, 4, 4), 0},
        {STANDARD, 7, randomOnly(20, 30, 6, 6), 0},
        {RENJU, 7, randomOnly(20, 30, 6, 6), 0},
        // Areas as large as the board or larger cover the whole board.
        {RENJU, 9, randomOnly(10, 40, 8, 30), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << int(c.rule) << " size " << c.size
                                        << " moves " << c.cfg.minMove << "-" << c.cfg.maxMove);
        RandomOpeningGenerator gen(c.size, c.rule, c.cfg, 12345);
        const int              side = std::min(c.cfg.maxAreaSize, c.size - 1);
        for (int round = 0; round < 200; round++) {
            EXPECT_FALSE(gen.generate());
            ASSERT_GE(gen.ply(), c.minPly);
            ASSERT_LE(gen.ply(), c.cfg.maxMove);
            const std::vector<Pos> moves = movesOf(gen);
            if (!moves.empty()) {
                auto [minX, maxX] = std::minmax_element(
                    moves.begin(), moves.end(), [](Pos a, Pos b) { return a.x() < b.x(); });
                auto [minY, maxY] = std::minmax_element(
                    moves.begin(), moves.end(), [](Pos a, Pos b) { return a.y() < b.y(); });
                EXPECT_LE(maxX->x() - minX->x(), side);
                EXPECT_LE(maxY->y() - minY->y(), side);
            }
            expectLegalOpening(gen, c.rule);
            if (testing::Test::HasFailure())
                return;
        }
    }
}

TEST_F(OpeningGenerator, CountsFavourLargerOpeningsAndAreasReachEveryEdge)
{
    // Counts 1..3 are drawn with weights 1:2:3; one-stone openings land on every row and
    // column, so the area offsets span the whole board.
    RandomOpeningGenerator gen(15, FREESTYLE, randomOnly(1, 3, 4, 4), 99);
    std::map<int, int>     counts;
    std::vector<bool>      columns(15), rows(15);
    const int              rounds = 6000;
    for (int round = 0; round < rounds; round++) {
        gen.generate();
        counts[gen.ply()]++;
        if (gen.ply() == 1) {
            columns[gen.lastMove().x()] = true;
            rows[gen.lastMove().y()]    = true;
        }
    }
    ASSERT_EQ(counts.size(), 3u);
    for (int n = 1; n <= 3; n++)
        EXPECT_NEAR(counts[n] / double(rounds), n / 6.0, 0.03) << n;
    EXPECT_EQ(std::count(columns.begin(), columns.end(), true), 15);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), true), 15);
}

TEST_F(OpeningGenerator, SameSeedSameStones)
{
    auto sequence = [](uint64_t seed) {
        RandomOpeningGenerator   gen(15, RENJU, randomOnly(1, 10, 2, 8), seed);
        std::vector<std::string> openings;
        for (int i = 0; i < 50; i++) {
            gen.generate();
            openings.push_back(gen.moveSequence());
        }
        return openings;
    };
    const auto a = sequence(7);
    EXPECT_EQ(a, sequence(7));
    EXPECT_NE(a, sequence(8));
    // Successive openings of one generator differ.
    EXPECT_GT(std::set<std::string>(a.begin(), a.end()).size(), 40u);
}

TEST_F(OpeningGenerator, BalanceSearchesChooseTheLastStones)
{
    struct Case
    {
        Rule      rule;
        int       size;
        GenConfig cfg;
        int       minPly, maxPly;
    };
    const Case cases[] = {
        // The one-move search alone: the drawn count, its last stone chosen by the search.
        {FREESTYLE, 15, {1, 6, 3, 5, 3000, 0, 60}, 1, 6},
        // Both: a failed one-move search gives way to a pair, the count stays as drawn.
        {RENJU, 15, {2, 8, 3, 6, 2000, 4000, 40}, 2, 8},
        // The pair search alone replaces the last two random stones: one stone fewer.
        {STANDARD, 13, {3, 7, 3, 6, 0, 4000, 60}, 2, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << int(c.rule));
        RandomOpeningGenerator gen(c.size, c.rule, c.cfg, 2024);
        int                    balanced = 0;
        for (int round = 0; round < 6; round++) {
            const bool ok = gen.generate();
            EXPECT_GE(gen.ply(), c.minPly) << gen.moveSequence();
            EXPECT_LE(gen.ply(), c.maxPly) << gen.moveSequence();
            expectLegalOpening(gen, c.rule);

            // The verdict is the search's own: the last stones are the best root move's line.
            const Search::RootMove &best = bestRootMove();
            // A pair search leaves its pair as the last two stones; a one-move search's move
            // cannot also be the stone before it.
            const bool pair = gen.ply() >= 2 && best.pv.size() >= 2
                              && gen.stateAt(gen.ply() - 1).lastMove == best.pv[0];
            if (c.cfg.balance2Nodes == 0) {
                EXPECT_FALSE(pair);
            }
            const size_t n = pair ? 2 : 1;
            const std::vector<Pos> moves = movesOf(gen);
            for (size_t i = 0; i < n; i++)
                EXPECT_EQ(moves[moves.size() - n + i], best.pv[i]) << gen.moveSequence();
            EXPECT_EQ(ok, std::abs(best.value) <= c.cfg.balanceWindow) << best.value;
            balanced += ok;
        }
        EXPECT_GT(balanced, 0);
    }
}

TEST_F(OpeningGenerator, SingleSearchedStoneOnAnEmptyBoard)
{
    // Count 1 with a search: no random stone, the search picks the only one.
    RandomOpeningGenerator gen(15, FREESTYLE, {1, 1, 4, 4, 2000, 0, 30000}, 5);
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(gen.generate());
        ASSERT_EQ(gen.ply(), 1);
        EXPECT_EQ(gen.lastMove(), bestRootMove().pv[0]);
    }
}

TEST_F(OpeningGenerator, WindowBoundIsInclusive)
{
    // One thread, a node limit and a fresh table make the search repeat itself exactly, so the
    // same seed gives the same opening and the same root value.
    auto run = [](int window, int &value) {
        Search::globalThreadPool.clear(true);
        RandomOpeningGenerator gen(15, FREESTYLE, {4, 4, 4, 4, 3000, 0, window}, 77);
        const bool             ok = gen.generate();
        value                     = bestRootMove().value;
        return std::pair(ok, gen.moveSequence());
    };
    int v = 0, w = 0;
    const auto probe = run(30000, v);
    ASSERT_TRUE(probe.first);
    ASSERT_GT(std::abs(v), 0) << "need a non-zero value to place the bound below it";

    const auto atBound = run(std::abs(v), w);
    EXPECT_EQ(w, v);
    EXPECT_EQ(atBound.second, probe.second);
    EXPECT_TRUE(atBound.first);

    const auto belowBound = run(std::abs(v) - 1, w);
    EXPECT_EQ(w, v);
    EXPECT_FALSE(belowBound.first);
}

}  // namespace
