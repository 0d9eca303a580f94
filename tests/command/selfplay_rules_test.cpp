/*
 * Checks the self-play rules one function at a time, with no engine process and no search. Tables
 * of values go through adjudicate and gameResult, and hand-picked draws through nodeBudget, to
 * meet bounds right at their edges. The random generator is compared with a bare SplitMix64,
 * because the number of outputs taken matters as much as the values. The writer slot is tested
 * with a probe whose destructor sets a flag in the test.
 */
#include "command/selfplay_rules.h"
#include "command/selfplay_signal.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace Command;

namespace {

struct Step
{
    int  value, ply, emptyCells;
    bool over;
};

struct AdjudicationCase
{
    const char       *name;
    AdjudicationRules rules;
    std::vector<Step> steps;
};

TEST(SelfplayAdjudication, EndsGamesByTheRulesInOrder)
{
    const AdjudicationRules defaults;  // mate-ply 1, draw 7 x |v| <= 10 from 100 stones, 25 left
    AdjudicationRules       plyCap = defaults;
    plyCap.forceDrawPly            = 100;
    // With a limit of 0, only a full board can trigger the empty-cell rule, so the ply rule is
    // seen alone at 89 empty cells.
    plyCap.forceDrawPlyLeft        = 0;
    AdjudicationRules noDraw       = defaults;
    noDraw.drawCount               = 0;
    AdjudicationRules matePly5     = defaults;
    matePly5.matePly               = 5;

    // The mate bound is 30000 minus matePly: 29999 by default, 29995 for 5. The value 500 is
    // neither small nor near mate, so those rows end by ply or empty cells alone. In the restart
    // row the 11 at ply 103 voids three counted values, and plies 104 to 110 make the new seven.
    const std::vector<AdjudicationCase> cases = {
        {"win in one ends", defaults, {{29998, 10, 200, false}, {29999, 11, 199, true}}},
        {"loss in one ends", defaults, {{-29999, 10, 200, true}}},
        {"mate-ply widens the bound", matePly5, {{29994, 10, 200, false}, {-29995, 11, 199, true}}},
        {"seven small values end from ply 100",
         defaults,
         {{10, 100, 125, false}, {-10, 101, 124, false}, {0, 102, 123, false}, {3, 103, 122, false},
          {5, 104, 121, false}, {-7, 105, 120, false}, {1, 106, 119, true}}},
        {"a value of 11 restarts the run",
         defaults,
         {{10, 100, 125, false}, {10, 101, 124, false}, {10, 102, 123, false}, {11, 103, 122, false},
          {10, 104, 121, false}, {10, 105, 120, false}, {10, 106, 119, false}, {10, 107, 118, false},
          {10, 108, 117, false}, {10, 109, 116, false}, {10, 110, 115, true}}},
        {"a long run waits for ply 100",
         defaults,
         {{0, 93, 132, false}, {0, 94, 131, false}, {0, 95, 130, false}, {0, 96, 129, false},
          {0, 97, 128, false}, {0, 98, 127, false}, {0, 99, 126, false}, {0, 100, 125, true}}},
        {"draw-count 0 turns the run off", noDraw, {{0, 150, 26, false}, {0, 151, 26, false}}},
        {"25 empty cells end", defaults, {{500, 199, 26, false}, {500, 200, 25, true}}},
        {"force-draw-ply ends at the 100th stone", plyCap, {{500, 99, 90, false}, {500, 100, 89, true}}},
        {"a full board ends", plyCap, {{500, 25, 0, true}}},
    };
    for (const auto &c : cases) {
        // The run of small values lives in the state, so it starts fresh for each case and is
        // carried through the steps in order.
        AdjudicationState state;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            EXPECT_EQ(adjudicate(c.rules, state, Value(s.value), s.ply, s.emptyCells), s.over)
                << c.name << ", step " << i;
        }
    }
}

TEST(SelfplayAdjudication, FirstMatePlyIsTheFirstMateValueOnly)
{
    AdjudicationRules rules;
    AdjudicationState state;
    // Mate values start at 29500 in size, whatever their sign. None of the three ends the game, as
    // the default bound is 29999.
    EXPECT_FALSE(adjudicate(rules, state, Value(29499), 20, 200));
    EXPECT_EQ(state.firstMatePly, -1);
    EXPECT_FALSE(adjudicate(rules, state, Value(-29500), 21, 199));
    EXPECT_EQ(state.firstMatePly, 21);
    EXPECT_FALSE(adjudicate(rules, state, Value(29990), 22, 198));
    EXPECT_EQ(state.firstMatePly, 21);
}

