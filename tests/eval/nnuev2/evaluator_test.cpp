/*
 * NNUEv2Evaluator is tested from weight files to long games. The file tests give one path for
 * Black and one for White, and check which reader is used, what is printed, which error a bad file
 * raises and how long a loaded record is shared. The game tests attach an evaluator to a Board, so
 * moves queue up separately for each side until a value or policy is asked for. A random game then
 * compares this incremental state with an evaluator created on the spot.
 */
#include "core/config.h"
#include "eval/evaluatorerrors.h"
#include "eval/nnuev2/evaluator.h"
#include "nnuev2_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Evaluation::EvalValue;
using Evaluation::PolicyScores;
using Evaluation::nnuev2::NNUEv2Evaluator;
using Evaluation::nnuev2::Weight;
using nnuev2_test::recordBytes;
using nnuev2_test::textForm;
using nnuev2_test::writeBinaryWeight;
using stream_test::ScratchDir;
using stream_test::writeFile;

// A network with a few non-zero parameters, as text; its scale marks which file was read.
std::string smallText(float policyScale)
{
    // The few non-zero entries keep the text short, and the {0} passed to textForm goes with the
    // one mapping row that is used.
    auto w                = nnuev2_test::zeroWeight();
    w->scale_policyInv    = policyScale;
    w->mapping[0][3]      = 1000;
    w->policy_linear_w[3] = 2000;
    w->trunkconv2_w[0][3] = 20000;
    return textForm(*w, {0});
}

// Standard output of f; an exception passes out after the capture has ended.
std::string capture(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    // GoogleTest allows one capture of standard output at a time. Without the catch, a throwing f
    // would leave it open and the next capture would abort the program. For the same reason calls
    // to capture must not be nested.
    try {
        f();
    }
    catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Restores the global message mode at scope exit, also when a failed assertion leaves the test
// early.
struct MessageModeGuard
{
    Config::MsgMode saved = Config::MessageMode;
    ~MessageModeGuard() { Config::MessageMode = saved; }
};

class NNUEv2EvaluatorFiles : public testing::Test
{
protected:
    // The directory must be declared before the two paths, because members are initialised in
    // order of declaration and both paths are made from it.
    ScratchDir  dir;
    std::string text = dir.file("net.txt"), binary = dir.file("net.bin");
    void        SetUp() override
    {
        // The text file has scale 1 and the binary one scale 0, so the scale tells which file a
        // weight came from.
        writeFile(text, smallText(1.0f));
        writeBinaryWeight(binary, recordBytes(*nnuev2_test::zeroWeight()));
    }
};

TEST_F(NNUEv2EvaluatorFiles, TextAndBinaryPathsLoadWithTheirOwnMessages)
{
    MessageModeGuard guard;
    Config::MessageMode = Config::MsgMode::BRIEF;
    std::unique_ptr<NNUEv2Evaluator> ev;
    EXPECT_EQ(capture([&] { ev = std::make_unique<NNUEv2Evaluator>(15, RENJU, text, binary); }),
              "MESSAGE nnuev2: loading text weight from \"" + text + "\"\n"
              "MESSAGE nnuev2: load weight from \"" + binary + "\"\n");
    // The first path serves Black and the second White.
    EXPECT_EQ(ev->weightOf(BLACK)->scale_policyInv, 1.0f);
    EXPECT_EQ(ev->weightOf(WHITE)->scale_policyInv, 0.0f);

    // Held paths: the text one is announced again (and not read again), the binary one is
    // neither checked nor announced.
    writeFile(text, "not a network");
    Config::MessageMode = Config::MsgMode::NONE;
    EXPECT_EQ(capture([&] { NNUEv2Evaluator(9, FREESTYLE, text, binary); }),
              "MESSAGE nnuev2: loading text weight from \"" + text + "\"\n");
    // Drops the last holder of both records. Otherwise the next evaluator would find the binary
    // record still held, and its silence would say nothing about a real load.
    ev.reset();

    // Without messages a binary load is silent; a text load is still announced.
    writeFile(text, smallText(2.0f));
    EXPECT_EQ(capture([&] { ev = std::make_unique<NNUEv2Evaluator>(15, RENJU, binary, binary); }),
              "");
    EXPECT_EQ(ev->weightOf(BLACK), ev->weightOf(WHITE));  // one record, held twice
}

TEST_F(NNUEv2EvaluatorFiles, UpperCaseTxtIsReadAsBinary)
{
    const std::string upper = dir.file("net.TXT");
    std::filesystem::copy_file(binary, upper);
    std::string out = capture([&] { NNUEv2Evaluator(15, STANDARD, upper, upper); });
    // Both sides name the same file, yet it is announced once, as the second side finds the record
    // already held.
    EXPECT_EQ(out, "MESSAGE nnuev2: load weight from \"" + upper + "\"\n");

    // The evaluator above was a temporary and is gone, so the same path is read afresh with its
    // new content.
    writeFile(upper, smallText(1.0f));
    out = capture([&] {
        try {
            NNUEv2Evaluator(15, STANDARD, upper, upper);
            ADD_FAILURE() << "a text file read as binary loaded";
        }
        catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), ("failed to load nnue weight from " + upper).c_str());
        }
    });
    // The load message is absent when reading fails, so it must come after a successful read.
    EXPECT_EQ(out, "");
}

