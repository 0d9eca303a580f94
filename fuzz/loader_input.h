#pragma once
// What every fuzz target shares: a loader gets its input as the engine gets its files, from a
// path, and may reject it as the engine's callers expect. Each fuzzing process writes its inputs
// into a directory of its own, removed when the run ends normally (a crash leaves it behind).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace Fuzz {

class ScratchDirectory
{
public:
    ScratchDirectory()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvi-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDirectory(const ScratchDirectory &)            = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    std::filesystem::path path;
};

inline const std::filesystem::path &scratchDirectory()
{
    static const ScratchDirectory directory;
    return directory.path;
}

// Writes the input as the file name of the scratch directory; the name's extension is what
// some loaders choose their format by.
inline std::filesystem::path writeInputFile(const uint8_t *data, size_t size,
                                            const std::string &name)
{
    const std::filesystem::path path = scratchDirectory() / name;
    std::ofstream               out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!out.flush()) {
        std::perror("writing the fuzz input");
        std::abort();
    }
    return path;
}

// Runs a load, letting pass what the engine's callers of a loader catch (std::exception):
// anything else, and every sanitizer report, is a finding.
template <typename Load>
void tolerateErrors(Load &&load)
{
    try {
        load();
    }
    catch (const std::exception &) {
    }
}

}  // namespace Fuzz
