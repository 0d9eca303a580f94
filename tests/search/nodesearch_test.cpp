// The alpha-beta node searches and the four-only search, run on thread 0 of the pool from the
// test thread: forced wins, fixed-depth node counts, and the node's entry and exit rules.

#include "database/dbclient.h"
#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "searchharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

using namespace testsearch;
using Database::DBRecord;

namespace {

std::string lineText(const std::vector<Pos> &line)
{
    std::ostringstream os;
    for (Pos p : line)
        os << char('a' + p.x()) << p.y() + 1 << ' ';
    return os.str();
}

// Plays a principal variation on a copy of the harness board and checks that every move is
// legal there (an empty cell, and for Renju no forbidden point of Black).
void expectLegalLine(SearchHarness &h, const std::vector<Pos> &line)
{
    Board &b = h.board();
    int    played = 0;
    for (Pos m : line) {
        ASSERT_TRUE(b.isInBoard(m) && b.isEmpty(m)) << lineText(line);
        if (h.rule == RENJU && b.sideToMove() == BLACK) {
            EXPECT_FALSE(b.isForbidden(m)) << "forbidden move in " << lineText(line);
        }
        b.makeMove(h.rule, m);
        played++;
    }
    while (played--)
        b.undoMove(h.rule);
}

int mateDistance(int value) { return VAL_MATE - std::abs(value); }

}  // namespace

// Forced wins. The freestyle and standard ones, and the Renju ones for Black (exactly five),
// come from a continuous-four solver written from the rules alone (vcf_oracle.py beside this
// file), which gives each one's solverLine; the last one is built by hand.
struct Puzzle
{
    Rule        rule;
    const char *stones;
    Color       toMove;
    int         maxPlies;    // the solver's win in plies; the search may find a shorter one
    const char *solverLine;  // null for the hand-built puzzle
};

const Puzzle puzzles[] = {
    {FREESTYLE, "Xe6 Oi5 Xe5 Og8 Xg6 Ok8 Xf5 Oj9 Xf9 Oh6 Xg9 Oe9 Xf8 Oj6", BLACK, 9,
     "f6 f7 d6 c6 c5 e7 d5 double"},
    {FREESTYLE, "Xk8 Oj9 Xi9 Oe7 Xh8 Of10 Xh6 Oe11 Xf11 Oj6 Xh11 Oj7 Xk6 Oi8 Xj11 Ok7", BLACK, 7,
     "i11 g11 k11 l11 j10 double"},
    {FREESTYLE, "Xk7 Ok11 Xi6 Oj8 Xe10 Of5 Xk8 Oi9 Xj6 Oh8 Xf9 Of7 Xg7 Oh11 Xf11 Oe8", BLACK, 7,
     "h7 g8 j7 i7 h5 double"},
    // Five fours; exactly five wins.
    {STANDARD, "Xe5 Og7 Xh7 Oh5 Xj5 Og11 Xg6 Oe7 Xg10 Of11 Xh6 Of9 Xk11 Ok8 Xh8 Oe10 Xi7 Og8 Xk10 Ok6",
     BLACK, 11, "h10 h9 i8 j9 e4 f5 i10 j10 i9 double"},
    {STANDARD, "Xh7 Oh11 Xg8 Oe8 Xk9 Oe11 Xk8 Og9 Xj10 Of7 Xg6 Ok7 Xk10 Oi9", BLACK, 11,
     "i8 j9 e4 f5 j8 h8 l8 m8 i11 double"},
    {STANDARD, "Xe9 Oj9 Xk9 Ok7 Xf5 Of10 Xf6 Oi8 Xg9 Of8 Xg5 Ok11 Xh6 Og7", BLACK, 7,
     "i7 j8 f4 e3 f3 double"},
    // Renju, Black: none of the solver's moves is forbidden.
    {RENJU, "Xj10 Of9 Xe11 Ok5 Xk10 Oe7 Xh10 Ok9 Xe5 Oh7 Xf6 Og10 Xj5 Og7 Xj7 Ok7 Xk8 Ok6 Xf8 Ok11",
     BLACK, 7, "l10 i10 m10 n10 l9 double"},
    {RENJU, "Xi7 Oj5 Xj11 Oj9 Xk8 Oe9 Xg8 Of11 Xk9 Oe6 Xk6 Ok5 Xh10 Oi5 Xg6 Oe8", BLACK, 9,
     "k10 k7 k12 k11 i10 h9 j10 double"},
    // Renju, White: l12 makes a four whose only block h8 is a double three of Black.
    {RENJU, "Xf8 Oi9 Xg8 Oj10 Xh9 Ok11 Xh10 Oc13 Xm13", WHITE, 3, nullptr},
};

