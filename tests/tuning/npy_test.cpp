/*
 * Tests the Npy reader and writer byte by byte, and against numpy in both directions. Headers are
 * checked for layout, padding and the switch to version 2; arrays saved here are inspected by a
 * Python script, and arrays and npz archives made by that script are loaded here. Hand-built,
 * shortened and bit-flipped files then check that bad input ends in an exception with a known
 * message. The array helpers share pattern, which gives the expected elements for a count, so
 * writer and reader are held to the same data.
 */
#include "tuning/npy.h"

#include "npy_test_support.h"
#include "util/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace npy_test;
using stream_test::capture;
using stream_test::readFile;
using stream_test::ScratchDir;

namespace {

std::string headerOf(const Npy::Header &header)
{
    std::ostringstream out;
    Npy::writeHeader(out, header);
    return out.str();
}

// An npy file of header text dict (newline and all) in the given version.
std::string npyFile(const std::string &text, int major = 1, int minor = 0, std::string data = "")
{
    std::string bytes = "\x93NUMPY";
    bytes += char(major);
    bytes += char(minor);
    // The length is little-endian, two bytes in version 1 and four in version 2. A text of 70
    // characters gives 0x46 0x00. Conversion to char keeps the low eight bits, so the shifts need
    // no mask.
    const size_t n = text.size();
    bytes += char(n & 0xff);
    bytes += char(n >> 8);
    if (major == 2) {
        bytes += char(n >> 16);
        bytes += char(n >> 24);
    }
    return bytes + text + data;
}

// Returns the exception's text, or an empty string when the array loads, so callers can test for
// success and failure alike. Something not derived from std::exception would pass through and fail
// the test.
template <typename T>
std::string loadError(const std::string &bytes)
{
    std::istringstream    in(bytes);
    std::vector<uint32_t> shape;
    bool                  fortran;
    std::vector<T>        data;
    try {
        Npy::loadArray(in, shape, fortran, data);
    }
    catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

template <typename T>
void saveFile(const std::string &path, std::vector<uint32_t> shape)
{
    // Starting from 1 gives an empty shape one element, as a scalar needs, while a dimension of 0
    // makes the whole count 0.
    size_t count = 1;
    for (uint32_t d : shape)
        count *= d;
    std::ofstream out(path, std::ios::binary);
    // The temporary vector lives until the end of this statement, so its data stays valid for the
    // whole call.
    Npy::saveArray(out, false, unsigned(shape.size()), shape.data(), pattern<T>(count).data());
}

template <typename T>
void expectLoads(const std::string &path, std::vector<uint32_t> shape, bool fortran = false)
{
    SCOPED_TRACE(path);
    std::ifstream         in(path, std::ios::binary);
    // Shape, flag and data all start with wrong values, so loadArray has to replace them; adding
    // to the old contents or leaving the flag alone would fail.
    std::vector<uint32_t> gotShape {99};
    bool                  gotFortran = !fortran;
    std::vector<T>        data {1, 2, 3};
    Npy::loadArray(in, gotShape, gotFortran, data);
    EXPECT_EQ(gotShape, shape);
    EXPECT_EQ(gotFortran, fortran);
    size_t count = 1;
    for (uint32_t d : shape)
        count *= d;
    EXPECT_EQ(data, pattern<T>(count));  // fortran-order elements stay as stored
}

}  // namespace

TEST(NpyHeader, LayoutAndPadding)
{
    const std::string u4 = headerOf({{'<', 'u', 4}, false, {12}});
    // The explicit length is needed because the bytes contain zeros, which would end a plain
    // literal early. The 0x46 is 70: 58 characters of dictionary, 11 blanks and the newline. With
    // the 10 bytes in front that makes 80, a multiple of 16.
    EXPECT_EQ(u4.substr(0, 10), std::string("\x93NUMPY\x01\x00\x46\x00", 10));
    EXPECT_EQ(u4.substr(10), "{'descr': '<u4', 'fortran_order': False, 'shape': (12,), }"
                                 + std::string(11, ' ') + "\n");
    EXPECT_EQ(u4.size(), 80u);

    // Exactly a multiple of 16 without padding still gets 16 blanks.
    const std::string u1 = headerOf({{'|', 'u', 1}, false, {25000, 10, 484}});
    // 10 + 69 + 1 is already 80, so a full 16 blanks follow and the stored length is 69 + 16 + 1 =
    // 86, or 0x56.
    EXPECT_EQ(u1.size(), 96u);
    EXPECT_EQ(u1.substr(8, 2), std::string("\x56\x00", 2));
    EXPECT_EQ(u1.substr(10, 69), "{'descr': '|u1', 'fortran_order': False, 'shape': (25000, 10, 484), }");
    EXPECT_EQ(u1.substr(79), std::string(16, ' ') + "\n");

    EXPECT_EQ(Npy::writeTuple({}), "()");
    EXPECT_EQ(Npy::writeTuple({7}), "(7,)");
    EXPECT_EQ(Npy::writeTuple({25000, 3, 61}), "(25000, 3, 61)");
}

TEST(NpyHeader, VersionTwoBeginsAtTheBound)
{
    // Grow a shape until the dictionary plus 11 reaches 65024 exactly, then by one character.
    std::vector<uint32_t> shape {1, 1};
    // The shape starts with two dimensions because a one-element tuple has a comma of its own:
    // going from (1,) to (1, 1) adds two characters, while each later dimension adds three.
    auto dictSize = [&] { return Npy::writeHeaderDict("<f4", false, shape).size(); };
    // Rounding down and taking one less leaves a gap of 3 to 5 characters. The first loop adds a
    // dimension if more than 3 are missing, and the second fills the rest with digits. From a gap
    // of 4, one ", 1" leaves 1, and turning the last 1 into 10 closes it.
    shape.resize(shape.size() + (65024 - 11 - dictSize()) / 3 - 1, 1);  // each dimension ", 1"
    while (dictSize() + 11 < 65024 - 3)
        shape.push_back(1);
    while (dictSize() + 11 < 65024)
        shape.back() *= 10;
    // Without this exact hit the loop below would not test the two sides of the bound.
    ASSERT_EQ(dictSize() + 11, 65024u);

    for (int extra : {0, 1}) {
        if (extra)
            shape.back() *= 10;
        const std::string header = headerOf({{'<', 'f', 4}, false, shape});
        // Byte 6 is the major version. Exactly 65024 still fits version 1, and one character more
        // needs version 2.
        EXPECT_EQ(header[6], extra ? 2 : 1);
        EXPECT_EQ(header.size() % 16, 0u);
        std::istringstream in(header);
        const Npy::Header  back = Npy::parseHeader(Npy::readHeader(in));
        // Reading the shape back also proves that the reader takes the wider length field of
        // version 2.
        EXPECT_EQ(back.shape, shape);
    }
}

TEST(NpyArray, WrittenArraysOpenInNumpy)
{
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> shapes = {
        {"scalar", {}}, {"vector", {12}}, {"empty", {0}}, {"cube", {2, 3, 4}}, {"hollow", {3, 0, 2}}};
    std::string expected;
    for (const auto &[name, shape] : shapes) {
        saveFile<float>(dir.file("f4_" + name + ".npy"), shape);
        saveFile<uint8_t>(dir.file("u1_" + name + ".npy"), shape);
        saveFile<uint16_t>(dir.file("u2_" + name + ".npy"), shape);
        saveFile<uint32_t>(dir.file("u4_" + name + ".npy"), shape);
    }
    const std::string out = capture(Oracle + "check '" + dir.file("") + "'");
    for (const char *line : {"f4_cube <f4 2x3x4 False ok", "f4_empty <f4 0 False ok",
                             "f4_hollow <f4 3x0x2 False ok", "f4_scalar <f4 scalar False ok",
                             "f4_vector <f4 12 False ok", "u1_cube |u1 2x3x4 False ok",
                             "u1_scalar |u1 scalar False ok", "u1_vector |u1 12 False ok",
                             "u2_cube <u2 2x3x4 False ok", "u2_vector <u2 12 False ok",
                             "u4_cube <u4 2x3x4 False ok", "u4_hollow <u4 3x0x2 False ok",
                             "u4_vector <u4 12 False ok"})
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
    // The list above names 13 of the files; the rest are covered by the absence of "bad" and by
    // the line count.
    EXPECT_EQ(out.find("bad"), std::string::npos) << out;
    // Five shapes in four element types give 20 lines, so a file the script skipped would show.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
}

TEST(NpyArray, NumpyWrittenArraysLoad)
{
    ScratchDir dir;
    // Fatal, because the files read below exist only if the script ran.
    ASSERT_EQ(stream_test::run(Oracle + "make '" + dir.file("") + "'"), 0);
    for (const char *tag : {"scalar", "vector", "empty", "cube", "v2"}) {
        const std::vector<uint32_t> shape = std::string(tag) == "scalar" ? std::vector<uint32_t> {}
                                            : std::string(tag) == "vector" ? std::vector<uint32_t> {7}
                                            : std::string(tag) == "empty"  ? std::vector<uint32_t> {0}
                                            : std::string(tag) == "cube"   ? std::vector<uint32_t> {2, 3, 4}
                                                                           : std::vector<uint32_t> {3, 5};
        expectLoads<float>(dir.file(std::string("f4_") + tag + ".npy"), shape);
        expectLoads<uint8_t>(dir.file(std::string("u1_") + tag + ".npy"), shape);
        expectLoads<int16_t>(dir.file(std::string("i2_") + tag + ".npy"), shape);
    }

    // The fortran flag is handed back, the elements as numpy stored them (column-major).
    std::ifstream         in(dir.file("f4_fortran.npy"), std::ios::binary);
    std::vector<uint32_t> shape;
    // Preset to the opposite of what the file says, so true must come from the header.
    bool                  fortran = false;
    std::vector<float>    data;
    Npy::loadArray(in, shape, fortran, data);
    EXPECT_TRUE(fortran);
    EXPECT_EQ(shape, (std::vector<uint32_t> {2, 3}));
    const std::vector<float> p = pattern<float>(6);
    // Numpy held the rows p0 p1 p2 and p3 p4 p5; stored by columns that reads p0 p3, p1 p4, p2 p5.
    EXPECT_EQ(data, (std::vector<float> {p[0], p[3], p[1], p[4], p[2], p[5]}));

    // Other element types are refused, a big-endian float too.
    for (const char *name : {"f4_bigendian.npy", "f8_vector.npy", "i2_vector.npy"})
        EXPECT_EQ(loadError<float>(readFile(dir.file(name))),
                  "formatting error: typestrings not matching") << name;
    // The element type must match exactly: unsigned bytes are not widened even though they would
    // fit in an int16_t.
    EXPECT_EQ(loadError<int16_t>(readFile(dir.file("u1_vector.npy"))),
              "formatting error: typestrings not matching");
}

TEST(NpyArray, NumpyNpzArchivesLoadThroughTheZipLayer)
{
    ScratchDir dir;
    ASSERT_EQ(stream_test::run(Oracle + "make '" + dir.file("") + "'"), 0);
    for (const char *archive : {"plain.npz", "deflated.npz"}) {
        SCOPED_TRACE(archive);
        // Declared before the Compressor that reads from it, so it is destroyed after it.
        std::ifstream file(dir.file(archive), std::ios::binary);
        Compressor    zip(file, Compressor::ZIP);

        std::vector<uint32_t> shape;
        bool                  fortran;
        std::vector<float>    f;
        std::vector<uint8_t>  u;
        std::vector<int16_t>  s;
        ASSERT_NE(zip.openInputStream("first.npy"), nullptr);
        // Opens the same entry a second time, so the stream must start at its beginning again.
        Npy::loadArray(*zip.openInputStream("first.npy"), shape, fortran, f);
        EXPECT_EQ(shape, (std::vector<uint32_t> {3, 4}));
        EXPECT_EQ(f, pattern<float>(12));
        Npy::loadArray(*zip.openInputStream("second.npy"), shape, fortran, u);
        EXPECT_EQ(u, pattern<uint8_t>(300));
        Npy::loadArray(*zip.openInputStream("third.npy"), shape, fortran, s);
        EXPECT_EQ(shape, (std::vector<uint32_t> {2, 5}));
        EXPECT_EQ(s, pattern<int16_t>(10));
    }
}

TEST(NpyArray, MalformedHeadersAreRefusedWithTheirText)
{
    const std::string ok = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }\n";
    // Eight bytes, exactly the data of the two floats that the valid header promises.
    const std::string floats(8, '\0');
    struct Case
    {
        std::string bytes, message;
    };
    // Each file differs from a loadable one in one respect where possible, so the message shows
    // which check refused it. The '<f8' case carries the full 8 bytes of its one element, leaving
    // the type as the only fault. A shape of 4000000000 floats promises 16 GB against 8 bytes
    // present, and 70000 * 70000 = 4900000000 exceeds the 32-bit limit of 4294967295.
    const std::vector<Case> cases = {
        {"\x93NUMP", "io error: failed reading stream"},
        {std::string("\x93NUMPX\x01\x00", 8) + ok, "this file does not have a valid npy format."},
        {npyFile(ok, 3, 0), "unsupported file format version"},
        {npyFile(ok, 1, 1), "unsupported file format version"},
        {npyFile(""), "invalid header"},
        {npyFile(ok.substr(0, ok.size() - 1)), "invalid header"},
        {npyFile("'descr': '<f4', 'fortran_order': False, 'shape': (2,)\n"), "Not a Python dictionary."},
        {npyFile("{'descr': '<f4', 'fortran_order': False}\n"), "Missing 'shape' key."},
        {npyFile("{'descr': <f4, 'fortran_order': False, 'shape': (2,)}\n"), "Invalid python string."},
        {npyFile("{'descr': '<f', 'fortran_order': False, 'shape': (2,)}\n"), "invalid typestring (length)"},
        {npyFile("{'descr': '=f4', 'fortran_order': False, 'shape': (2,)}\n"), "invalid typestring (byteorder)"},
        {npyFile("{'descr': '|b1', 'fortran_order': False, 'shape': (2,)}\n"), "invalid typestring (kind)"},
        {npyFile("{'descr': '<f4x', 'fortran_order': False, 'shape': (2,)}\n"), "invalid typestring (itemsize)"},
        {npyFile("{'descr': '<f4', 'fortran_order': true, 'shape': (2,)}\n"), "Invalid python boolan."},
        {npyFile("{'descr': '<f4', 'fortran_order': False, 'shape': 2}\n"), "Invalid Python tuple."},
        {npyFile("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), 'extra': 1}\n"), "Invalid Python tuple."},
        {npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (1,)}\n", 1, 0, floats),
         "formatting error: typestrings not matching"},
        // Cut inside the length, the text or the data; a length or shape promising far more
        // than the stream holds; a count beyond 32 bits.
        {std::string("\x93NUMPY\x01\x00\x46", 9), "io error: failed reading stream"},
        {npyFile(ok).substr(0, 40), "io error: failed reading stream"},
        {npyFile(ok, 1, 0, floats.substr(0, 7)), "io error: failed reading stream"},
        {std::string("\x93NUMPY\x02\x00\xff\xff\xff\xff", 12) + ok, "io error: failed reading stream"},
        {npyFile("{'descr': '<f4', 'fortran_order': False, 'shape': (4000000000,)}\n", 1, 0, floats),
         "io error: failed reading stream"},
        {npyFile("{'descr': '<f4', 'fortran_order': False, 'shape': (70000, 70000)}\n", 1, 0, floats),
         "unsupported array size"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loadError<float>(c.bytes), c.message) << c.bytes;

