/*
 * Checks KatagoNumpyDataset against an independent reader: a Python script writes npz files with
 * numpy and prints the entries a correct reader must return. makeFile runs the script and parses
 * that text, and expectEntry compares it with what next delivers. The other tests feed broken
 * files and check that the error comes at construction for the first file and on arrival for a
 * later one.
 */
#include "tuning/katagonumpydataset.h"

#include "../util/stream_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tuning;
using stream_test::capture;
using stream_test::ScratchDir;

namespace {

// A shell command prefix: the trailing space lets callers append the mode and its arguments
// directly. The source directory is a string literal from the build, joined to its neighbours at
// compile time.
const std::string Oracle =
    "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/tuning/npz_dataset_oracle.py ";

// One line of the script's output: size, result, best move x and y, a word that is dropped, the
// moves as x,y pairs, a bar, then the policy values.
struct Expected
{
    int                boardSize, result;
    Pos                bestMove;
    std::vector<Pos>   moves;
    std::vector<float> policy;
};

// Writes a KataGo-layout file with numpy and reads back the entries it says a reader must give.
std::vector<Expected> makeFile(const std::string &path, int seed, int samples, int size,
                               const std::string &style)
{
    const std::string text = capture(Oracle + "katago " + path + " " + std::to_string(seed) + " "
                                     + std::to_string(samples) + " " + std::to_string(size) + " "
                                     + style);
    std::vector<Expected> out;
    std::istringstream    lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        Expected           e;
        int                bx, by;
        std::string        word;
        in >> e.boardSize >> e.result >> bx >> by >> word;
        e.bestMove = Pos(bx, by);
        while (in >> word && word != "|") {
            // stoi stops at the comma, so for "7,8" the first call gives 7 and the second, started
            // after the comma, gives 8.
            const size_t comma = word.find(',');
            e.moves.push_back(Pos(std::stoi(word), std::stoi(word.substr(comma + 1))));
        }
        while (in >> word)
            e.policy.push_back(std::strtof(word.c_str(), nullptr));
        out.push_back(std::move(e));
    }
    // Shows the raw text on a mismatch, since a script that failed prints something other than the
    // samples.
    EXPECT_EQ(out.size(), size_t(samples)) << text;
    return out;
}

// The rule is passed separately because it comes from the dataset's constructor, not from the
// file. Policy values are compared exactly, so the printed text must convert back to the same
// floats.
void expectEntry(const DataEntry &actual, const Expected &expected, Rule rule, size_t index)
{
    SCOPED_TRACE("sample " + std::to_string(index));
    EXPECT_EQ(actual.boardSize, expected.boardSize);
    EXPECT_EQ(actual.rule, rule);
    EXPECT_EQ(actual.result, expected.result);
    EXPECT_EQ(actual.bestMove, expected.bestMove);
    EXPECT_EQ(actual.moves, expected.moves);
    EXPECT_EQ(actual.policy, expected.policy);
}

TEST(KatagoNumpyDataset, ReadsEverySampleOfEveryFileInOrderAndAgainAfterReset)
{
    ScratchDir dir;
    // A bare-named file, an empty one that is passed over, and one written by numpy's savez.
    std::vector<Expected> expected = makeFile(dir.file("a.npz"), 5, 6, 15, "bare");
    // Its expected list is empty and is not added, so the dataset has to go from the last sample
    // of a.npz straight to the first of b.npz.
    makeFile(dir.file("empty.npz"), 6, 0, 15, "bare");
    for (Expected &e : makeFile(dir.file("b.npz"), 7, 3, 20, "savez"))
        expected.push_back(std::move(e));
    // 6 + 0 + 3 samples. Stops the test here if the script failed, before entries are read by
    // index.
    ASSERT_EQ(expected.size(), 9u);

    KatagoNumpyDataset dataset({dir.file("a.npz"), dir.file("empty.npz"), dir.file("b.npz")},
                               RENJU);
    // The second round proves that reset goes back to the first file, not to the start of the last
    // one.
    for (int round = 0; round < 2; round++) {
        DataEntry entry;
        entry.policy.assign(3, 1.0f);  // whatever an entry held is replaced
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_TRUE(dataset.next(&entry));
            expectEntry(entry, expected[i], RENJU, i);
        }
        EXPECT_FALSE(dataset.next(&entry));
        dataset.reset();
    }

    // A null entry consumes a sample.
    DataEntry entry;
    ASSERT_TRUE(dataset.next(nullptr));
    // The null call used up sample 0, so the entry filled here must be sample 1.
    ASSERT_TRUE(dataset.next(&entry));
    expectEntry(entry, expected[1], RENJU, 1);
}

TEST(KatagoNumpyDataset, RefusesBadFilesWithTheirMessages)
{
    ScratchDir dir;
    stream_test::writeFile(dir.file("notzip.npz"), "plain text, no archive");
    // Each kind makes the script write one differently damaged file, named after the kind.
    for (const char *kind : {"missing", "dims", "short", "rows"})
        capture(Oracle + "katagobad " + dir.file(std::string(kind) + ".npz") + " " + kind);

    struct Case
    {
        std::vector<std::string> files;
        std::string              message;
    } cases[] = {
        {{}, "no file in katago numpy dataset"},
        {{dir.file("none.npz")}, "unable to open file " + dir.file("none.npz")},
        {{dir.file("notzip.npz")},
         "unable to open globalInputNC in file " + dir.file("notzip.npz")},
        {{dir.file("missing.npz")},
         "unable to open globalTargetsNC in file " + dir.file("missing.npz")},
        {{dir.file("dims.npz")},
         "incorrect data in binaryInputNCHWPacked in file " + dir.file("dims.npz")},
        // Fewer policy values than cells, and row counts that disagree, are refused too.
        {{dir.file("short.npz")},
         "incorrect data in policyTargetsNCMove in file " + dir.file("short.npz")},
        {{dir.file("rows.npz")},
         "incorrect data in globalTargetsNC in file " + dir.file("rows.npz")},
    };
    for (const Case &c : cases) {
        try {
            // Construction alone must throw, so the first file is opened and checked there and no
            // call to next is needed.
            KatagoNumpyDataset dataset(c.files, FREESTYLE);
            // Reached just when nothing was thrown; without it a file wrongly accepted would pass
            // in silence.
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const std::runtime_error &e) {
            // The whole text is compared, so both the array at fault and the file path must be
            // right.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(KatagoNumpyDataset, AFileThatBreaksLaterIsReportedWhenReached)
{
    ScratchDir dir;
    makeFile(dir.file("good.npz"), 3, 2, 15, "bare");
    capture(Oracle + "katagobad " + dir.file("dims.npz") + " dims");
    // Construction succeeds although the second file is bad: later files are not checked in
    // advance.
    KatagoNumpyDataset dataset({dir.file("good.npz"), dir.file("dims.npz")}, STANDARD);
    DataEntry          entry;
    EXPECT_TRUE(dataset.next(&entry));
    EXPECT_TRUE(dataset.next(&entry));
    // The two good samples are used up, so this call needs the second file. It must throw, not
    // answer false, or a broken file would look like the normal end of the data.
    EXPECT_THROW(dataset.next(&entry), std::runtime_error);
}

}  // namespace
