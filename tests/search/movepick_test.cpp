// The staged move picker: which moves come out of a position, in which stage and order.

#include "search/ab/searchdata.h"
#include "search/movepick.h"

#include "core/evaluator.h"
#include "position.h"
#include "searchharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Search;
using testpos::cellAt;
using testpos::makeBoard;

// Black to move after White's j10; nothing threatens.
constexpr const char *QUIET = "Xh8 Oh9 Xj8 Oj10";
// Black to move; White's four h9-k9 is blocked at g9 and must be stopped at l9.
constexpr const char *FACING_FIVE = "Xg9 Oa1 Xc3 Oh9 Xd3 Oi9 Xa15 Oj9 Xo15 Ok9";
// Black to move; White's last stone j9 made the open three h9-j9.
constexpr const char *FACING_OPEN_FOUR = "Xc3 Oh9 Xd3 Oi9 Xa15 Oj9";
// The same, and Black's c3-e3 (blocked at b3) can make fours at f3 and g3.
constexpr const char *FACING_OPEN_FOUR_WITH_FOURS = "Xc3 Oh9 Xd3 Oi9 Xe3 Ob3 Xa15 Oj9";
// Black to move; White's j8 makes a four (completed at k8) and the open three j8-j10.
constexpr const char *FACING_FOUR_THREE = "Xf8 Og8 Xa1 Oh8 Xo1 Oi8 Xa15 Oj9 Xo15 Oj10";
// As above, but blocking at k8 gives Black the four k5-k8: the four-three is no threat.
constexpr const char *FOUR_THREE_FALSE = "Xf8 Og8 Xk5 Oh8 Xk6 Oi8 Xk7 Oj9 Xa15 Ok4 Xa1 Oj10";
// Black to move; j8 makes Black's four (five at k8) and three: the fours sit around j10.
constexpr const char *BLACK_FOURS = "Of8 Xg8 Oa1 Xh8 Oo1 Xi8 Oa15 Xj9 Oo15 Xj10";
// Black to move; Black's last stone i8 leaves two plain fours, j8 and k8.
constexpr const char *PLAIN_FOURS = "Of8 Xg8 Oa1 Xh8 Oo1 Xi8 Oa15";
// Renju, Black to move: White's only five point l9 would give Black an overline.
constexpr const char *FIVE_ON_FORBIDDEN = "Xg9 Oa1 Xl7 Oa15 Xl8 Oh9 Xl10 Oi9 Xl11 Oj9 Xl12 Ok9";
// Renju: j8 is a double three for Black.
constexpr const char *DOUBLE_THREE = "Xh8 Oa1 Xi8 Oa15 Xj9 Oo1 Xj10 Oo15";

// Every candidate cell in scan order: rows of the candidate rectangle top to bottom, each
// left to right, skipping points Black may not take when `skipForbidden`.
std::vector<Pos> candidates(Board &board, bool skipForbidden = false)
{
    std::vector<Pos>     out;
    const CandidateRect &r = board.currentState().candArea;
    for (int y = r.y0; y <= r.y1; y++)
        for (int x = r.x0; x <= r.x1; x++) {
            const Pos p {x, y};
            if (board.isCandidate(p) && !(skipForbidden && board.isForbidden(p)))
                out.push_back(p);
        }
    return out;
}

std::vector<Pos> drain(MoveSelector &mp)
{
    std::vector<Pos> out;
    for (Pos m; (m = mp.nextMove()) != Pos::NONE;) {
        out.push_back(m);
        if (out.size() > 1024)
            break;
    }
    return out;
}

std::vector<Pos> cells(const std::vector<std::string> &names)
{
    std::vector<Pos> out;
    for (const auto &n : names)
        out.push_back(cellAt(n));
    return out;
}

// The listed moves in order, then (when set) every other candidate.
struct Expected
{
    std::vector<std::string> first;
    bool                     thenAllCandidates = false;
};

enum class Kind { Root, Main, VCF };

struct StageCase
{
    const char         *name;
    Kind                kind;
    Rule                rule;
    const char         *stones;
    Color               toMove;
    Pos                 ttMove;
    float               vcfDepth;
    MoveSelector::Stage stage;  // the stage the first call starts in
    Expected            expected;
    Pattern4            p4Back2 = P4_NONE;  // four-only picker: own moves two and four plies back
    Pattern4            p4Back4 = P4_NONE;
};

using S = MoveSelector;
const Pos NO_TT = Pos::NONE;

