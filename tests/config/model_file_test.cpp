/*
 * Exports the model tables in Config to the binary format, loads them back and checks that damaged
 * files are refused. The helpers turn the current tables into file bytes, pack and unpack the LZ4
 * frame around the content, and feed bytes to the loader, so a test can edit the content between
 * export and load. The tables and the scaling factor are globals: tests load the built-in
 * configuration first to get known values and put it back when they end.
 */
#include "config/internal_config.h"
#include "config/model_file.h"
#include "core/config.h"
#include "load_text.h"
#include "util/compressor.h"

#include "../core/combo_facts_check.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the tables at the moment of the call, so changes to Config must be made before it.
std::string exportedModel()
{
    std::ostringstream os(std::ios::binary);
    Config::exportModel(os);
    return os.str();
}

bool loadModelBytes(const std::string &bytes)
{
    std::istringstream is(bytes, std::ios::binary);
    return Config::loadModel(is);
}

// Packs content into an LZ4 frame as a model file has it, whatever the content, which lets the
// tests build files of a wrong size.
std::string compress(const std::string &content)
{
    std::ostringstream os(std::ios::binary);
    {
        // The inner scope destroys the compressor before the string is taken, so what it writes on
        // closing is included.
        Compressor c(os, Compressor::LZ4);
        c.openOutputStream("").write(content.data(), content.size());
    }
    return os.str();
}

// The reverse of compress(): gives the plain content of a model file, in which fields have fixed
// offsets.
std::string contentOf(const std::string &file)
{
    std::istringstream is(file, std::ios::binary);
    Compressor         c(is, Compressor::LZ4);
    std::ostringstream os;
    os << c.openInputStream("")->rdbuf();
    return os.str();
}

// The ASSERT returns from this helper only; the calling test continues with the failure recorded.
void loadBuiltIn()
{
    ASSERT_TRUE(loadText(std::string(Config::InternalConfig)).ok);
}

