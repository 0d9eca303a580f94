// std::regex makes GCC report false maybe-uninitialised reads inside std::function under
// the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "../database/renlib_fixture.h"
#include "run_korvi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using DatabaseMode = KorviRun;

const std::string SAVE_LINES = "MESSAGE DATABASE SAVE START db.yxdb\nMESSAGE DATABASE SAVE DONE\n";

// One command line of a session and its exact reply ("" for none).
struct Step
{
    std::string command, reply;
};

std::string joinCommands(const std::vector<Step> &steps)
{
    std::string text;
    for (const Step &s : steps)
        text += s.command + "\n";
    return text;
}

std::string joinReplies(const std::vector<Step> &steps)
{
    std::string text;
    for (const Step &s : steps)
        text += s.reply;
    return text;
}

// Each record written over an empty one, then read back.
TEST_F(DatabaseMode, RecordTextsReadAndPrintBack)
{
    const struct
    {
        std::string set, printed;
    } cases[] = {
        {"", "label (null) value 0 depth 0 bound none text \"\""},
        {"label w value -29990 depth 30 bound exact text \"a b\"",
         "label w value -29990 depth 30 bound exact text \"a b\""},
        {"label (none)", "label (null) value 0 depth 0 bound none text \"\""},
        {"label (null) value 3", "label (null) value 3 depth 0 bound none text \"\""},
        {"label (255)", "label (none) value 0 depth 0 bound none text \"\""},
        {"label (-3)", "label (-3) value 0 depth 0 bound none text \"\""},
        {"label (32)", "label (32) value 0 depth 0 bound none text \"\""},
        {"label a label b", "label b value 0 depth 0 bound none text \"\""},
        {"value 40000", "label (null) value -25536 depth 0 bound none text \"\""},
        {"depth 12 bound exact", "label (null) value 0 depth 12 bound exact text \"\""},
        {"bound exact depth 12", "label (null) value 0 depth 12 bound exact text \"\""},
        {"depth 7 bound lower bound upper", "label (null) value 0 depth 7 bound upper text \"\""},
        {"label x text \"say \\\"hi\\\" \\\\\"",
         "label x value 0 depth 0 bound none text \"say \\\"hi\\\" \\\\\""},
        // A text makes a record without label hold data.
        {"text plain", "label (none) value 0 depth 0 bound none text \"plain\""},
    };
    std::string input, expected;
    for (const auto &c : cases) {
        // Not "BOARDSET " alone: a trailing blank lets the pairs run on into the next line.
        input += "BOARDDEL\nBOARDSET" + (c.set.empty() ? "" : " " + c.set) + "\nBOARDGET\n";
        expected += "OK\nOK\n" + c.printed + "\n";
    }
    // Pairs apply over the stored record.
    input += "BOARDDEL\nBOARDSET label w depth 4\nBOARDSET value 9\nBOARDGET\n";
    expected += "OK\nOK\nOK\nlabel w value 9 depth 4 bound none text \"\"\n";

    const RunResult r = run("database --url db.yxdb", input + "QUIT\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected + SAVE_LINES);
}

TEST_F(DatabaseMode, CommandsOptionSession)
{
    RunResult r = run("database --url db.yxdb --commands 'CURRENTBOARD;CURRENTKEY;BOARDGET'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Freestyle 15 15 (empty)\nf-15-15---b\n(null)\n" + SAVE_LINES);

    // The last command needs no trailing ';'; a ';' inside quotes becomes a line break.
    r = run("database --url db.yxdb --commands "
            "'PUTBOARD f 15 15 h8i9;CURRENTBOARD;CURRENTKEY;BOARDSET text \"x;y\";BOARDGET;"
            "putboard f 22 22 v22;PutBoard s 15 15 a1;CurrentBoard;QUIT;DBSIZE'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK\nFreestyle 15 15 h8i9\nf-15-15-h8-g7-b\nOK\n"
                     "label (none) value 0 depth 0 bound none text \"x\ny\"\n"
                     "OK\nOK\nStandard 15 15 a1\n"
                         + SAVE_LINES);
}

TEST_F(DatabaseMode, StdinSessionEditsPersistAcrossRuns)
{
    const std::vector<Step> first = {
        {"PUTBOARD f 15 15 h8", "OK"},
        {"CURRENTKEY", "f-15-15-h8--w\n"},
        {"BOARDSET label l value -120 depth 9 bound lower", "OK\n"},
        {"KEYSET f-15-15-h8-g7-b label w value 30 text t", "OK\n"},
        {"KEYSET f-15-15-h8-i9-b value 1", "OK\n"},
        {"KEYGET f-15-15-h8-i9-b", "label (null) value 1 depth 0 bound none text \"\"\n"},
        {"KEYDEL f-15-15-h8-i9-b", "OK\n"},
        {"KEYGET f-15-15-h8-i9-b", "(null)\n"},
        {"HELLO", "ERROR Unknown command: HELLO\n"},
        {"DBSIZE", "2\n"},
    };
    std::vector<Step> steps = first;
    steps[0].reply          = "OK\n";
    RunResult r             = run("database --url db.yxdb", joinCommands(steps));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, joinReplies(steps) + SAVE_LINES);

    // An independent reader sees exactly the two records in the saved (compressed) file.
    const std::string cmd = "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/database/yxdb_reader.py '"
                            + (dir / "db.yxdb").string() + "' > '" + (dir / "dump.txt").string()
                            + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readFile(dir / "dump.txt"), "f-15-15-h8--w 108 -120 38 \n"
                                          "f-15-15-h8-g7-b 119 30 0 74\n");

    // Loaded again; the last word without a line break does not run.
    r = run("database --url db.yxdb",
            "putboard f 15 15 h8\nboardget\nkeyget f-15-15-h8-g7-b\nBOARDDEL\nDBSIZE\nDBSIZE");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "MESSAGE Yixindb loaded 2 entries from db.yxdb\nOK\n"
                     "label l value -120 depth 9 bound lower text \"\"\n"
                     "label w value 30 depth 0 bound none text \"t\"\nOK\n1\n"
                         + SAVE_LINES);
}