std::vector<StageCase> stageCases()
{
    return {
        // Quiet: the table move first, then every candidate; unusable table moves vanish.
        {"quiet, table move", Kind::Main, FREESTYLE, QUIET, BLACK, cellAt("i8"), 0, S::MAIN_TTMOVE,
         {{"i8"}, true}},
        {"quiet, table move on a stone", Kind::Main, FREESTYLE, QUIET, BLACK, cellAt("h8"), 0,
         S::MAIN_GEN, {{}, true}},
        {"quiet, no table move", Kind::Main, FREESTYLE, QUIET, BLACK, NO_TT, 0, S::MAIN_GEN,
         {{}, true}},
        {"quiet, pass as table move", Kind::Main, FREESTYLE, QUIET, BLACK, Pos::PASS, 0, S::MAIN_GEN,
         {{}, true}},
        {"quiet, table move off the grid", Kind::Main, FREESTYLE, QUIET, BLACK, Pos(1500), 0,
         S::MAIN_GEN, {{}, true}},
        {"quiet, table move on a wall", Kind::Main, FREESTYLE, QUIET, BLACK, Pos(16, 3), 0,
         S::MAIN_GEN, {{}, true}},
        {"quiet, root list", Kind::Root, FREESTYLE, QUIET, BLACK, NO_TT, 0, S::PICK, {{}, true}},

        // Facing a five: only its block.
        {"five, table move blocks", Kind::Main, FREESTYLE, FACING_FIVE, BLACK, cellAt("l9"), 0,
         S::DEFEND_FIVE_TTMOVE, {{"l9"}}},
        {"five, other table move", Kind::Main, FREESTYLE, FACING_FIVE, BLACK, cellAt("c4"), 0,
         S::DEFEND_FIVE_GEN, {{"l9"}}},
        {"five, root list", Kind::Root, FREESTYLE, FACING_FIVE, BLACK, NO_TT, 0, S::PICK, {{"l9"}}},
        {"five, four-only, table move blocks", Kind::VCF, FREESTYLE, FACING_FIVE, BLACK,
         cellAt("l9"), 0, S::DEFEND_FIVE_TTMOVE, {{"l9"}}},
        {"five, four-only, other table move", Kind::VCF, FREESTYLE, FACING_FIVE, BLACK,
         cellAt("c4"), 0, S::DEFEND_FIVE_GEN, {{"l9"}}},

        // Facing an open-four point: the two ends of the three, then own fours.
        {"open four, no table move", Kind::Main, FREESTYLE, FACING_OPEN_FOUR, BLACK, NO_TT, 0,
         S::DEFEND_OPEN_FOUR_GEN, {{"g9", "k9"}}},
        {"open four, table move blocks", Kind::Main, FREESTYLE, FACING_OPEN_FOUR, BLACK,
         cellAt("g9"), 0, S::DEFEND_OPEN_FOUR_TTMOVE, {{"g9", "k9"}}},
        {"open four, table move on White's four", Kind::Main, FREESTYLE, FACING_OPEN_FOUR, BLACK,
         cellAt("f9"), 0, S::DEFEND_OPEN_FOUR_TTMOVE, {{"f9", "g9", "k9"}}},
        {"open four, quiet table move", Kind::Main, FREESTYLE, FACING_OPEN_FOUR, BLACK, cellAt("c4"),
         0, S::DEFEND_OPEN_FOUR_GEN, {{"g9", "k9"}}},
        {"open four, own fours appended", Kind::Main, FREESTYLE, FACING_OPEN_FOUR_WITH_FOURS, BLACK,
         NO_TT, 0, S::DEFEND_OPEN_FOUR_GEN, {{"g9", "k9", "f3", "g3"}}},
        {"open four, root list", Kind::Root, FREESTYLE, FACING_OPEN_FOUR_WITH_FOURS, BLACK, NO_TT, 0,
         S::PICK, {{"g9", "k9", "f3", "g3"}}},

        // Facing a four-three: its defences, or every move when blocking it makes our four.
        {"four-three, no table move", Kind::Main, FREESTYLE, FACING_FOUR_THREE, BLACK, NO_TT, 0,
         S::DEFEND_FOUR_THREE_GEN, {{"j7", "j8", "k8", "j11"}}},
        {"four-three, table move", Kind::Main, FREESTYLE, FACING_FOUR_THREE, BLACK, cellAt("k8"), 0,
         S::DEFEND_FOUR_THREE_TTMOVE, {{"k8", "j7", "j8", "j11"}}},
        {"four-three, root list", Kind::Root, FREESTYLE, FACING_FOUR_THREE, BLACK, NO_TT, 0, S::PICK,
         {{"j7", "j8", "k8", "j11"}}},
        {"false four-three, table move", Kind::Main, FREESTYLE, FOUR_THREE_FALSE, BLACK,
         cellAt("k8"), 0, S::DEFEND_FOUR_THREE_TTMOVE, {{"k8"}, true}},
        {"false four-three, root list", Kind::Root, FREESTYLE, FOUR_THREE_FALSE, BLACK, NO_TT, 0,
         S::PICK, {{}, true}},

        // Four-only search: the side's fours around its last stone.
        {"four-only, all fours", Kind::VCF, FREESTYLE, BLACK_FOURS, BLACK, NO_TT, 0, S::VCF_GEN,
         {{"j8", "k8"}}},
        {"four-only, table move", Kind::VCF, FREESTYLE, BLACK_FOURS, BLACK, cellAt("k8"), 0,
         S::VCF_TTMOVE, {{"k8", "j8"}}},
        {"four-only, table move makes no four", Kind::VCF, FREESTYLE, BLACK_FOURS, BLACK,
         cellAt("c4"), 0, S::VCF_GEN, {{"j8", "k8"}}},
        {"four-only, strong fours only", Kind::VCF, FREESTYLE, BLACK_FOURS, BLACK, NO_TT, -3,
         S::VCF_GEN, {{"j8", "k8"}}},
        {"four-only, plain fours", Kind::VCF, FREESTYLE, PLAIN_FOURS, BLACK, NO_TT, -1, S::VCF_GEN,
         {{"j8", "k8"}}},
        {"four-only, plain fours, deep", Kind::VCF, FREESTYLE, PLAIN_FOURS, BLACK, NO_TT, -1.5f,
         S::VCF_GEN, {{}}},
        {"four-only, plain fours after strong ones", Kind::VCF, FREESTYLE, PLAIN_FOURS, BLACK, NO_TT,
         -3, S::VCF_GEN, {{"j8", "k8"}}, P4_FOUR_PLUS, P4_FOUR_PLUS},
        {"four-only, one strong four back", Kind::VCF, FREESTYLE, PLAIN_FOURS, BLACK, NO_TT, -3,
         S::VCF_GEN, {{}}, P4_FOUR_PLUS, P4_FOUR},
        {"side has a five, root list", Kind::Root, FREESTYLE, FACING_FIVE, WHITE, NO_TT, 0, S::PICK,
         {{"l9"}}},

        // Renju: Black never gets a forbidden point, White is not tested.
        {"renju, five on a forbidden point", Kind::Main, RENJU, FIVE_ON_FORBIDDEN, BLACK, NO_TT, 0,
         S::DEFEND_FIVE_GEN, {{}}},
        {"renju, forbidden table move", Kind::Main, RENJU, FIVE_ON_FORBIDDEN, BLACK, cellAt("l9"), 0,
         S::DEFEND_FIVE_GEN, {{}}},
        {"renju, forbidden block, four-only", Kind::VCF, RENJU, FIVE_ON_FORBIDDEN, BLACK,
         cellAt("l9"), 0, S::DEFEND_FIVE_GEN, {{}}},
        {"renju, forbidden block, root list", Kind::Root, RENJU, FIVE_ON_FORBIDDEN, BLACK, NO_TT, 0,
         S::PICK, {{}}},
        {"renju, double three skipped", Kind::Main, RENJU, DOUBLE_THREE, BLACK, cellAt("j8"), 0,
         S::MAIN_GEN, {{}, true}},
        {"renju, double three for White", Kind::Main, RENJU, DOUBLE_THREE, WHITE, cellAt("j8"), 0,
         S::MAIN_TTMOVE, {{"j8"}, true}},
        {"renju, double three, root list", Kind::Root, RENJU, DOUBLE_THREE, BLACK, NO_TT, 0, S::PICK,
         {{}, true}},
    };
}

