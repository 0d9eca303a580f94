#pragma once
// The classic model file: scaling factor and classic tables of all rule sides in one LZ4 frame.

#include <cstddef>
#include <iosfwd>

namespace Config {

// Size of the decompressed content.
constexpr size_t ModelFileContentSize = 73512;

// Installs the model held by a binary stream; true only when the frame holds exactly one
// model. Fields are installed as they are read, so a false result may leave them partly set.
bool loadModel(std::istream &is);

// Writes the current tables as a model file to a binary stream.
void exportModel(std::ostream &os);

}  // namespace Config
