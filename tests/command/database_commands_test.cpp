// The protocol's database commands through the real binary, on a database in a scratch
// directory.

#include "run_korvi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A position without symmetries, so that each child shows up on exactly one cell.
const std::string P = "7,7 8,7 3,2";

std::string configText(const std::string &url, bool readonly = false)
{
    return "[general]\ndefault_thread_num = 1\n"
           "[database]\nenable_by_default = true\ntype = \"yixindb\"\nurl = \""
           + url + "\"\n[database.yixindb]\ncompressed_save = false\n"
           + "[database.search]\nreadonly_mode = " + (readonly ? "true" : "false") + "\n";
}

// The display label packed as the front-end expects, first character in the highest byte.
int packed(const std::string &label)
{
    int v = 0;
    for (char c : label)
        v = v * 256 + c;
    return v;
}

class DatabaseCommands : public KorviRun
{
protected:
    // Output lines after the configuration and database start-up lines.
    std::vector<std::string> session(const std::string &input, const std::string &url = "t.db",
                                     bool readonly = false)
    {
        writeFile("config.toml", configText(url, readonly));
        RunResult r = run("", input + "END\n");
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream       is(r.out);
        for (std::string line; std::getline(is, line);)
            if (line.rfind("MESSAGE Load config", 0) != 0
                && line.rfind("MESSAGE Opening yixin database at " + url, 0) != 0
                && line.rfind("MESSAGE Loaded Yixin database", 0) != 0
                && line.rfind("MESSAGE DATABASE SAVE", 0) != 0 && line != "OK")
                lines.push_back(line);
        return lines;
    }

