/*
 * Tests path conversion, recursive listing by extension, expansion of path lists and directory
 * creation against real files. Each test works in a scratch directory that is built before it and
 * removed after it.
 */
#include "util/paths.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PathsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; clearing first drops
        // what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("korvi_paths_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates a one-byte file below the root, with missing parents, and returns its full path in
    // the form the listings are compared with. The temporary stream closes at the end of its
    // statement, so the file is complete on return.
    std::string touch(const fs::path &relative)
    {
        const fs::path p = root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }

    // Directory iteration has no specified order, so listings are sorted before comparison.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path root;
};

TEST_F(PathsTest, ConsoleStringRoundTripKeepsBytes)
{
    // UTF-8 text and bytes that are no valid UTF-8 both survive.
    for (const std::string s : {"data/\xc3\xa9t\xc3\xa9.bin", "raw\xff\xfe", ""}) {
        EXPECT_EQ(pathToConsoleString(pathFromConsoleString(s)), s);
        // On POSIX the native form is the raw byte string, so this shows that the conversion
        // itself changes nothing, not just that two changes cancel out.
        EXPECT_EQ(pathFromConsoleString(s).native(), s);
    }
}

TEST_F(PathsTest, ListFilesFiltersByExtensionRecursively)
{
    const std::string a = touch("a.npz");
    const std::string b = touch("sub/deeper/b.npz");
    touch("c.bin");
    touch("sub/d.npz.txt");
    touch("sub/npz");
    fs::create_directories(root / "dir.npz");  // a directory is never listed

    // Just the last extension counts: d.npz.txt has .txt, and a file named npz has none.
    EXPECT_EQ(sorted(listFilesRecursive(root.string(), {".npz"})), sorted({a, b}));
    // Two .npz files and one .bin file make three.
    EXPECT_EQ(sorted(listFilesRecursive(root.string(), {".bin", ".npz"})).size(), 3u);
    EXPECT_TRUE(listFilesRecursive(root.string(), {"npz"}).empty());  // the dot belongs to it
    // An empty extension list matches nothing, rather than everything.
    EXPECT_TRUE(listFilesRecursive(root.string(), {}).empty());
}

TEST_F(PathsTest, ListFilesOfMissingDirectoryThrows)
{
    EXPECT_THROW(listFilesRecursive((root / "missing").string(), {".npz"}), fs::filesystem_error);
}

TEST_F(PathsTest, ExpandPathListReplacesOnlyDirectories)
{
    const std::string inDir   = touch("set/x.lz4");
    touch("set/y.txt");
    const std::string plain   = touch("notes.txt");  // kept although its extension does not match
    const std::string missing = (root / "absent.lz4").string();

    // The directory's matches take its place in the list, so the order of the arguments is kept.
    // The absent path passes through, leaving its failure to whoever opens it.
    const auto result = expandPathList({plain, (root / "set").string(), missing}, {".lz4"});
    EXPECT_EQ(result, (std::vector<std::string> {plain, inDir, missing}));
}

TEST_F(PathsTest, EnsureDirectory)
{
    const std::string file = touch("plain");
    // A regular file at the path gives false with either flag and must survive.
    EXPECT_FALSE(ensureDirectory(file, false));
    EXPECT_FALSE(ensureDirectory(file, true));
    EXPECT_TRUE(fs::is_regular_file(file));

    EXPECT_TRUE(ensureDirectory(root.string(), false));  // already there

    const fs::path nested = root / "n1" / "n2";
    EXPECT_FALSE(ensureDirectory(nested.string(), false));  // parent missing
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_TRUE(ensureDirectory(nested.string(), true));
    EXPECT_TRUE(fs::is_directory(nested));

    // With just the last component missing, the directory is made even without the flag for
    // parents.
    const fs::path single = root / "one";
    EXPECT_TRUE(ensureDirectory(single.string(), false));
    EXPECT_TRUE(fs::is_directory(single));

    // A file in the way of a parent is a file-system failure.
    EXPECT_THROW(ensureDirectory((fs::path(file) / "child").string(), true), fs::filesystem_error);
    // Without permission to create parents, the same obstacle gives false instead of an exception.
    EXPECT_FALSE(ensureDirectory((fs::path(file) / "child").string(), false));
}

}  // namespace
