#pragma once
// Conversions between console strings and file-system paths, and the file lists of the tools.
// Paths on this platform are byte strings, so the console text is kept byte for byte.

#include <filesystem>
#include <string>
#include <vector>

std::filesystem::path pathFromConsoleString(const std::string &s);
std::string           pathToConsoleString(const std::filesystem::path &path);

// Whether `path` names a regular file, links followed. Loaders refuse anything else: a FIFO
// blocks on open, a device never ends, a directory reads as nothing.
bool isRegularFile(const std::filesystem::path &path);

// Regular files below `directory` at any depth (directory links not followed) whose extension,
// dot included, is one of `extensions`. Throws std::filesystem::filesystem_error when the walk fails.
std::vector<std::string> listFilesRecursive(const std::string              &directory,
                                            const std::vector<std::string> &extensions);

// Each directory in `paths` is replaced by its matching files; every other path is kept as given.
std::vector<std::string> expandPathList(const std::vector<std::string> &paths,
                                        const std::vector<std::string> &extensions);

// True when `path` is a directory, existing or created now (with missing parents when
// `recursive`). Something other than a directory at the path is a failure. The recursive
// form throws std::filesystem::filesystem_error when creation fails; the plain form returns false.
bool ensureDirectory(const std::string &path, bool recursive);
