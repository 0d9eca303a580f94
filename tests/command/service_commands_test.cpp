/*
 * Tests the engine's service commands: status lines, board and search traces, model export and
 * load, configuration reload, and dumps of the transposition table. Where the whole input can be
 * written in advance, a fresh process gets it and its output is compared, so a command that should
 * stay silent is checked too. Where the next command depends on an answer, or must meet a running
 * search, a live engine is driven line by line. The last tests call the protocol inside the test
 * process and therefore have to put global settings and streams back.
 */
#include "config/internal_config.h"
#include "config/model_file.h"
#include "core/config.h"
#include "database/yxdbstorage.h"
#include "lz4_frame.h"
#include "protocol_driver.h"
#include "protocol_state.h"
#include "run_korvi.h"
#include "search/hashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

class ServiceSession : public KorviRun
{
protected:
    // The classic model exported right after start-up with the built-in configuration.
    std::string builtInModel()
    {
        // A successful export prints nothing, so any output here means that it failed. The file
        // base.bin stays in the scratch directory.
        RunResult r = run("", "EXPORTMODEL base.bin\n");
        EXPECT_EQ(r.out, "");
        return readFile(dir / "base.bin");
    }
};

// The answer to ABOUT, which several tests send after refused commands to show that the engine
// still reads its input.
const std::string AboutLine =
    "name=\"Korvi\", version=\"0.38.07\", author=\"Korvi developers\", country=\"International\"\n";
const std::string InfoLines = "MESSAGE Korvi Engine Ver 0.38.07\n"
                              "MESSAGE INFO MAX_THREAD_NUM 256\n"
                              "MESSAGE INFO MAX_HASH_SIZE 30\n";
const std::string LoadFailed =
    "MESSAGE Transposition table loaded failed, please check if the file is correct.\n";