    // Records of a database file, by the independent reader.
    int recordCount(const std::string &file)
    {
        const std::string cmd = "/usr/bin/python3 '" + std::string(KORVI_SOURCE_DIR)
                                + "/tests/database/yxdb_reader.py' '" + (dir / file).string()
                                + "' | wc -l";
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
        int                                    n = -1;
        EXPECT_EQ(fscanf(pipe.get(), "%d", &n), 1);
        return n;
    }
};

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// prefix, a number of milliseconds, then " ms.".
bool timed(const std::string &line, const std::string &prefix)
{
    const std::string suffix = " ms.";
    if (line.size() <= prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0
        || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string ms = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return ms.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(DatabaseCommands, QueriesAndEditsOfOnePosition)
{
    auto out = session("START 15\n"
                       "YXQUERYDATABASEONE " + P + " DONE\n"
                       "YXEDITTVDDATABASE 7 87 -29990 40 " + P + " 10,10 DONE\n"
                       "YXEDITTVDDATABASE 7 119 -29989 12 " + P + " 11,4 DONE\n"
                       "YXEDITTEXTDATABASE \"two \\\"words\\\"\" " + P + " 10,10 DONE\n"
                       "YXEDITTEXTDATABASE one two " + P + " 11,4 DONE\n"
                       "YXEDITLABELDATABASE 10,10  A1 \n" + P + " DONE\n"
                       "YXEDITLABELDATABASE 7,7 X\n" + P + " DONE\n"
                       "YXQUERYDATABASEALLT " + P + " DONE\n"
                       "YXQUERYDATABASETEXT " + P + " 10,10 DONE\n"
                       "YXQUERYDATABASETEXT " + P + " 11,4 DONE\n"
                       "YXQUERYDATABASEONE " + P + " DONE\n"
                       "YXQUERYDATABASEALL DONE\n"
                       "YXQUERYDATABASEONE DONE\n");
    const std::vector<std::string> expected = {
        "MESSAGE DATABASE ONE 0 0 0 0",
        "MESSAGE DATABASE ONE 119 -29990 40 3 w11",
        "MESSAGE DATABASE ONE 119 -29989 12 3 w12",
        "ERROR Coord is not valid or empty.",  // "two" after the unquoted text
        "ERROR Coord is not valid or empty.",  // 7,7 is taken
        "MESSAGE DATABASE REFRESH",
        "MESSAGE DATABASE 11 4 " + std::to_string(packed("w12")) + " -29989 12 3 1 ",
        "MESSAGE DATABASE 10 10 " + std::to_string(packed("w11")) + " -29990 40 3 1 A1",
        "MESSAGE DATABASE DONE",
        "MESSAGE DATABASE TEXT \"\"",
        "MESSAGE DATABASE TEXT \"two \\\"words\\\"\"",
        "MESSAGE DATABASE TEXT \"one\"",
        // The listed position got a record without a label; the empty board gets none.
        "MESSAGE DATABASE ONE -1 0 0 0 ",
        "MESSAGE DATABASE REFRESH",
        "MESSAGE DATABASE DONE",
        "MESSAGE DATABASE ONE 0 0 0 0",
    };
    EXPECT_EQ(out, expected);
    EXPECT_EQ(packed("w12"), 0x773132);
}

TEST_F(DatabaseCommands, DeletionsByFilter)
{
    const std::string children = "YXEDITTVDDATABASE 7 87 -29996 40 " + P + " 10,10 DONE\n"
                                 "YXEDITTVDDATABASE 7 87 -29990 40 " + P + " 11,4 DONE\n"
                                 "YXEDITTVDDATABASE 7 68 0 40 " + P + " 12,12 DONE\n";
    auto out = session("START 15\n" + children
                       + "YXDELETEDATABASEALL WLINSTEP 5 " + P + " DONE\n"
                         "YXDELETEDATABASEALL wx " + P + " DONE\n"
                         // A skipped item would leave another position on the board.
                         "YXDELETEDATABASEALL " + P + " 99,99 DONE\n"
                         "YXDELETEDATABASEONE 1,1 1,1 DONE\n"
                         "YXQUERYDATABASEALL " + P + " DONE\n"
                         "YXDELETEDATABASEALL nonwl " + P + " DONE\n"
                         "YXDELETEDATABASEALL " + P + " DONE\n"
                         "YXDELETEDATABASEONE " + P + " DONE\n"
                         "YXQUERYDATABASEONE " + P + " DONE\n");
    ASSERT_EQ(out.size(), 26u) << testing::PrintToString(out);
    EXPECT_EQ(out[3], "MESSAGE Deleting child records, this might take a while...");
    EXPECT_TRUE(timed(out[4], "MESSAGE Done deleting 1 records using ")) << out[4];
    const std::vector<std::string> afterInStep = {
        "MESSAGE DATABASE REFRESH",
        "MESSAGE DATABASE 11 4 " + std::to_string(packed("w11")) + " -29990 40 3 0 ",
        "MESSAGE DATABASE 12 12 100 0 40 3 0 ",
        "MESSAGE DATABASE DONE",
    };
    EXPECT_EQ(std::vector<std::string>(out.begin() + 5, out.begin() + 9), afterInStep);
    EXPECT_EQ(out[9], "ERROR Unknown database delete type WX");
    EXPECT_EQ(out[10], "ERROR Coord is not valid or empty.");
    EXPECT_EQ(out[11], "ERROR Coord is not valid or empty.");
    // Nothing was deleted by the three refused commands.
    EXPECT_EQ(std::vector<std::string>(out.begin() + 12, out.begin() + 16), afterInStep);
    // The win is kept, the draw deleted.
    EXPECT_TRUE(timed(out[17], "MESSAGE Done deleting 1 records using ")) << out[17];
    EXPECT_EQ(out[18], afterInStep[0]);
    EXPECT_EQ(out[19], afterInStep[1]);
    EXPECT_TRUE(timed(out[22], "MESSAGE Done deleting 1 records using ")) << out[22];
    EXPECT_EQ(out[23], "MESSAGE DATABASE REFRESH");
    EXPECT_EQ(out[24], "MESSAGE DATABASE DONE");
    EXPECT_EQ(out[25], "MESSAGE DATABASE ONE 0 0 0 0");
}

TEST_F(DatabaseCommands, ReadonlyModeChangesNothing)
{
    session("START 15\nYXEDITTVDDATABASE 7 87 -29990 40 " + P + " DONE\n");
    const int stored = recordCount("t.db");
    auto out = session("START 15\n"
                       "YXEDITTVDDATABASE 7 100 0 3 " + P + " DONE\n"
                       "YXEDITTEXTDATABASE note " + P + " DONE\n"
                       "YXEDITLABELDATABASE 1,1 A\n" + P + " DONE\n"
                       "YXDELETEDATABASEALL 7,7 DONE\n"
                       "YXDELETEDATABASEONE " + P + " DONE\n"
                       "YXQUERYDATABASEALL 9,9 DONE\n"
                       "YXQUERYDATABASEONE " + P + " DONE\n"
                       "YXQUERYDATABASETEXT " + P + " DONE\n"
                       "YXSAVEDATABASE\n",
                       "t.db", true);
    const std::vector<std::string> expected = {
        "MESSAGE DATABASE REFRESH",
        "MESSAGE DATABASE DONE",
        "MESSAGE DATABASE ONE 119 -29990 40 3 w11",
        "MESSAGE DATABASE TEXT \"\"",
    };
    ASSERT_EQ(out.size(), 5u) << testing::PrintToString(out);
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4), expected);
    EXPECT_EQ(recordCount("t.db"), stored);
}

