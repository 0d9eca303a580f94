#pragma once
// The engine's identity, as ABOUT reports it and as configuration requirements check it.

#include <cstdint>
#include <string_view>

namespace Config {

constexpr std::string_view EngineName    = "Korvi";
constexpr std::string_view EngineVersion = "0.38.07";
constexpr std::string_view EngineAuthor  = "Korvi developers";
constexpr std::string_view EngineCountry = "International";

constexpr uint64_t VersionMajor = 0, VersionMinor = 38, VersionPatch = 7;

// major, minor and patch packed as a configuration's requirement compares them.
constexpr uint64_t packVersion(uint64_t major, uint64_t minor, uint64_t patch)
{
    return (major << 32) | (minor << 16) | patch;
}

constexpr uint64_t PackedVersion = packVersion(VersionMajor, VersionMinor, VersionPatch);

}  // namespace Config
