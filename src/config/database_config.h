#pragma once
// Reading the configuration's table database into the database settings.

namespace cpptoml {
class table;
}

namespace Config {

// Throws std::runtime_error for a storage type other than "yixindb", or passes on a typed
// read's error. Keys marked fixed store their default when missing.
void readDatabase(const cpptoml::table &t);

}  // namespace Config