TEST_F(DatabaseCommands, FileCommands)
{
    auto out = session("YXDBSPLIT early.db\n"
                       "START 15\n"
                       "YXEDITTVDDATABASE 7 87 -29990 40 " + P + " 10,10 DONE\n"
                       "YXEDITTVDDATABASE 7 108 29990 40 7,7 8,7 3,2 10,10 2,2 DONE\n"
                       "YXEDITTVDDATABASE 7 100 0 40 1,1 DONE\n"
                       "YXDBTOTXT out.csv\n"
                       "YXDBTOTXT no/such/dir/out.csv\n"
                       "YXSAVEDATABASE\n"
                       "YXQUERYDATABASEONE " + P + " DONE\n"
                       "YXDBSPLIT part.db\n"
                       "YXDBMERGE empty.db\n"
                       "YXLIBTODB no/such.lib\n");
    ASSERT_EQ(out.size(), 15u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "ERROR No game has been started.");
    EXPECT_EQ(out[1], "ERROR Unknown command: EARLY.DB");  // the path is read as a command
    EXPECT_EQ(out[5], "MESSAGE Wrote database to txt file out.csv");
    EXPECT_EQ(out[6], "ERROR Failed to open file: no/such/dir/out.csv");
    EXPECT_TRUE(timed(out[7], "MESSAGE Saved database file using ")) << out[7];
    EXPECT_EQ(out[8], "MESSAGE DATABASE ONE 0 0 0 0");
    EXPECT_EQ(out[9], "MESSAGE Opening yixin database at part.db ...");
    // The two stored records below the position; 1,1 is off its path.
    EXPECT_TRUE(timed(out[10], "MESSAGE Write 2 records into the spilted database using "))
        << out[10];
    EXPECT_EQ(out[11], "MESSAGE Opening yixin database at empty.db ...");
    EXPECT_EQ(out[12], "MESSAGE Merged 0 out of 0 records into the database.");
    EXPECT_EQ(out[13], "MESSAGE Importing from lib file no/such.lib, this might take a while...");
    EXPECT_EQ(out[14], "ERROR Failed to open file: no/such.lib");

    std::istringstream csv(readFile(dir / "out.csv"));
    std::string        line;
    std::getline(csv, line);
    EXPECT_EQ(line, "index,key,label,value,depth,bound,text");
    int rows = 0;
    while (std::getline(csv, line))
        rows++;
    EXPECT_EQ(rows, recordCount("t.db"));
    EXPECT_EQ(recordCount("part.db"), 2);

    // Merged into a new database, then switched back to the first one.
    out = session("START 15\n"
                  "YXDBMERGE part.db\n"
                  "YXQUERYDATABASEONE " + P + " 10,10 DONE\n"
                  "YXQUERYDATABASEONE 1,1 DONE\n"
                  "YXSETDATABASE t.db\n"
                  "YXQUERYDATABASEONE 1,1 DONE\n",
                  "new.db");
    ASSERT_EQ(out.size(), 6u) << testing::PrintToString(out);
    EXPECT_EQ(out[1], "MESSAGE Merged 2 out of 2 records into the database.");
    EXPECT_EQ(out[2], "MESSAGE DATABASE ONE 119 -29990 40 3 w11");
    EXPECT_EQ(out[3], "MESSAGE DATABASE ONE 0 0 0 0");
    EXPECT_EQ(out[4], "MESSAGE Opening yixin database at t.db ...");
    EXPECT_EQ(out[5], "MESSAGE DATABASE ONE 100 0 40 3 d");
    EXPECT_EQ(recordCount("new.db"), 2);
}