TEST(NodeSearch, PuzzleWinsAreTheSolversOwn)
{
    for (const Puzzle &p : puzzles) {
        if (!p.solverLine)
            continue;
        // Renju Black wins by exactly five, like the standard rule.
        const std::string cmd = std::string("/usr/bin/python3 " KORVI_SOURCE_DIR
                                            "/tests/search/vcf_oracle.py ")
                                + (p.rule == FREESTYLE ? "F" : "S") + " '" + p.stones + "' "
                                + std::to_string((p.maxPlies - 1) / 2);  // attacking moves
        FILE *pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char        buf[256] = {};
        std::string line     = fgets(buf, sizeof buf, pipe) ? buf : "";
        ASSERT_EQ(pclose(pipe), 0) << cmd;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        EXPECT_EQ(line, p.solverLine) << p.stones;
        // Every listed move is a ply; the double four then takes two more.
        const auto moves = std::count(line.begin(), line.end(), ' ');
        EXPECT_EQ(moves + 2, p.maxPlies) << p.stones;
    }
}

TEST(NodeSearch, FixedDepthSearchSolvesForcedWins)
{
    for (const Puzzle &p : puzzles) {
        SearchHarness h(p.rule, p.stones, p.toMove);
        const auto    r = h.think(8);
        EXPECT_GE(r.value, 29500) << p.stones;
        EXPECT_LE(mateDistance(r.value), p.maxPlies) << p.stones;
        expectLegalLine(h, r.pv);
    }
}

TEST(NodeSearch, RenjuBlackCannotWinThroughADoubleFour)
{
    // h8 makes two fours: a win in freestyle, a forbidden point for Renju Black.
    const char *stones = "Xe8 Oh4 Xf8 Od8 Xg8 Ob2 Xh5 Ob14 Xh6 Oo1 Xh7 Oo15";
    {
        SearchHarness h(FREESTYLE, stones, BLACK);
        const auto    r = h.think(4);
        EXPECT_EQ(r.value, 29997);
        EXPECT_EQ(r.pv.at(0), testpos::cellAt("h8"));
    }
    {
        SearchHarness h(RENJU, stones, BLACK);
        ASSERT_TRUE(h.board().isForbidden(testpos::cellAt("h8")));
        const auto r = h.think(6);
        EXPECT_NE(r.value, 29997);
        EXPECT_NE(r.pv.at(0), testpos::cellAt("h8"));
        expectLegalLine(h, r.pv);
    }
}

TEST(NodeSearch, FourOnlySearchFindsAFourSequence)
{
    // i11 g11 k11 l11 j10 from the puzzle list: fours all the way.
    SearchHarness h(FREESTYLE, puzzles[1].stones, BLACK);
    for (NodeType nt : {Root, PV, NonPV}) {
        globalHashTable.clear();
        // The zero window stays within the stand-pat margin of the static value.
        const int v = nt == NonPV ? h.vcf(nt, 2000, 2001) : h.vcf(nt, -VAL_INF, VAL_INF);
        EXPECT_GE(v, 29500) << int(nt);
        if (nt != NonPV) {
            EXPECT_FALSE(h.pvLine().empty());
            expectLegalLine(h, h.pvLine());
        }
    }
}