void PrintTo(const StageCase &c, std::ostream *os)
{
    *os << c.name;
}

class PickerStages : public testing::TestWithParam<StageCase>
{};

TEST_P(PickerStages, Moves)
{
    const StageCase &c     = GetParam();
    auto             board = makeBoard(c.rule, c.stones, c.toMove);
    auto             data  = std::make_unique<AB::ABSearchData>();
    data->clear();
    const uint64_t key = board->zobristKey();

    std::unique_ptr<MoveSelector> mp;
    switch (c.kind) {
    case Kind::Root: mp = std::make_unique<MoveSelector>(c.rule, *board); break;
    case Kind::Main:
        mp = std::make_unique<MoveSelector>(
            c.rule, *board,
            MoveSelector::MainSearchArgs {c.ttMove, &data->mainHistory, &data->counterMoves});
        break;
    case Kind::VCF:
        mp = std::make_unique<MoveSelector>(
            c.rule, *board, MoveSelector::VCFSearchArgs {c.ttMove, c.vcfDepth, c.p4Back2, c.p4Back4});
        break;
    }
    EXPECT_EQ(int(mp->currentStage()), int(c.stage));

    // The listed moves come first and in order; the candidates that follow all score the
    // same, and a long list of equal scores has no fixed order.
    const std::vector<Pos> got   = drain(*mp);
    const std::vector<Pos> first = cells(c.expected.first);
    std::vector<Pos>       rest;
    if (c.expected.thenAllCandidates) {
        const bool skipForbidden = c.rule == RENJU && c.toMove == BLACK;
        for (Pos p : candidates(*board, skipForbidden))
            if (std::find(first.begin(), first.end(), p) == first.end())
                rest.push_back(p);
    }
    ASSERT_EQ(got.size(), first.size() + rest.size()) << board->traceText();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << board->traceText();
    std::vector<Pos> gotRest(got.begin() + first.size(), got.end());
    std::sort(gotRest.begin(), gotRest.end());
    EXPECT_EQ(gotRest, rest);
    EXPECT_EQ(mp->nextMove(), Pos::NONE);
    EXPECT_EQ(board->zobristKey(), key);
}

