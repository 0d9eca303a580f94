// What a storage may open and replace on disk: links, special files, permissions, the
// temporary files of killed saves, and files cut short.

#include "database/yxdbstorage.h"
#include "dbtest_util.h"
#include "util/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Database;
using namespace DBTest;
namespace fs = std::filesystem;

namespace {

// Each i below 225 gives its own cell on the 15x15 board, so count calls make count distinct keys,
// and calling again with the same i sets an equal record. The text is two bytes long while i has
// one digit, which the size arithmetic of the truncation test relies on.
void addRecords(DBStorage &s, int count)
{
    for (int i = 0; i < count; i++) {
        std::string text = "r";
        text += std::to_string(i);
        s.set(DBKey(FREESTYLE, 15, 15, WHITE, {Pos(i % 15, i / 15)}, {}),
              record(LABEL_NONE, i, 3, BOUND_EXACT, text), MASK_ALL);
    }
}

// Counts through a temporary storage with save on close turned off, so looking at a file never
// rewrites it or its backups.
size_t recordsIn(const fs::path &path)
{
    return YXDBStorage(path, false, false, 0, false).size();
}

// Saves quietly; true when the save succeeded.
bool flushQuietly(DBStorage &s, std::string *printed = nullptr)
{
    testing::internal::CaptureStdout();
    // The result is kept instead of asserted here, so that the capture is ended on failure as well
    // and the next capture can start.
    const bool ok = s.flush();
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return ok;
}

std::vector<std::string> namesIn(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no particular order, so they are sorted before being
    // compared with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(YXDBStorageFiles, ALinkIsSavedThroughAndStaysALink)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    {
        YXDBStorage first(dir / "real/korvi.db", false, false, 1, false);
        addRecords(first, 3);
        ASSERT_TRUE(flushQuietly(first));
    }
    ::chmod((dir / "real/korvi.db").c_str(), 0640);
    // Relative targets are resolved from the directory of the link, so both point into "real"
    // wherever the temporary directory lies. The second target does not exist yet.
    fs::create_symlink("real/korvi.db", dir / "link.db");
    fs::create_symlink("real/new.db", dir / "dangling.db");

    for (const char *name : {"link.db", "dangling.db"}) {
        SCOPED_TRACE(name);
        YXDBStorage s(dir / name, false, false, 1, false);
        // Through link.db three records are loaded and five set, of which the first three have the
        // same keys, which leaves five. Through dangling.db the storage starts empty and the save
        // creates the target.
        addRecords(s, 5);
        ASSERT_TRUE(flushQuietly(s));
        EXPECT_TRUE(fs::is_symlink(dir / name));
        EXPECT_EQ(recordsIn(dir / name), 5u);
    }
    // The real file was replaced with its permission bits, and its backup lies beside it.
    struct stat st;
    ASSERT_EQ(::stat((dir / "real/korvi.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The backup holds the three records from before the save through the link. new.db has no
    // backup because there was no earlier file to keep.
    EXPECT_EQ(recordsIn(dir / "real/korvi_bak1.db"), 3u);
    EXPECT_EQ(namesIn(dir / "real"),
              (std::vector<std::string> {"korvi.db", "korvi_bak1.db", "new.db"}));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string> {"dangling.db", "link.db", "real"}));
}

TEST(YXDBStorageFiles, APlainFileKeepsItsPermissionBits)
{
    TempDir    dir;
    const auto path = dir / "korvi.db";
    // Four zero bytes are a valid plain database with no records, so the storage opens even though
    // it is set to save compressed.
    writeFile(path, std::string(4, '\0'));
    ::chmod(path.c_str(), 0604);
    YXDBStorage s(path, true, false, 0, false);
    addRecords(s, 2);
    ASSERT_TRUE(flushQuietly(s));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Mode 0604 is neither the 0644 of a usual umask nor the 0600 of a private temporary file, so
    // it can only come from the file that was replaced.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST(YXDBStorageFiles, SpecialFilesAreNeitherReadNorReplaced)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/null", dir / "device");

    // A FIFO used to block the open, /dev/zero to load as an empty database.
    for (const fs::path &path : {dir / "fifo", dir / "folder", fs::path("/dev/zero")})
        EXPECT_THROW(YXDBStorage(path, false, false, 1, false), DBStorageError) << path;

    // A storage made while the path was free is not saved over what appeared there since.
    for (const char *name : {"fifo", "folder", "device"}) {
        SCOPED_TRACE(name);
        const auto  path = dir / "later";
        // Nothing exists at the path at this moment, so construction succeeds and the check under
        // test has to happen in flush.
        YXDBStorage s(path, false, false, 1, false);
        addRecords(s, 2);
        if (std::string(name) == "fifo")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (std::string(name) == "folder")
            fs::create_directory(path);
        else
            fs::create_symlink("/dev/null", path);
        std::string printed;
        EXPECT_FALSE(flushQuietly(s, &printed));
        EXPECT_EQ(printed, "ERROR Failed to save YXDB file at " + path.string()
                               + ": not a regular file\n");
        // symlink_status does not follow the link, so the device case shows that the link itself
        // is still there, not merely its target.
        const fs::file_status status = fs::symlink_status(path);
        EXPECT_TRUE(std::string(name) == "fifo"     ? fs::is_fifo(status)
                    : std::string(name) == "folder" ? fs::is_directory(status)
                                                    : fs::is_symlink(status));
        // The list also proves that the refused save left no temporary file behind.
        EXPECT_EQ(namesIn(dir.path),
                  (std::vector<std::string> {"device", "fifo", "folder", "later"}));
        // Frees the path for the next round. The folder can be removed this way because it is
        // empty, and for the link only the link goes.
        fs::remove(path);
    }
}

TEST(YXDBStorageFiles, TemporaryFilesOfEndedProcessesAreRemoved)
{
    TempDir dir;
    // A process that has ended, and this one, which still runs.
    const pid_t ended = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers it shares with the test
    // process. The parent then reaps it, because an unreaped child would still count as an
    // existing process.
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());

