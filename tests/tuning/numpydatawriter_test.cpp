/*
 * Runs NumpyDataWriter on scratch directories and checks which archives appear, how they are named
 * and what numpy finds in them. An archive's name is the XOR of entryDigest over its entries, and
 * the digest itself is compared with a Python script. Saves run on other threads, so the tests end
 * the writer's scope or call finish before they look at the directory. Failures come in two kinds:
 * a file that can not be opened makes the write call itself throw, while an entry that can not be
 * replayed fails inside its save and is thrown by a writeEntry call once that save has ended.
 */
#include "tuning/numpydatawriter.h"

#include "../util/stream_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Tuning;
using stream_test::capture;
using stream_test::ScratchDir;

namespace {

const std::string Oracle =
    "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/tuning/npz_dataset_oracle.py ";

// Distinct replayable 15x15 entries; result i % 3 makes the rows tell them apart in numpy.
DataEntry entry(int i)
{
    DataEntry e;
    e.boardSize = 15;
    e.rule      = FREESTYLE;
    e.result    = uint8_t(i % 3);
    // Entries differ for i from 0 to 74. For example, entry(13) has result 1 and four moves, x
    // from 0 to 3 in row 2.
    for (int k = 0; k <= i % 5; k++)
        e.moves.push_back(Pos(k, i / 5 % 15));
    e.bestMove = Pos(14, 14);
    return e;
}

// Paths reported by the callback, which runs on the save threads.
struct Saved
{
    // Several saves may report at the same time.
    std::mutex               mutex;
    std::vector<std::string> paths;

    // The lambda keeps a pointer to this object, so a Saved is declared before its writer and
    // outlives it. The tests read paths without the lock, after the writer is gone.
    NumpyDataWriter::FileSavedCallback callback()
    {
        return [this](std::string path) {
            std::lock_guard lock(mutex);
            paths.push_back(std::move(path));
        };
    }
};

// numpy's view of each archive of a directory: file name -> "rows targets..." as np.load sees it.
std::map<std::string, std::string> archives(const std::string &dir)
{
    std::string files;
    for (const auto &item : std::filesystem::directory_iterator(dir))
        files.append(" ").append(item.path().string());
    std::map<std::string, std::string> out;
    // An empty directory gives an empty map without starting Python.
    if (files.empty())
        return out;
    std::istringstream lines(capture(Oracle + "rows" + files));
    // The extraction stops at the space after the name, and substr(1) drops that space from the
    // rest.
    for (std::string name, rest; lines >> name && std::getline(lines, rest);)
        out[name] = rest.substr(1);
    return out;
}

// Padded with zeros to sixteen digits, so a hash of 0 still gives a full-length name.
std::string hexName(uint64_t hash)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llx.npz", static_cast<unsigned long long>(hash));
    return text;
}

TEST(NumpyDataWriter, EntryDigestHashesTheEntryBytesInOrder)
{
    // Works on a copy, so seven itself stays without a policy for the other cases.
    auto withPolicy = [](DataEntry e, std::vector<float> policy) {
        e.policy = std::move(policy);
        return e;
    };
    std::vector<float> policy(49, 0.0f);
    policy[0]  = 0.5f;
    policy[48] = -1e-30f;
    DataEntry seven;
    seven.boardSize = 7;
    seven.rule      = RENJU;
    seven.result    = 1;
    seven.moves     = {Pos(6, 6), Pos(0, 1)};
    seven.bestMove  = Pos(7, 7);

    // The same position appears without a policy, with a mixed one and with an all-zero one.
    const DataEntry entries[] = {entry(0), entry(13), seven, withPolicy(seven, policy),
                                 withPolicy(seven, std::vector<float>(49, 0.0f))};
    for (const DataEntry &e : entries) {
        std::string moves, values;
        for (Pos m : e.moves)
            moves.append(moves.empty() ? "" : ",").append(std::to_string(int(m)));
        for (float v : e.policy) {
            char text[32];
            // Nine significant digits identify any float exactly, so the script can rebuild the
            // same value, even -1e-30f.
            std::snprintf(text, sizeof text, "%.9g", v);
            values.append(values.empty() ? "" : ",").append(text);
        }
        // An empty list is passed as "-", since an empty string would vanish from the command line
        // and shift the arguments.
        const std::string expected =
            capture(Oracle + "digest " + std::to_string(e.boardSize) + " " + std::to_string(e.rule)
                    + " " + std::to_string(e.result) + " " + std::to_string(int(e.bestMove)) + " "
                    + (moves.empty() ? "-" : moves) + " " + (values.empty() ? "-" : values));
        EXPECT_EQ(hexName(entryDigest(e)), expected.substr(0, 16) + ".npz") << moves;
    }
}

