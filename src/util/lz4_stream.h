#pragma once
// Standard streams that compress into, or decompress from, LZ4 frames on another stream.

#include <lz4frame.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lz4_stream {

namespace detail {

inline std::runtime_error lz4Error(const char *what, size_t code)
{
    return std::runtime_error(std::string(what) + LZ4F_getErrorName(code));
}

// Puts back a borrowed stream's exception mask; the stream may already be failed.
inline void restoreExceptions(std::ios &stream, std::ios::iostate mask) noexcept
{
    try {
        stream.exceptions(mask);
    }
    catch (...) {
    }
}

}  // namespace detail

// Writes everything put into it as one LZ4 frame on the sink. The frame header is written at
// construction and the frame is ended by close() or, at the latest, by the destructor.
template <size_t SrcBufSize>
class basic_ostream : public std::ostream
{
public:
    // The destination buffer holds the worst case of one compress step, so no step checks room.
    // Without preferences the bound assumes 64 KB blocks; larger blocks need their own bound.
    class output_buffer : public std::streambuf
    {
    public:
        output_buffer(std::ostream &sink, const LZ4F_preferences_t &preferences)
            : sink(sink)
            , destBuf(std::max(LZ4F_compressBound(SrcBufSize, nullptr),
                               LZ4F_compressBound(SrcBufSize, &preferences)),
                      '\0')
            , sinkExceptions(sink.exceptions())
        {
            size_t ret = LZ4F_createCompressionContext(&ctx, LZ4F_VERSION);
            if (LZ4F_isError(ret))
                throw detail::lz4Error("Failed to create LZ4 compression context: ", ret);
            prefs = preferences;
            setp(srcBuf.data(), srcBuf.data() + SrcBufSize - 1);

            try {
                sink.exceptions(std::ios::badbit);
                ret = LZ4F_compressBegin(ctx, destBuf.data(), destBuf.size(), &prefs);
                if (LZ4F_isError(ret))
                    throw detail::lz4Error("Failed to start LZ4 compression: ", ret);
                writeSink(ret);
            }
            catch (...) {
                detail::restoreExceptions(sink, sinkExceptions);
                LZ4F_freeCompressionContext(ctx);
                throw;
            }
        }

        // The destructor cannot hand an error to the writer, so a frame that could not be
        // finished leaves the sink failed instead: a short or broken frame never looks complete.
        ~output_buffer() override
        {
            if (!closed) {
                try {
                    close();
                }
                catch (...) {
                }
            }
            if (!error.empty()) {
                try {
                    sink.setstate(std::ios::badbit);
                }
                catch (...) {
                }
            }
            detail::restoreExceptions(sink, sinkExceptions);
            LZ4F_freeCompressionContext(ctx);
        }

        output_buffer(const output_buffer &)            = delete;
        output_buffer &operator=(const output_buffer &) = delete;

        // Compresses the pending bytes and ends the frame (end mark and checksum as configured).
        void close()
        {
            guarded([this] {
                flushPending();
                size_t ret = LZ4F_compressEnd(ctx, destBuf.data(), destBuf.size(), nullptr);
                if (LZ4F_isError(ret))
                    throw detail::lz4Error("Failed to end LZ4 compression: ", ret);
                writeSink(ret);
            });
            closed = true;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *pptr() = traits_type::to_char_type(c);  // the reserved last byte when full
                pbump(1);
            }
            guarded([this] { flushPending(); });
            return traits_type::not_eof(c);
        }

        int sync() override
        {
            guarded([this] { flushPending(); });
            return 0;
        }

    private:
        // After a failure the context is unusable: every later use repeats the first error.
        template <typename F>
        void guarded(F &&step)
        {
            if (closed)
                throw std::runtime_error("lz4_stream::basic_ostream used after close");
            if (!error.empty())
                throw std::runtime_error(error);
            try {
                step();
            }
            catch (const std::exception &e) {
                error = *e.what() ? e.what() : "LZ4 output failed";
                throw;
            }
        }

        void flushPending()
        {
            const size_t pending = static_cast<size_t>(pptr() - pbase());
            setp(srcBuf.data(), srcBuf.data() + SrcBufSize - 1);
            size_t ret = LZ4F_compressUpdate(ctx,
                                             destBuf.data(),
                                             destBuf.size(),
                                             srcBuf.data(),
                                             pending,
                                             nullptr);
            if (LZ4F_isError(ret))
                throw detail::lz4Error("LZ4 compression failed: ", ret);
            writeSink(ret);
        }