INSTANTIATE_TEST_SUITE_P(Positions, PickerStages, testing::ValuesIn(stageCases()),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

struct ScoringFixture : testing::Test
{
    ScoringFixture() : board(makeBoard(FREESTYLE, QUIET, BLACK)), data(std::make_unique<AB::ABSearchData>())
    {
        data->clear();
    }

    MoveSelector picker(Board &b, Pos ttMove = Pos::NONE)
    {
        return MoveSelector(FREESTYLE, b, {ttMove, &data->mainHistory, &data->counterMoves});
    }
    CounterMove &counterTo(const char *cell)
    {
        const Pos p = cellAt(cell);
        return data->counterMoves[WHITE][p.x() + 22 * p.y()];
    }

    std::unique_ptr<Board>            board;
    std::unique_ptr<AB::ABSearchData> data;
};

TEST_F(ScoringFixture, HistoryAndCounterMoveOrder)
{
    ASSERT_GE(board->cell(cellAt("i8")).pattern4[BLACK], P4_THREE);
    ASSERT_LT(board->cell(cellAt("k11")).pattern4[BLACK], P4_THREE);
    data->mainHistory[BLACK][cellAt("i8")][THREAT_HISTORY] = 3840;  // +30
    data->mainHistory[BLACK][cellAt("i8")][QUIET_HISTORY]  = 10000;  // wrong kind: ignored
    data->mainHistory[BLACK][cellAt("g6")][QUIET_HISTORY]  = 2600;   // +10
    data->mainHistory[BLACK][cellAt("g7")][QUIET_HISTORY]  = -2600;  // -10
    data->mainHistory[WHITE][cellAt("f6")][QUIET_HISTORY]  = 10000;  // other side: ignored
    counterTo("j10") = {cellAt("k11"), P4_NONE};                         // +21

    std::vector<Pos> expected = cells({"i8", "k11", "g6"});
    for (Pos p : candidates(*board))
        if (std::find(expected.begin(), expected.end(), p) == expected.end() && p != cellAt("g7"))
            expected.push_back(p);
    expected.push_back(cellAt("g7"));

    auto mp = picker(*board);
    EXPECT_EQ(mp.nextMove(), cellAt("i8"));
    EXPECT_EQ(mp.curScore, 30);
    EXPECT_EQ(mp.curRawScore, 0);
    EXPECT_EQ(mp.nextMove(), cellAt("k11"));
    EXPECT_EQ(mp.curScore, 21);
    EXPECT_FALSE(mp.hasPolicy);

    auto all = picker(*board);
    EXPECT_EQ(drain(all), expected);
}

TEST_F(ScoringFixture, CounterMoveNeedsItsThreatLevel)
{
    // Stored when the reply made a three; now it does not, so it earns nothing.
    counterTo("j10") = {cellAt("k11"), P4_THREE};
    auto mp          = picker(*board);
    EXPECT_EQ(drain(mp), candidates(*board));

    // Stored against another move: nothing either.
    counterTo("j10") = {};
    counterTo("h9")  = {cellAt("k11"), P4_NONE};
    auto other       = picker(*board);
    EXPECT_EQ(drain(other), candidates(*board));
}

TEST_F(ScoringFixture, FalseFourThreeFallsBackWithCounterMove)
{
    auto fallback = makeBoard(FREESTYLE, FOUR_THREE_FALSE, BLACK);
    counterTo("j10") = {cellAt("c2"), P4_NONE};
    auto mp          = picker(*fallback, cellAt("k8"));
    EXPECT_EQ(mp.nextMove(), cellAt("k8"));
    EXPECT_EQ(mp.nextMove(), cellAt("c2"));
    EXPECT_EQ(mp.curScore, 21);
}

// Writes a fixed policy and remembers which cells it was asked for.
class FixedPolicy : public Evaluation::Evaluator
{
public:
    FixedPolicy(float bias) : Evaluator(15, FREESTYLE), bias(bias) {}

    void                  onEmptyBoard(const Board &) override {}
    Evaluation::EvalValue computeValue(const Board &) override { return {0, 0, 1, false}; }
    void                  computePolicy(const Board &, Evaluation::PolicyScores &policy) override
    {
        calls++;
        flagged.clear();
        biasGiven = policy.bias;
        if (setsBias)
            policy.bias = bias;
        for (int i = 0; i < policy.cellCount; i++)
            if (policy.computeFlag[i]) {
                flagged.push_back(Pos(i % policy.width, i / policy.width));
                policy.score[i] = i == best ? bestScore : i == worst ? -1.5f : 0.01f;
            }
    }

    float            bias;
    bool             setsBias  = true;
    float            biasGiven = 0;
    int              best = -1, worst = -1;
    float            bestScore = 2.0f;
    int              calls = 0;
    std::vector<Pos> flagged;
};

TEST_F(ScoringFixture, PolicyScores)
{
    for (float bias : {300.0f, 200.0f}) {
        FixedPolicy evaluator(bias);
        Board       threadBoard(*board, nullptr, &evaluator);
        evaluator.best  = 5 * 15 + 6;  // g6
        evaluator.worst = 6 * 15 + 6;  // g7
        // The policy outranks history: g7's history cannot lift it.
        data->mainHistory[BLACK][cellAt("g7")][QUIET_HISTORY] = 10000;

        auto mp = picker(threadBoard, cellAt("i8"));
        EXPECT_EQ(mp.nextMove(), cellAt("i8"));
        EXPECT_EQ(evaluator.calls, 0);  // the table move needs no policy
        EXPECT_EQ(mp.nextMove(), cellAt("g6"));
        EXPECT_TRUE(mp.hasPolicy);
        EXPECT_EQ(mp.curRawScore, int(bias) + 64);  // int16(32 * 2.0) + bias
        EXPECT_EQ(mp.maxPolicyScore, int(bias) + 64);
        EXPECT_EQ(evaluator.calls, 1);
        EXPECT_EQ(evaluator.flagged, candidates(threadBoard));

        std::vector<Pos> rest = drain(mp);
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back(), cellAt("g7")) << "raw " << int(bias) - 48 << " + 39 stays last";
        EXPECT_EQ(mp.curRawScore, int(bias) - 48);
        EXPECT_EQ(mp.curScore, int(bias) - 48 + 10000 / 256);
        EXPECT_EQ(evaluator.calls, 1);
    }
}

