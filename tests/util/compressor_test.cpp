/*
 * Runs Compressor in its NONE, LZ4 and ZIP modes and compares the results with the lz4 and unzip
 * tools, Python's zipfile and its own reading side. A test makes a Compressor over a stream, asks
 * it for streams by name, writes or drains them, and then looks at the sink. Streams not closed by
 * hand are completed by the destructor, so the Compressor has to go before its sink is closed or
 * inspected. The later tests use damaged archives and failing sinks, which must show as a null
 * input stream or as badbit on the sink.
 */
#include "util/compressor.h"

#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace stream_test;

namespace {

const std::string Python = "/usr/bin/python3";

std::string drain(std::istream &in)
{
    // The iterators read the stream buffer directly, so reaching the end sets no flag on in, and
    // an exception from the buffer leaves this function.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output and errors of a Python script run with the given arguments.
std::string runPython(const ScratchDir &dir, const std::string &script, const std::string &args)
{
    writeFile(dir.file("script.py"), script);
    // args goes in unquoted so that one string can carry several arguments. With errors folded
    // into the output, a Python traceback breaks the caller's comparison and shows in its failure
    // message.
    return capture(Python + " " + dir.file("script.py") + " " + args + " 2>&1");
}

// Lists a zip archive with Python's zipfile: one "name method size same" line per entry, where
// same tells whether the entry equals the file expected_<index> beside the archive.
std::string pythonListing(const ScratchDir &dir, const std::string &archive)
{
    // testzip reads every entry and checks its CRC. The index i is the entry's place in the
    // archive, so the expected files must be numbered in that order; one that does not exist gives
    // False.
    const std::string script = R"(
import os, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        print('corrupt', bad)
    for i, info in enumerate(z.infolist()):
        expected = os.path.join(os.path.dirname(path), 'expected_%d' % i)
        same = os.path.exists(expected) and open(expected, 'rb').read() == z.read(info)
        print(info.filename, info.compress_type, info.file_size, same)
)";
    return runPython(dir, script, archive);
}

// NONE ignores the name and hands back the constructor's stream. Asking for the wrong direction
// gives a null pointer for input but an exception for output, where the result is a reference and
// cannot be null.
TEST(Compressor, NoneHandsOutTheUnderlyingStreams)
{
    std::ostringstream out;
    {
        Compressor c(out, Compressor::NONE);
        EXPECT_EQ(&c.openOutputStream("a"), &out);
        EXPECT_EQ(&c.openOutputStream("b"), &out);
        c.openOutputStream("a") << "raw bytes";
        c.closeStream(out);  // not an entry of its own: ignored
        EXPECT_EQ(c.openInputStream("a"), nullptr);  // made for output
    }
    EXPECT_EQ(out.str(), "raw bytes");
    EXPECT_TRUE(out.good());

    std::istringstream in("raw bytes");
    Compressor         c(in, Compressor::NONE);
    EXPECT_EQ(c.openInputStream("x"), &in);
    EXPECT_EQ(c.openInputStream("y"), &in);
    EXPECT_THROW(c.openOutputStream("x"), std::runtime_error);  // made for input
}

TEST(Compressor, Lz4RoundTripsAndPassesTheLz4Tool)
{
    ScratchDir dir;
    for (size_t size : {0, 1, 4095, 4096, 4097, 1 << 20}) {
        SCOPED_TRACE(size);
        const std::string data = sampleData(size, size);
        const std::string path = dir.file("data.lz4");
        {
            std::ofstream file(path, std::ios::binary);
            {
                // The inner scope ends the frame: "data" is never closed by hand, so its last
                // bytes reach file in the destructor, which has to run before file.close().
                Compressor c(file, Compressor::LZ4);
                c.openOutputStream("data").write(data.data(), static_cast<std::streamsize>(size));
            }
            file.close();
            ASSERT_TRUE(file.good());
        }

        // One frame filling the file: linked 64 KB blocks, content checksum only. Input is
        // gathered into whole blocks, so 4096 and 4097 bytes both make a single block.
        const std::string frame  = readFile(path);
        const FrameLayout layout = parseFrame(frame);
        ASSERT_TRUE(layout.valid);
        EXPECT_EQ(layout.frameBytes, frame.size());
        EXPECT_EQ(layout.blockSizeId, 4);
        EXPECT_FALSE(layout.independentBlocks);
        EXPECT_FALSE(layout.blockChecksum);
        EXPECT_FALSE(layout.contentSize);
        EXPECT_TRUE(layout.contentChecksum);
        // Rounded up: 0 bytes need 0 blocks, 1 and 4097 need 1, and 1 << 20 needs (1048576 +
        // 65535) / 65536 = 16.
        EXPECT_EQ(layout.dataBlocks, static_cast<int>((size + 65535) / 65536));

        EXPECT_EQ(run("lz4 -t " + path), 0);
        ASSERT_EQ(run("lz4 -q -d -f " + path + " " + dir.file("decoded")), 0);
        EXPECT_TRUE(sameBytes(readFile(dir.file("decoded")), data));

        std::ifstream file(path, std::ios::binary);
        Compressor    c(file, Compressor::LZ4);
        std::istream *in = c.openInputStream("data");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(c.openInputStream("data"), in);
        EXPECT_TRUE(sameBytes(drain(*in), data));
        EXPECT_FALSE(in->bad());
    }
}

TEST(Compressor, Lz4StreamPerNameEndedByCloseStream)
{
    std::ostringstream out;
    // Declared after out, so it is destroyed first; its destructor may still write to the sink.
    Compressor         c(out, Compressor::LZ4);
    std::ostream      &first = c.openOutputStream("x");
    EXPECT_EQ(&c.openOutputStream("x"), &first);
    first << "one frame";
    c.closeStream(first);  // the frame is complete now, not only at the end
    const FrameLayout layout = parseFrame(out.str());
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(layout.frameBytes, out.str().size());

    std::istringstream in(out.str());
    Compressor         reader(in, Compressor::LZ4);
    EXPECT_EQ(drain(*reader.openInputStream("x")), "one frame");
}

// Two entries are open at once and the second is closed first, which checks that each keeps its
// data apart and that the archive follows the order of closing.
TEST(Compressor, ZipEntriesForTheTools)
{
    ScratchDir        dir;
    const std::string path = dir.file("archive.zip");
    const std::string big = sampleData(1 << 20, 3), small = sampleData(4097, 4);
    // Entries go into the archive as they are closed; one left open goes in at the end.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b.txt", small}, {"dir/a.bin", big}, {"empty", ""}, {"left-open", "unfinished"}};
    for (size_t i = 0; i < expected.size(); i++)
        writeFile(dir.file("expected_" + std::to_string(i)), expected[i].second);
    {
        std::ofstream file(path, std::ios::binary);
        {
            Compressor    c(file, Compressor::ZIP);
            std::ostream &a = c.openOutputStream("dir\\a.bin");  // stored as dir/a.bin
            std::ostream &b = c.openOutputStream("b.txt");
            EXPECT_EQ(&c.openOutputStream("dir\\a.bin"), &a);
            a.write(big.data(), 1000);
            b << small;
            c.closeStream(b);  // written while a is still open
            a.write(big.data() + 1000, static_cast<std::streamsize>(big.size() - 1000));
            c.closeStream(a);
            c.closeStream(c.openOutputStream("empty"));
            c.openOutputStream("left-open") << "unfinished";
            EXPECT_EQ(readFile(path), "");  // nothing reaches the file before the end
        }
        file.close();
        ASSERT_TRUE(file.good());
    }

    EXPECT_EQ(run("unzip -tq " + path), 0);
    const std::string listing = capture("unzip -l " + path);
    // Moves forward with each name found, so an entry listed before its predecessor is missed. The
    // space and newline around the name keep it from matching inside a longer one.
    size_t            at      = 0;
    for (const auto &[name, data] : expected) {
        const size_t found = listing.find(" " + name + "\n", at);
        EXPECT_NE(found, std::string::npos) << name << " missing or out of order in\n" << listing;
        at = found == std::string::npos ? at : found;
    }
    // Method 8 is deflate, used even for the empty entry. 4097 and 1048576 are the sizes of small
    // and big, and 10 is the length of "unfinished".
    EXPECT_EQ(pythonListing(dir, path),
              "b.txt 8 4097 True\n"
              "dir/a.bin 8 1048576 True\n"
              "empty 8 0 True\n"
              "left-open 8 10 True\n");

    std::ifstream file(path, std::ios::binary);
    Compressor    c(file, Compressor::ZIP);
    for (const auto &[name, data] : expected) {
        std::istream *in = c.openInputStream(name);
        ASSERT_NE(in, nullptr) << name;
        EXPECT_EQ(c.openInputStream(name), in);
        EXPECT_TRUE(sameBytes(drain(*in), data)) << name;
    }
    // Lookups take backslashes as slashes and ignore letter case.
    std::istream *in = c.openInputStream("DIR\\A.bin");
    ASSERT_NE(in, nullptr);
    // dir/a.bin was read to its end in the loop, yet this spelling must yield the data from the
    // first byte.
    EXPECT_TRUE(sameBytes(drain(*in), big));
    EXPECT_EQ(c.openInputStream("missing"), nullptr);
    EXPECT_EQ(c.openInputStream("dir/a"), nullptr);
}

TEST(Compressor, ZipWithoutEntriesIsAnEmptyArchive)
{
    ScratchDir        dir;
    const std::string path = dir.file("empty.zip");
    {
        std::ofstream file(path, std::ios::binary);
        // c is destroyed before file, in reverse order of declaration, so the archive is written
        // while the file is still open.
        Compressor    c(file, Compressor::ZIP);
    }
    const std::string script = "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())\n";
    // A file of no bytes would make zipfile raise an error, so [] shows that a real archive
    // without entries was written.
    EXPECT_EQ(runPython(dir, script, path), "[]\n");
    std::ifstream file(path, std::ios::binary);
    Compressor    c(file, Compressor::ZIP);
    EXPECT_EQ(c.openInputStream("anything"), nullptr);
}

TEST(Compressor, ZipReadsArchivesOfOtherWriters)
{
    ScratchDir        dir;
    const std::string path = dir.file("foreign.zip");
    const std::string data = sampleData(300000, 5);
    writeFile(dir.file("data"), data);
    const std::string script = R"(
import sys, zipfile
data = open(sys.argv[2], 'rb').read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('stored.txt', b'plain text', compress_type=zipfile.ZIP_STORED)
    z.writestr('deep/deflated.bin', data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    z.writestr('nothing', b'', compress_type=zipfile.ZIP_DEFLATED)
)";
    ASSERT_EQ(runPython(dir, script, path + " " + dir.file("data")), "");

    std::ifstream file(path, std::ios::binary);
    Compressor    c(file, Compressor::ZIP);
    struct Case
    {
        const char        *name;
        // The literals in the table become temporary strings; brace initialization binds them to
        // this reference and keeps them alive as long as cases.
        const std::string &data;
    } cases[] = {{"stored.txt", "plain text"}, {"deep/deflated.bin", data}, {"nothing", ""}};
    for (const Case &e : cases) {
        std::istream *in = c.openInputStream(e.name);
        ASSERT_NE(in, nullptr) << e.name;
        EXPECT_TRUE(sameBytes(drain(*in), e.data)) << e.name;
    }
    // Case and slashes may differ, but the directory part is required.
    EXPECT_NE(c.openInputStream("Deep\\Deflated.BIN"), nullptr);
    EXPECT_EQ(c.openInputStream("deflated.bin"), nullptr);
}

// Damage must show when the entry is opened: openInputStream returns null instead of a stream that
// fails halfway, so the data has to be verified before it is handed out.
TEST(Compressor, DamagedZipGivesNoData)
{
    std::ostringstream out;
    {
        Compressor c(out, Compressor::ZIP);
        c.openOutputStream("entry") << sampleData(200000, 6);
    }
    const std::string archive = out.str();
    // The local header is 30 bytes, then the name ("entry", no extra field), then the data.
    ASSERT_EQ(le32(archive, 0), 0x04034b50u);
    // Bytes 28 and 29 hold the length of the extra field, low byte first. With none, the data
    // starts at 30 + 5 + 0 = 35.
    const size_t dataStart =
        30 + 5 + (static_cast<uint8_t>(archive[28]) | static_cast<uint8_t>(archive[29]) << 8);
    const size_t dataSize  = le32(archive, 18);
    ASSERT_LT(dataStart + dataSize, archive.size());

    std::vector<std::string> damaged = {"", "not an archive", archive.substr(0, archive.size() / 2),
                                        archive.substr(0, archive.size() - 1)};
    // Flipped bits inside the deflate data, away from its final padding bits.
    for (size_t i = 0; i < 24; i++) {
        std::string flipped = archive;
        // Spreads the flips evenly from data byte 2 on, the last one more than 6 bytes before the
        // end. Were dataSize 2408, i = 3 would flip bit 3 of data byte 2 + 3 * 2400 / 24 = 302.
        flipped[dataStart + 2 + i * (dataSize - 8) / 24] ^= static_cast<char>(1 << (i % 8));
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
        std::istringstream in(damaged[i]);
        Compressor         c(in, Compressor::ZIP);
        EXPECT_EQ(c.openInputStream("entry"), nullptr) << "case " << i;
    }
}

// A sink that takes limit bytes, then fails like a full disk.
class LimitedSink : public std::streambuf
{
public:
    explicit LimitedSink(size_t limit) : limit(limit) {}

protected:
    // Counts the bytes and drops them; a short count makes the ostream set badbit. taken never
    // exceeds the room left, so limit - written cannot wrap: at limit 1000 with 900 written, a
    // write of 300 takes 100.
    std::streamsize xsputn(const char *, std::streamsize n) override
    {
        const size_t taken = std::min(static_cast<size_t>(n), limit - written);
        written += taken;
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    size_t limit, written = 0;
};

TEST(Compressor, OutputThatCannotBeStoredLeavesTheSinkFailed)
{
    const std::string data = sampleData(300000, 9);
    for (Compressor::Type type : {Compressor::LZ4, Compressor::ZIP}) {
        SCOPED_TRACE(type);
        LimitedSink  buf(1000);
        std::ostream sink(&buf);
        {
            Compressor c(sink, type);
            c.openOutputStream("entry") << data;
        }
        // The Compressor is gone and its destructor threw nothing, so badbit on the sink is how
        // the caller learns of the loss.
        EXPECT_TRUE(sink.bad());
    }

    // The zip format cannot hold a name of more than 65535 bytes.
    std::ostringstream out;
    {
        Compressor    c(out, Compressor::ZIP);
        std::ostream &entry = c.openOutputStream(std::string(70000, 'n'));
        entry << "data";
        c.closeStream(entry);
        // The failure shows when the entry is closed, not first at the end, and the good entry
        // after it must not clear it.
        EXPECT_TRUE(out.bad());
        c.closeStream(c.openOutputStream("fine"));
    }
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(out.str(), "");  // no archive that looks complete without the entry
}

}  // namespace
