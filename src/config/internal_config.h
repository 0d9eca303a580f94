#pragma once
// The configuration text loaded when no configuration file can be opened.

#include <string_view>

namespace Config {

extern const std::string_view InternalConfig;

}  // namespace Config
