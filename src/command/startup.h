#pragma once
// Start-up state and routines shared by main, the protocol's reload commands and the
// evaluator makers: where the executable and the configuration are, and how they are loaded.

#include <filesystem>
#include <string>

namespace Command {

// Directory of the running executable, with its trailing separator.
inline std::filesystem::path exeDirectory;
// The configuration file that loadConfig opens.
inline std::filesystem::path configPath;
// A classic model file that replaces the configuration's model table when non-empty.
inline std::filesystem::path overrideModelPath;
// Whether loadConfig may fall back to the built-in text when the file cannot be opened.
inline bool allowInternalConfig = true;
// Whether the classic tables hold a whole model: the built-in one or a classic model file's.
// Until then they are all zero, so a file is loaded over the built-in configuration: one that
// gives no tables, or only some, keeps the built-in evaluation for the rest.
inline bool classicModelLoaded = false;

void                  initPaths(int argc, char *argv[]);
std::filesystem::path getDefaultConfigPath();
bool                  loadConfig();
bool                  loadModelFromFile(std::filesystem::path path);
std::filesystem::path resolveConfigRelativePath(const std::filesystem::path &path);

// The path as UTF-8 between double quotes, with quotes and backslashes escaped.
std::string quotedPath(const std::filesystem::path &path);

}  // namespace Command
