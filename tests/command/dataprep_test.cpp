#include "run_korvi.h"

#include "tuning/packedbinarywriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Dataprep = KorviRun;

const std::string Oracle =
    "/usr/bin/python3 " KORVI_SOURCE_DIR "/tests/tuning/npz_dataset_oracle.py ";

// count distinct 15x15 freestyle positions written as packed records (LZ4 when compressed).
void writeDataset(const std::filesystem::path &path, int first, int count, int compressed)
{
    std::filesystem::create_directories(path.parent_path());
    Tuning::PackedBinaryDataWriter writer(path.string(), compressed);
    for (int i = first; i < first + count; i++) {
        Tuning::DataEntry e;
        e.boardSize = 15;
        e.rule      = FREESTYLE;
        e.result    = uint8_t(i % 3);
        for (int k = 0; k <= i % 7; k++)
            e.moves.push_back(Pos(k, i / 7 % 15));
        e.bestMove = Pos(14, 14);
        writer.writeEntry(e);
    }
}

// Row count of every archive in dir, as numpy loads them.
std::multiset<int> archiveRows(const std::filesystem::path &dir)
{
    std::string files;
    for (const auto &item : std::filesystem::directory_iterator(dir))
        files.append(" ").append(item.path().string());
    std::multiset<int> rows;
    if (files.empty())
        return rows;
    std::FILE *pipe = popen((Oracle + "rows" + files).c_str(), "r");
    char       name[256];
    int        n;
    while (pipe && std::fscanf(pipe, "%255s %d%*[^\n]", name, &n) == 2)
        rows.insert(n);
    if (pipe)
        pclose(pipe);
    return rows;
}

TEST_F(Dataprep, ConvertsPackedRecordsFoundInDirectoriesIntoArchives)
{
    // Files picked from a directory tree by extension, plus a file named directly.
    writeDataset(dir / "data/a.bin", 0, 4, 0);
    writeDataset(dir / "data/sub/b.lz4", 4, 3, 1);
    writeDataset(dir / "data/sub/skipped.txt", 100, 5, 0);
    writeDataset(dir / "extra.dat", 7, 1, 0);

    RunResult r = run("dataprep -d data,extra.dat -t binary -o out/nested "
                      "--max-entries-per-file 3 --report-interval 0");
    EXPECT_EQ(r.code, 0) << r.err;

    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "MESSAGE Finished processing 8 entries.");
    int wrote = 0, progress = 0;
    for (const std::string &line : lines) {
        if (line.rfind("MESSAGE Wrote to out/nested/", 0) == 0 && line.size() == 28 + 20)
            wrote++;
        else if (line.rfind("MESSAGE Processed ", 0) == 0)
            progress++;
        else
            EXPECT_EQ(&line, &lines.back()) << line;
    }
    EXPECT_EQ(wrote, 3);
    EXPECT_EQ(progress, 8);  // a zero interval reports after every entry
    EXPECT_EQ(lines[0].rfind("MESSAGE Processed 1 entries, wrote ", 0), 0u) << lines[0];
    EXPECT_EQ(archiveRows(dir / "out/nested"), (std::multiset<int> {3, 3, 2}));
}

TEST_F(Dataprep, ArgumentErrorsEndWithCodeOne)
{
    struct Case
    {
        std::string args, message;
    } cases[] = {
        {"-t binary -o out", "there must be at least one input dataset"},
        {"-d x -o out", "must specify the dataset type"},
        {"-d x -t Binary -o out", "unknown dataset type Binary"},
        {"-d x -t binary -r RENJU -o out", "unknown rule RENJU"},
        {"-d x -t binary -o out --seed 3", "Option ‘seed’ does not exist"},
    };
    for (const Case &c : cases) {
        RunResult r = run("dataprep " + c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.out, "ERROR dataprep argument: " + c.message + "\n") << c.args;
    }
    // Without an output directory the parser's own error is the argument error.
    RunResult r = run("dataprep -d x -t binary");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("ERROR dataprep argument: ", 0), 0u) << r.out;

    // Help wins over missing options.
    r = run("dataprep --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Print dataprep usage"), std::string::npos) << r.out;
}

TEST_F(Dataprep, DatasetErrorsFailTheRunAndLeaveNoOutput)
{
    std::filesystem::create_directories(dir / "empty");
    RunResult r = run("dataprep -d empty -t katago -o out");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ERROR Error occurred when preparing data: no file in katago numpy dataset\n");

    // A missing file after a good one, a record that breaks mid-file, an empty file: the
    // archive saved before the error, the entries read before it and the output folders made
    // for the run are all dropped, and the error names the file.
    writeDataset(dir / "good.bin", 0, 2, 0);
    writeFile("bad.bin", readFile(dir / "good.bin") + std::string("\x03\x00\x00\x00", 4));
    writeFile("empty.bin", "");
    const std::pair<const char *, std::string> cases[] = {
        {"-d good.bin -d missing.bin", "unable to open file missing.bin"},
        {"-d good.bin -d bad.bin", "file bad.bin: wrong boardsize in dataset"},
        {"-d bad.bin", "file bad.bin: wrong boardsize in dataset"},
        {"-d good.bin -d empty.bin", "file empty.bin: truncated or unreadable data"},
    };
    for (const auto &[data, error] : cases) {
        r = run(std::string("dataprep ") + data
                + " -t binary -o out/run --max-entries-per-file 1");
        EXPECT_EQ(r.code, 1) << data;
        EXPECT_NE(r.out.find("ERROR Error occurred when preparing data: " + error + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Finished processing"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << data;
    }
    // A folder that was there before stays.
    std::filesystem::create_directories(dir / "kept");
    r = run("dataprep -d good.bin -d bad.bin -t binary -o kept --max-entries-per-file 1");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "kept"));
}

}  // namespace