TEST_F(DatabaseMode, InvalidInputsReportAndContinue)
{
    const std::vector<Step> steps = {
        {"PUTBOARD f 4 4 a1", "ERROR Invalid input: board width out of range [5,22]\n"},
        {"PUTBOARD f 23 23 a1", "ERROR Invalid input: board width out of range [5,22]\n"},
        {"PUTBOARD f 15 4 a1", "ERROR Invalid input: board height out of range [5,22]\n"},
        {"PUTBOARD f 15 16 a1",
         "ERROR Invalid input: currently board width and board height must be the same\n"},
        {"PUTBOARD FREESTYLE 15 15 h8", "ERROR Invalid input: unknown rule FREESTYLE\n"},
        {"PUTBOARD f 15 15 p1", "ERROR Invalid input: invalid position coord 16 in p1\n"},
        // The failed number read leaves the rest of the line to be read as command words.
        {"PUTBOARD f x 15 h8", "ERROR Invalid input: board width out of range [5,22]\n"
                               "ERROR Unknown command: X\nERROR Unknown command: 15\n"
                               "ERROR Unknown command: H8\n"},
        {"KEYGET f-15-15-b", "ERROR Invalid key: key must have 6 parts\n"},
        {"KEYGET x-15-15---b", "ERROR Invalid key: invalid rule x\n"},
        {"KEYGET ff-15-15---b", "ERROR Invalid key: invalid rule ff\n"},
        {"KEYGET f-15-15---B", "ERROR Invalid key: invalid sideToMove B\n"},
        {"KEYDEL f-15-15-h8h8--w", "ERROR Invalid key: duplicate position coord in h8h8\n"},
        {"KEYGET f-23-23---b", "ERROR Invalid key: key width 23 out of range [0,22]\n"},
        {"KEYSET f-15-15---B value 1", "ERROR Invalid key: invalid sideToMove B\n"},
        {"KEYSET f-15-15-h8--w value 1 label",
         "ERROR Invalid record: incomplete key-value pair of key label\n"},
        {"BOARDSET foo 1", "ERROR Invalid record: unknown record name foo\n"},
        {"BOARDSET label ww", "ERROR Invalid record: invalid label\n"},
        {"BOARDSET label \"\"", "ERROR Invalid record: invalid label\n"},
        {"BOARDSET label (5", "ERROR Invalid record: unclosed label\n"},
        {"BOARDSET value 3 bound maybe", "ERROR Invalid record: invalid bound\n"},
        {"DBTOCSV nodir/out.csv", "ERROR Failed to open csv file nodir/out.csv\n"},
        {"LIBTODB missing.lib", "ERROR Failed to open lib file missing.lib\n"},
        {"LIBTODB .", "ERROR Failed to open lib file .\n"},
        {"DBMERGE --url other.yxdb --type other",
         "ERROR Failed to create database: unknown database type other\n"},
        {"DBSPLIT --url other.yxdb --bogus", ""},  // checked below
        {"DBSIZE", "0\n"},
        {"CURRENTBOARD", "Freestyle 15 15 (empty)\n"},
        {"PUTBOARD f 15 15 h8", "OK\n"},
        // The valid rule word takes effect; the board stays.
        {"PUTBOARD r 15 15 h8h8", "ERROR Invalid input: duplicate position coord in h8h8\n"},
        {"CURRENTBOARD", "Renju 15 15 h8\n"},
    };
    const RunResult r = run("database --url db.yxdb", joinCommands(steps) + "DBMERGE\nQUIT\n");
    EXPECT_EQ(r.code, 0);

    std::string out = r.out;
    const std::regex bogus("ERROR Failed to create database: [^\n]*bogus[^\n]*\n");
    const std::regex noUrl("ERROR Failed to create database: [^\n]*url[^\n]*has no value\n");
    EXPECT_TRUE(std::regex_search(out, bogus)) << out;
    EXPECT_TRUE(std::regex_search(out, noUrl)) << out;
    out = std::regex_replace(out, bogus, "");
    out = std::regex_replace(out, noUrl, "");
    EXPECT_EQ(out, joinReplies(steps) + SAVE_LINES);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.yxdb"));
}

