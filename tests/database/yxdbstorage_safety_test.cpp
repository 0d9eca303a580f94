// Saves interrupted at every write, and damaged files.

#include "database/yxdbstorage.h"
#include "dbtest_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Database;
using namespace DBTest;

namespace {

using Entries = std::vector<std::pair<DBKey, DBRecord>>;

// Asks for the largest possible batch, so a single scan returns everything and no continuation
// index has to be followed.
Entries allEntries(YXDBStorage &s)
{
    Entries out;
    s.scan(0, size_t(-1), out);
    return out;
}

// Tells whether a is exactly the first count entries of b. The size test comes first and keeps the
// indexing in range; b may be longer, and a count of 0 matches an empty a against anything.
bool sameEntries(const Entries &a, const Entries &b, size_t count)
{
    if (a.size() != count || b.size() < count)
        return false;
    for (size_t i = 0; i < count; i++)
        if (compareDBKey(a[i].first, b[i].first) != 0 || !sameRecord(a[i].second, b[i].second))
            return false;
    return true;
}

// The black stone differs for every i below 400, so ranges that do not overlap add distinct keys
// and the totals can be summed. For i = 7 the rule is 1, Black is at (7, 0) and White at (9, 19).
// The varying text lengths spread the entry boundaries over many offsets.
void addRecords(DBStorage &s, int first, int count)
{
    for (int i = first; i < first + count; i++) {
        std::vector<Pos> black = {Pos(i % 20, (i / 20) % 20)};
        std::vector<Pos> white;
        if (i % 3)
            white.push_back(Pos((i * 7) % 20, 19));
        // Every other key is a position after a pass.
        s.set(DBKey(Rule(i % 3), 20, 20, Color(i % 2), black, white),
              record(i % 4 ? char(LABEL_NONE) : 'w', i, i % 50, Bound(i % 4),
                     "record " + std::to_string(i) + std::string(i % 37, '.')),
              MASK_ALL);
    }
}

// Runs `save` in a child whose files may grow to `limit` bytes. With `crash` the child dies
// at the write that passes the limit, otherwise that write fails. Returns the wait status.
template <typename Fn>
int saveInChild(rlim_t limit, bool crash, Fn &&save)
{
    // Pending output would otherwise be copied into the child along with the stdio buffer.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGXFSZ dumps core by default, and the crash runs raise it on purpose many times.
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // With the default action the write beyond the limit kills the process. With the signal
        // ignored the same write returns an error, which the save has to handle.
        std::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        rlimit fsize;
        ::getrlimit(RLIMIT_FSIZE, &fsize);
        // Only the soft limit is lowered. The hard limit stays, so a save function may raise the
        // soft one again and retry within the same process.
        fsize.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::_exit(save() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// (compressed, crash)
class InterruptedSave : public testing::TestWithParam<std::tuple<bool, bool>>
{};

// Retries one save under growing limits until it completes. Every failed attempt must leave the
// database and its backup byte for byte as they were, so each attempt starts from the same state;
// the loop ends at the first success because that one changes the files.
TEST_P(InterruptedSave, LeavesTheLastGoodSaveAndItsBackups)
{
    const auto [compressed, crash] = GetParam();
    TempDir    dir;
    const auto path = dir / "korvi.db";

    // Two good saves, so the database and one backup exist.
    {
        YXDBStorage s(path, compressed, false, 2, false);
        addRecords(s, 0, 150);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(s.flush());
        // The second save turns the 150-record file into korvi_bak1.db and writes 200 records. Two
        // backups are allowed but only one exists so far, which leaves korvi_bak2.db free to show
        // whether a failed save has rotated anything.
        addRecords(s, 150, 50);
        ASSERT_TRUE(s.flush());
        testing::internal::GetCapturedStdout();
    }
    const std::string goodFile   = readFile(path);
    const std::string goodBackup = readFile(dir / "korvi_bak1.db");
    // Opened with the compressed flag off in both variants, since loading goes by the content of
    // the file and the flag matters for saving.
    YXDBStorage       good(path, false, false, 0, false);
    const Entries     goodEntries = allEntries(good);
    ASSERT_EQ(goodEntries.size(), 200u);

    // The next save is larger; cut it at every 512th byte and around both ends.
    std::vector<rlim_t> limits = {0, 1, 3, 4, 5};
    // The 260 records need more room than the 200 in goodFile, but well under twice as much, so
    // the larger limits let the save finish.
    for (rlim_t l = 256; l < 2 * goodFile.size(); l += 256)
        limits.push_back(l);
    bool completed = false;
    for (rlim_t l : limits) {
        const int status = saveInChild(l, crash, [&] {
            // The child loads the 200 saved records itself and adds 60 new keys. Save on close is
            // off, so flush is the only attempt to write.
            YXDBStorage s(path, compressed, false, 2, false);
            addRecords(s, 200, 60);
            return s.flush();
        });
        // Exit code 0 means that flush returned true. Code 1 is a reported failure, and death by
        // signal gives no exit code at all.
        const bool saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!saved && crash) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << l;
        } else if (!saved) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << l;
        }

        YXDBStorage   after(path, false, false, 0, false);
        const Entries got = allEntries(after);
        if (saved) {
            // The whole new save, and the previous database as the newest backup.
            EXPECT_EQ(got.size(), 260u) << l;
            // Rotation moved each file one place on: the old database became backup 1 and the old
            // backup 1 became backup 2.
            EXPECT_EQ(readFile(dir / "korvi_bak1.db"), goodFile) << l;
            EXPECT_EQ(readFile(dir / "korvi_bak2.db"), goodBackup) << l;
            completed = true;
            break;
        }
        EXPECT_TRUE(sameEntries(got, goodEntries, goodEntries.size())) << l;
        // The bytes are compared as well as the entries, because a rewritten file could load the
        // same records. The backups must not move until the new file is complete.
        EXPECT_EQ(readFile(path), goodFile) << l;
        EXPECT_EQ(readFile(dir / "korvi_bak1.db"), goodBackup) << l;
        EXPECT_FALSE(std::filesystem::exists(dir / "korvi_bak2.db")) << l;
        if (!crash) {
            // A failed save cleans up after itself.
            size_t files = 0;
            // Checked only for failing writes, as a killed child has no chance to remove its
            // temporary file. The two files are the database and its one backup.
            for (const auto &entry : std::filesystem::directory_iterator(dir.path))
                files += entry.is_regular_file();
            EXPECT_EQ(files, 2u) << l;
        }
    }
    // Without this the test would pass even if no limit had been high enough and the successful
    // save had never been seen.
    EXPECT_TRUE(completed);
}

