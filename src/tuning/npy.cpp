/*
 * Reads and writes numpy's npy format: a magic string and version, a length, a header written as a
 * Python dictionary, then the raw elements. saveArray builds the header from the inside out
 * through writeHeader, writeHeaderDict and writeTuple. loadArray goes the other way: readHeader
 * fetches the text, parseHeader splits it with parseDict and hands the pieces to the parsers for
 * strings, typestrings and tuples. Bad input ends in an exception, and elements are copied byte
 * for byte without conversion or reordering.
 */
#include "tuning/npy.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace Npy {

namespace {

    constexpr char   Magic[6]     = {'\x93', 'N', 'U', 'M', 'P', 'Y'};
    // Bytes asked for in one step of readGrowing.
    constexpr size_t ReadChunk    = size_t(1) << 20;
    // Lies below the 65535 that two length bytes can hold, which leaves room for the padding: the
    // longest version 1.0 dictionary has 65013 characters, and with 16 spaces and the newline it
    // stays within the field.
    constexpr size_t Version1Bound = 255 * 255;

    // Has no general definition, so only the element types specialised below can be used. '<'
    // means little-endian, and '|' marks single bytes, which have no byte order.
    template <typename T>
    constexpr Typestring typestringOf();
    template <>
    constexpr Typestring typestringOf<float>() { return {'<', 'f', 4}; }
    template <>
    constexpr Typestring typestringOf<uint8_t>() { return {'|', 'u', 1}; }
    template <>
    constexpr Typestring typestringOf<uint16_t>() { return {'<', 'u', 2}; }
    template <>
    constexpr Typestring typestringOf<uint32_t>() { return {'<', 'u', 4}; }
    template <>
    constexpr Typestring typestringOf<int16_t>() { return {'<', 'i', 2}; }

    [[noreturn]] void failRead() { throw std::runtime_error("io error: failed reading stream"); }

    // Element counts are 32-bit; anything larger is refused rather than written or read short.
    uint32_t elementCount(const uint32_t *shape, size_t ndims)
    {
        // The count fits in 32 bits before each step, so the 64-bit product cannot overflow before
        // it is tested. An empty shape gives 1, a single value. A zero dimension gives 0, but
        // {70000, 70000, 0} is still refused, since the second step already exceeds the limit.
        uint64_t count = 1;
        for (size_t i = 0; i < ndims; i++) {
            count *= shape[i];
            if (count > std::numeric_limits<uint32_t>::max())
                throw std::runtime_error("unsupported array size");
        }
        return static_cast<uint32_t>(count);
    }

    // Reads size bytes into dest, growing it only as bytes arrive, so a length field that
    // promises more than the stream holds costs no more memory than the stream does.
    template <typename Buffer>
    void readGrowing(std::istream &in, Buffer &dest, size_t elements, size_t elementSize)
    {
        dest.clear();
        size_t done = 0;
        while (done < elements) {
            // 600000 floats are read as 262144, 262144 and 75712. The lower bound of 1 keeps the
            // loop moving when one element is larger than a chunk.
            const size_t step = std::min(elements - done, std::max<size_t>(1, ReadChunk / elementSize));
            dest.resize(done + step);
            in.read(reinterpret_cast<char *>(dest.data() + done),
                    static_cast<std::streamsize>(step * elementSize));
            // A short read means that the stream ended before the promised data; dest then still
            // holds the partial read.
            if (static_cast<size_t>(in.gcount()) != step * elementSize)
                failRead();
            done += step;
        }
    }