// Every bit pattern of a weight file is a valid weight, so a network's policy can be infinite,
// NaN or far beyond int16: the raw score saturates instead of wrapping or being undefined.
TEST_F(ScoringFixture, PolicyScoresOutsideInt16Saturate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float score;
        int   raw;  // with bias 300
    } cases[] = {
        {inf, 32767},      {1e30f, 32767},    {2000.0f, 32767},  {1023.0f, 32767},
        {1000.0f, 32300},  {-inf, -32468},    {-1e30f, -32468},  {-2000.0f, -32468},
        {std::numeric_limits<float>::quiet_NaN(), 300},
    };
    for (const auto &c : cases) {
        FixedPolicy evaluator(300.0f);
        evaluator.best      = 5 * 15 + 6;  // g6
        evaluator.bestScore = c.score;
        Board threadBoard(*board, nullptr, &evaluator);
        auto  mp  = picker(threadBoard);
        int   raw = INT32_MIN;
        for (Pos m; (m = mp.nextMove()) != Pos::NONE;)
            if (m == cellAt("g6"))
                raw = mp.curRawScore;
        EXPECT_EQ(raw, c.raw) << "policy " << c.score;
        EXPECT_EQ(mp.maxPolicyScore, std::max(c.raw, 300)) << "policy " << c.score;
    }
}

TEST(SortMoves, ShortListsBringNonNegativeScoresForward)
{
    std::mt19937 rng(7);
    for (int n : {1, 2, 5, 60, 121}) {
        std::vector<MoveEntry> list(n);
        for (int i = 0; i < n; i++)
            list[i] = {Pos(i), int16_t(int(rng() % 41) - 20), 0};
        std::vector<MoveEntry> sorted = list;
        sortMoves(sorted.data(), sorted.data() + n);

        // Oracle: the non-negative entries, stably by score, then the negative ones.
        std::vector<MoveEntry> front;
        for (const auto &e : list)
            if (e.score >= 0)
                front.push_back(e);
        std::stable_sort(front.begin(), front.end(),
                         [](const auto &a, const auto &b) { return a.score > b.score; });
        for (size_t i = 0; i < front.size(); i++)
            EXPECT_EQ(sorted[i].pos, front[i].pos) << n << ' ' << i;
        std::vector<int> back, backExpected;
        for (size_t i = front.size(); i < sorted.size(); i++)
            back.push_back(sorted[i].pos);
        for (const auto &e : list)
            if (e.score < 0)
                backExpected.push_back(e.pos);
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, backExpected) << n;
    }
}

TEST(SortMoves, AllNegativeShortListKeepsItsOrder)
{
    std::vector<MoveEntry> list(121);
    for (int i = 0; i < 121; i++)
        list[i] = {Pos(i), int16_t(-1 - (i * 37) % 50), 0};
    std::vector<MoveEntry> sorted = list;
    sortMoves(sorted.data(), sorted.data() + sorted.size());
    for (int i = 0; i < 121; i++)
        EXPECT_EQ(sorted[i].pos, list[i].pos);
}