    // Each name misses the removable pattern in one respect: a running process, a counter that is
    // not a number, a suffix after .tmp, another database name, and an extra dot.
    const std::vector<std::string> kept = {
        "korvi.db." + alive + ".0.tmp",  // maybe a save in progress
        "korvi.db." + dead + ".x.tmp",   "korvi.db." + dead + ".0.tmp.old",
        "other.db." + dead + ".0.tmp",   "korvi.db.." + dead + ".0.tmp",
    };
    // Writes the kept names again along with one file that must go, so opening and saving are
    // tested from the same start. The counters 3 and 41 cover one digit and several.
    auto makeFiles = [&](const std::string &counter) {
        for (const std::string &name : kept)
            writeFile(dir / name, "x");
        writeFile(dir / ("korvi.db." + dead + "." + counter + ".tmp"), "partial save");
    };

    makeFiles("3");
    YXDBStorage s(dir / "korvi.db", false, false, 0, false);  // on open
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path), expected);

    makeFiles("41");
    addRecords(s, 1);
    ASSERT_TRUE(flushQuietly(s));  // on save
    // Only the save creates the database itself. After the open, the directory held just the kept
    // names.
    expected.push_back("korvi.db");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path), expected);
}

TEST(YXDBStorageFiles, AFileCutShortIsReportedWithItsCounts)
{
    TempDir dir;
    YXDBStorage source(dir / "source.db", false, false, 0, false);
    addRecords(source, 10);
    std::ostringstream os;
    source.writeToStream(os);
    // Ten entries of 16 bytes after the 4-byte count make 164 bytes. The cut at 4 + 64 + 3 = 71
    // lands inside the key of the fifth entry, so four entries are whole.
    const std::string bytes = os.str();
    // Each entry here is 16 bytes: key length, 5 key bytes, record length, 7 record bytes.
    const size_t cutAfterFour = 4 + 4 * 16 + 3;

    auto lz4Frame = [](const std::string &body) {
        std::ostringstream out;
        {
            // The inner scope destroys the compressor before the string is taken, so that the
            // frame is complete and only its content is short.
            Compressor compressor(out, Compressor::LZ4);
            compressor.openOutputStream() << body;
        }
        return out.str();
    };
    const auto path = dir / "cut.db";
    // A plain file cut short, and a whole LZ4 frame whose content ends early.
    for (const std::string &file :
         {bytes.substr(0, cutAfterFour), lz4Frame(bytes.substr(0, cutAfterFour))}) {
        writeFile(path, file);
        testing::internal::CaptureStdout();
        YXDBStorage s(path, false, false, 0, false);
        // The 10 comes from the count at the start of the file, which survives the cut. A short
        // file is reported but does not throw, and its whole entries stay usable.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ERROR YXDB file " + path.string() + " is truncated: read 4 of 10 records\n");
        EXPECT_EQ(s.size(), 4u);
    }
    // A whole file says nothing.
    writeFile(path, bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(YXDBStorage(path, false, false, 0, false).size(), 10u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
