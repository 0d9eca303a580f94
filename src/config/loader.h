#pragma once
// Reading a TOML configuration text into the process-wide settings.

#include <iosfwd>

namespace cpptoml {
class table;
}

namespace Config {

// Reads the whole text into the settings and tables; with skipModel the table model is not
// read. Prints its own error line and returns false when the text is rejected. Settings read
// before a failing key keep their new values.
bool loadConfig(std::istream &is, bool skipModel);

// Each reader throws std::runtime_error (or a typed-read error) to reject the text.
void readRequirement(const cpptoml::table &t);
void readGeneral(const cpptoml::table &t);
void readSearch(const cpptoml::table &t);

}  // namespace Config