TEST_F(DatabaseMode, CsvExport)
{
    const std::string csv = "index,key,label,value,depth,bound,text\n"
                            "0,f-15-15---b,w,5,3,exact,\"hi\"\n"
                            "1,f-15-15-h8--w,l,-5,2,lower,\"\"\n";
    RunResult r = run("database --url db.yxdb",
                      "KEYSET f-15-15-h8--w label l value -5 depth 2 bound lower\n"
                      "BOARDSET label w value 5 depth 3 bound exact text hi\n"
                      "DBTOCSV\nDBTOCSV   out.csv  \n");
    EXPECT_EQ(r.out, "OK\nOK\n" + csv + "OK\n" + SAVE_LINES);
    EXPECT_EQ(readFile(dir / "out.csv"), csv);

    // The database file itself is never overwritten by an export.
    const std::string saved = readFile(dir / "db.yxdb");
    r                       = run("database --url db.yxdb", "DBTOCSV db.yxdb\nDBSIZE\n");
    EXPECT_EQ(r.out, "MESSAGE Yixindb loaded 2 entries from db.yxdb\n"
                     "ERROR Failed to open csv file db.yxdb: it is the database file\n2\n");
    EXPECT_EQ(readFile(dir / "db.yxdb"), saved);
}

// Records on h8, h8i9, h8i9j10 and the side branch h8h9.
const std::string TREE = "PUTBOARD f 15 15 h8\nBOARDSET label d value 1\n"
                         "PUTBOARD f 15 15 h8i9\nBOARDSET label d value 2\n"
                         "PUTBOARD f 15 15 h8i9j10\nBOARDSET label d value 3\n"
                         "PUTBOARD f 15 15 h8h9\nBOARDSET label d value 4\n";
const std::string TREE_REPLIES = "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n";

