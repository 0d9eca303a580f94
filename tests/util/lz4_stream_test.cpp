/*
 * Checks the lz4_stream output and input streams against the LZ4 frame format, the lz4 tool and
 * each other. compress turns data into a frame, parseFrame reads the frame's layout, and drain or
 * readError reads it back, one for the data and the other for the error text. The Lz4Out
 * constructor begins a frame and close or the destructor ends it, so most tests let the stream go
 * out of scope before they look at the finished bytes. Errors show as badbit, or as the runtime
 * error itself when the exception mask asks for it.
 */
#include "util/lz4_stream.h"

#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace stream_test;

namespace {

using Lz4Out = lz4_stream::basic_ostream<4096>;
using Lz4In  = lz4_stream::basic_istream<4096, 4096>;

LZ4F_preferences_t preferences(LZ4F_blockSizeID_t blockSize,
                               LZ4F_blockMode_t   mode,
                               bool               blockChecksum,
                               unsigned long long contentSize = 0)
{
    LZ4F_preferences_t p           = LZ4F_INIT_PREFERENCES;
    p.frameInfo.blockSizeID         = blockSize;
    p.frameInfo.blockMode           = mode;
    p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    p.frameInfo.blockChecksumFlag =
        blockChecksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    // Zero means the size is not declared, and the header then has no size field. Any other value
    // must equal the number of bytes written, or the library refuses to end the frame.
    p.frameInfo.contentSize         = contentSize;
    p.compressionLevel              = 3;
    return p;
}

const LZ4F_preferences_t DefaultPrefs = preferences(LZ4F_default, LZ4F_blockLinked, false);

std::string compress(const std::string &data, const LZ4F_preferences_t &prefs = DefaultPrefs)
{
    std::ostringstream sink;
    {
        Lz4Out out(sink, prefs);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        EXPECT_TRUE(out.good());
    }
    EXPECT_TRUE(sink.good());
    return sink.str();
}

// Everything the stream yields; the stream is left as the read left it.
std::string drain(std::istream &in)
{
    std::string out;
    char        buf[3000];  // not a multiple of the buffer sizes
    // A short last read fails, but gcount still tells what it got. For 7000 bytes the reads give
    // 3000, 3000 and 1000, and a fourth one on the failed stream gives 0 and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        out.append(buf, static_cast<size_t>(in.gcount()));
    return out;
}

// The message of the runtime error that reading frame throws, or "" when it reads cleanly.
std::string readError(const std::string &frame)
{
    std::istringstream source(frame);
    Lz4In              in(source);
    // With badbit in the mask, read passes on the exception thrown by the stream buffer; otherwise
    // it would be swallowed and leave just the flag, without the message.
    in.exceptions(std::ios::badbit);
    try {
        drain(in);
    }
    catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(Lz4Stream, HeaderAtConstructionAndEmptyFrame)
{
    std::ostringstream sink;
    {
        Lz4Out out(sink, DefaultPrefs);
        // Magic, descriptor flags, block size and header checksum, before any data.
        ASSERT_EQ(sink.str().size(), 7u);
        EXPECT_EQ(le32(sink.str(), 0), 0x184D2204u);
    }
    const std::string frame  = sink.str();
    const FrameLayout layout = parseFrame(frame);
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(layout.dataBlocks, 0);
    EXPECT_EQ(layout.frameBytes, frame.size());
    EXPECT_EQ(frame.size(), 7u + 4u + 4u);  // header, end mark, content checksum

    std::istringstream source(frame);
    Lz4In              in(source);
    // A frame without data reads as a plain end, not as an error.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
}

TEST(Lz4Stream, FrameFollowsPreferencesAndRoundTrips)
{
    const std::string data = sampleData(300000);
    struct Case
    {
        LZ4F_preferences_t prefs;
        int                blockSizeId;
        size_t             blockBytes;
    } cases[] = {
        {preferences(LZ4F_default, LZ4F_blockLinked, false), 4, 64 << 10},
        {preferences(LZ4F_max64KB, LZ4F_blockIndependent, true), 4, 64 << 10},
        {preferences(LZ4F_max256KB, LZ4F_blockLinked, true, data.size()), 5, 256 << 10},
        {preferences(LZ4F_max4MB, LZ4F_blockIndependent, false), 7, 4 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blockSizeId);
        // Small writes with flushes in between: a flush must not cut blocks short.
        std::ostringstream sink;
        {
            Lz4Out out(sink, c.prefs);
            for (size_t at = 0; at < data.size(); at += 10007) {
                out << data.substr(at, 10007);
                out.flush();
            }
            ASSERT_TRUE(out.good());
        }
        const FrameLayout f = parseFrame(sink.str());
        ASSERT_TRUE(f.valid);
        EXPECT_EQ(f.frameBytes, sink.str().size());
        EXPECT_EQ(f.blockSizeId, c.blockSizeId);
        EXPECT_EQ(f.independentBlocks, c.prefs.frameInfo.blockMode == LZ4F_blockIndependent);
        EXPECT_EQ(f.blockChecksum,
                  c.prefs.frameInfo.blockChecksumFlag == LZ4F_blockChecksumEnabled);
        EXPECT_EQ(f.contentSize, c.prefs.frameInfo.contentSize != 0);
        EXPECT_TRUE(f.contentChecksum);
        // Rounded up: 64 KB blocks give 5 (four full ones and 37856 bytes), 256 KB blocks 2 and 4
        // MB blocks 1. Had each flush ended a block, there would be 30.
        EXPECT_EQ(f.dataBlocks, static_cast<int>((data.size() + c.blockBytes - 1) / c.blockBytes));

        std::istringstream source(sink.str());
        Lz4In              in(source);
        EXPECT_TRUE(sameBytes(drain(in), data));
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.bad());
    }
}

TEST(Lz4Stream, TruncatedFrameIsAnError)
{
    const std::string frame = compress(sampleData(200000));
    ASSERT_TRUE(parseFrame(frame).valid);
    // The cuts leave nothing at all, part of the magic number, a header without its checksum, the
    // bare header, the first block's size field, half the frame, and then stop before or inside
    // the end mark and the content checksum. Zero bytes count as a cut frame, not as an empty
    // stream.
    const size_t cuts[] = {0, 3, 6, 7, 11, frame.size() / 2, frame.size() - 8,
                           frame.size() - 5, frame.size() - 4, frame.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const std::string part = frame.substr(0, cut);
        EXPECT_EQ(readError(part).rfind("LZ4 decompression failed: ", 0), 0u);

        // Without exceptions the stream fails rather than ending early.
        std::istringstream source(part);
        Lz4In              in(source);
        drain(in);
        EXPECT_TRUE(in.bad());
    }
    // The bytes that are there are valid, so there is no library error to name and the message
    // speaks of the missing rest.
    EXPECT_EQ(readError(frame.substr(0, 7)), "LZ4 decompression failed: incomplete frame");
}

TEST(Lz4Stream, CorruptFrameIsAnError)
{
    const std::string frame = compress(sampleData(200000));
    auto flipped = [&](size_t at, int bit) {
        std::string f = frame;
        f[at] = static_cast<char>(f[at] ^ (1 << bit));
        return f;
    };
    // Byte 0 belongs to the magic number, byte 6 is the header checksum and the last byte belongs
    // to the content checksum.
    EXPECT_EQ(readError(flipped(0, 0)), "LZ4 decompression failed: ERROR_frameType_unknown");
    EXPECT_EQ(readError(flipped(6, 3)), "LZ4 decompression failed: ERROR_headerChecksum_invalid");
    EXPECT_EQ(readError(flipped(frame.size() - 1, 5)),
              "LZ4 decompression failed: ERROR_contentChecksum_invalid");

    // A single flipped bit anywhere is caught, in the data blocks by the content checksum.
    for (size_t i = 0; i < 97; i++) {
        // Goes from the first byte (i = 0) to the last (i = 96) in even steps; in a frame of 9601
        // bytes they would be 100 apart.
        const size_t at = i * (frame.size() - 1) / 96;
        SCOPED_TRACE(at);
        const std::string error = readError(flipped(at, static_cast<int>(i % 8)));
        EXPECT_EQ(error.rfind("LZ4 decompression failed: ", 0), 0u) << error;
    }
    // Bytes after a complete frame must be another frame.
    EXPECT_EQ(readError(frame + "garbage"), "LZ4 decompression failed: ERROR_frameType_unknown");
}

// A sink that takes limit bytes, then fails like a full disk.
class LimitedSink : public std::streambuf
{
public:
    explicit LimitedSink(size_t limit) : limit(limit) {}
    // Kept so that a test can try to read back what got through before the failure.
    std::string bytes;

protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        // bytes never outgrows limit, so the subtraction cannot wrap. At limit 7 a first write of
        // 10 bytes stores 7 and returns 7; the short count makes the ostream set badbit.
        const size_t taken = std::min(static_cast<size_t>(n), limit - bytes.size());
        bytes.append(s, taken);
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character, so there is nothing to store, and the answer must
        // be some value other than eof, which would mean failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    size_t limit;
};

TEST(Lz4Stream, FailingSinkIsLeftFailed)
{
    {  // no room for the header: the constructor throws the stream failure
        LimitedSink  buf(3);
        std::ostream sink(&buf);
        EXPECT_THROW({ Lz4Out out(sink, DefaultPrefs); }, std::ios_base::failure);
        EXPECT_TRUE(sink.bad());
        // The sink's exception mask must be back in place even here, where the constructor leaves
        // by exception and the destructor of out does not run.
        EXPECT_EQ(sink.exceptions(), std::ios::goodbit);
    }
    const std::string small = sampleData(100), large = sampleData(300000);
    const size_t      fullSmallFrame = compress(small).size();
    struct Case
    {
        size_t             limit;
        const std::string *data;
        // 100 bytes stay buffered until the destructor, so out is still good after the write;
        // 300000 bytes fill whole blocks, which go to the sink during the write.
        bool               failsWhileWriting;
    } cases[] = {
        {7, &small, false},                   // nothing past the header fits
        {fullSmallFrame - 2, &small, false},  // the frame's last bytes do not fit
        {7, &large, true},                    // a block fails during the writes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        LimitedSink  buf(c.limit);
        std::ostream sink(&buf);
        {
            Lz4Out out(sink, DefaultPrefs);
            out.write(c.data->data(), static_cast<std::streamsize>(c.data->size()));
            EXPECT_EQ(out.bad(), c.failsWhileWriting);
        }
        EXPECT_TRUE(sink.bad());
        EXPECT_EQ(sink.exceptions(), std::ios::goodbit);  // the borrowed mask is given back
        EXPECT_NE(readError(buf.bytes), "");
    }

    // A sink failed by someone else drops the end of the frame without going bad itself.
    std::ostringstream sink;
    {
        Lz4Out out(sink, DefaultPrefs);
        out << small;
        sink.setstate(std::ios::failbit);
    }
    // The test set failbit, and bad() looks at badbit alone, so it was the closing stream that
    // added it.
    EXPECT_TRUE(sink.bad());
}

TEST(Lz4Stream, CloseEndsFrameAndLaterWritesFail)
{
    std::ostringstream sink;
    Lz4Out             out(sink, DefaultPrefs);
    out << "some data";
    out.close();
    ASSERT_TRUE(out.good());
    const std::string frame = sink.str();
    EXPECT_TRUE(parseFrame(frame).valid);
    EXPECT_EQ(parseFrame(frame).frameBytes, frame.size());

    out << "more";
    // The write may go no further than the buffer; the flush forces it out, and with it the error.
    out.flush();
    EXPECT_TRUE(out.bad());
    // Cleared first because setting a mask that matches a flag already set throws at once.
    out.clear();
    out.exceptions(std::ios::badbit);
    try {
        out << "more" << std::flush;
        FAIL() << "no error after close";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "lz4_stream::basic_ostream used after close");
    }
    EXPECT_EQ(sink.str(), frame);
}