TEST_F(DatabaseCommands, UseDatabaseAgainKeepsTheRecordsOfTheOpenOne)
{
    // The open storage saves before the new one reads the file, so an unsaved record is in
    // both the new storage and the file, not only in the backup.
    auto out = session("START 15\n"
                       "YXEDITTVDDATABASE 7 87 -29990 40 " + P + " DONE\n"
                       "INFO USEDATABASE 1\n"
                       "YXQUERYDATABASEONE " + P + " DONE\n");
    // The edit shows the record, then the query finds it in the new storage.
    ASSERT_EQ(out.size(), 2u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "MESSAGE DATABASE ONE 119 -29990 40 3 w11");
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(recordCount("t.db"), 1);
}

TEST_F(DatabaseCommands, EditWithTheTextBitClearsOnlyTheComment)
{
    auto out = session("START 15\n"
                       "YXEDITLABELDATABASE 10,10 A\n" + P + " DONE\n"
                       "YXEDITTEXTDATABASE note " + P + " DONE\n"
                       "YXEDITTVDDATABASE 15 100 0 2 " + P + " DONE\n"
                       "YXQUERYDATABASEALLT " + P + " DONE\n");
    const std::vector<std::string> expected = {
        "MESSAGE DATABASE ONE 100 0 2 3 d",
        "MESSAGE DATABASE REFRESH",
        "MESSAGE DATABASE 10 10 -1 0 0 0 0 A",
        "MESSAGE DATABASE DONE",
        "MESSAGE DATABASE TEXT \"\"",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(DatabaseCommands, SaveLinesAreHiddenFromTheAnalysisFrontEnd)
{
    // Yixin-Board takes every "MESSAGE DATABASE" line for a record; the save lines crashed it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeFile("config.toml", configText("t.db"));
    const std::string edit = "START 15\nYXEDITTVDDATABASE 7 87 -29990 40 " + P + " DONE\n";
    const std::string saves = "YXSAVEDATABASE\nYXSETDATABASE fifo\nYXEDITTVDDATABASE 7 87 0 40 "
                              + P + " 10,10 DONE\nINFO usedatabase 0\n";
    for (bool yixinBoard : {false, true}) {
        SCOPED_TRACE(yixinBoard);
        fs::remove(dir / "t.db");
        RunResult r = run("", (yixinBoard ? "YXSHOWINFO\n" : "") + edit + saves + "END\n");
        EXPECT_EQ(r.code, 0);
        const size_t starts = countOf(r.out, "MESSAGE DATABASE SAVE START t.db\n");
        const size_t dones  = countOf(r.out, "MESSAGE DATABASE SAVE DONE\n");
        EXPECT_EQ(starts, yixinBoard ? 0u : 2u) << r.out;  // the command, then the switch-off
        EXPECT_EQ(dones, starts) << r.out;
        EXPECT_EQ(recordCount("t.db"), 2);
        // A FIFO is refused without blocking, and the open database stays.
        EXPECT_NE(r.out.find("ERROR Failed to create yixin database: Failed to open YXDB file at "
                             "fifo: not a regular file\n"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