// A separate script reads the exported file and reports through its exit status, so a mistake
// shared by export and load would still show.
TEST(ModelFile, ExportOfTheBuiltInTablesMatchesAnIndependentReader)
{
    loadBuiltIn();
    // The process id keeps test programs that run at the same time from using the same file.
    const fs::path path = fs::temp_directory_path() / ("korvi-model-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << exportedModel();

    const std::string cmd = "/usr/bin/python3 '" KORVI_SOURCE_DIR
                            "/tests/config/model_file_oracle.py' '" + path.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    fs::remove(path);
}

// Sets unusual values, exports, wipes the tables and loads, so what is found afterwards can only
// come from the file.
TEST(ModelFile, RoundTripRestoresEveryTable)
{
    loadBuiltIn();
    // The last index of a side, and below it the two ends of the signed 14-bit score range, where
    // a wrong size or sign would show.
    Config::ThreatEvals[2][2047]                 = -77;
    Config::PatternComboScores[3][5].setScores(8191, -8192);
    Config::setScalingFactor(123.5);
    const std::string file = exportedModel();

    // The four sides lie one after another: flat index 2385 is side 2385 / 2380 = 1, code 5.
    auto evals  = std::vector<int16_t>(&Config::PatternComboEvals[0][0],
                                      &Config::PatternComboEvals[0][0] + 4 * 2380);
    auto scores = std::vector<uint32_t>(4 * 2380);
    for (int i = 0; i < 4 * 2380; i++)
        scores[i] = Config::PatternComboScores[i / 2380][i % 2380].raw;

    // Wipe the fields the file holds, keep the Pattern4 bits.
    std::memset(Config::PatternComboEvals, 0, sizeof(Config::PatternComboEvals));
    std::memset(Config::ThreatEvals, 0, sizeof(Config::ThreatEvals));
    for (auto &side : Config::PatternComboScores)
        for (auto &s : side)
            s.setScores(0, 0);
    Config::setScalingFactor(1.0);
    // Called once the tables are wiped, so the check after the load has to see facts renewed by
    // the load itself.
    refreshComboFacts();

    ASSERT_TRUE(loadModelBytes(file));
    EXPECT_TRUE(comboFactsFollowConfig());
    EXPECT_EQ(Config::ScalingFactor, 123.5);
    EXPECT_EQ(Config::InvScalingFactor, 1.0 / 123.5);
    EXPECT_EQ(Config::ThreatEvals[2][2047], -77);
    EXPECT_EQ(Config::PatternComboScores[3][5].scoreSelf(), 8191);
    EXPECT_EQ(Config::PatternComboScores[3][5].scoreOppo(), -8192);
    for (int i = 0; i < 4 * 2380; i++) {
        ASSERT_EQ(Config::PatternComboEvals[i / 2380][i % 2380], evals[i]) << i;
        // raw also covers the Pattern4 bits, so this proves they survived both the wipe and the
        // load.
        ASSERT_EQ(Config::PatternComboScores[i / 2380][i % 2380].raw, scores[i]) << i;
    }

    Config::ThreatEvals[2][2047] = 0;
    loadBuiltIn();
}

TEST(ModelFile, OnlyTheLow14BitsOfAStoredScoreCount)
{
    loadBuiltIn();
    std::string content = contentOf(exportedModel());
    ASSERT_EQ(content.size(), Config::ModelFileContentSize);
    const int16_t self = 20000;
    // 35432 is 8 bytes of factor, 4 * 2380 * 2 = 19040 of evals and 4 * 2048 * 2 = 16384 of threat
    // evals. Scores take 4 bytes each with the self part first.
    std::memcpy(&content[35432 + 4 * 9], &self, 2);  // side 0, code 9

    ASSERT_TRUE(loadModelBytes(compress(content)));
    EXPECT_EQ(Config::PatternComboScores[0][9].raw & 0x3fff, 20000u & 0x3fff);
    // 20000 - 16384 = 3616, which is below 8192 and so stays positive as a 14-bit number.
    EXPECT_EQ(Config::PatternComboScores[0][9].scoreSelf(), 3616);
    loadBuiltIn();
}

// The content must have exactly the model's size and arrive in a complete frame; shorter, longer,
// cut and unpacked input is refused.
TEST(ModelFile, RejectsAnythingButExactlyOneModel)
{
    loadBuiltIn();
    const std::string file    = exportedModel();
    const std::string content = contentOf(file);

    // The unchanged file loads, so the refusals below are due to the changes made to it.
    EXPECT_TRUE(loadModelBytes(file));
    EXPECT_FALSE(loadModelBytes(compress(content.substr(0, 8 + 19040))));  // factor and evals
    EXPECT_FALSE(loadModelBytes(compress(content + '\0')));                 // one byte more
    EXPECT_FALSE(loadModelBytes(compress(content.substr(0, content.size() - 1))));
    EXPECT_FALSE(loadModelBytes(file.substr(0, file.size() - 4)));  // frame cut short
    EXPECT_FALSE(loadModelBytes(content));                          // not a frame
    EXPECT_FALSE(loadModelBytes(""));
    loadBuiltIn();
}

TEST(ModelFile, BinaryFileReplacesTheDescriptorsButNotTheScalingFactor)
{
    loadBuiltIn();
    Config::setScalingFactor(321.0);
    const fs::path path = fs::temp_directory_path() / ("korvi-model-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << exportedModel();

    auto r = loadText("[model]\nbinary_file = \"" + path.string() + "\"\n"
                      "[model.eval]\nmodel_type = 1\ntable1 = [9,9,9,9,9,9,9,9,9,9,9,9,9,9]\n");
    EXPECT_TRUE(r.ok) << r.output;
    // 630 is the built-in value from the file. The table1 of nines would have given 4 * 9 = 36, so
    // the descriptor was ignored.
    EXPECT_EQ(Config::PatternComboEvals[0][2379], 630);
    EXPECT_EQ(Config::ScalingFactor, 321.0);

    r = loadText("[model]\nbinary_file = \"" + path.string() + "\"\nscaling_factor = 150\n");
    // The file still carries 321, so the explicit setting wins over the stored factor.
    EXPECT_EQ(Config::ScalingFactor, 150.0);

    std::ofstream(path, std::ios::binary) << "not a model";
    r = loadText("[model]\nbinary_file = \"" + path.string() + "\"\n");
    EXPECT_FALSE(r.ok);
    // Two lines: the model loader names the file, then the configuration load reports that it
    // failed as a whole.
    EXPECT_EQ(r.output, "ERROR Failed to load model from [\"" + path.string()
                            + "\"]. Please check if model binary file is correct.\n"
                              "ERROR Failed to load config: failed to load classic model file\n");
    fs::remove(path);
    loadBuiltIn();
    // Set explicitly, as this test changed the factor several times.
    Config::setScalingFactor(200.0);
}

}  // namespace