TEST_F(DatabaseMode, DeleteAllBelowThePosition)
{
    const RunResult r = run("database --url db.yxdb",
                            TREE + "PUTBOARD f 15 15 h8i9\nDBDELETEALL\nDBSIZE\nBOARDGET\n"
                                   "PUTBOARD f 15 15 h8h9\nBOARDGET\n");
    EXPECT_EQ(r.code, 0);
    const std::regex expected(TREE_REPLIES
                              + "OK\nMESSAGE Deleting all child records, this might take a while\\.\\.\\.\n"
                                "MESSAGE Done deleting 1 records using [0-9]+ ms\\.\n3\n"
                                "label d value 2 depth 0 bound none text \"\"\n"
                                "OK\nlabel d value 4 depth 0 bound none text \"\"\n"
                                "MESSAGE DATABASE SAVE START db\\.yxdb\nMESSAGE DATABASE SAVE DONE\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST_F(DatabaseMode, SplitAndMerge)
{
    RunResult r = run("database --url db.yxdb",
                      TREE + "PUTBOARD f 15 15 h8i9\n"
                             "DBSPLIT --url part.yxdb --yixindb-compressed-save=false\n");
    const std::regex split(TREE_REPLIES
                           + "OK\nMESSAGE Spliting branch h8i9, this might take a while\\.\\.\\.\n"
                             "MESSAGE Write 3 records into the spilted database using [0-9]+ ms\\.\n"
                             "MESSAGE DATABASE SAVE START part\\.yxdb\nMESSAGE DATABASE SAVE DONE\n"
                             "MESSAGE DATABASE SAVE START db\\.yxdb\nMESSAGE DATABASE SAVE DONE\n");
    EXPECT_TRUE(std::regex_match(r.out, split)) << r.out;

    // The split holds the path and the subtree, not the side branch.
    r = run("database --url part.yxdb",
            "DBSIZE\nPUTBOARD f 15 15 h8h9\nBOARDGET\nPUTBOARD f 15 15 h8i9j10\nBOARDGET\n");
    EXPECT_EQ(r.out, "MESSAGE Yixindb loaded 3 entries from part.yxdb\n3\nOK\n(null)\nOK\n"
                     "label d value 3 depth 0 bound none text \"\"\n");

    // Merging into a new database takes every record; the merged-from file stays as it was.
    const std::string part = readFile(dir / "part.yxdb");
    r = run("database --url new.yxdb --yixindb-save-on-close=false",
            "KEYSET f-9-9---b value 8\nDBMERGE --url part.yxdb\nDBSIZE\n");
    EXPECT_EQ(r.out, "OK\nMESSAGE Yixindb loaded 3 entries from part.yxdb\n"
                     "MESSAGE Merged 3 out of 3 records into the database.\n4\n");
    EXPECT_EQ(readFile(dir / "part.yxdb"), part);
    // Not saved on close, so the edits are gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.yxdb"));
}

TEST_F(DatabaseMode, FlushWritesWithoutSaveOnClose)
{
    RunResult r = run("database --url db.yxdb --yixindb-save-on-close=false",
                      "KEYSET f-15-15-h8--w label w value 5\nDBFLUSH\nKEYSET f-15-15-h8--w value 6\n");
    EXPECT_EQ(r.out, "OK\n" + SAVE_LINES + "OK\nOK\n");
    r = run("database --url db.yxdb", "KEYGET f-15-15-h8--w\n");
    EXPECT_EQ(r.out, "MESSAGE Yixindb loaded 1 entries from db.yxdb\n"
                     "label w value 5 depth 0 bound none text \"\"\n");
}

TEST_F(DatabaseMode, LibraryImport)
{
    using namespace DBTest;
    writeFile("x.lib", encodeLib({libMove(7, 7, {libMove(8, 8, {libMove(9, 7)})})}));
    const RunResult r = run("database --url db.yxdb", "LIBTODB  x.lib \nDBSIZE\n");
    const std::regex expected("MESSAGE Imported ([0-9]+) records from lib file x\\.lib\n([0-9]+)\n"
                              "MESSAGE DATABASE SAVE START db\\.yxdb\nMESSAGE DATABASE SAVE DONE\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, expected)) << r.out;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_GE(std::stoi(m[1]), 3);
}

TEST_F(DatabaseMode, StartErrorsEndWithCodeOne)
{
    const struct
    {
        std::string args, outPattern;
    } cases[] = {
        {"database", "ERROR database command: [^\n]*url[^\n]*has no value\n"},
        {"database --url db.yxdb --type other", "ERROR database command: unknown database type other\n"},
        {"database --url db.yxdb --bogus 1", "ERROR database command: [^\n]*bogus[^\n]*\n"},
        // A file that could never be saved: no storage, so nothing is answered.
        {"database --url nodir/db.yxdb",
         "ERROR database command: the folder of nodir/db.yxdb does not exist\n"},
        {"database --url db.yxdb/db.yxdb --commands DBSIZE",
         "ERROR database command: the folder of db.yxdb/db.yxdb does not exist\n"},
    };
    writeFile("db.yxdb", "");
    for (const auto &c : cases) {
        const RunResult r = run(c.args, "DBSIZE\nBOARDSET\n");
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.outPattern))) << c.args << ": " << r.out;
    }

    const RunResult help = run("database --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("korvi database"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--commands"), std::string::npos) << help.out;
}

TEST_F(DatabaseMode, CorruptDatabaseIsRefusedAndLeftAlone)
{
    // One entry whose key names rule 9.
    const std::string bytes = std::string("\x01\x00\x00\x00\x03\x00\x09\x0f\x0f\x00\x00", 11);
    writeFile("db.yxdb", bytes);
    RunResult r = run("database --url db.yxdb", "DBSIZE\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("ERROR database command: ", 0), 0u) << r.out;
    EXPECT_EQ(readFile(dir / "db.yxdb"), bytes);

    r = run("database --url db.yxdb --yixindb-ignore-corrupted=true", "DBSIZE\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(readFile(dir / "db.yxdb"), bytes);
}

}  // namespace
