// The README's examples run as written: every block marked with an example comment is run (a
// shell block) or written (a file block) in a scratch folder of its group, with the built korvi
// first on the path, and the group's exit codes and key output are checked.

#include "run_korvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Example
{
    std::string group, file;  // file: empty for a shell block
    std::string text;
};

// A marker line `<!-- example: GROUP [file=NAME] -->` followed by a fenced block.
std::vector<Example> readmeExamples()
{
    // A README that cannot be opened gives no examples, which EveryMarkedGroupIsChecked reports as
    // a mismatch of the group sets.
    std::ifstream            readme(fs::path(KORVI_SOURCE_DIR) / "README.md");
    // Used with regex_match, so the marker must fill its line. Without file= the second group is
    // unmatched and converts to an empty string, which is what marks a shell block.
    const std::regex         marker(R"(<!-- example: (\w+)(?: file=(\S+))? -->)");
    std::vector<Example>     examples;
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);)
        lines.push_back(line);
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, marker))
            continue;
        Example e {m[1], m[2], ""};
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].starts_with("```")) << lines[i];
        for (i += 2; i < lines.size() && !lines[i].starts_with("```"); i++)
            e.text += lines[i] + "\n";
        examples.push_back(e);
    }
    return examples;
}

// What a group's check gets to see: the folder its blocks shared, and the joined standard output
// and error of its shell blocks in README order.
struct GroupRun
{
    fs::path    dir;
    std::string out;
};

using Check = std::function<void(const GroupRun &)>;

// Gives an empty string for a missing file, so the checks on the content fail instead of an
// exception ending the test.
std::string readFileText(const fs::path &p)
{
    std::ifstream      f(p, std::ios::binary);
    std::ostringstream os;
    os << f.rdbuf();
    return os.str();
}

// The parts are looked for independently; their order in the output is not checked.
void expectIn(const std::string &out, const std::vector<std::string> &parts)
{
    for (const std::string &part : parts)
        EXPECT_NE(out.find(part), std::string::npos) << part;
}

void expectNoError(const GroupRun &r) { EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out; }

// The moves a session answered, and the first move of the last line shown before each.
std::vector<std::pair<std::string, std::string>> answersWithLines(const std::string &out)
{
    // Both patterns must match a whole line, so only a bare "7,8" counts as an answer. lastLine is
    // not cleared after an answer: one without a Bestline of its own would be paired with the
    // earlier one.
    const std::regex move(R"((\d+),(\d+))"), bestline(R"(MESSAGE Bestline (\S+).*)");
    std::vector<std::pair<std::string, std::string>> answers;
    std::string                                      lastLine;
    for (const std::string &line : linesOf(out)) {
        std::smatch m;
        if (std::regex_match(line, m, bestline))
            lastLine = m[1];
        else if (std::regex_match(line, move))
            answers.emplace_back(line, lastLine);
    }
    return answers;
}

// The names here serve as the test parameters and are compared with the README's markers, so a new
// group needs an entry here as well as its marker.
const std::vector<std::pair<std::string, Check>> &groupChecks()
{
    static const std::vector<std::pair<std::string, Check>> checks = {
        {"protocol",
         [](const GroupRun &r) {
             expectNoError(r);
             expectIn(r.out, {"OK\n", "MESSAGE Legal Moves[", "MESSAGE Static Eval[Black]: "});
             const auto answers = answersWithLines(r.out);
             // Has to be an ASSERT, since answers[0] is read next.
             ASSERT_EQ(answers.size(), 1u) << r.out;
             // A sanitized build still has to give exactly one answer, but which move it is stays
             // unchecked.
             if (!SanitizedBuild) {
                 EXPECT_EQ(answers[0].first, "9,8");
             }
             const std::string model = readFileText(r.dir / "classic.model");
             EXPECT_TRUE(model.starts_with("\x04\x22\x4d\x18"));
         }},
        {"gui",
         [](const GroupRun &r) {
             expectNoError(r);
             expectIn(r.out, {"MESSAGE Load config from \"config.toml\"",
                              "MESSAGE Opening yixin database at korvi.db"});
             // The GUI labels the pair row,column with the column's letter and the row counted
             // from the bottom.
             const auto answers = answersWithLines(r.out);
             ASSERT_EQ(answers.size(), 2u) << r.out;
             // The board sizes of the session's two games in order, matched to the answers by
             // index; the ASSERT above keeps that index in range.
             const int sizes[] = {15, 20};
             for (size_t i = 0; i < answers.size(); i++) {
                 const std::string &pair  = answers[i].first;
                 const int          row   = std::stoi(pair.substr(0, pair.find(',')));
                 const int          col   = std::stoi(pair.substr(pair.find(',') + 1));
                 const std::string  label = char('A' + col) + std::to_string(sizes[i] - row);
                 EXPECT_EQ(answers[i].second, label) << pair;
             }
             EXPECT_TRUE(fs::exists(r.dir / "korvi.db"));
         }},
        {"training",
         [](const GroupRun &r) {
             expectNoError(r);
             expectIn(r.out, {"MESSAGE Completed generating 4 openings.",
                              "MESSAGE Completed playing 4 games.", "MESSAGE Finished processing ",
                              "MESSAGE Model saved to tuned/mymodel-e00004.bin"});
             EXPECT_EQ(linesOf(readFileText(r.dir / "openings.txt")).size(), 4u);
             EXPECT_TRUE(fs::exists(r.dir / "games.bin"));
             // is_empty throws when the folder does not exist, so this also fails if no npz folder
             // was made.
             EXPECT_FALSE(fs::is_empty(r.dir / "npz"));
             EXPECT_TRUE(fs::exists(r.dir / "tuned" / "mymodel-e00004.bin"));
             EXPECT_TRUE(fs::exists(r.dir / "tuned" / "stat.csv"));
         }},
        {"database",
         [](const GroupRun &r) {
             expectNoError(r);
             // One string across the line break, so the line "1" must follow the label line
             // directly.
             expectIn(r.out, {"label w value -29990 depth 30 bound exact text \"black wins\"\n1\n"});
             expectIn(readFileText(r.dir / "book.csv"), {",w,-29990,30,exact,\"black wins\""});
             EXPECT_TRUE(fs::exists(r.dir / "book.db"));
         }},
        {"network",
         [](const GroupRun &r) {
             // No expectNoError here: an ERROR line for each weight file is the expected output,
             // while the shell block itself must still exit with 0.
             expectIn(r.out, {"MESSAGE Evaluator set to mix7nnue.\n"});
             for (const char *file : {"mix7-freestyle.bin.lz4", "mix7-renju-black.bin.lz4",
                                      "mix7-renju-white.bin.lz4"})
                 expectIn(r.out, {std::string("ERROR Evaluator mix7nnue cannot read weight file \"")
                                  + file + "\"\n"});
         }},
    };
    return checks;
}