TEST_F(NNUEv2EvaluatorFiles, BinaryHeaderAndBodyAreChecked)
{
    const std::string body = recordBytes(*nnuev2_test::zeroWeight());
    const std::string path = dir.file("bad.bin");
    // Writes a file with the given header and body, tries to load it for White and turns the
    // outcome into a string. The specific error types are caught first, so that the general
    // handler cannot take them.
    const auto        failure = [&](const auto &header, const std::string &bytes) -> std::string {
        writeBinaryWeight(path, bytes, header);
        try {
            capture([&] { NNUEv2Evaluator(15, FREESTYLE, text, path); });
        }
        catch (const Evaluation::IncompatibleWeightFileError &e) {
            return std::string("arch: ") + e.what();
        }
        catch (const Evaluation::UnsupportedRuleError &e) {
            return "rule " + std::to_string(e.rule);
        }
        catch (const Evaluation::UnsupportedBoardSizeError &e) {
            return "size " + std::to_string(e.boardSize);
        }
        catch (const std::runtime_error &e) {
            return e.what();
        }
        return "loaded";
    };
    weight_test::Header foreign, noRule, noSize, only15;
    foreign.archHash = 0xd9d61924;
    foreign.ruleMask = 0;  // the architecture is tested first
    // Bit r of the mask allows rule r. 0x6 sets bits 1 and 2 and leaves out bit 0, which is
    // FREESTYLE.
    noRule.ruleMask  = 0x6;
    // Bit n - 1 stands for board size n, so bit 14 is size 15: noSize allows every size but 15,
    // and only15 no other.
    noSize.sizeMask  = ~(1u << 14);
    only15.sizeMask  = 1u << 14;
    // The header is rejected before the body is read, so a short body serves.
    EXPECT_EQ(failure(foreign, "x"), "arch: incompatible architecture in weight file.");
    EXPECT_EQ(failure(noRule, "x"), "rule 0");
    EXPECT_EQ(failure(noSize, "x"), "size 15");
    // The exact body loads under this header, so the two failures below are due to the body's
    // length alone, one byte short and then one byte long.
    EXPECT_EQ(failure(only15, body), "loaded");
    const std::string failed = "failed to load nnue weight from " + path;
    EXPECT_EQ(failure(only15, body.substr(1)), failed);
    EXPECT_EQ(failure(only15, body + '\0'), failed);
}

TEST_F(NNUEv2EvaluatorFiles, FailingWhiteFileReleasesTheBlackWeight)
{
    const std::string foreign = dir.file("foreign.bin");
    weight_test::Header header;
    header.archHash = 0x3eede3db;
    writeBinaryWeight(foreign, "", header);
    capture([&] {
        // Black's text file loads before White's fails, so the exception has to release a record
        // already held.
        EXPECT_THROW(NNUEv2Evaluator(15, FREESTYLE, text, dir.file("missing.bin")),
                     std::runtime_error);
        EXPECT_THROW(NNUEv2Evaluator(15, FREESTYLE, text, foreign),
                     Evaluation::IncompatibleWeightFileError);
    });
    // No holder kept the text file's record: the next evaluator reads the file again.
    writeFile(text, smallText(3.0f));
    capture([&] {
        NNUEv2Evaluator ev(15, FREESTYLE, text, text);
        // A record left over from the failed attempts would still show the scale 1 written by
        // SetUp.
        EXPECT_EQ(ev.weightOf(BLACK)->scale_policyInv, 3.0f);
    });
}

