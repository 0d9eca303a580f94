#pragma once
// Single NumPy arrays in the npy format (versions 1.0 and 2.0) over byte streams. Data is raw
// little-endian, row-major; nothing is byte-swapped or reordered.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Npy {

struct Typestring
{
    char     byteOrder;  // '<', '>' or '|' (one-byte elements)
    char     kind;       // 'f', 'i', 'u' or 'c'
    uint32_t itemSize;

    bool operator==(const Typestring &) const = default;
};

struct Header
{
    Typestring            descr;
    bool                  fortranOrder;  // carried, never acted on
    std::vector<uint32_t> shape;         // outermost first; empty for a single element
};

// Element types: float "<f4" and uint8_t "|u1" both ways, uint16_t "<u2" and uint32_t "<u4"
// written only, int16_t "<i2" read only.
template <typename T>
void saveArray(std::ostream &out, bool fortranOrder, unsigned ndims, const uint32_t *shape,
               const T *data);
// Fails unless the file's typestring is exactly the element type's. The caller checks the
// dimensions and the fortran flag.
template <typename T>
void loadArray(std::istream &in, std::vector<uint32_t> &shape, bool &fortranOrder,
               std::vector<T> &data);

void        writeHeader(std::ostream &out, const Header &header);
std::string writeHeaderDict(const std::string &typestring, bool fortranOrder,
                            const std::vector<uint32_t> &shape);
std::string writeTuple(const std::vector<uint32_t> &shape);
std::string formatTypestring(const Typestring &typestring);

std::pair<uint8_t, uint8_t> readMagic(std::istream &in);
std::string                 readHeader(std::istream &in);
Header                      parseHeader(std::string header);
Typestring                  parseTypestring(const std::string &text);
std::map<std::string, std::string> parseDict(const std::string &text,
                                             const std::vector<std::string> &keys);
std::vector<std::string>    parseTuple(const std::string &text);
std::string                 parseString(const std::string &text);
std::string                 pairValue(const std::string &item);
std::string                 trim(const std::string &text);

}  // namespace Npy