TEST_F(ServiceSession, StatusAndFailureLines)
{
    const std::string d = dir.string();
    struct Case
    {
        const char *name;
        std::string input, out;
    };
    // Each case runs in a new process, so the table starts fresh. stdin.txt serves as the file
    // that is no dump, because run has just written the input there. Relative names such as a
    // b.dump land in dir, the working directory of the run. On Linux /dev/full fails each write
    // for lack of space, and the expected answer is the same as for a path that cannot be opened.
    const Case cases[] = {
        {"info twice, then unknown words are silent", "YXSHOWINFO\nfoo\nYXSHOWINFO\nbar\n",
         InfoLines + InfoLines},
        {"usage of a fresh and of a cleared table", "YXSHOWHASHUSAGE\nyxhashclear\nYXSHOWHASHUSAGE\n",
         "MESSAGE Transposition table full: 0.0%\nMESSAGE Transposition table cleared.\n"
         "MESSAGE Transposition table full: 0.0%\n"},
        {"dump to paths that cannot be written",
         "YXHASHDUMP " + d + "/missing/t.dump\nYXHASHDUMP /dev/full\nYXHASHDUMP " + d + "\n",
         "MESSAGE Failed to open file: " + d + "/missing/t.dump\n"
         "MESSAGE Failed to open file: /dev/full\nMESSAGE Failed to open file: " + d + "\n"},
        {"export to paths that cannot be written",
         "EXPORTMODEL " + d + "/missing/m.bin\nEXPORTMODEL /dev/full\n",
         "ERROR Unable to open weight file: \"" + d + "/missing/m.bin\"\n"
         "ERROR Unable to open weight file: \"/dev/full\"\n"},
        {"load of a missing file or of a file that is no dump",
         "YXHASHLOAD " + d + "/none.dump\nYXHASHLOAD " + d + "/stdin.txt\n",
         LoadFailed + LoadFailed},
        {"the path is the rest of the next non-blank line, blanks trimmed",
         "YXHASHDUMP   \n\n   a b.dump  \nYXHASHLOAD a b.dump\r\n",
         "MESSAGE Transposition table dumped: a b.dump\n"
         "MESSAGE Transposition table loaded successfully from a b.dump\n"},
        {"the traces need a game", "TRACEBOARD\nTRACESEARCH\n",
         "ERROR No game has been started.\nERROR No game has been started.\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run("", c.input);
        EXPECT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

TEST_F(ServiceSession, SpecialFilesAreRefusedAtOnce)
{
    // A FIFO blocked the engine on open; a device made a reload read without end.
    const std::string fifo = (dir / "fifo").string();
    // No process ever opens the other end, so a plain blocking open for reading would wait for
    // good and the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string reloadFailed =
        "ERROR Failed to load config. Please check if config file is correct.\n";
    RunResult r = run("", "YXHASHLOAD " + fifo + "\nRELOADCONFIG /dev/zero\nRELOADCONFIG " + fifo
                              + "\nLOADMODEL " + fifo + "\nABOUT\n");
    EXPECT_EQ(r.code, 0);
    // A refused reload prints two lines, the file's own error and the general one, while a refused
    // model path prints one.
    EXPECT_EQ(r.out, LoadFailed + "ERROR Unable to open config file: \"/dev/zero\"\n" + reloadFailed
                         + "ERROR Unable to open config file: \"" + fifo + "\"\n" + reloadFailed
                         + "ERROR Unable to open model file: \"" + fifo + "\"\n" + AboutLine);
}

TEST_F(ServiceSession, TraceBoardOfASmallPosition)
{
    RunResult r = run("", "START 6\nYXBOARD\n1,1,1\n2,2,2\nDONE\nTRACEBOARD\n");
    ASSERT_EQ(r.code, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    // OK, nine lines of counts, then five grids of a heading, six rows and the letters.
    ASSERT_EQ(lines.size(), 1u + 9 + 5 * 8) << r.out;
    EXPECT_EQ(lines[0], "OK");
    EXPECT_EQ(lines[1].rfind("MESSAGE Hash: ", 0), 0u);
    const std::vector<std::string> golden = {
        "MESSAGE Ply: 2",
        "MESSAGE NonPassCount: 2",
        "MESSAGE PassCount[Black]: 0  PassCount[White]: 0",
        "MESSAGE SideToMove: Black",
        "MESSAGE LastPos: C3",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7), golden);
    const std::vector<std::string> board = {
        "MESSAGE ----------------Board----------------",
        "MESSAGE * * * * * * 1 ",
        "MESSAGE * X * * * * 2 ",
        "MESSAGE * * O * * * 3 ",
        "MESSAGE * * * * * * 4 ",
        "MESSAGE * * * * * * 5 ",
        "MESSAGE * * * * * * 6",
        "MESSAGE A B C D E F ",
    };
    // Black's stone 1,1 appears at B2 and White's 2,2 at C3: coordinates count from 0, row labels
    // from 1.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 10, lines.begin() + 18), board);
    const char *headings[] = {"----------Pattern4----Black----------",
                              "----------Pattern4----White----------",
                              "----------Score-------Black----------",
                              "----------Score-------White----------"};
    // Each grid takes 8 lines, so the headings stand at 18, 26, 34 and 42, and the last grid ends
    // at index 49.
    for (int g = 0; g < 4; g++)
        EXPECT_EQ(lines[18 + 8 * g], std::string("MESSAGE ") + headings[g]);
}

// The static value line of TRACESEARCH, checked against the logistic of the printed value.
void expectStaticEvalLine(const std::string &line)
{
    // The line is read into three numbers and printed again with the WDL worked out from value and
    // SF; comparing whole lines then checks layout and rounding too. A value of 0 gives 100 / (1 +
    // 1) = 50.0 with any non-zero SF.
    int    value;
    double wdl, sf;
    ASSERT_EQ(std::sscanf(line.c_str(), "MESSAGE Static Eval[Black]: %d (WDL %lf, SF %lf)", &value,
                          &wdl, &sf),
              3)
        << line;
    char expected[96];
    std::snprintf(expected, sizeof expected, "MESSAGE Static Eval[Black]: %d (WDL %.1f, SF %.2f)",
                  value, 100 / (1 + std::exp(-value / sf)), sf);
    EXPECT_EQ(line, expected);
}

TEST_F(ServiceSession, TraceSearchListsRootMovesAndEvaluations)
{
    RunResult r = run("", "START 15\nTRACESEARCH\nYXBOARD\n7,7,1\nDONE\nTRACESEARCH\n");
    ASSERT_EQ(r.code, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    // One OK and four lines from each TRACESEARCH, as neither position has a table entry: 1 + 4 +
    // 4.
    ASSERT_EQ(lines.size(), 9u) << r.out;

    // The empty board has no candidate yet and the table has no entry.
    EXPECT_EQ(lines[1], "MESSAGE Legal Moves[0]: ");
    EXPECT_EQ(lines[2], "MESSAGE Root Moves(exclude symmetry)[0]: ");
    EXPECT_EQ(lines[3], "MESSAGE Static Eval[Black]: 0 (WDL 50.0, SF 200.00)");
    EXPECT_EQ(lines[4], "MESSAGE No TTEntry found.");

    // One stone in the centre: every legal move is the image of exactly one root move under
    // the eight symmetries of the square.
    auto movesOf = [](const std::string &line, const std::string &title) {
        // Checks the title, then returns the words after the bracketed count, which must equal
        // their number: [2] has to be followed by two moves.
        EXPECT_EQ(line.rfind("MESSAGE " + title + "[", 0), 0u) << line;
        std::istringstream       is(line.substr(line.find("]: ") + 3));
        std::vector<std::string> moves;
        for (std::string m; is >> m;)
            moves.push_back(m);
        EXPECT_EQ(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1),
                  std::to_string(moves.size()));
        return moves;
    };
    const auto legal = movesOf(lines[5], "Legal Moves");
    const auto root  = movesOf(lines[6], "Root Moves(exclude symmetry)");
    ASSERT_FALSE(legal.empty());
    auto orbit = [](const std::string &move) {
        // H8 is the centre and becomes (0, 0). For I8, with offsets (1, 0), the loops give I8, G8,
        // H9 and H7 twice each, so the list has repeats for cells on an axis or diagonal.
        const int x = move[0] - 'A' - 7, y = std::stoi(move.substr(1)) - 1 - 7;
        std::vector<std::string> images;
        for (auto [a, b] : {std::pair {x, y}, {y, x}})
            for (int sx : {1, -1})
                for (int sy : {1, -1}) {
                    std::string image(1, char('A' + 7 + sx * a));
                    image += std::to_string(8 + sy * b);
                    images.push_back(image);
                }
        return images;
    };
    std::multiset<std::string> covered;
    for (const std::string &m : root) {
        EXPECT_NE(std::find(legal.begin(), legal.end(), m), legal.end()) << m;
        const auto images = orbit(m);
        covered.insert(images.begin(), images.end());
    }
    // At least one, not exactly one, because of the repeats in an orbit. That two different root
    // moves never share an orbit is shown by the pairwise check below.
    for (const std::string &m : legal)
        EXPECT_GE(covered.count(m), 1u) << m;
    for (const std::string &m : root)
        for (const std::string &other : root)
            if (m != other) {
                const auto images = orbit(m);
                EXPECT_EQ(std::find(images.begin(), images.end(), other), images.end())
                    << m << " and " << other << " are symmetric";
            }

    // White to move after Black's stone: the value is given from Black's side.
    expectStaticEvalLine(lines[7]);
    // Black owns the only stone, so the value must be above 0. stoi stops at the blank after the
    // number.
    EXPECT_GT(std::stoi(lines[7].substr(lines[7].find(": ") + 2)), 0) << lines[7];
    EXPECT_EQ(lines[8], "MESSAGE No TTEntry found.");
}

// Content with changed evaluation and score fields; with everyField also a changed scaling
// factor and threat value, which only a model file sets (a configuration leaves them).
std::string changedModelContent(std::string content, bool everyField)
{
    const double  factor = 321.5;
    const int16_t eval = 1234, threat = -55, self = -8192, oppo = 8191;
    // The content is addressed by byte offset: an 8-byte factor, then four sides of 2380 16-bit
    // evaluations up to 8 + 4 * 2 * 2380 = 19048. After four sides of 2048 threat values and two
    // sides of 2380 four-byte score pairs, side 2 of the scores begins at 54472.
    std::memcpy(&content[8 + 2 * (2380 + 100)], &eval, 2);  // side 1, code 100
    std::memcpy(&content[54472 + 4 * 10], &self, 2);        // side 2, code 10
    std::memcpy(&content[54472 + 4 * 10 + 2], &oppo, 2);
    if (everyField) {
        std::memcpy(&content[0], &factor, 8);
        std::memcpy(&content[19048 + 2 * (3 * 2048 + 7)], &threat, 2);  // side 3, mask 7
    }
    return content;
}

TEST_F(ServiceSession, ModelExportAndLoadRoundTrip)
{
    const std::string base = builtInModel();
    // The magic number that opens an LZ4 frame, 0x184D2204 with the low byte first.
    ASSERT_EQ(base.substr(0, 4), std::string("\x04\x22\x4d\x18", 4));
    const auto baseContent = lz4Decompress(base);
    ASSERT_TRUE(baseContent);
    // Has to hold before changedModelContent writes at its fixed offsets.
    ASSERT_EQ(baseContent->size(), Config::ModelFileContentSize);

    const std::string changed = changedModelContent(*baseContent, true);
    writeFile("changed.bin", lz4Compress(changed));
    // This file and the next are whole LZ4 frames with content two bytes short and one byte long,
    // so it is the size of the content that has to get them refused.
    writeFile("truncated.bin", lz4Compress(changed.substr(0, changed.size() - 2)));
    writeFile("longer.bin", lz4Compress(changed + '\0'));
    writeFile("garbage.bin", "no model here");

    // A successful load or export prints nothing, so only refusals appear before the ABOUT line.
    // Each export captures the model then in use: a.bin after the good load, b.bin after the first
    // refusal, c.bin after the rest.
    RunResult r = run("", "LOADMODEL changed.bin\nEXPORTMODEL a.bin\n"
                          "LOADMODEL truncated.bin\nEXPORTMODEL b.bin\n"
                          "LOADMODEL longer.bin\nLOADMODEL garbage.bin\nLOADMODEL missing.bin\n"
                          "EXPORTMODEL c.bin\nABOUT\n");
    EXPECT_EQ(r.code, 0);
    const auto failed = [](const char *name) {
        return "ERROR Failed to load model from [\"" + std::string(name)
               + "\"]. Please check if model binary file is correct.\n";
    };
    EXPECT_EQ(r.out, failed("truncated.bin") + failed("longer.bin") + failed("garbage.bin")
                         + "ERROR Unable to open model file: \"missing.bin\"\n" + AboutLine);
    // The loaded model is the one in use; a refused file leaves it in place.
    for (const char *name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(lz4Decompress(readFile(dir / name)) == changed) << name;
}

TEST_F(ServiceSession, ReloadConfig)
{
    const std::string base        = builtInModel();
    const auto        baseContent = lz4Decompress(base);
    ASSERT_TRUE(baseContent);
    // Scaling factor and threat values stay as built in: a reload would not set them back, and
    // after.bin could then not equal the built-in content.
    const std::string changed = changedModelContent(*baseContent, false);
    writeFile("changed.bin", lz4Compress(changed));
    writeFile("engine.toml", std::string(Config::InternalConfig));
    // The unclosed table header makes the parse fail after the file has been opened, so the load
    // line comes before the error.
    writeFile("bad.toml", "[general\n");

    // The model given on the command line is in use until a reload names a configuration.
    RunResult r = run("--config engine.toml --model changed.bin",
                      "EXPORTMODEL before.bin\nRELOADCONFIG engine.toml\nEXPORTMODEL after.bin\n"
                      "RELOADCONFIG missing.toml\nRELOADCONFIG bad.toml\nABOUT\nRELOADCONFIG\n");
    // The RELOADCONFIG without a path goes last in the input, because a following non-blank line
    // would be taken as its path.
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(lz4Decompress(readFile(dir / "before.bin")) == changed);
    EXPECT_TRUE(lz4Decompress(readFile(dir / "after.bin")) == baseContent);

    const std::vector<std::string> lines = linesOf(r.out);
    const std::string reloadFailed =
        "ERROR Failed to load config. Please check if config file is correct.";
    // Five fixed lines, the reload failure, the ABOUT line and the final message make 8; how many
    // lines the reader adds is left open.
    ASSERT_GE(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], "MESSAGE Load config from \"engine.toml\"");  // start-up
    EXPECT_EQ(lines[1], "MESSAGE Load config from \"engine.toml\"");
    EXPECT_EQ(lines[2], "ERROR Unable to open config file: \"missing.toml\"");
    EXPECT_EQ(lines[3], reloadFailed);
    EXPECT_EQ(lines[4], "MESSAGE Load config from \"bad.toml\"");
    // The reader's own error line or lines, then the reload's.
    const auto about = std::find(lines.begin(), lines.end(), AboutLine.substr(0, AboutLine.size() - 1));
    ASSERT_NE(about, lines.end()) << r.out;
    EXPECT_EQ(*(about - 1), reloadFailed);
    // An empty path, possible only at the end of the input, reloads the built-in text.
    EXPECT_EQ(std::vector<std::string>(about + 1, lines.end()),
              std::vector<std::string> {"MESSAGE No external config specified, reload internal config."});
}

// ---- transposition table dumps, driven through a live engine ----

class HashDumps : public KorviRun
{
protected:
    // The status lines a command prints, up to and including the line that ends it.
    std::vector<std::string> command(ProtocolDriver &engine, const std::string &line,
                                     bool (*isLast)(const std::string &))
    {
        // isLast is a plain function pointer, so the callers' lambdas cannot capture anything. If
        // the lines stop coming before the last one, the test is marked failed and those read so
        // far are returned.
        engine.send(line);
        std::vector<std::string> out;
        while (auto l = engine.nextLine(std::chrono::seconds(20))) {
            out.push_back(*l);
            if (isLast(*l))
                return out;
        }
        ADD_FAILURE() << "no complete answer to " << line;
        return out;
    }
    std::string single(ProtocolDriver &engine, const std::string &line)
    {
        const auto out = command(engine, line, [](const std::string &) { return true; });
        // The list is empty when no answer came; the empty string then fails the caller's
        // comparison instead of an access past the end.
        return out.empty() ? "" : out[0];
    }
    std::vector<std::string> traceSearch(ProtocolDriver &engine)
    {
        // A trace ends in one of two ways: the no-entry line, or the bestmove line that closes an
        // entry. Without either, command would wait for a further line in vain.
        return command(engine, "TRACESEARCH", [](const std::string &l) {
            return l == "MESSAGE No TTEntry found." || l.rfind("MESSAGE   bestmove: ", 0) == 0;
        });
    }
    // Plays a short search so that the table holds entries, among them the position's.
    void search(ProtocolDriver &engine)
    {
        // DONE sets the search going, so the node limit has to be sent before it. Reading the
        // reply waits for the search to answer; the move itself does not matter.
        engine.send("START 15");
        ASSERT_EQ(engine.reply(), "OK");
        engine.send("INFO max_node 30000");
        engine.send("BOARD");
        engine.send("7,7,1");
        engine.send("8,8,2");
        engine.send("DONE");
        engine.reply();
    }
};

TEST_F(HashDumps, DumpClearLoadRestoresTheTable)
{
    const std::string d = dir.string();
    writeFile("engine.toml", std::string(Config::InternalConfig));
    ProtocolDriver engine(dir, {"--config", "engine.toml"});
    search(engine);
    engine.messages.clear();

    const auto searched = traceSearch(engine);
    ASSERT_EQ(searched.back().rfind("MESSAGE   bestmove: ", 0), 0u);
    // An entry prints five lines at the end of the trace: heading, depth, value, eval and
    // bestmove.
    const auto entry = std::vector<std::string>(searched.end() - 5, searched.end());
    EXPECT_EQ(entry[0].rfind("MESSAGE TTEntry: ", 0), 0u);
    EXPECT_EQ(entry[1].rfind("MESSAGE   depth: ", 0), 0u);
    EXPECT_EQ(entry[2].substr(0, 18), "MESSAGE   value: (");
    // The prefix is 18 characters long, so index 18 is the sign printed right after the bracket.
    EXPECT_NE(std::string("x<>=").find(entry[2][18]), std::string::npos) << entry[2];
    EXPECT_EQ(entry[3].rfind("MESSAGE   eval: ", 0), 0u);
    const std::string usage = single(engine, "YXSHOWHASHUSAGE");
    EXPECT_NE(usage, "MESSAGE Transposition table full: 0.0%");

    EXPECT_EQ(single(engine, "YXHASHDUMP " + d + "/a.dump"),
              "MESSAGE Transposition table dumped: " + d + "/a.dump");
    EXPECT_EQ(single(engine, "YXHASHCLEAR"), "MESSAGE Transposition table cleared.");
    EXPECT_EQ(traceSearch(engine).back(), "MESSAGE No TTEntry found.");
    EXPECT_EQ(single(engine, "YXHASHLOAD " + d + "/a.dump"),
              "MESSAGE Transposition table loaded successfully from " + d + "/a.dump");
    EXPECT_EQ(traceSearch(engine), searched);
    EXPECT_EQ(single(engine, "YXSHOWHASHUSAGE"), usage);

    // The dump: a zero-padded 32-byte header, the cluster count, the generation, the clusters.
    const auto content = lz4Decompress(readFile(dir / "a.dump"));
    ASSERT_TRUE(content);
    const std::string header = "KORVI HASH DUMP VER 001";
    EXPECT_EQ(content->substr(0, 32), header + std::string(32 - header.size(), '\0'));
    uint64_t clusters;
    std::memcpy(&clusters, content->data() + 32, 8);
    EXPECT_EQ(content->size(), 32 + 8 + 1 + 64 * clusters);
    EXPECT_EQ(single(engine, "YXHASHDUMP " + d + "/b.dump"),
              "MESSAGE Transposition table dumped: " + d + "/b.dump");
    // Dumping the loaded table gives the same content, so loading loses nothing that a dump holds.
    EXPECT_TRUE(lz4Decompress(readFile(dir / "b.dump")) == content);

    // A damaged dump is refused and the table in use stays.
    std::string badHeader = *content;
    // Index 20 is the first digit of 001, so the header now ends in 201.
    badHeader[20]         = '2';
    std::string badCount  = *content;
    // Byte 32 is the first of the cluster count; flipping a bit makes the count disagree with the
    // clusters that follow.
    badCount[32] ^= 1;
    const std::string raw = readFile(dir / "a.dump");
    // The first four are whole LZ4 frames with wrong content; in the last the frame itself is cut.
    const std::pair<const char *, std::string> damaged[] = {
        {"header", lz4Compress(badHeader)},
        {"cluster count", lz4Compress(badCount)},
        {"short of a cluster", lz4Compress(content->substr(0, content->size() - 64))},
        {"a byte more", lz4Compress(*content + '\0')},
        {"cut frame", raw.substr(0, raw.size() / 2)},
    };
    for (const auto &[name, bytes] : damaged) {
        writeFile("damaged.dump", bytes);
        EXPECT_EQ(single(engine, "YXHASHLOAD " + d + "/damaged.dump") + "\n", LoadFailed) << name;
        // Traced after each refusal, so a load that replaced the table before finding the damage
        // would show here.
        EXPECT_EQ(traceSearch(engine), searched) << name;
    }

    // A reload with clear_hash_after_config_loaded on empties the table.
    EXPECT_EQ(single(engine, "RELOADCONFIG engine.toml"),
              "MESSAGE Load config from \"engine.toml\"");
    EXPECT_EQ(traceSearch(engine).back(), "MESSAGE No TTEntry found.");
    EXPECT_EQ(engine.closeInput(), 0);
}

TEST_F(HashDumps, DumpWaitsForAPonderToEnd)
{
    const std::string d = dir.string();
    ProtocolDriver    engine(dir);
    engine.send("INFO pondering 1");
    search(engine);
    // The reply starts a ponder; the dump stops it and must not copy a table still written to.
    auto dumped = [](const std::string &l) { return l.rfind("MESSAGE Transposition", 0) == 0; };
    // Lines from the stopped ponder may come first, so command reads on until one starts with the
    // table's wording.
    EXPECT_EQ(command(engine, "YXHASHDUMP " + d + "/a.dump", dumped).back(),
              "MESSAGE Transposition table dumped: " + d + "/a.dump");
    EXPECT_EQ(command(engine, "YXHASHDUMP " + d + "/b.dump", dumped).back(),
              "MESSAGE Transposition table dumped: " + d + "/b.dump");
    const auto a = lz4Decompress(readFile(dir / "a.dump"));
    ASSERT_TRUE(a);
    // Equal dumps mean that the table's content did not change between the two commands, as it
    // would under a ponder still running.
    EXPECT_TRUE(a == lz4Decompress(readFile(dir / "b.dump")));
    EXPECT_EQ(engine.closeInput(), 0);
}

// ---- commands that meet a ponder, driven through a live engine ----

class PonderingService : public KorviRun
{};

TEST_F(PonderingService, HashUsageRightAfterTheReplyWaitsForThePonder)
{
    // The reply starts a ponder on eight threads; the usage count must not read the table's
    // search count while that search advances it (ThreadSanitizer fails the engine's exit).
    ProtocolDriver engine(dir);
    for (const char *line : {"INFO pondering 1", "INFO thread_num 8", "INFO timeout_turn 200",
                             "INFO timeout_match 100000", "START 15"})
        engine.send(line);
    ASSERT_EQ(engine.reply(), "OK");
    engine.send("TURN 7,7");
    EXPECT_TRUE(isMoveReply(engine.reply(), 15));
    // Sent at once after the reply, so that it meets the ponder.
    engine.send("YXSHOWHASHUSAGE");
    EXPECT_EQ(engine.closeInputExpectingNoReply(), 0);
    EXPECT_EQ(std::count_if(engine.messages.begin(), engine.messages.end(),
                            [](const std::string &l) {
                                return l.rfind("MESSAGE Transposition table full: ", 0) == 0;
                            }),
              1);
}

// ---- in-process: settings the commands change ----

using ServiceState = ProtocolState;

TEST_F(ServiceState, ShowInfoTurnsBriefMessagesIntoNormalOnes)
{
    using Config::MsgMode;
    const std::pair<MsgMode, MsgMode> cases[] = {
        {MsgMode::BRIEF, MsgMode::NORMAL},
        {MsgMode::NORMAL, MsgMode::NORMAL},
        {MsgMode::NONE, MsgMode::NONE},
        {MsgMode::UCILIKE, MsgMode::UCILIKE},
    };
    // The mode is a global shared with the other tests in this process. The checks below are of
    // the non-fatal kind, so the restoring lines at the end are reached even after a failed one.
    const MsgMode saved = Config::MessageMode;
    for (auto [before, after] : cases) {
        Config::MessageMode                       = before;
        // Reset in each pass, so that true afterwards comes from this pass's command.
        Command::GomocupProtocol::yixinBoardMode = false;
        EXPECT_EQ(run("YXSHOWINFO\n"), InfoLines);
        EXPECT_EQ(Config::MessageMode, after);
        EXPECT_TRUE(Command::GomocupProtocol::yixinBoardMode);
        EXPECT_FALSE(Database::YXDBStorage::announceSaves);
    }
    Config::MessageMode                  = saved;
    Database::YXDBStorage::announceSaves = true;
}

TEST(HashUsageLine, ShowsTenthsOfAPercent)
{
    // 1024 KB: 16384 clusters, of which the first 16 (80 entries) are sampled.
    Search::globalHashTable.resize(1024);
    const uint64_t n = Search::globalHashTable.clusterCount();
    ASSERT_EQ(n, 16384u);
    auto fill = [&](int entries) {
        Search::globalHashTable.clear();
        for (int i = 0; i < entries; i++) {
            // Five entries go to a cluster, so i = 42 lands in cluster 8. With n = 16384 a
            // cluster's keys start at cluster * 2^50, so adding 1 and at most 4 * 7 = 28 keeps the
            // key in it. The shift by 64 needs the 128-bit type, as its result does not fit in 64
            // bits.
            const uint64_t cluster = uint64_t(i / 5);
            // The smallest key whose cluster is `cluster`, plus a distinct offset.
            const uint64_t key =
                uint64_t(((unsigned __int128)cluster << 64) / n + 1) + uint64_t(i % 5) * 7;
            Search::globalHashTable.store(key, 0, 0, false, BOUND_EXACT, Pos::NONE, 1, 0);
        }
    };
    // Of 80 sampled entries, 43 make 53.75%, and the expected 53.7 shows that the tenths are cut
    // off, not rounded; 1 makes 1.25% and shows 1.2.
    const std::pair<int, std::string> cases[] = {{0, "0.0%"}, {1, "1.2%"}, {43, "53.7%"},
                                                 {80, "100.0%"}};
    for (const auto &[entries, text] : cases) {
        fill(entries);
        std::ostringstream out;
        std::streambuf    *old = std::cout.rdbuf(out.rdbuf());
        std::istringstream in("YXSHOWHASHUSAGE\n");
        std::streambuf    *oldIn = std::cin.rdbuf(in.rdbuf());
        Command::GomocupProtocol::processCommand();
        // Both streams get their own buffers back within the pass, because out and in are
        // destroyed at its end.
        std::cout.rdbuf(old);
        std::cin.rdbuf(oldIn);
        EXPECT_EQ(out.str(), "MESSAGE Transposition table full: " + text + "\n") << entries;
    }
}

}  // namespace