TEST(SortMoves, LongListsAreSortedWholeWithTiesInListOrder)
{
    // Many ties, and scores at both ends of int16.
    std::vector<int16_t> narrow;
    for (int s = -30; s <= 30; s++)
        narrow.push_back(int16_t(s));
    std::vector<int16_t> limits = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX - 1,
                                   INT16_MAX};
    std::mt19937 rng(11);
    for (const std::vector<int16_t> *scores : {&narrow, &limits})
        for (int n : {122, 129, 322, 323, 484}) {
            std::vector<MoveEntry> list(n);
            for (int i = 0; i < n; i++)
                list[i] = {Pos(i), (*scores)[rng() % scores->size()], int16_t(i * 7)};
            std::vector<MoveEntry> sorted = list;
            sortMoves(sorted.data(), sorted.data() + n);

            std::vector<MoveEntry> expected = list;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto &a, const auto &b) { return a.score > b.score; });
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(sorted[i].pos, expected[i].pos) << n << ' ' << i;
                ASSERT_EQ(sorted[i].score, expected[i].score) << n << ' ' << i;
                ASSERT_EQ(sorted[i].rawScore, expected[i].rawScore) << n << ' ' << i;
            }
        }
}

// Lists with many equal scores, on both sides of zero and of the short-list limit.
std::vector<MoveEntry> scoredList(int n, std::mt19937 &rng)
{
    std::vector<MoveEntry> list(n);
    for (int i = 0; i < n; i++)
        list[i] = {Pos(i + 1), int16_t(int(rng() % 13) - 6), int16_t(int(rng() % 1000))};
    return list;
}

constexpr int ORDER_SIZES[] = {0, 1, 2, 7, 60, 121, 122, 200, 323, 484};

TEST(MoveOrder, HandsOutTheSortedOrder)
{
    std::mt19937 rng(5);
    for (int n : ORDER_SIZES)
        for (int round = 0; round < 4; round++) {
            std::vector<MoveEntry> list   = scoredList(n, rng);
            std::vector<MoveEntry> sorted = list;
            sortMoves(sorted.data(), sorted.data() + n);

            MoveOrder order;
            order.start(list.data(), list.data() + n);
            for (int i = 0; i < n; i++) {
                const MoveEntry *m = order.next();
                ASSERT_NE(m, nullptr) << n << ' ' << i;
                ASSERT_EQ(m->pos, sorted[i].pos) << n << ' ' << i;
                ASSERT_EQ(m->score, sorted[i].score) << n << ' ' << i;
                ASSERT_EQ(m->rawScore, sorted[i].rawScore) << n << ' ' << i;
            }
            EXPECT_EQ(order.next(), nullptr) << n;
        }
}

// takeRest on an order that has handed out the first `taken` of `sorted` against the rest of
// `sorted`: the valid entries' count and the last of them.
template <class Valid>
void expectRestOfSorted(MoveOrder &order, const std::vector<MoveEntry> &sorted, int taken,
                        Valid valid, const std::string &where)
{
    int expectedCount = 0;
    Pos expectedLast  = Pos::NONE;
    for (int i = taken; i < int(sorted.size()); i++)
        if (valid(sorted[i])) {
            expectedCount++;
            expectedLast = sorted[i].pos;
        }
    const MoveEntry *last  = nullptr;
    const int        count = order.takeRest(valid, last);
    EXPECT_EQ(count, expectedCount) << where;
    EXPECT_EQ(last ? last->pos : Pos::NONE, expectedLast) << where;
    EXPECT_EQ(order.next(), nullptr) << where;
}

TEST(MoveOrder, TakingTheRestCountsWhatTheOrderWouldStillGive)
{
    std::mt19937 rng(9);
    const auto   valid = [](const MoveEntry &m) { return m.pos % 3 != 0; };
    for (int n : ORDER_SIZES)
        for (int taken : {0, 1, 3, 4, 5, 9}) {
            std::vector<MoveEntry> list   = scoredList(n, rng);
            std::vector<MoveEntry> sorted = list;
            sortMoves(sorted.data(), sorted.data() + n);

            MoveOrder order;
            order.start(list.data(), list.data() + n);
            for (int i = 0; i < taken && i < n; i++)
                order.next();
            expectRestOfSorted(order, sorted, taken, valid,
                               std::to_string(n) + ' ' + std::to_string(taken));
        }
}

// The lowest and highest scores in numbers (a list of nearly only the lowest among them), with
// a rest taken after picks on both sides of the point where the rest is sorted, and a rest
// whose only valid entries were handed out already.
TEST(MoveOrder, ExtremeScoresAndHandedOutEntriesKeepTheOrder)
{
    constexpr int16_t SCORES[] = {INT16_MIN, INT16_MIN, INT16_MIN + 1, -1, 0, 0, INT16_MAX};
    std::mt19937      rng(11);
    for (int size : {5, 60, 130, -130})  // negative: nearly all the lowest score
        for (int handed : {0, 1, 5, 12, 13, 24, 25, 40}) {
            const bool             nearlyAllLowest = size < 0;
            const int              n               = std::abs(size);
            std::vector<MoveEntry> list(n);
            for (int i = 0; i < n; i++) {
                const int16_t score = nearlyAllLowest ? (i % 40 == 39 ? 7 : INT16_MIN)
                                                      : SCORES[rng() % std::size(SCORES)];
                list[i]             = {Pos(i + 1), score, int16_t(i)};
            }
            std::vector<MoveEntry> sorted = list;
            sortMoves(sorted.data(), sorted.data() + n);
            const int taken = std::min(handed, n);

            for (bool onlyHandedOut : {false, true}) {
                std::vector<MoveEntry> work = list;
                MoveOrder              order;
                order.start(work.data(), work.data() + n);
                std::vector<Pos> out;
                for (int i = 0; i < taken; i++) {
                    const MoveEntry *m = order.next();
                    ASSERT_NE(m, nullptr) << n << ' ' << i;
                    ASSERT_EQ(m->pos, sorted[i].pos) << n << ' ' << i;
                    out.push_back(m->pos);
                }
                const auto valid = [&](const MoveEntry &m) {
                    const bool handedOut = std::find(out.begin(), out.end(), m.pos) != out.end();
                    return onlyHandedOut ? handedOut : m.pos % 2 == 0;
                };
                expectRestOfSorted(order, sorted, taken, valid,
                                   std::to_string(size) + ' ' + std::to_string(taken) + ' '
                                       + std::to_string(onlyHandedOut));
            }
        }
}