    // Newlines are not trimmed, so parseHeader has to take the closing one off before parseDict
    // looks for the brace.
    bool isTrimmed(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string trim(const std::string &text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        begin++;
    while (end > begin && isTrimmed(text[end - 1]))
        end--;
    return text.substr(begin, end - begin);
}

// For example '<', 'f' and 4 become "<f4"; parseTypestring does the reverse.
std::string formatTypestring(const Typestring &typestring)
{
    return std::string {typestring.byteOrder, typestring.kind} + std::to_string(typestring.itemSize);
}

// Python needs a comma in a tuple of one: {3} gives "(3,)", {2, 3} gives "(2, 3)" and an empty
// shape "()".
std::string writeTuple(const std::vector<uint32_t> &shape)
{
    std::string text = "(";
    for (size_t i = 0; i < shape.size(); i++) {
        if (i)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    text += shape.size() == 1 ? ",)" : ")";
    return text;
}

std::string writeHeaderDict(const std::string &typestring, bool fortranOrder,
                            const std::vector<uint32_t> &shape)
{
    return "{'descr': '" + typestring + "', 'fortran_order': " + (fortranOrder ? "True" : "False")
           + ", 'shape': " + writeTuple(shape) + ", }";
}

void writeHeader(std::ostream &out, const Header &header)
{
    const std::string dict = writeHeaderDict(formatTypestring(header.descr), header.fortranOrder,
                                             header.shape);
    // Magic, version and length take 10 bytes in version 1.0 and 12 in 2.0; the newline one
    // more. The whole header is padded to a multiple of 16 bytes, always with some padding.
    const bool   version1 = dict.size() + 11 < Version1Bound;
    // A dictionary of 59 characters plus 11 is 70, which leaves 6 over 16, so 10 spaces are added.
    // The length field becomes 59 + 10 + 1 = 70 and the whole header 80 bytes. When nothing is
    // left over, a full 16 spaces are added.
    const size_t padding  = 16 - ((dict.size() + (version1 ? 11 : 13)) % 16);
    const size_t length   = dict.size() + padding + 1;

    out.write(Magic, sizeof(Magic));
    const char version[2] = {version1 ? '\x01' : '\x02', '\x00'};
    out.write(version, 2);
    // Lowest byte first; version 1.0 writes just the first two.
    const unsigned char lengthBytes[4] = {
        static_cast<unsigned char>(length),
        static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 24),
    };
    out.write(reinterpret_cast<const char *>(lengthBytes), version1 ? 2 : 4);
    // The newline counts towards the length, and parseHeader refuses a header without it.
    out << dict << std::string(padding, ' ') << '\n';
}

// Consumes 8 bytes and returns major and minor version, leaving the stream at the length field,
// whose width depends on the major version.
std::pair<uint8_t, uint8_t> readMagic(std::istream &in)
{
    char bytes[8];
    in.read(bytes, sizeof(bytes));
    if (in.fail() || in.bad())
        failRead();
    if (!std::equal(Magic, Magic + sizeof(Magic), bytes))
        throw std::runtime_error("this file does not have a valid npy format.");
    return {static_cast<uint8_t>(bytes[6]), static_cast<uint8_t>(bytes[7])};
}

std::string readHeader(std::istream &in)
{
    const auto [major, minor] = readMagic(in);
    if ((major != 1 && major != 2) || minor != 0)
        throw std::runtime_error("unsupported file format version");

    // Zeroed so that the two bytes that version 1.0 does not store add nothing to the length.
    unsigned char lengthBytes[4] = {};
    const size_t  lengthSize     = major == 1 ? 2 : 4;
    in.read(reinterpret_cast<char *>(lengthBytes), static_cast<std::streamsize>(lengthSize));
    if (static_cast<size_t>(in.gcount()) != lengthSize)
        failRead();
    // The top byte is widened first, because a value of 128 or more shifted by 24 does not fit in
    // an int.
    const size_t length = lengthBytes[0] | lengthBytes[1] << 8 | lengthBytes[2] << 16
                          | size_t(lengthBytes[3]) << 24;

    std::string text;
    readGrowing(in, text, length, 1);
    return text;
}

// Cuts at the first colon: "'shape': (2, 3)" gives "(2, 3)". Without a colon the value is empty,
// which parseHeader's checks then reject.
std::string pairValue(const std::string &item)
{
    const size_t colon = item.find(':');
    return colon == std::string::npos ? std::string() : trim(item.substr(colon + 1));
}

// Finds each quoted key and takes the text up to the next key found as its value. Commas inside
// the shape tuple therefore need no special care, and the keys may come in any order. A missing
// key throws.
std::map<std::string, std::string> parseDict(const std::string &text,
                                             const std::vector<std::string> &keys)
{
    const std::string dict = trim(text);
    if (dict.size() < 2 || dict.front() != '{' || dict.back() != '}')
        throw std::runtime_error("Not a Python dictionary.");
    const std::string inner = dict.substr(1, dict.size() - 2);

    std::vector<std::pair<size_t, std::string>> found;
    for (const std::string &key : keys) {
        const size_t pos = inner.find("'" + key + "'");
        if (pos == std::string::npos)
            throw std::runtime_error("Missing '" + key + "' key.");
        found.emplace_back(pos, key);
    }
    // Pairs sort by position first, so each entry's successor marks where its text ends.
    std::sort(found.begin(), found.end());

    std::map<std::string, std::string> values;
    for (size_t i = 0; i < found.size(); i++) {
        const size_t end = i + 1 < found.size() ? found[i + 1].first : inner.size();
        std::string  raw = trim(inner.substr(found[i].first, end - found[i].first));
        // Drops the separator before the next key, or the one that writeHeaderDict puts before the
        // closing brace.
        if (!raw.empty() && raw.back() == ',')
            raw.pop_back();
        values[found[i].second] = pairValue(raw);
    }
    return values;
}

std::vector<std::string> parseTuple(const std::string &text)
{
    const std::string tuple = trim(text);
    if (tuple.size() < 2 || tuple.front() != '(' || tuple.back() != ')')
        throw std::runtime_error("Invalid Python tuple.");

    std::vector<std::string> items;
    std::istringstream       inner(tuple.substr(1, tuple.size() - 2));
    // getline yields no item after a final comma, so "(3,)" gives one item and "()" none. Items
    // keep their leading spaces, which std::stoul skips.
    for (std::string item; std::getline(inner, item, ',');)
        items.push_back(item);
    return items;
}

// Takes off the quotes only; escapes inside are left as they are.
std::string parseString(const std::string &text)
{
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'')
        throw std::runtime_error("Invalid python string.");
    return text.substr(1, text.size() - 2);
}

Typestring parseTypestring(const std::string &text)
{
    if (text.size() < 3)
        throw std::runtime_error("invalid typestring (length)");
    if (text[0] != '<' && text[0] != '>' && text[0] != '|')
        throw std::runtime_error("invalid typestring (byteorder)");
    if (text[1] != 'c' && text[1] != 'f' && text[1] != 'i' && text[1] != 'u')
        throw std::runtime_error("invalid typestring (kind)");
    const std::string digits = text.substr(2);
    // Checked before the conversion, since std::stoul would accept a sign or stop quietly at
    // trailing characters.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::runtime_error("invalid typestring (itemsize)");
    const unsigned long itemSize = std::stoul(digits);
    // Matters where unsigned long has 64 bits; where it has 32, std::stoul itself throws the same
    // exception type.
    if (itemSize > std::numeric_limits<uint32_t>::max())
        throw std::out_of_range("typestring item size out of range");
    return {text[0], text[1], static_cast<uint32_t>(itemSize)};
}

Header parseHeader(std::string header)
{
    if (header.empty() || header.back() != '\n')
        throw std::runtime_error("invalid header");
    header.pop_back();

    auto values = parseDict(header, {"descr", "fortran_order", "shape"});

    Header result;
    result.descr = parseTypestring(parseString(values["descr"]));

    const std::string &fortran = values["fortran_order"];
    if (fortran == "True")
        result.fortranOrder = true;
    else if (fortran == "False")
        result.fortranOrder = false;
    else
        throw std::runtime_error("Invalid python boolan.");

    for (const std::string &item : parseTuple(values["shape"])) {
        // Throws std::invalid_argument when an item does not begin with a number.
        const unsigned long dim = std::stoul(item);
        if (dim > std::numeric_limits<uint32_t>::max())
            throw std::out_of_range("shape dimension out of range");
        result.shape.push_back(static_cast<uint32_t>(dim));
    }
    return result;
}

template <typename T>
void saveArray(std::ostream &out, bool fortranOrder, unsigned ndims, const uint32_t *shape,
               const T *data)
{
    // Counted before the first write, so a refused shape leaves the stream untouched. fortranOrder
    // is only recorded in the header; the data must already lie in that order.
    const uint32_t count = elementCount(shape, ndims);
    writeHeader(out, {typestringOf<T>(), fortranOrder, std::vector<uint32_t>(shape, shape + ndims)});
    out.write(reinterpret_cast<const char *>(data),
              static_cast<std::streamsize>(uint64_t(count) * sizeof(T)));
}

template <typename T>
void loadArray(std::istream &in, std::vector<uint32_t> &shape, bool &fortranOrder,
               std::vector<T> &data)
{
    const Header header = parseHeader(readHeader(in));
    // The stored type has to be exactly T's: a file of "<f8" is refused for float rather than
    // converted.
    if (!(header.descr == typestringOf<T>()))
        throw std::runtime_error("formatting error: typestrings not matching");
    const uint32_t count = elementCount(header.shape.data(), header.shape.size());

    // Set before the elements are read, so a stream that ends early leaves the new shape beside
    // incomplete data. A bad header throws before any output is touched.
    shape        = header.shape;
    fortranOrder = header.fortranOrder;
    readGrowing(in, data, count, sizeof(T));
}

// The templates are defined in this source file, so other files can link only to the types listed
// here. A further type needs a typestringOf specialisation as well as a line below.
template void saveArray<float>(std::ostream &, bool, unsigned, const uint32_t *, const float *);
template void saveArray<uint8_t>(std::ostream &, bool, unsigned, const uint32_t *, const uint8_t *);
template void saveArray<uint16_t>(std::ostream &, bool, unsigned, const uint32_t *,
                                  const uint16_t *);
template void saveArray<uint32_t>(std::ostream &, bool, unsigned, const uint32_t *,
                                  const uint32_t *);

template void loadArray<float>(std::istream &, std::vector<uint32_t> &, bool &, std::vector<float> &);
template void loadArray<uint8_t>(std::istream &, std::vector<uint32_t> &, bool &,
                                 std::vector<uint8_t> &);
template void loadArray<int16_t>(std::istream &, std::vector<uint32_t> &, bool &,
                                 std::vector<int16_t> &);

}  // namespace Npy
