#include "command/startup.h"

#include "command/search_link.h"
#include "config/internal_config.h"
#include "config/loader.h"
#include "config/model_file.h"
#include "core/config.h"
#include "util/output.h"
#include "util/paths.h"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Command {

namespace {

// Far above any real configuration; bounds what a wrong path can make the loader read.
constexpr size_t MaxConfigFileSize = 16 * 1024 * 1024;

bool entryExists(const fs::path &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// The configuration resolves its file paths and loads its model file through the front-end.
const bool frontEndHandedIn = [] {
    Config::FrontEnd = {&resolveConfigRelativePath, &loadModelFromFile};
    return true;
}();

}  // namespace

void initPaths(int, char *[])
{
    std::error_code ec;
    fs::path        exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;  // unknown: the default configuration is then looked for in the working directory
    exeDirectory = exe.remove_filename();
}

fs::path getDefaultConfigPath()
{
    const fs::path name = "config.toml";
    if (entryExists(name))
        return name;
    return exeDirectory / name;
}

bool loadConfig()
{
    const bool skipModel = !overrideModelPath.empty();
    auto       loadInternal = [](bool skip) {
        std::istringstream text {std::string(Config::InternalConfig)};
        const bool         loaded = Config::loadConfig(text, skip);
        classicModelLoaded |= loaded && !skip;
        return loaded;
    };

    // Only a regular file is read: a directory reads as empty text, a FIFO or a device would
    // block or never end. Those count as unopenable.
    std::ifstream file;
    if (isRegularFile(configPath))
        file.open(configPath);
    if (file.is_open()) {
        MESSAGEL("Load config from " << quotedPath(configPath));
        // Read with a bound: a file that keeps growing must not take all memory.
        std::string text;
        char        chunk[65536];
        while (text.size() <= MaxConfigFileSize
               && (file.read(chunk, sizeof chunk) || file.gcount() > 0))
            text.append(chunk, size_t(file.gcount()));
        if (text.size() > MaxConfigFileSize) {
            ERRORL("Config file is too large (more than " << MaxConfigFileSize / (1024 * 1024)
                                                          << " MB): " << quotedPath(configPath));
            return false;
        }
        // A model file given on the command line fills every table itself.
        if (!skipModel && !classicModelLoaded && !loadInternal(false))
            return false;
        std::istringstream in {std::move(text)};
        if (!Config::loadConfig(in, skipModel))
            return false;
    }
    else if (!allowInternalConfig) {
        ERRORL("Unable to open config file: " << quotedPath(configPath));
        return false;
    }
    else if (!loadInternal(skipModel))
        return false;

    // The model option overrides the built-in model as well as a file's; when it cannot be
    // loaded, the built-in configuration is loaded over what was read.
    bool result = true;
    if (skipModel && !loadModelFromFile(overrideModelPath))
        result = loadInternal(false);

    if (result && Config::ClearHashAfterConfigLoaded)
        SearchLink::clearHashTable();
    return result;
}

bool loadModelFromFile(fs::path path)
{
    path = resolveConfigRelativePath(path);
    std::ifstream file;
    if (isRegularFile(path))
        file.open(path, std::ios::binary);
    if (!file.is_open()) {
        ERRORL("Unable to open model file: " << quotedPath(path));
        return false;
    }
    if (Config::loadModel(file)) {
        classicModelLoaded = true;
        return true;
    }
    ERRORL("Failed to load model from [" << quotedPath(path)
                                         << "]. Please check if model binary file is correct.");
    return false;
}

fs::path resolveConfigRelativePath(const fs::path &path)
{
    if (entryExists(path))
        return path;
    if (path.is_relative()) {
        fs::path candidate = fs::path(configPath).remove_filename() / path;
        if (entryExists(candidate))
            return candidate;
    }
    return path;
}

std::string quotedPath(const fs::path &path)
{
    std::ostringstream os;
    os << std::quoted(path.string());
    return os.str();
}

}  // namespace Command