    // Keys in any order, blanks and tabs around items.
    EXPECT_EQ(loadError<float>(npyFile("{'shape': (2,), 'fortran_order': False, 'descr': '<f4'}\n",
                                       1, 0, floats)), "");
    EXPECT_EQ(loadError<float>(npyFile("{ 'descr' :\t'<f4' ,\t'fortran_order': False , 'shape': (\t2,) }  \n",
                                       1, 0, floats)), "");
}

TEST(NpyArray, ShapeNumbersUseTheStandardConversion)
{
    // Sixteen data bytes match the 4 x 4 shape, so this load must succeed in full.
    auto withShape = [](const std::string &shape) {
        return npyFile("{'descr': '|u1', 'fortran_order': False, 'shape': " + shape + "}\n", 1, 0,
                       std::string(16, 'x'));
    };
    std::istringstream    in(withShape("(4, 4)"));
    std::vector<uint32_t> shape;
    bool                  fortran;
    std::vector<uint8_t>  data;
    Npy::loadArray(in, shape, fortran, data);
    EXPECT_EQ(shape, (std::vector<uint32_t> {4, 4}));
    EXPECT_EQ(data, std::vector<uint8_t>(16, 'x'));

    auto header = [](const std::string &shape) {
        return "{'descr': '|u1', 'fortran_order': False, 'shape': " + shape + "}\n";
    };
    // Bad numbers raise the exception types of the standard conversion functions, not the fixed
    // texts of the other header errors. An item that is not a number and an empty item are both
    // invalid_argument.
    EXPECT_THROW(Npy::parseHeader(header("(4, x)")), std::invalid_argument);
    EXPECT_THROW(Npy::parseHeader(header("(,)")), std::invalid_argument);
    // Dimensions are 32 bits wide, so 4294967296 is one too many and 4294967295 is the largest
    // accepted. It must not wrap round to 0.
    EXPECT_THROW(Npy::parseHeader(header("(4294967296,)")), std::out_of_range);
    EXPECT_EQ(Npy::parseHeader(header("(4294967295,)")).shape, (std::vector<uint32_t> {4294967295u}));
    // An empty tuple is valid and means a scalar, not a missing shape.
    EXPECT_EQ(Npy::parseHeader(header("()")).shape, std::vector<uint32_t> {});
}

TEST(NpyArray, CutAndFlippedFilesFailWithoutCrashing)
{
    std::ostringstream out;
    const uint32_t     shape[2] = {3, 5};
    Npy::saveArray(out, false, 2, shape, pattern<float>(15).data());
    const std::string bytes = out.str();

    // Tries every proper prefix, from no bytes at all to one short of the full file. The whole
    // length is left out because that file loads.
    for (size_t cut = 0; cut < bytes.size(); cut++)
        EXPECT_NE(loadError<float>(bytes.substr(0, cut)), "") << cut;

    // A fixed seed makes the same 2000 flips on each run, so a failure can be repeated.
    SplitMix64 rng(11);
    for (int i = 0; i < 2000; i++) {
        std::string flipped = bytes;
        flipped[rng() % 80] ^= char(1 << (rng() % 8));  // within the header
        // The answer is ignored on purpose: a flip may leave a readable header, for instance with
        // another digit in the shape. What counts is that each call returns, with or without an
        // error text.
        loadError<float>(flipped);
    }
}