// Single-thread fixed-depth searches: any change of pruning, ordering or evaluation moves
// these numbers. Update them only for an intended change (last: move lists of more than 121
// entries put equal scores in list order).
TEST(NodeSearch, GoldenNodeCounts)
{
    struct Golden
    {
        Rule        rule;
        const char *stones;
        Color       toMove;
        int         depth;
        int         value;
        uint64_t    nodes;
        const char *best;
    };
    const Golden cases[] = {
        {FREESTYLE, "Xh8 Oi9 Xh10 Oj8 Xi7 Og9 Xg8 Oh9 Xj9 Of10 Xf8 Oe8", BLACK, 10, 150, 7304, "e9"},
        {STANDARD, "Xh8 Og9 Xi9 Oj10 Xh10 Oh9 Xj9 Ok9 Xg7 Of6 Xi10 Oi8 Xk10 Oj11", BLACK, 10, 44, 53435, "h11"},
        {RENJU, "Xh8 Og9 Xi9 Oj10 Xh10 Oh9 Xj9 Ok9 Xg7 Of6 Xi10 Oi8 Xk10 Oj11", BLACK, 10, 51, 20725, "g10"},
    };
    for (const Golden &g : cases) {
        SearchHarness h(g.rule, g.stones, g.toMove);
        const auto    r = h.think(g.depth);
        EXPECT_EQ(r.value, g.value) << g.stones;
        EXPECT_EQ(r.nodes, g.nodes) << g.stones;
        EXPECT_EQ(lineText({r.pv.at(0)}), std::string(g.best) + " ") << g.stones;
    }
}

TEST(NodeSearch, DepthZeroHandsOverToTheFourOnlySearch)
{
    SearchHarness h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    const int     direct      = h.vcf(PV, -100, 100);
    const auto    directNodes = h.nodes();
    globalHashTable.clear();
    const int atZero = h.pv(0.0f, -100, 100);
    EXPECT_EQ(atZero, direct);
    EXPECT_EQ(h.nodes() - directNodes, directNodes + 1);  // one node more: the hand-over

    // Under White's four, depth 0 is the defender's four-only node, which keeps no table entry;
    // depth 0.01 is a real node that stores its block.
    SearchHarness  f(FREESTYLE, "Xh8 Oi9 Xi8 Oi10 Xa1 Oi11 Xa3 Oi12", BLACK);
    const uint64_t key = f.board().zobristKey();
    int   value = 0, eval = 0, depth = 0;
    bool  isPv  = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos::NONE;
    f.pv(0.0f, -100, 100);
    EXPECT_FALSE(globalHashTable.probe(key, value, eval, isPv, bound, move, depth, 0));
    f.pv(0.01f, -100, 100);
    ASSERT_TRUE(globalHashTable.probe(key, value, eval, isPv, bound, move, depth, 0));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(move, testpos::cellAt("i13"));
}

namespace {

struct TableEntry
{
    bool  hit;
    int   value, eval, depth;
    bool  isPv;
    Bound bound;
};

TableEntry tableEntry(const Board &board, int ply = 0)
{
    TableEntry e {};
    Pos        move = Pos::NONE;
    e.hit = globalHashTable.probe(board.zobristKey(), e.value, e.eval, e.isPv, e.bound, move,
                                  e.depth, ply);
    return e;
}

}  // namespace