// A middle game with more candidates than the short-list limit.
std::unique_ptr<Board> crowdedBoard(Rule rule)
{
    auto board = std::make_unique<Board>(20, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    std::mt19937 rng(3);
    board->makeMove(rule, Pos(10, 10));
    while (board->nonPassMoveCount() < 30) {
        const int x = 2 + int(rng() % 16), y = 2 + int(rng() % 16);
        if (board->isCandidate(Pos(x, y)))
            board->makeMove(rule, Pos(x, y));
    }
    return board;
}

TEST(MoveSelector, TakingTheRemainingMovesMatchesPickingThem)
{
    struct Case
    {
        const char            *name;
        std::unique_ptr<Board> board;
        Rule                   rule;
    };
    Case cases[] = {
        {"quiet", makeBoard(FREESTYLE, QUIET, BLACK), FREESTYLE},
        {"crowded", crowdedBoard(STANDARD), STANDARD},
        {"renju double three", makeBoard(RENJU, DOUBLE_THREE, BLACK), RENJU},
        {"facing open four", makeBoard(FREESTYLE, FACING_OPEN_FOUR_WITH_FOURS, BLACK), FREESTYLE},
    };
    for (Case &c : cases) {
        auto data = std::make_unique<AB::ABSearchData>();
        data->clear();
        const std::vector<Pos> cands = candidates(*c.board);
        ASSERT_GT(cands.size(), 3u) << c.name;
        const Pos ttMove = cands[cands.size() / 2];
        const MoveSelector::MainSearchArgs args {ttMove, &data->mainHistory, &data->counterMoves};

        MoveSelector           reference(c.rule, *c.board, args);
        const std::vector<Pos> all = drain(reference);
        for (size_t taken : {size_t(1), size_t(2), size_t(6)}) {
            if (taken >= all.size())
                continue;
            const Pos excluded = all[all.size() - 1 - taken / 2];
            int       expected = 0;
            Pos       lastMove = Pos::NONE;
            for (size_t i = taken; i < all.size(); i++)
                if (all[i] != excluded) {
                    expected++;
                    lastMove = all[i];
                }

            // As the search does, the move after each one handed out may be taken ahead.
            for (bool ahead : {false, true}) {
                MoveSelector mp(c.rule, *c.board, args);
                for (size_t i = 0; i < taken; i++) {
                    ASSERT_EQ(mp.nextMove(), all[i]) << c.name;
                    if (ahead)
                        mp.prefetchNextChild();
                }
                Pos       last;
                const int count = mp.takeRemainingMoves(excluded, last);
                EXPECT_EQ(count, expected) << c.name << ' ' << taken << ' ' << ahead;
                EXPECT_EQ(last, lastMove) << c.name << ' ' << taken << ' ' << ahead;
                EXPECT_EQ(mp.nextMove(), Pos::NONE) << c.name;
            }
        }
    }
}

// Taking the next move ahead after every move, or after some, hands out the same moves with the
// same scores, also past the point where the order sorts the rest of a long list.
TEST(MoveSelector, TakingMovesAheadKeepsTheOrderAndScores)
{
    auto data = std::make_unique<AB::ABSearchData>();
    data->clear();
    auto                   board = crowdedBoard(FREESTYLE);
    const std::vector<Pos> cands = candidates(*board);
    const MoveSelector::MainSearchArgs args {cands[3], &data->mainHistory, &data->counterMoves};

    MoveSelector reference(FREESTYLE, *board, args);
    std::vector<std::pair<Pos, int16_t>> expected;
    for (Pos m; (m = reference.nextMove()) != Pos::NONE;)
        expected.emplace_back(m, reference.curScore);
    ASSERT_GT(expected.size(), 30u);

    for (int every : {1, 2, 3}) {
        MoveSelector mp(FREESTYLE, *board, args);
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(mp.nextMove(), expected[i].first) << every << ' ' << i;
            EXPECT_EQ(mp.curScore, expected[i].second) << every << ' ' << i;
            if (i % every == 0)
                mp.prefetchNextChild();
        }
        EXPECT_EQ(mp.nextMove(), Pos::NONE) << every;
    }
}