TEST(NumpyDataWriter, SplitsEntriesIntoArchivesNamedByTheirDigests)
{
    // The cases cover a partial last archive, an exact multiple with no empty archive after it, a
    // limit of 0 that acts like 1, and no entries at all, which leaves no file.
    struct Case
    {
        uint64_t         maxEntries;
        int              count;
        std::vector<int> sizes;  // entries per archive, in writing order
    } cases[] = {
        {3, 7, {3, 3, 1}}, {3, 6, {3, 3}}, {1, 2, {1, 1}}, {0, 2, {1, 1}}, {5, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.maxEntries) + ", " + std::to_string(c.count));
        ScratchDir               dir;
        Saved                    saved;
        std::vector<std::string> expectedNames;
        {
            // Entries below the limit are saved when the writer is destroyed at the end of this
            // block: with 7 entries and a limit of 3, that is the seventh.
            NumpyDataWriter writer(dir.file(""), c.maxEntries, saved.callback());
            int             next = 0;
            for (int size : c.sizes) {
                uint64_t hash = 0;
                // The hash restarts for each archive while next runs on, so no entry is written
                // twice.
                for (int k = 0; k < size; k++, next++) {
                    hash ^= entryDigest(entry(next));
                    writer.writeEntry(entry(next));
                }
                expectedNames.push_back(hexName(hash));
            }
        }
        // The directory was given with its separator, which the path keeps doubled.
        std::vector<std::string> expectedPaths;
        for (const std::string &name : expectedNames)
            expectedPaths.push_back(dir.file("") + "/" + name);
        // Saves may finish in any order, so both lists are sorted before they are compared.
        std::sort(saved.paths.begin(), saved.paths.end());
        std::sort(expectedPaths.begin(), expectedPaths.end());
        EXPECT_EQ(saved.paths, expectedPaths);

        const auto found = archives(dir.file(""));
        ASSERT_EQ(found.size(), c.sizes.size());
        // The step adds sizes[f] before f advances, and swapping the two would skip a size. For
        // {3, 3, 1}, first is 0, 3 and 6.
        for (size_t f = 0, first = 0; f < c.sizes.size(); first += c.sizes[f], f++) {
            // Rows in writing order: the argmax of a target row is 0 for a win, 2 for a draw.
            std::string rows = std::to_string(c.sizes[f]);
            for (size_t i = first; i < first + c.sizes[f]; i++) {
                const int result = entry(int(i)).result;
                // Results 0, 1 and 2 become columns 1, 2 and 0, so the first archive of three
                // entries reads "3 1 2 0".
                rows.append(" ").append(std::to_string(result == 2 ? 0 : result == 1 ? 2 : 1));
            }
            EXPECT_EQ(found.at(expectedNames[f]), rows);
        }
    }
}

TEST(NumpyDataWriter, NameDependsOnTheSetOfEntriesOnly)
{
    ScratchDir dir;
    {
        // Two identical entries cancel out; without a callback the archives are still written.
        NumpyDataWriter writer(dir.file("."), 2, {});
        // Equal digests XOR to 0, which gives the name of sixteen zeros expected below.
        writer.writeEntry(entry(4));
        writer.writeEntry(entry(4));
    }
    EXPECT_EQ(archives(dir.file(".")).count("0000000000000000.npz"), 1u);

    Saved first, second;
    {
        NumpyDataWriter a(dir.file("."), 3, first.callback());
        NumpyDataWriter b(dir.file("."), 3, second.callback());
        // The third write reaches the limit, so each writer makes one archive of the same three
        // entries. XOR ignores their order.
        for (int i : {1, 2, 3})
            a.writeEntry(entry(i));
        for (int i : {3, 1, 2})
            b.writeEntry(entry(i));
    }
    ASSERT_EQ(first.paths.size(), 1u);
    EXPECT_EQ(first.paths, second.paths);

    DataEntry withPolicy = entry(1);
    // A policy of zeros is still a policy and must change the digest.
    withPolicy.policy.assign(225, 0.0f);
    EXPECT_NE(entryDigest(withPolicy), entryDigest(entry(1)));
}

TEST(NumpyDataWriter, AnUnopenableFileKeepsTheEntriesAndThrows)
{
    ScratchDir      dir;
    const uint64_t  hash = entryDigest(entry(0));
    Saved           saved;
    // With a limit of 1 the first write already tries to save, into a directory that does not
    // exist yet. The writer is declared last so that it is destroyed before saved and dir.
    NumpyDataWriter writer(dir.file("missing"), 1, saved.callback());
    try {
        writer.writeEntry(entry(0));
        FAIL() << "no error";
    }
    catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "can not open output file: " + dir.file("missing") + "/" + hexName(hash));
    }
    // Once the directory exists the next save takes both entries.
    std::filesystem::create_directory(dir.file("missing"));
    writer.writeEntry(entry(1));
    // The writer is still alive here, so finish has to complete the save before the directory is
    // read.
    writer.finish();
    const auto found = archives(dir.file("missing"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, hexName(hash ^ entryDigest(entry(1))));
    // The row count of 2 shows that entry(0) survived the failed open and was saved with entry(1).
    EXPECT_EQ(found.begin()->second.substr(0, 2), "2 ");
}

TEST(NumpyDataWriter, AFailedSaveIsThrownByALaterSaveWhichStillRuns)
{
    ScratchDir dir;
    DataEntry  bad = entry(0);
    bad.boardSize  = 40;  // no board replays it
    Saved saved;
    {
        NumpyDataWriter writer(dir.file(""), 1, saved.callback());
        bool thrown = false;
        // A save that ends before its own call reaps is reported by that very call.
        for (int i = 0; i < 2000 && !thrown; i++) {
            try {
                writer.writeEntry(i == 0 ? bad : entry(i));
                // Gives the running save time to end, so that a following write can report it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            catch (const std::runtime_error &) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        writer.writeEntry(entry(5000));  // saves after that proceed, named by their own entries
    }
    // Every good entry got its archive; the bad one left no file behind.
    const auto found = archives(dir.file(""));
    // The callback must have reported exactly the files that exist, so the failed save may not
    // have called it.
    EXPECT_EQ(found.size(), saved.paths.size());
    EXPECT_EQ(found.count(hexName(entryDigest(bad))), 0u);
    EXPECT_EQ(found.count(hexName(entryDigest(entry(5000)))), 1u);
}

}  // namespace
