#pragma once
// Reading a TOML configuration text into the process-wide settings.

#include <filesystem>
#include <iosfwd>

namespace cpptoml {
class table;
}

namespace Config {

// What reading a configuration needs of the front-end, which hands it in when it starts: where
// a file named in the configuration is looked for, and the loading of a classic model file.
struct FrontEndHooks
{
    std::filesystem::path (*resolvePath)(const std::filesystem::path &path) = nullptr;
    bool (*loadModelFile)(std::filesystem::path path)                       = nullptr;
};
inline FrontEndHooks FrontEnd;

// The path under which a file named in the configuration is looked for; the path itself
// until the front-end has handed in its resolution.
inline std::filesystem::path resolvePath(const std::filesystem::path &path)
{
    return FrontEnd.resolvePath ? FrontEnd.resolvePath(path) : path;
}

// Reads the whole text into the settings and tables; with skipModel the table model is not
// read. Prints its own error line and returns false when the text is rejected. Settings read
// before a failing key keep their new values.
bool loadConfig(std::istream &is, bool skipModel);

// Each reader throws std::runtime_error (or a typed-read error) to reject the text.
void readRequirement(const cpptoml::table &t);
void readGeneral(const cpptoml::table &t);
void readSearch(const cpptoml::table &t);

}  // namespace Config