TEST(SelfplayResult, LastValueDecidesForThePlayerWhoMovedLast)
{
    // outcome is seen by the player who moved last, the opposite of toMove. With -30000 and BLACK
    // to move, White moved last and lost, so Black's result is 2; 1 is a draw.
    struct Case
    {
        int   outcome;
        Color toMove;
        int   blackResult;
    } cases[] = {
        {29999, WHITE, 2},  {29999, BLACK, 0}, {29500, WHITE, 2}, {29499, WHITE, 1},
        {-29500, WHITE, 0}, {-29499, BLACK, 1}, {-30000, BLACK, 2}, {-30000, WHITE, 0},
        {0, BLACK, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gameResult(Value(c.outcome), c.toMove), c.blackResult) << c.outcome;
}

TEST(SelfplayNodeBudget, NormalDrawIsTruncatedCappedAndNeverUnbounded)
{
    EXPECT_EQ(nodeBudget(1.7, 100.9, 0.0), 100u);       // var 0: floor(mean)
    // 1000 + 0.5 * 10 = 1005. The next row gives 51000 before the cap, and the one after gives
    // -4000, which is raised to 1.
    EXPECT_EQ(nodeBudget(0.5, 1000.0, 10.0), 1005u);
    EXPECT_EQ(nodeBudget(50.0, 1000.0, 1000.0), 10000u);  // capped at 10 * mean
    EXPECT_EQ(nodeBudget(-5.0, 1000.0, 1000.0), 1u);      // a negative draw still searches
    EXPECT_EQ(nodeBudget(0.0, 0.5, 0.0), 1u);
}

TEST(SelfplaySymmetry, EightDistinctImagesOfAGenericCell)
{
    // The cell lies 3 and 1 off the centre (4, 4). As the two differ and neither is 0, all eight
    // images are distinct.
    std::set<std::pair<int, int>> images;
    for (int k = 0; k < 8; k++) {
        const Pos p = applySymmetry(Pos(1, 3), k, 9);
        ASSERT_TRUE(p.isInBoard(9, 9)) << k;
        images.insert({p.x(), p.y()});
        // Every image keeps the distance from the centre.
        EXPECT_EQ(std::abs(p.x() - 4) + std::abs(p.y() - 4), 4) << k;
    }
    EXPECT_EQ(images.size(), 8u);
    EXPECT_EQ(applySymmetry(Pos(1, 3), 0, 9), Pos(1, 3));
}

TEST(SelfplayRandom, DrawsFollowTheEngineExactly)
{
    SelfplayRandom r(42);
    SplitMix64     ref(42);

    EXPECT_EQ(r.uniformInt(7, 7), 7);  // still takes one output
    ref();
    EXPECT_EQ(r.state(), ref.currentState());

    for (int i = 0; i < 1000; i++) {
        const int64_t v = r.uniformInt(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 4);
        const double u = r.uniformReal();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }

    r.normal();
    const uint64_t afterPair = r.state();
    r.normal();  // the kept second deviate draws nothing
    EXPECT_EQ(r.state(), afterPair);
}

// Records its own destruction, and lets a test act in the middle of a write.
class ProbeWriter : public Tuning::DataWriter
{
public:
    explicit ProbeWriter(bool &destroyed) : destroyed(destroyed) {}
    ~ProbeWriter() override { destroyed = true; }
    void writeEntry(const Tuning::DataEntry &) override {}

private:
    // The flag belongs to the test and must outlive the writer, so the tests declare it before the
    // slot.
    bool &destroyed;
};

TEST(SelfplayWriterSlot, CloseDuringAWriteWaitsForTheWriteToEnd)
{
    bool               destroyed = false;
    SelfplayWriterSlot slot(std::make_unique<ProbeWriter>(destroyed));
    int                writes = 0;
    slot.write([&](Tuning::DataWriter &) {
        // The callback still holds a reference to the writer, so close only detaches it here and
        // destruction waits until the write ends. The later write finds no writer and skips its
        // callback, leaving writes at 1.
        slot.close();  // as a signal arriving mid-write would
        EXPECT_FALSE(destroyed);
        EXPECT_FALSE(slot.hasWriter());
        writes++;
    });
    EXPECT_TRUE(destroyed);
    slot.write([&](Tuning::DataWriter &) { writes++; });
    slot.close();
    EXPECT_EQ(writes, 1);
}

TEST(SelfplayWriterSlot, CloseOutsideAWriteDestroysAtOnce)
{
    bool destroyed = false;
    {
        SelfplayWriterSlot slot(std::make_unique<ProbeWriter>(destroyed));
        slot.close();
        EXPECT_TRUE(destroyed);
        // Cleared so that a second destruction by the slot's own destructor would show as true.
        destroyed = false;
    }
    EXPECT_FALSE(destroyed);  // not destroyed twice
}

}  // namespace
