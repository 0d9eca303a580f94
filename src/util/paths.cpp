/*
 * Converts console text to paths and back, tests what a path names, and expands a mix of files and
 * directories into one file list. expandPathList hands each directory to listFilesRecursive and
 * keeps the order of its arguments.
 */
#include "util/paths.h"

#include <algorithm>

namespace fs = std::filesystem;

fs::path pathFromConsoleString(const std::string &s)
{
    return fs::path(s);
}

std::string pathToConsoleString(const fs::path &path)
{
    return path.native();
}

bool isRegularFile(const fs::path &path)
{
    // With the error code, a missing or unreachable path gives false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::vector<std::string> listFilesRecursive(const std::string              &directory,
                                            const std::vector<std::string> &extensions)
{
    std::vector<std::string> files;
    for (const fs::directory_entry &entry :
         fs::recursive_directory_iterator(pathFromConsoleString(directory))) {
        if (!entry.is_regular_file())
            continue;
        // The extension is only the last part and letter case counts: "a.tar.gz" has ".gz", and
        // ".txt" does not match "a.TXT".
        const fs::path ext = entry.path().extension();
        if (std::any_of(extensions.begin(), extensions.end(), [&](const std::string &e) {
                return ext == pathFromConsoleString(e);
            }))
            files.push_back(pathToConsoleString(entry.path()));
    }
    return files;
}

std::vector<std::string> expandPathList(const std::vector<std::string> &paths,
                                        const std::vector<std::string> &extensions)
{
    std::vector<std::string> result;
    for (const std::string &p : paths) {
        // A path that does not exist is no directory, so it stays in the list as given.
        if (fs::is_directory(pathFromConsoleString(p))) {
            std::vector<std::string> files = listFilesRecursive(p, extensions);
            result.insert(result.end(), files.begin(), files.end());
        }
        else
            result.push_back(p);
    }
    return result;
}

bool ensureDirectory(const std::string &path, bool recursive)
{
    const fs::path  p = pathFromConsoleString(path);
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (fs::exists(st))
        return fs::is_directory(st);
    if (recursive) {
        fs::create_directories(p);
        // create_directories also returns false when nothing needed creating, so the path itself
        // is tested.
        return fs::is_directory(p);
    }
    return fs::create_directory(p, ec) || fs::is_directory(p, ec);  // or made meanwhile
}
