#pragma once
// Runs the korvi executable in a scratch directory with input fed through a pipe.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs that take seconds in an optimised build are cut down or skipped under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif

inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream       is(text);
    for (std::string line; std::getline(is, line);)
        lines.push_back(line);
    return lines;
}

struct RunResult
{
    int         code;
    std::string out, err;
};

class KorviRun : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvi-run-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void writeFile(const std::filesystem::path &path, const std::string &text)
    {
        std::filesystem::create_directories((dir / path).parent_path());
        std::ofstream(dir / path, std::ios::binary) << text;
    }

    static std::string readFile(const std::filesystem::path &path)
    {
        std::ifstream      f(path, std::ios::binary);
        std::ostringstream os;
        os << f.rdbuf();
        return os.str();
    }

    // args are passed to the shell as written; the run's working directory is cwd (or dir).
    RunResult run(const std::string &args, const std::string &input = "",
                  const std::filesystem::path &binary = KORVI_BINARY,
                  std::filesystem::path        cwd    = {})
    {
        if (cwd.empty())
            cwd = dir;
        writeFile("stdin.txt", input);
        const std::string cmd = "cd '" + cwd.string() + "' && cat '" + (dir / "stdin.txt").string()
                                + "' | '" + binary.string() + "' " + args + " > '"
                                + (dir / "stdout.txt").string() + "' 2> '"
                                + (dir / "stderr.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "stdout.txt"),
                readFile(dir / "stderr.txt")};
    }

    std::filesystem::path dir;
};
