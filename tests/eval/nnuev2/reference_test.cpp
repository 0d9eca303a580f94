// The evaluator against an independent numpy reference of the network, on random positions of
// every rule and of sizes 5, 9, 15 and 22, with the weights given as text and as binary files.

#include "eval/evaluator.h"
#include "eval/nnuev2/evaluator.h"
#include "eval/nnuev2/netstate.h"
#include "nnuev2_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::nnuev2::NNUEv2Evaluator;
using Evaluation::nnuev2::NNUEv2NetState;

// One test input. The moves are in the order played from an empty board, so replaying them under
// the same rule gives the same position.
struct Position
{
    int              size;
    Rule             rule;
    std::vector<Pos> moves;
};

// What the reference computed for the position of the same index. Each score is paired with its
// cell number, which is also its index in PolicyScores::score.
struct Expected
{
    float                      logits[3];
    std::vector<std::pair<int, float>> scores;  // every empty cell
};

// Reads a float from the hex digits of its 32 bits, so no decimal rounding comes before the exact
// comparisons: "3f800000" gives 1.0. stoul throws if the text does not begin with a hex number.
float fromHex(const std::string &hex)
{
    return std::bit_cast<float>(uint32_t(std::stoul(hex, nullptr, 16)));
}

// The positions, the reference's networks (text and binary files) and its outputs, made once
// per process.
struct Reference
{
    std::filesystem::path dir;
    std::vector<Position> positions;
    std::vector<Expected> expected;

    Reference()
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path()
              / ("korvi_nnuev2_reference_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The fixed seed gives the same 4 sizes * 3 rules * 2 = 24 positions in each run.
        SplitMix64    rng(2027);
        std::ofstream list(dir / "positions.txt");
        for (int size : {5, 9, 15, 22})
            for (Rule rule : {FREESTYLE, STANDARD, RENJU})
                for (int i = 0; i < 2; i++) {
                    Board board(size, CandidateRange::SQUARE2);
                    board.resetGame(rule);
                    // Asks for fewer moves than three fifths of the cells: 0 to 14 for size 5, 0
                    // to 289 for size 22. A position may therefore be empty but is never full.
                    const int count = int(rng() % (size * size * 3 / 5));
                    positions.push_back(
                        {size, rule, nnuev2_test::randomMoves(board, rule, count, rng)});
                    // One line per position: size, side to move, then x,y,piece for each stone.
                    // The pieces are read after the last move, which works because each move went
                    // to an empty cell.
                    list << size << ' ' << int(board.sideToMove());
                    for (Pos p : positions.back().moves)
                        list << ' ' << p.x() << ',' << p.y() << ',' << int(board.cell(p).piece);
                    list << '\n';
                }
        // Closing flushes the list; without it the script could read a file that lacks its last
        // lines.
        list.close();
        const std::string cmd = "/usr/bin/python3 '" KORVI_SOURCE_DIR
                                "/tests/eval/nnuev2/nnuev2_oracle.py' '"
                                + (dir / "positions.txt").string() + "' '" + dir.string() + "' 5";
        // A failed script stops the set-up here, before a missing or partial expected.txt is taken
        // for a result.
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("reference failed: " + cmd);

        std::ifstream in(dir / "expected.txt");
        // Each line holds three logits, then items such as 12:3f800000, a cell number and the bits
        // of its score. Lines belong to positions by their order alone.
        for (std::string line; std::getline(in, line);) {
            std::istringstream items(line);
            Expected           e;
            std::string        item;
            for (float &logit : e.logits) {
                items >> item;
                logit = fromHex(item);
            }
            while (items >> item) {
                const size_t colon = item.find(':');
                e.scores.emplace_back(std::stoi(item.substr(0, colon)),
                                      fromHex(item.substr(colon + 1)));
            }
            expected.push_back(e);
        }
    }
    ~Reference() { std::filesystem::remove_all(dir); }

    std::filesystem::path file(const char *name) const { return dir / name; }
};

const Reference &reference()
{
    // Built at the first call and destroyed at process exit, so the files stay on disk for as long
    // as tests can ask for them.
    static const Reference r;
    return r;
}

