#pragma once
// Whole-buffer LZ4 frame compression and decompression straight on liblz4, for tests that
// build or inspect the engine's LZ4 files without going through its own streams.

#include <lz4frame.h>

#include <optional>
#include <stdexcept>
#include <string>

inline std::string lz4Compress(const std::string &data)
{
    std::string out(LZ4F_compressFrameBound(data.size(), nullptr), '\0');
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), nullptr);
    if (LZ4F_isError(n))
        throw std::runtime_error(LZ4F_getErrorName(n));
    out.resize(n);
    return out;
}

// The content of one complete frame; nothing when the bytes are not one.
inline std::optional<std::string> lz4Decompress(const std::string &frame)
{
    LZ4F_dctx *ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
        return std::nullopt;
    std::string out;
    char        chunk[1 << 16];
    size_t      pos = 0, hint = 1;
    while (hint != 0) {
        size_t dstSize = sizeof chunk, srcSize = frame.size() - pos;
        hint = LZ4F_decompress(ctx, chunk, &dstSize, frame.data() + pos, &srcSize, nullptr);
        if (LZ4F_isError(hint) || (srcSize == 0 && dstSize == 0))
            break;
        out.append(chunk, dstSize);
        pos += srcSize;
    }
    LZ4F_freeDecompressionContext(ctx);
    if (hint != 0)  // an error, or a frame that ends early
        return std::nullopt;
    return out;
}