// Every move's score from its parts, on both sides, with and without a policy, on a list long
// enough to be scored in several steps.
TEST(MoveSelector, EveryScoreIsTheRawScoreWithHistoryAndCounterMove)
{
    testsearch::loadBuiltinConfig();  // cell scores that differ by side
    for (Color side : {BLACK, WHITE})
        for (bool withPolicy : {false, true}) {
            auto board = crowdedBoard(FREESTYLE);
            if (board->sideToMove() != side)
                board->flipSide();
            FixedPolicy evaluator(300.0f);
            Board       threadBoard(*board, nullptr, withPolicy ? &evaluator : nullptr);
            const std::vector<Pos> cands = candidates(threadBoard);
            ASSERT_GT(cands.size(), 17u);
            evaluator.best  = cands[11].y() * 20 + cands[11].x();
            evaluator.worst = cands[4].y() * 20 + cands[4].x();

            auto data = std::make_unique<AB::ABSearchData>();
            data->clear();
            std::mt19937 rng(side * 2 + withPolicy);
            constexpr int16_t edges[] = {-10692, -257, -256, -255, -129, -128, -127, -1,
                                         0,      1,    127,  128,  129,  255,  256,  10692};
            for (size_t i = 0; i < cands.size(); i++)
                for (int kind : {THREAT_HISTORY, QUIET_HISTORY})
                    data->mainHistory[side][cands[i]][kind] =
                        i < std::size(edges) ? edges[(i + kind) % std::size(edges)]
                                             : int16_t(int(rng() % 21385) - 10692);
            const Pos   last  = threadBoard.lastMove();
            const Pos   reply = cands[cands.size() - 2];
            CounterMove &counter = data->counterMoves[~side][last.x() + 22 * last.y()];
            counter = {reply, threadBoard.cell(reply).pattern4[side]};

            MoveSelector mp(FREESTYLE, threadBoard,
                            {Pos::NONE, &data->mainHistory, &data->counterMoves});
            int count = 0;
            for (Pos m; (m = mp.nextMove()) != Pos::NONE; count++) {
                const Cell &cell = threadBoard.cell(m);
                const int   index = m.y() * 20 + m.x();
                const int   raw   = !withPolicy                ? cell.score[side]
                                    : index == evaluator.best  ? 300 + 64
                                    : index == evaluator.worst ? 300 - 48
                                                               : 300;
                const bool  threat = cell.pattern4[side] >= P4_THREE;
                const int   h = data->mainHistory[side][m][threat ? THREAT_HISTORY : QUIET_HISTORY];
                const int   bonus = m == reply ? 21 : 0;
                EXPECT_EQ(mp.curRawScore, raw) << side << withPolicy << ' ' << int(m);
                EXPECT_EQ(mp.curScore, int16_t(raw + h / (threat ? 128 : 256) + bonus))
                    << side << withPolicy << ' ' << int(m);
            }
            EXPECT_EQ(count, int(cands.size()));
            EXPECT_EQ(mp.maxPolicyScore, withPolicy ? 300 + 64 : -16384);
        }
}

// The thread's pickers share one policy buffer: each call must see only its own moves and the
// default bias, whatever the call before it flagged, on whichever board size.
TEST(MoveSelector, EachPolicyCallSeesOnlyItsOwnMoves)
{
    auto data = std::make_unique<AB::ABSearchData>();
    data->clear();
    const MoveSelector::MainSearchArgs args {Pos::NONE, &data->mainHistory, &data->counterMoves};

    auto         crowded = crowdedBoard(FREESTYLE);
    FixedPolicy  wide(200.0f);
    Board        wideBoard(*crowded, nullptr, &wide);
    MoveSelector many(FREESTYLE, wideBoard, args);
    ASSERT_NE(many.nextMove(), Pos::NONE);
    EXPECT_EQ(wide.flagged, candidates(wideBoard));
    EXPECT_EQ(wide.biasGiven, 300.0f);

    auto        defending = makeBoard(FREESTYLE, FACING_OPEN_FOUR_WITH_FOURS, BLACK);
    FixedPolicy narrow(0.0f);
    narrow.setsBias = false;
    Board narrowBoard(*defending, nullptr, &narrow);
    MoveSelector     few(FREESTYLE, narrowBoard, args);
    std::vector<Pos> moves;
    for (Pos m; (m = few.nextMove()) != Pos::NONE;) {
        moves.push_back(m);
        EXPECT_EQ(few.curRawScore, 300) << "int16(32 * 0.01) + the default bias";
    }
    EXPECT_EQ(narrow.calls, 1);
    EXPECT_EQ(narrow.biasGiven, 300.0f);
    std::sort(moves.begin(), moves.end());
    std::vector<Pos> flagged = narrow.flagged;
    std::sort(flagged.begin(), flagged.end());
    EXPECT_EQ(flagged, moves);
    EXPECT_GT(moves.size(), 1u);
}

}  // namespace