// floats compared with ==, so the sign of a zero does not count.
testing::AssertionResult sameValue(const EvalValue &actual, const EvalValue &expected)
{
    // A NaN equals nothing, so one on either side fails the check even if both have it.
    if (actual.value == expected.value && actual.win == expected.win
        && actual.loss == expected.loss && actual.draw == expected.draw)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "value " << actual.value << " (" << actual.win << ' ' << actual.loss << ' '
           << actual.draw << ") where " << expected.value << " (" << expected.win << ' '
           << expected.loss << ' ' << expected.draw << ") was expected";
}

TEST(NNUEv2Reference, EvaluatorAgreesWithReferenceFromTextAndBinaryWeights)
{
    const Reference &ref = reference();
    // The loops below use one index for both lists, so a result file of another length has to stop
    // the test here.
    ASSERT_EQ(ref.expected.size(), ref.positions.size());
    // Text, binary, and a mix of a binary file with non-zero paddings and a text file.
    const std::pair<const char *, const char *> files[] = {
        {"black.txt", "white.txt"}, {"black.bin", "white.bin"}, {"black_padded.bin", "white.txt"}};
    for (const auto &[black, white] : files) {
        // Holds the weights, so the evaluators below take them from the cache.
        const NNUEv2Evaluator holder(15, FREESTYLE, ref.file(black), ref.file(white));
        for (size_t i = 0; i < ref.positions.size(); i++) {
            const Position &p = ref.positions[i];
            const Expected &e = ref.expected[i];
            SCOPED_TRACE(testing::Message() << black << " position " << i << " size " << p.size
                                            << " rule " << int(p.rule));
            NNUEv2Evaluator ev(p.size, p.rule, ref.file(black), ref.file(white));
            // The moves are played on a board without an evaluator. ev is attached only to the
            // copy made below, so it meets a position that is already complete.
            Board           base(p.size, CandidateRange::SQUARE2);
            base.resetGame(p.rule);
            for (Pos m : p.moves)
                base.makeMove(p.rule, m);
            Board       board(base, nullptr, &ev);
            const Color side = board.sideToMove();

            EXPECT_TRUE(sameValue(ev.computeValue(board),
                                  EvalValue(e.logits[0], e.logits[1], e.logits[2], true)));
            PolicyScores scores(p.size, p.size);
            // Flags the cells to be scored before computePolicy runs; e.scores lists the same
            // empty cells.
            scores.markEmptyCells(board, true);
            ev.computePolicy(board, scores);
            EXPECT_EQ(scores.bias, 200.0f);
            for (const auto &[cell, score] : e.scores)
                ASSERT_EQ(scores.score[cell], score) << "cell " << cell;

            // The logits themselves, on a state of the side to move's own.
            NNUEv2NetState state(p.size);
            state.reset(*ev.weightOf(side));
            for (Pos m : p.moves) {
                // The state is fed by hand from the view of the side to move: with BLACK the
                // colours go in as they are, with WHITE each goes through COLOR_SWAP first. The
                // weights must be those of the same side, or the logits would belong to another
                // network.
                const Color c   = board.cell(m).piece;
                const Color own = side == BLACK ? c : Evaluation::COLOR_SWAP[c];
                state.update(*ev.weightOf(side), EMPTY, own, m.x(), m.y());
            }
            const auto logits = state.valueHead(*ev.weightOf(side));
            // Compared without a tolerance, like the scores above: the evaluator has to reach the
            // reference's exact floats.
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(logits[k], e.logits[k]) << "logit " << k;
        }
    }
}

TEST(NNUEv2Reference, TextRecordEqualsBinaryBodyByteForByte)
{
    const Reference &ref = reference();
    for (const auto &[text, binary] : {std::pair {"black.txt", "black.bin"},
                                       std::pair {"white.txt", "white.bin"}}) {
        NNUEv2Evaluator fromText(15, FREESTYLE, ref.file(text), ref.file(text));
        NNUEv2Evaluator fromBinary(15, FREESTYLE, ref.file(binary), ref.file(binary));
        EXPECT_EQ(fromText.weightOf(BLACK), fromText.weightOf(WHITE));  // one record, held twice
        // Spans the whole record, so the paddings count too: the text loader has to leave the same
        // bytes there as the binary file carries.
        EXPECT_EQ(std::memcmp(fromText.weightOf(BLACK), fromBinary.weightOf(BLACK),
                              sizeof(Evaluation::nnuev2::Weight)),
                  0)
            << text;
    }
}

}  // namespace