std::vector<std::string> checkedGroups()
{
    std::vector<std::string> groups;
    for (const auto &[group, check] : groupChecks())
        groups.push_back(group);
    return groups;
}

TEST(ReadmeExamples, EveryMarkedGroupIsChecked)
{
    std::set<std::string> marked;
    for (const Example &e : readmeExamples())
        marked.insert(e.group);
    const std::vector<std::string> groups = checkedGroups();
    // Equality catches both directions: a marked group without a check, which would otherwise
    // never be run, and a check whose examples are gone from the README.
    EXPECT_EQ(marked, std::set<std::string>(groups.begin(), groups.end()));
}

// Joins the scratch folder and helpers of KorviRun with the group name as the test parameter.
class ReadmeGroup : public KorviRun, public testing::WithParamInterface<std::string>
{};

TEST_P(ReadmeGroup, RunsAsWritten)
{
    const auto &checks = groupChecks();
    const auto  check  = std::find_if(checks.begin(), checks.end(),
                                      [](const auto &c) { return c.first == GetParam(); });
    ASSERT_NE(check, checks.end());

    // A subfolder, so that the script and the captured output, which lie in dir, do not appear
    // among the files the examples work with.
    GroupRun run {dir / "work", ""};
    fs::create_directory(run.dir);
    const fs::path binDir = fs::path(KORVI_BINARY).parent_path();
    int            blocks = 0;
    // Blocks are handled in README order, so a file block has to stand before the shell block that
    // uses it. Files last from block to block, but each shell block gets a new shell, so variables
    // and folder changes do not.
    for (const Example &e : readmeExamples()) {
        if (e.group != GetParam())
            continue;
        blocks++;
        if (!e.file.empty()) {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the next block runs.
            std::ofstream(run.dir / e.file) << e.text;
            continue;
        }
        SCOPED_TRACE(e.text);
        writeFile("example.sh", e.text);
        // The folder of the built binary goes first on PATH, so a plain korvi in an example finds
        // it. With -e the script stops at its first failing command and the exit code shows it.
        // The paths are in single quotes and must not contain one.
        const std::string cmd = "cd '" + run.dir.string() + "' && PATH='" + binDir.string()
                                + "':\"$PATH\" sh -e '" + (dir / "example.sh").string() + "' > '"
                                + (dir / "out.txt").string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, not an exit code, so it has to be taken apart first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Each block overwrites out.txt, so its text is collected before the next one starts.
        run.out += readFileText(dir / "out.txt");
    }
    ASSERT_GT(blocks, 0);
    // Runs once after the last block, because the checks look at the output and files of the whole
    // group.
    check->second(run);
}

// The group name becomes part of the test name, where only letters, digits and underscores are
// allowed; the marker's \w+ accepts just these.
INSTANTIATE_TEST_SUITE_P(ReadmeExamples, ReadmeGroup, testing::ValuesIn(checkedGroups()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