        void writeSink(size_t size)
        {
            if (size == 0)
                return;
            // A sink failed before we got it has no badbit to throw on, and would drop the bytes.
            if (!sink.write(destBuf.data(), static_cast<std::streamsize>(size)))
                throw std::ios_base::failure("LZ4 output stream failed");
        }

        std::ostream               &sink;
        std::array<char, SrcBufSize> srcBuf {};
        std::vector<char>           destBuf;
        LZ4F_cctx                  *ctx = nullptr;
        LZ4F_preferences_t          prefs {};
        bool                        closed = false;
        std::string                 error;
        std::ios::iostate           sinkExceptions;
    };

    basic_ostream(std::ostream &sink, const LZ4F_preferences_t &prefs)
        : std::ostream(nullptr)
        , buffer(std::make_unique<output_buffer>(sink, prefs))
    {
        rdbuf(buffer.get());
    }

    // Ends the frame now; a failure fails this stream, and is thrown when badbit is in the mask.
    void close()
    {
        try {
            buffer->close();
        }
        catch (...) {
            const std::ios::iostate mask = exceptions();
            exceptions(std::ios::goodbit);
            setstate(std::ios::badbit);
            detail::restoreExceptions(*this, mask);
            if (mask & std::ios::badbit)
                throw;
        }
    }

private:
    std::unique_ptr<output_buffer> buffer;
};

// Reads the data of the LZ4 frames on the source. The data ends only where a frame ends: a
// truncated or corrupt frame fails the stream with a runtime error, never reads as less data.
template <size_t SrcBufSize, size_t DestBufSize>
class basic_istream : public std::istream
{
public:
    class input_buffer : public std::streambuf
    {
    public:
        explicit input_buffer(std::istream &source)
            : source(source)
            , sourceExceptions(source.exceptions())
        {
            size_t ret = LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
            if (LZ4F_isError(ret))
                throw detail::lz4Error("Failed to create LZ4 decompression context: ", ret);
            setg(destBuf.data(), destBuf.data(), destBuf.data());
            try {
                source.exceptions(std::ios::badbit);
            }
            catch (...) {
                LZ4F_freeDecompressionContext(ctx);
                throw;
            }
        }

        ~input_buffer() override
        {
            detail::restoreExceptions(source, sourceExceptions);
            LZ4F_freeDecompressionContext(ctx);
        }

        input_buffer(const input_buffer &)            = delete;
        input_buffer &operator=(const input_buffer &) = delete;

    protected:
        int_type underflow() override
        {
            if (!error.empty())
                throw std::runtime_error(error);
            for (;;) {
                if (offset == srcSize) {
                    source.read(srcBuf.data(), SrcBufSize);
                    srcSize = static_cast<size_t>(source.gcount());
                    offset  = 0;
                }
                if (srcSize == 0) {
                    if (!frameEnded)
                        fail("LZ4 decompression failed: incomplete frame");
                    return traits_type::eof();
                }

                size_t srcLen = srcSize - offset;
                size_t dstLen = DestBufSize;
                size_t ret    = LZ4F_decompress(ctx,
                                             destBuf.data(),
                                             &dstLen,
                                             srcBuf.data() + offset,
                                             &srcLen,
                                             nullptr);
                if (LZ4F_isError(ret))
                    fail(std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(ret));
                offset += srcLen;
                frameEnded = ret == 0;  // 0: a frame ended and its checksum matched

                if (dstLen > 0) {
                    setg(destBuf.data(), destBuf.data(), destBuf.data() + dstLen);
                    return traits_type::to_int_type(destBuf[0]);
                }
            }
        }

    private:
        [[noreturn]] void fail(std::string message)
        {
            error = std::move(message);
            throw std::runtime_error(error);
        }

        std::istream                 &source;
        std::array<char, SrcBufSize>  srcBuf {};
        std::array<char, DestBufSize> destBuf {};
        size_t                        offset  = 0;
        size_t                        srcSize = 0;
        LZ4F_dctx                    *ctx     = nullptr;
        bool                          frameEnded = false;
        std::string                   error;
        std::ios::iostate             sourceExceptions;
    };

    explicit basic_istream(std::istream &source)
        : std::istream(nullptr)
        , buffer(std::make_unique<input_buffer>(source))
    {
        rdbuf(buffer.get());
    }

private:
    std::unique_ptr<input_buffer> buffer;
};

}  // namespace lz4_stream