TEST(Lz4Stream, ReadsFramesOfTheLz4Tool)
{
    ScratchDir        dir;
    // 600000 bytes span several blocks at -B4 (64 KB) and -B5 (256 KB), but fill less than one at
    // -B6 and -B7.
    const std::string data = sampleData(600000, 7), other = sampleData(5000, 8);
    writeFile(dir.file("data"), data);
    writeFile(dir.file("other"), other);
    writeFile(dir.file("empty"), "");
    ASSERT_EQ(run("lz4 -q -f " + dir.file("other") + " " + dir.file("other.lz4")), 0);

    struct Case
    {
        std::string options, input;
        std::string expected;
    } cases[] = {
        {"-B4", "data", data},
        {"-B5", "data", data},
        {"-B6", "data", data},
        {"-B7", "data", data},
        {"-B4 -BD", "data", data},
        {"-B4 -BX", "data", data},
        {"--no-frame-crc", "data", data},
        {"--content-size", "data", data},
        {"-9", "data", data},
        {"-1 -B4 -BD -BX --content-size --no-frame-crc", "data", data},
        {"", "empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string packed = dir.file("packed.lz4");
        ASSERT_EQ(run("lz4 -q -f " + c.options + " " + dir.file(c.input) + " " + packed), 0);
        std::ifstream source(packed, std::ios::binary);
        Lz4In         in(source);
        EXPECT_TRUE(sameBytes(drain(in), c.expected));
        EXPECT_FALSE(in.bad());

        // Two frames back to back read as one stream, as the tool decodes them.
        const std::string two = dir.file("two.lz4");
        ASSERT_EQ(run("cat " + packed + " " + dir.file("other.lz4") + " > " + two), 0);
        std::ifstream source2(two, std::ios::binary);
        Lz4In         in2(source2);
        // In the empty case the first frame yields nothing, and the reader has to go on to the
        // second instead of reporting the end.
        EXPECT_TRUE(sameBytes(drain(in2), c.expected + other));
        EXPECT_FALSE(in2.bad());
    }
}

}  // namespace
