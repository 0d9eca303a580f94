/*
 * Gives tests a scratch directory, byte-exact file reads and writes, and short ways to build,
 * print and compare records. The file helpers report no errors: a file that can't be opened reads
 * as an empty string and a failed write passes silently, so a test notices only in what it
 * compares next.
 */
#pragma once
// Helpers shared by the database tests.

#include "database/dbkey.h"
#include "database/dbrecord.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace DBTest {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        static std::atomic<int> counter {0};
        // The process id separates test programs running side by side and the counter separates
        // instances within one. A leftover from an earlier process with the same id is deleted
        // before use.
        path = std::filesystem::temp_directory_path()
               / ("korvi_dbtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string &name) const { return path / name; }

    std::filesystem::path path;
};

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline Database::DBRecord record(char label, int value, int depth, Bound bound,
                                 std::string text = {})
{
    Database::DBRecord r;
    r.label      = label;
    r.value      = int16_t(value);
    r.depthBound = Database::DBRecord::packDepthBound(depth, bound);
    r.text       = std::move(text);
    return r;
}

inline std::string keyText(const Database::DBKey &key)
{
    std::ostringstream os;
    os << key;
    return os.str();
}

inline bool sameRecord(const Database::DBRecord &a, const Database::DBRecord &b)
{
    return a.label == b.label && a.value == b.value && a.depthBound == b.depthBound
           && a.text == b.text;
}

}  // namespace DBTest