// Two booleans give four runs, and the lambda names them, for example Lz4Killed for (true, true).
// The names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(YXDBStorage, InterruptedSave,
                         testing::Combine(testing::Bool(), testing::Bool()), [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Lz4" : "Plain")
                                    + (std::get<1>(info.param) ? "Killed" : "WriteFails");
                         });

TEST(YXDBStorage, SaveAfterAFailedWriteHasEveryRecord)
{
    TempDir    dir;
    const auto path   = dir / "korvi.db";
    // Both saves run in one child, since the retry has to use the storage object whose first save
    // failed. The child's checks reach the test only through its exit status.
    const int  status = saveInChild(1000, false, [&] {
        YXDBStorage s(path, false, false, 0, false);
        addRecords(s, 0, 100);
        // 100 records take over 2000 bytes, so the limit of 1000 must stop this save, and with no
        // earlier database nothing may be left at the path.
        if (s.flush() || std::filesystem::exists(path))
            return false;
        rlimit fsize;
        ::getrlimit(RLIMIT_FSIZE, &fsize);
        fsize.rlim_cur = fsize.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        // Succeeds only with the limit raised back to the hard one. The parent's reload then shows
        // that the failed attempt had not marked any record as saved.
        return s.flush();
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    YXDBStorage reloaded(path, false, false, 0, false);
    EXPECT_EQ(reloaded.size(), 100u);
}

// Every cut of a file loads the entries that lie wholly before the cut; every single-bit
// change either loads or is reported as a corrupted record.
TEST(YXDBStorage, DamagedFilesLoadAPrefixOrReportCorruption)
{
    TempDir     dir;
    YXDBStorage source(dir / "korvi.db", false, false, 0, false);
    addRecords(source, 0, 24);
    std::ostringstream os;
    source.writeToStream(os);
    const std::string bytes    = os.str();
    const Entries     original = allEntries(source);

    // Entry boundaries, from the entry lengths in the file.
    std::vector<size_t> ends;
    // Walks the plain layout from behind the 4-byte count: a key and a record, each led by a
    // 16-bit little-endian length. ends[k] is the offset just after entry k, and the last one must
    // equal the file size. The casts to uint8_t keep bytes from 0x80 up from turning negative.
    for (size_t pos = 4; pos < bytes.size();) {
        auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
        pos += 2 + u16(pos);
        pos += 2 + u16(pos);
        ends.push_back(pos);
    }
    ASSERT_EQ(ends.size(), original.size());
    ASSERT_EQ(ends.back(), bytes.size());

    for (size_t cut = 0; cut < bytes.size(); cut++) {
        YXDBStorage        s(dir / "cut.db", false, false, 0, false);
        std::istringstream in(bytes.substr(0, cut));
        testing::internal::CaptureStdout();  // each cut is reported as truncated
        // A cut plain stream does not throw even though corrupted records are not to be ignored.
        // That holds for cuts inside the count too, where no entry is expected.
        s.readFromStream(in, false);
        testing::internal::GetCapturedStdout();
        // Counts the ends that are not beyond the cut. With ends at 30 and 60, a cut at 59 leaves
        // one whole entry and a cut at 60 leaves two.
        const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        EXPECT_TRUE(sameEntries(allEntries(s), original, whole)) << "cut at " << cut;
    }

    size_t loaded = 0, corrupted = 0;
    // A step of 3 touches every byte two or three times and, as 3 and 8 share no factor, reaches
    // all bit positions. Bit 12, for example, flips 0x10 in byte 1.
    for (size_t bit = 0; bit < 8 * bytes.size(); bit += 3) {
        std::string flipped = bytes;
        flipped[bit / 8] ^= char(1 << (bit % 8));
        for (bool ignore : {false, true}) {
            YXDBStorage        s(dir / "flip.db", false, false, 0, false);
            std::istringstream in(flipped);
            // Only the corrupted-record error is caught, so any other exception fails the test.
            try {
                s.readFromStream(in, ignore);
                loaded++;
            } catch (const DBStorageCorruptedRecordError &) {
                EXPECT_FALSE(ignore);
                corrupted++;
            }
        }
    }
    EXPECT_GT(corrupted, 0u);
    // Loads with ignore set all count as loaded, so this holds exactly when at least one flip also
    // loads without it.
    EXPECT_GT(loaded, corrupted);
}

}  // namespace

namespace {

// The frame has to decode before any record can be read, so a cut here gives an error where a cut
// plain file would load its whole entries. Dropping corrupted records turns that error into a
// shorter database.
TEST(YXDBStorage, DamagedCompressedFilesLoadAPrefixOrFailCleanly)
{
    TempDir dir;
    {
        YXDBStorage source(dir / "korvi.db", true, false, 0, false);
        addRecords(source, 0, 40);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(source.flush());
        testing::internal::GetCapturedStdout();
    }
    const std::string bytes = readFile(dir / "korvi.db");
    YXDBStorage       intact(dir / "korvi.db", false, false, 0, false);
    const Entries     original = allEntries(intact);
    ASSERT_EQ(original.size(), 40u);

    // A cut frame is reported; when corrupted records may be dropped, what was decoded
    // before the cut is kept.
    const auto damaged = dir / "damaged.db";
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        writeFile(damaged, bytes.substr(0, cut));
        // Under four bytes there is neither a full record count nor a frame magic, so the open
        // fails even when corrupted records may be dropped.
        if (cut < 4) {
            EXPECT_THROW(YXDBStorage(damaged, false, false, 0, true), DBStorageError);
            continue;
        }
        EXPECT_THROW(YXDBStorage(damaged, false, false, 0, false), DBStorageCorruptedRecordError)
            << "cut at " << cut;
        YXDBStorage   s(damaged, false, false, 0, true);
        const Entries got = allEntries(s);
        // Passing got.size() as the count accepts a prefix of any length, as how much was decoded
        // before the cut is not fixed. The entries that are there must still be the first ones,
        // unchanged and in order.
        EXPECT_TRUE(sameEntries(got, original, got.size())) << "cut at " << cut;
    }
    // The step of 11 passes over some bytes to save time but still goes through all eight bit
    // positions.
    for (size_t bit = 0; bit < 8 * bytes.size(); bit += 11) {
        std::string flipped = bytes;
        flipped[bit / 8] ^= char(1 << (bit % 8));
        writeFile(damaged, flipped);
        for (bool ignore : {false, true}) {
            // No result is prescribed, since a flip may load or fail. The test fails if another
            // kind of exception escapes or the process crashes.
            try {
                YXDBStorage s(damaged, false, false, 0, ignore);
            } catch (const DBStorageError &) {
                // Corrupted record or a frame that does not decode: both are reported.
            }
        }
    }
}

}  // namespace