TEST_F(NNUEv2EvaluatorFiles, OnlyTheSideToMoveIsBroughtUpToDate)
{
    std::unique_ptr<NNUEv2Evaluator> evaluator;
    capture([&] { evaluator = std::make_unique<NNUEv2Evaluator>(9, FREESTYLE, text, text); });
    {
        NNUEv2Evaluator &ev = *evaluator;
        Board           base(9, CandidateRange::SQUARE2);
        base.resetGame(FREESTYLE);
        // The board is copied with the evaluator attached, so the moves made on it are passed on
        // to ev.
        Board board(base, nullptr, &ev);
        board.makeMove(FREESTYLE, Pos(4, 4));
        board.makeMove(FREESTYLE, Pos(5, 4));
        ev.computeValue(board);  // Black to move
        EXPECT_TRUE(ev.pendingOf(BLACK).empty());
        // Both moves still wait for White, since a query works off the queue of the side to move
        // and leaves the other alone.
        EXPECT_EQ(ev.pendingOf(WHITE).size(), 2u);
        EXPECT_TRUE(ev.stateOf(BLACK).trunkReady());
        EXPECT_FALSE(ev.stateOf(WHITE).trunkReady());

        board.makeMove(FREESTYLE, Pos(3, 3));
        PolicyScores scores(9, 9);
        EXPECT_EQ(scores.bias, 300.0f);
        ev.computePolicy(board, scores);  // White to move, no flagged cell
        // The bias goes from its initial 300 to 200 although no cell is flagged, so the head sets
        // it apart from the scores.
        EXPECT_EQ(scores.bias, 200.0f);
        EXPECT_TRUE(ev.pendingOf(WHITE).empty());
        EXPECT_EQ(ev.pendingOf(BLACK).size(), 1u);
        // Cut once at each end, then the other side's stone and its own.
        EXPECT_EQ(ev.stateOf(WHITE).shapeOf(4 * 9 + 4)[0], 531441 + 2 * 243 + 729);
    }
}

// A dense random network in a binary file for both sides: every code reached has its own row.
TEST(NNUEv2Evaluator, FollowsLongRandomGamesLikeAFreshEvaluator)
{
    ScratchDir        dir;
    const std::string path = dir.file("dense.bin");
    writeBinaryWeight(path, recordBytes(*nnuev2_test::randomWeight(3)));
    const std::string out = capture([&] {
        for (auto [size, rule, seed] : {std::tuple {9, RENJU, 1}, std::tuple {15, FREESTYLE, 2},
                                        std::tuple {22, STANDARD, 3}}) {
            SCOPED_TRACE(testing::Message() << "size " << size);
            NNUEv2Evaluator ev(size, rule, path, path);
            Board           base(size, CandidateRange::SQUARE2);
            base.resetGame(rule);
            Board      board(base, nullptr, &ev);
            SplitMix64 rng(seed);
            int        checks = 0;
            for (int step = 0; step < 600; step++) {
                // One draw picks the action: below 50 a move, below 85 an undo, below 88 a pass,
                // below 99 a comparison, and 99 a new game. A move refused because the board is
                // two thirds full (54 stones at size 9) becomes an undo, and an undo with nothing
                // to take back becomes a pass.
                const uint64_t r = rng() % 100;
                if (r < 50 && board.nonPassMoveCount() < size * size * 2 / 3)
                    nnuev2_test::randomMoves(board, rule, 1, rng);
                else if (r < 85 && board.ply() > 0) {
                    if (board.lastMove() == Pos::PASS)
                        board.undoPass();
                    else
                        board.undoMove(rule);
                }
                else if (r < 88)
                    board.makePass();
                else if (r < 99) {
                    // This evaluator shares the weight record that ev holds, so creating it in the
                    // loop does not read the file again.
                    NNUEv2Evaluator fresh(size, rule, path, path);
                    Board           copy(board, nullptr, &fresh);
                    const EvalValue a = ev.computeValue(board), b = fresh.computeValue(copy);
                    // A failed assertion returns from the lambda, not from the test, so capture
                    // still ends in order.
                    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "step " << step;
                    PolicyScores pa(size, size), pb(size, size);
                    pa.markEmptyCells(board, true);
                    pb.markEmptyCells(copy, true);
                    ev.computePolicy(board, pa);
                    fresh.computePolicy(copy, pb);
                    ASSERT_EQ(std::memcmp(pa.score, pb.score, size * size * 4), 0);
                    checks++;
                }
                else
                    board.resetGame(rule);
            }
            // About 11 steps in 100 compare, some 66 of 600. The bound makes sure that the test
            // cannot pass with hardly any comparisons.
            EXPECT_GT(checks, 30);
        }
    });
    EXPECT_NE(out.find("load weight from"), std::string::npos);
}

}  // namespace
