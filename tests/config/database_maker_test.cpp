/*
 * Opens Yixin database files through makers, directly and by way of the global configuration, and
 * checks the storage obtained and the text printed. The tests prepare files in a temporary
 * directory, call a maker while stdout is captured, and compare record counts or file bytes.
 * Maker, URL, type and the enable flag are globals in Config, so the fixture clears them after
 * each test; the test of the default storage relies on starting without a maker.
 */
#include "../database/dbtest_util.h"
#include "config/database_maker.h"
#include "core/config.h"
#include "database/dbsettings.h"
#include "database/yxdbstorage.h"
#include "load_text.h"
#include "../command/protocol_driver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using DBTest::TempDir;

class DatabaseMaker : public testing::Test
{
protected:
    // Runs after a failed ASSERT too, so a test that stops early does not pass its configuration
    // on to the next.
    void TearDown() override
    {
        Config::DatabaseMaker = nullptr;
        Config::DatabaseURL.clear();
        Config::DatabaseType.clear();
        Config::DatabaseEnableByDefault = false;
    }

    // A database file of n records: Black stones on the first n cells of row 0 of a 20 board.
    static void writeDatabase(const std::filesystem::path &path, int n)
    {
        Database::YXDBStorage storage(path, true, false, 0, false);
        // Cells go row by row: record 21 is at (1,1) and record 399 at (19,19). Up to 400 records
        // therefore have distinct keys and size() equals n; a larger n would leave the board.
        for (int i = 0; i < n; i++)
            storage.set(Database::DBKey(FREESTYLE, 20, 20, WHITE, {Pos(i % 20, i / 20)}, {}),
                        DBTest::record('w', 100, 10, BOUND_EXACT), Database::MASK_ALL);
        // An ASSERT in a helper leaves just the helper; the calling test goes on and then fails on
        // the record count.
        ASSERT_TRUE(storage.flush());
    }

    TempDir temp;
};

// A missing file gives an empty storage and the opening message alone; an existing one adds a line
// with its record count and the time taken.
TEST_F(DatabaseMaker, OpensAndReportsYixinFiles)
{
    const auto maker = Config::makeYixinDBMaker(true, true, 1, false);

    const std::string missing = (temp / "missing.db").string();
    testing::internal::CaptureStdout();
    auto storage = maker(missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MESSAGE Opening yixin database at " + missing + " ...\n");
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->size(), 0u);
    storage.reset();  // saving on close writes the missing file
    EXPECT_TRUE(std::filesystem::exists(missing));

    const std::string full = (temp / "full.db").string();
    writeDatabase(full, 400);
    testing::internal::CaptureStdout();
    storage = maker(full);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string opening = "MESSAGE Opening yixin database at " + full + " ...\n";
    EXPECT_EQ(out.substr(0, opening.size()), opening);
    // The time varies, so the rest of the output goes to isTimedLine without its newline. The size
    // comparison has to come first: with shorter output the unsigned subtraction would wrap
    // around.
    EXPECT_TRUE(out.size() > opening.size() && out.back() == '\n'
                && isTimedLine(out.substr(opening.size(), out.size() - opening.size() - 1),
                               "MESSAGE Loaded Yixin database (400 records) using "))
        << out;
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->size(), 400u);
}

// A file that cannot be parsed yields a null storage and an error line, not an exception, and
// keeps its bytes.
TEST_F(DatabaseMaker, UnreadableFilesGiveNoStorage)
{
    const std::string bad = (temp / "bad.db").string();
    // One entry whose key names rule 9.
    const std::string bytes("\x01\x00\x00\x00\x03\x00\x09\x0f\x0f\x00\x00", 11);
    // The length 11 is explicit since the entry contains zero bytes.
    DBTest::writeFile(bad, bytes);
    testing::internal::CaptureStdout();
    auto storage = Config::makeYixinDBMaker(true, true, 1, false)(bad);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(storage, nullptr);
    // The leading newline shows that the error starts a line of its own after the opening message.
    EXPECT_NE(out.find("\nERROR Failed to create yixin database: "), std::string::npos) << out;
    EXPECT_EQ(DBTest::readFile(bad), bytes);  // left as it was
}

TEST_F(DatabaseMaker, DefaultStorageUsesTheConfiguredUrl)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(Config::createDefaultDBStorage(""), nullptr);  // no maker
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    writeDatabase(temp / "a.db", 3);
    writeDatabase(temp / "b.db", 5);
    Config::DatabaseMaker = Config::makeYixinDBMaker(true, false, 1, false);
    Config::DatabaseURL   = (temp / "a.db").string();
    testing::internal::CaptureStdout();
    // The different record counts tell which file was opened: 3 means the empty argument fell back
    // to DatabaseURL, 5 that a given path takes precedence over it.
    EXPECT_EQ(Config::createDefaultDBStorage("")->size(), 3u);
    EXPECT_EQ(Config::createDefaultDBStorage((temp / "b.db").string())->size(), 5u);
    // Ends the capture; the text itself was checked in an earlier test.
    testing::internal::GetCapturedStdout();
}

TEST_F(DatabaseMaker, ConfigurationChoosesTheMakerAndItsFileOptions)
{
    const std::string plain = (temp / "plain.db").string();
    auto r = loadText("[database]\ntype = \"yixindb\"\nurl = \"" + plain
                      + "\"\n[database.yixindb]\ncompressed_save = false\n");
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "");  // not enabled by default: nothing is opened
    ASSERT_TRUE(Config::DatabaseMaker);
    testing::internal::CaptureStdout();
    // The file does not exist yet, so closing the storage at once writes it with the configured
    // save option.
    Config::createDefaultDBStorage("").reset();
    testing::internal::GetCapturedStdout();
    const std::string bytes = DBTest::readFile(plain);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_NE(bytes.substr(0, 4), std::string("\x04\x22\x4d\x18", 4));  // no LZ4 frame

    r = loadText("[database]\ntype = \"yixindb\"\n");
    // Without a url the default name applies. Nothing is created under that name, as loading alone
    // opens no database.
    EXPECT_EQ(Config::DatabaseURL, "korvi.db");
    ASSERT_TRUE(Config::DatabaseMaker);

    r = loadText("[database]\nenable_by_default = true\n");
    EXPECT_EQ(r.output, "");  // no type: no maker, nothing opened
    // The maker set by the previous load is gone: a load without a type clears it.
    EXPECT_FALSE(Config::DatabaseMaker);
}

}  // namespace
