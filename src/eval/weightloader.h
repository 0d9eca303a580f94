#pragma once
// Loaders of network weight records. The binary loader reads a record as raw bytes; the wrappers
// layer the file header and the decompression in front of any body loader.

#include "eval/weightfile.h"
#include "util/compressor.h"

#include <algorithm>
#include <array>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Evaluation {

// An over-aligned weight type gets its alignment from new and delete, so one owning pointer
// type serves every record.
template <typename W>
class WeightLoader
{
public:
    using WeightType = W;

    virtual ~WeightLoader() = default;
    // The record, or null when the stream does not hold exactly one.
    virtual std::unique_ptr<W> load(std::istream &in) = 0;
    // Whether the file is opened in binary mode.
    virtual bool readsBinary() const = 0;
    // The header of the record last loaded, for formats that have one.
    virtual std::optional<WeightFileHeader> loadedHeader() const { return std::nullopt; }
    // Tests a header read earlier as a load would, without the load message; throws as the load
    // does. A cached record is handed out again only to an evaluator its header accepts.
    virtual void recheckHeader(const WeightFileHeader &) const {}
};

// True when the stream has nothing left. A stream whose source fails while peeking (a broken
// LZ4 frame after the body, say) is bad and does not count as ended.
inline bool atEndOfStream(std::istream &in)
{
    return in.peek() == std::istream::traits_type::eof() && !in.bad();
}

template <typename W>
class BinaryPODWeightLoader : public WeightLoader<W>
{
    static_assert(std::is_trivially_copyable_v<W>, "the record is read as raw bytes");

public:
    // One bulk read straight into the record, which has the body's layout byte for byte.
    std::unique_ptr<W> load(std::istream &in) override
    {
        auto weight = std::make_unique<W>();  // value-initialised: zero bytes
        in.read(reinterpret_cast<char *>(weight.get()), sizeof(W));
        if (in.fail() || !atEndOfStream(in))
            return nullptr;
        return weight;
    }

    bool readsBinary() const override { return true; }
};

template <typename Loader>
class StandardHeaderParserWarpper : public Loader
{
public:
    using WeightType = typename Loader::WeightType;
    using Validator  = std::function<bool(WeightFileHeader &)>;

    template <typename... LoaderArgs>
    explicit StandardHeaderParserWarpper(Validator validator = {}, LoaderArgs &&...loaderArgs)
        : Loader(std::forward<LoaderArgs>(loaderArgs)...)
        , validator(std::move(validator))
    {}

    // Exceptions of the validator pass out; every other failure gives null.
    std::unique_ptr<WeightType> load(std::istream &in) override
    {
        header.reset();
        std::array<unsigned char, WEIGHT_FILE_HEADER_SIZE> raw;
        if (!in.read(reinterpret_cast<char *>(raw.data()), raw.size()))
            return nullptr;
        const auto field = [&raw](int index) {
            const unsigned char *b = raw.data() + 4 * index;
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16
                   | uint32_t(b[3]) << 24;
        };
        if (field(0) != WEIGHT_FILE_MAGIC)
            return nullptr;
        const uint32_t descriptionLength = field(4);

        if (validator) {
            WeightFileHeader read;
            read.archHash            = field(1);
            read.supportedRules      = parseRuleMask(field(2));
            read.supportedBoardSizes = parseBoardSizeMask(field(3));
            if (!readDescription(in, descriptionLength, read.description))
                return nullptr;
            if (!validator(read))
                return nullptr;
            header = std::move(read);
        }
        else if (in.ignore(descriptionLength).gcount() != std::streamsize(descriptionLength))
            return nullptr;

        return Loader::load(in);
    }

    std::optional<WeightFileHeader> loadedHeader() const override { return header; }

    // Only the standard check can be run again without its side effects.
    void recheckHeader(const WeightFileHeader &cached) const override
    {
        if (const auto *check = validator.template target<WeightHeaderCheck>())
            check->check(cached);
    }

    Validator validator;

private:
    std::optional<WeightFileHeader> header;

    // Grows with the data actually there, so a corrupt length cannot ask for gigabytes.
    static bool readDescription(std::istream &in, uint32_t length, std::string &text)
    {
        constexpr uint32_t CHUNK = 1 << 16;
        text.clear();
        for (uint32_t done = 0; done < length;) {
            const uint32_t step = std::min(CHUNK, length - done);
            text.resize(done + step);
            if (!in.read(text.data() + done, step))
                return false;
            done += step;
        }
        text.push_back('\0');
        return true;
    }
};

template <typename Loader>
class CompressedWrapper : public Loader
{
public:
    using WeightType = typename Loader::WeightType;

    template <typename... LoaderArgs>
    CompressedWrapper(Compressor::Type compressType,
                      std::string      entryName,
                      LoaderArgs &&...loaderArgs)
        : Loader(std::forward<LoaderArgs>(loaderArgs)...)
        , compressType(compressType)
        , entryName(std::move(entryName))
    {}

    // The decompressing stream lives only for this call.
    std::unique_ptr<WeightType> load(std::istream &in) override
    {
        Compressor    compressor(in, compressType);
        std::istream *stream = compressor.openInputStream(entryName);
        if (!stream)
            return nullptr;
        return Loader::load(*stream);
    }

    Compressor::Type compressType;
    std::string      entryName;
};

// The binary weight file: an LZ4 stream of the standard header and then the record W as it lies
// in memory.
template <typename W>
using BinaryWeightFileLoader =
    CompressedWrapper<StandardHeaderParserWarpper<BinaryPODWeightLoader<W>>>;

}  // namespace Evaluation