TEST(FourOnlySearch, StandPatAndStoredEntries)
{
    SearchHarness h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    const int     s = h.staticValue(-VAL_INF, VAL_INF);

    // A non-PV attacker more than the margin below alpha gives up at once.
    struct Case { float depth; int below; bool standsPat; };
    const Case cases[] = {{0.0f, 2527, true}, {0.0f, 2526, false}, {-30.0f, 701, true},
                          {-30.0f, 700, false}, {-3.0f, 2344, true}, {-3.0f, 2343, false}};
    for (const Case &c : cases) {
        globalHashTable.clear();
        const int alpha = s + c.below;
        EXPECT_EQ(h.vcf(NonPV, alpha, alpha + 1, 0, c.depth), c.standsPat ? alpha : s);
        const TableEntry e = tableEntry(h.board());
        ASSERT_TRUE(e.hit);
        // Results of searched nodes keep their depth down to -2.
        EXPECT_EQ(e.depth, c.standsPat ? -3 : int(std::max(-2.0f, c.depth)))
            << c.depth << " " << c.below;
        EXPECT_EQ(e.bound, BOUND_UPPER);
        EXPECT_FALSE(e.isPv);
    }

    for (NodeType nt : {Root, PV, NonPV}) {
        // Static value at or above beta: a lower bound at depth -3, never a PV entry.
        globalHashTable.clear();
        EXPECT_EQ(h.vcf(nt, s - 10, nt == NonPV ? s - 9 : s - 5), s);
        TableEntry e = tableEntry(h.board());
        EXPECT_TRUE(e.hit && e.bound == BOUND_LOWER && e.depth == -3 && !e.isPv) << int(nt);

        // The result of a searched node: PV entries for the Root and PV instances only.
        globalHashTable.clear();
        EXPECT_EQ(h.vcf(nt, s, nt == NonPV ? s + 1 : s + 50), s);
        e = tableEntry(h.board());
        EXPECT_TRUE(e.hit && e.depth == 0 && e.isPv == (nt != NonPV)) << int(nt);
        EXPECT_EQ(e.bound, BOUND_UPPER) << int(nt);
    }

    // A depth -2 entry answers at depth -2 but not at depth -1.
    globalHashTable.clear();
    globalHashTable.store(h.board().zobristKey(), s + 300, s, false, BOUND_EXACT, Pos::NONE, -2, 0);
    EXPECT_EQ(h.vcf(PV, s - 500, s + 500, 0, -2.0f), s + 300);
    EXPECT_EQ(h.vcf(PV, s - 500, s + 500, 0, -1.0f), s + 300);  // the entry's value, searched
    const TableEntry e = tableEntry(h.board());
    EXPECT_EQ(e.depth, -1);
}

TEST(FourOnlySearch, DefenderNode)
{
    // Renju: White's five point h8 is a double three of Black, which cannot block.
    SearchHarness r(RENJU, "Xf8 Oi9 Xg8 Oj10 Xh9 Ok11 Xh10 Oc13 Xm13 Ol12", BLACK);
    const auto    before = r.nodes();
    EXPECT_EQ(r.vcfDefence(PV, -VAL_INF, VAL_INF, 3), 3 - 29998);
    EXPECT_EQ(r.nodes() - before, 1u);

    // White blocks Black's four whatever the point.
    SearchHarness w(RENJU, "Xf8 Oa1 Xg8 Oa3 Xh8 Oa5 Xi8 Oe8", WHITE);
    const auto    wBefore = w.nodes();
    w.vcfDefence(PV, -VAL_INF, VAL_INF, 3);
    EXPECT_GT(w.nodes() - wBefore, 1u);
    EXPECT_EQ(w.pvLine(3).at(0), testpos::cellAt("j8"));

    // Without a five point the defender only evaluates, even when the game is over...
    SearchHarness q(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    q.options().maxMoves   = 6;
    q.options().drawResult = 1;
    EXPECT_EQ(q.vcfDefence(NonPV, -50, -49, 2), q.staticValue(-50, -49));
    // ...while with one the finished game decides.
    SearchHarness f(FREESTYLE, "Xh8 Oi9 Xi8 Oi10 Xa1 Oi11 Xa3 Oi12", BLACK);
    f.options().maxMoves   = 8;
    f.options().drawResult = 1;
    EXPECT_EQ(f.vcfDefence(NonPV, -50, -49, 2), 30000 - 2);
}

TEST(NodeSearch, DepthAdjustments)
{
    const char *stones = "Xh8 Oi9 Xh10 Oj8 Xi7 Og9 Xg8 Oh9 Xj9 Of10 Xf8 Oe8";
    // PV without a table move at FREESTYLE depth 2 continues at -0.15: the four-only value.
    SearchHarness h(FREESTYLE, stones, BLACK);
    const int     four = h.vcf(PV, -VAL_INF, VAL_INF);
    globalHashTable.clear();
    EXPECT_EQ(h.pv(2.0f), four);

    // Internal iterative deepening at depth 13 lowers the node to 12.07, and so the stored depth.
    const int s = h.staticValue(-VAL_INF, VAL_INF);
    for (float depth : {13.0f, 12.5f}) {
        globalHashTable.clear();
        h.nonPV(depth, s + 1000);  // far above: no futility, null move or cut
        const TableEntry e = tableEntry(h.board());
        ASSERT_TRUE(e.hit);
        EXPECT_EQ(e.depth, 12) << depth;
        EXPECT_EQ(e.bound, BOUND_UPPER);
    }
}

TEST(NodeSearch, NullMoveConditions)
{
    // The static value clears beta by 450: enough for a null move from depth 9.75 on (margin
    // 228 at depth 10) but not for futility (550). A tried null move that fails high leaves
    // the node's current move at PASS.
    const char *stones = "Xh8 Oi9 Xh10 Oj8 Xi7 Og9 Xg8 Oh9 Xj9 Of10 Xf8 Oe8";
    enum Variant { Plain, AfterPass, Excluded, Shallow };
    for (Variant variant : {Plain, AfterPass, Excluded, Shallow}) {
        SearchHarness h(FREESTYLE, stones, BLACK);
        const int     beta = h.staticValue(-VAL_INF, VAL_INF) - 450;
        if (variant == AfterPass) {
            h.board().makePass();
            h.board().makePass();
        }
        h.entry(0)->currentMove  = Pos::NONE;
        h.entry(0)->excludedMove = variant == Excluded ? testpos::cellAt("a15") : Pos::NONE;
        h.nonPV(variant == Shallow ? 9.7f : 10.0f, beta - 1);
        EXPECT_EQ(h.entry(0)->currentMove == Pos::PASS, variant == Plain) << int(variant);
        h.entry(0)->excludedMove = Pos::NONE;
        if (variant == AfterPass) {
            h.board().undoPass();
            h.board().undoPass();
        }
    }

    // Nor when the opponent can make an open four.
    SearchHarness t(FREESTYLE, "Xh8 Oi9 Xa1 Oi10 Xa3 Oi11", BLACK);
    t.entry(0)->currentMove = Pos::NONE;
    t.nonPV(10.0f, -2000);
    EXPECT_NE(t.entry(0)->currentMove, Pos::PASS);
}

TEST(NodeSearch, GameLengthLimit)
{
    // Ten stones; the limit and the draw result decide, at ply 7 of the search.
    const char *stones = "Xh8 Oi9 Xh9 Oh10 Xi8 Og8 Xj8 Ok8 Xj9 Oi10";
    for (Color toMove : {BLACK, WHITE}) {
        SearchHarness h(FREESTYLE, stones, toMove);
        h.options().maxMoves   = 10;
        h.options().drawResult = 1;  // Black wins a game that reaches the limit
        const int expected = toMove == BLACK ? 29993 : -29993;
        EXPECT_EQ(h.pv(3.0f, -VAL_INF, VAL_INF, 7), expected);
        EXPECT_EQ(h.nonPV(3.0f, 0, 7), expected);
    }

    // Black's open three gives it a win in three, which needs three more stones than exist.
    const char *openThree = "Xh8 Oa1 Xi8 Oa3 Xj8 Oa5";
    for (int extra : {2, 3}) {
        SearchHarness h(FREESTYLE, openThree, BLACK);
        h.options().maxMoves = h.board().nonPassMoveCount() + extra;
        EXPECT_EQ(h.nonPV(2.0f, 0), extra == 2 ? 0 : 29997);
    }
}

TEST(NodeSearch, DeepestPlyReturnsTheStaticValue)
{
    // Black has a five point: a node at ply 256 still only evaluates, with its own window.
    SearchHarness h(FREESTYLE, "Xh8 Oa1 Xi8 Oa3 Xj8 Oa5 Xk8 Oa7", BLACK);
    EXPECT_EQ(h.pv(4.0f, -300, 300, 256), h.staticValue(-300, 300));
    EXPECT_EQ(h.pv(4.0f, -300, 300, 10), 29999 - 10);
}

TEST(NodeSearch, MateDistancePruning)
{
    SearchHarness h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10", BLACK);
    const auto    before = h.nodes();
    EXPECT_EQ(h.nonPV(5.0f, 29990, 10), 29990);
    EXPECT_EQ(h.nodes() - before, 1u);
    EXPECT_EQ(h.pv(5.0f, 29990, VAL_INF, 10), 29990);
}

TEST(NodeSearch, NodesWithoutMoves)
{
    // White's four ends at h8, a double three of Black: Black has no block and loses.
    SearchHarness h(RENJU, "Xf8 Oi9 Xg8 Oj10 Xh9 Ok11 Xh10 Oc13 Xm13 Ol12", BLACK);
    EXPECT_EQ(h.nonPV(3.0f, 0, 4), 4 - 29998);
    EXPECT_EQ(h.pv(3.0f, -VAL_INF, VAL_INF, 4), 4 - 29998);

    // With the only block excluded a node has no move and answers its alpha.
    SearchHarness f(FREESTYLE, "Xh8 Oi9 Xi8 Oi10 Xa1 Oi11 Xa3 Oi12", BLACK);
    f.entry(3)->excludedMove = testpos::cellAt("i13");
    EXPECT_EQ(f.nonPV(3.0f, -57, 3), -57);
    f.entry(3)->excludedMove = Pos::NONE;
}

TEST(NodeSearch, TableCutsOnlyNonPVNodesAtEqualDepth)
{
    SearchHarness  h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    const uint64_t key = h.board().zobristKey();
    struct Case { bool pvNode; float depth; bool cut; };
    const Case cases[] = {{false, 5.0f, true}, {false, 4.5f, true}, {false, 5.5f, false},
                          {true, 5.0f, false}};
    for (const Case &c : cases) {
        globalHashTable.clear();
        globalHashTable.store(key, -777, 5, false, BOUND_UPPER, Pos::NONE, 5, 1);
        const auto before = h.nodes();
        const int  v = c.pvNode ? h.pv(c.depth, 100, 101, 1) : h.nonPV(c.depth, 100, 1);
        EXPECT_EQ(v == -777 && h.nodes() - before == 1, c.cut) << c.pvNode << " " << c.depth;
    }
}

TEST(NodeSearch, StoppedSearchStoresNothing)
{
    SearchHarness  h(STANDARD, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    const uint64_t key  = h.board().zobristKey();
    const int      ply  = h.board().ply();
    globalThreadPool.stopThinking = true;
    EXPECT_EQ(h.pv(6.0f), VAL_NONE);
    EXPECT_EQ(h.nonPV(6.0f, 5000), VAL_NONE);  // far below alpha: no futility return
    globalThreadPool.stopThinking = false;

    EXPECT_EQ(h.board().zobristKey(), key);
    EXPECT_EQ(h.board().ply(), ply);
    // Only the static value stored at entry may be there; no result.
    int   value = 0, eval = 0, depth = 0;
    bool  isPv  = false;
    Bound bound = BOUND_EXACT;
    Pos   move  = Pos::NONE;
    if (globalHashTable.probe(key, value, eval, isPv, bound, move, depth, 0)) {
        EXPECT_EQ(bound, BOUND_NONE);
        EXPECT_EQ(value, VAL_NONE);
    }
}

namespace {

struct MemoryDatabase
{
    Database::YXDBStorage storage {"/nonexistent/never-saved.db", false, false, 0, false};
};

DBRecord labelled(char label, int value = 0, int depth = 0, Bound bound = BOUND_NONE)
{
    DBRecord r;
    r.label      = label;
    r.value      = int16_t(value);
    r.depthBound = DBRecord::packDepthBound(depth, bound);
    return r;
}

void attachDatabase(SearchHarness &h, MemoryDatabase &db)
{
    h.thread->dbClient = std::make_unique<Database::DBClient>(
        db.storage, Database::MASK_LABEL | Database::MASK_VALUE | Database::MASK_DEPTH_BOUND, 64,
        64);
}

}  // namespace

TEST(NodeSearchDatabase, LabelsEndNodes)
{
    MemoryDatabase db;
    SearchHarness  h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    attachDatabase(h, db);
    auto &client = *h.thread->dbClient;

    client.save(h.board(), FREESTYLE, labelled(Database::LABEL_SKIP), Database::OverwriteRule::Always);
    EXPECT_EQ(h.nonPV(4.0f, 0, 1), VAL_SKIP);
    EXPECT_EQ(h.pv(4.0f, -VAL_INF, VAL_INF, 1), VAL_SKIP);
    // Iteration 2: a PV node reads up to ply 5, a non-PV node only up to ply 4.
    globalHashTable.clear();
    h.data().rootDepth = 2;
    h.entry(5)->pv[0]  = Pos::NONE;
    const int within = search<FREESTYLE, PV>(h.board(), h.entry(5), -VAL_INF, VAL_INF, 4.0f);
    EXPECT_EQ(within, VAL_SKIP);
    const int beyond = search<FREESTYLE, NonPV>(h.board(), h.entry(5), 0, 1, 4.0f, false);
    EXPECT_NE(beyond, VAL_SKIP);
    // A non-PV node that cuts on the table never reads the label.
    globalHashTable.store(h.board().zobristKey(), -321, 0, false, BOUND_UPPER, Pos::NONE, 9, 1);
    EXPECT_EQ(h.nonPV(4.0f, 0, 1), -321);

    globalHashTable.clear();
    client.save(h.board(), FREESTYLE, labelled(Database::LABEL_DRAW), Database::OverwriteRule::Always);
    EXPECT_EQ(h.nonPV(4.0f, 0, 1), 0);
    int   value = 1, eval = 0, depth = 0;
    bool  isPv  = false;
    Bound bound = BOUND_NONE;
    Pos   move  = Pos::NONE;
    ASSERT_TRUE(globalHashTable.probe(h.board().zobristKey(), value, eval, isPv, bound, move,
                                      depth, 1));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(depth, 235);
    EXPECT_EQ(bound, BOUND_EXACT);

    // A loss of the last mover cuts a non-PV node at 29500 whatever the record's depth.
    globalHashTable.clear();
    client.save(h.board(), FREESTYLE, labelled(Database::LABEL_LOSE, 100, 1, BOUND_LOWER),
                Database::OverwriteRule::Always);
    EXPECT_EQ(h.nonPV(12.0f, 0, 1), 29500);

    // A record without a value never becomes the node's value, however deep it is.
    globalHashTable.clear();
    client.save(h.board(), FREESTYLE, labelled(Database::LABEL_NONE, VAL_NONE, 200, BOUND_EXACT),
                Database::OverwriteRule::Always);
    EXPECT_NE(h.nonPV(2.0f, 0, 1), VAL_NONE);
}

TEST(NodeSearchDatabase, AllChildrenSkippedWritesNothing)
{
    MemoryDatabase db;
    SearchHarness  h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    attachDatabase(h, db);
    auto  &client = *h.thread->dbClient;
    Board &b      = h.board();
    for (int y = 0; y < b.size(); y++)
        for (int x = 0; x < b.size(); x++)
            if (b.isEmpty(Pos(x, y))) {
                b.makeMove(FREESTYLE, Pos(x, y));
                client.save(b, FREESTYLE, labelled(Database::LABEL_SKIP),
                            Database::OverwriteRule::Always);
                b.undoMove(FREESTYLE);
            }

    // multiPV 2 would write any result at ply 0.
    h.options().multiPV = 2;
    EXPECT_EQ(h.pv(5.0f), -VAL_INF);  // deep enough for the children to be real nodes
    DBRecord record;
    EXPECT_FALSE(client.query(b, FREESTYLE, record));
}

TEST(NodeSearchDatabase, PVResultIsWrittenNearTheRoot)
{
    MemoryDatabase db;
    SearchHarness  h(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8", BLACK);
    attachDatabase(h, db);
    h.options().multiPV = 2;
    const int v = h.pv(3.0f);
    DBRecord  record;
    ASSERT_TRUE(h.thread->dbClient->query(h.board(), FREESTYLE, record));
    EXPECT_EQ(record.value, v);
    EXPECT_EQ(record.bound(), BOUND_EXACT);
    EXPECT_EQ(record.label, char(Database::LABEL_NONE));

    // Read-only mode and balance searches write nothing.
    for (int mode : {0, 1}) {
        SearchHarness g(FREESTYLE, "Xh8 Oi9 Xh9 Oh10 Xi8 Og8 Xa1 Oa3", BLACK);
        MemoryDatabase other;
        attachDatabase(g, other);
        g.options().multiPV = 2;
        if (mode == 0)
            Config::DatabaseReadonlyMode = true;
        else
            g.options().balanceMode = SearchOptions::BALANCE_ONE;
        g.pv(3.0f);
        Config::DatabaseReadonlyMode = false;
        EXPECT_FALSE(g.thread->dbClient->query(g.board(), FREESTYLE, record)) << mode;
    }
}
