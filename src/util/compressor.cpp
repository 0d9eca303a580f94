/*
 * Gives callers named streams over one underlying stream and remembers each in an entry that owns
 * it. An LZ4 entry writes to or reads from the underlying stream directly. A zip entry being
 * written collects its text in memory; closing it runs a hook that puts the text into the archive,
 * and the destructor then writes the finished archive out. Type NONE makes no entries.
 */
#include "util/compressor.h"

#include "util/lz4_stream.h"
#include "util/zip_archive.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr int    ZipCompressionLevel = 6;
constexpr size_t Lz4BufferSize       = 4096;

using Lz4OutputStream = lz4_stream::basic_ostream<Lz4BufferSize>;
using Lz4InputStream  = lz4_stream::basic_istream<Lz4BufferSize, Lz4BufferSize>;

LZ4F_preferences_t framePreferences()
{
    LZ4F_preferences_t prefs           = LZ4F_INIT_PREFERENCES;
    prefs.frameInfo.blockSizeID         = LZ4F_default;
    prefs.frameInfo.blockMode           = LZ4F_blockLinked;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    prefs.frameInfo.blockChecksumFlag   = LZ4F_noBlockChecksum;
    prefs.frameInfo.contentSize         = 0;
    prefs.compressionLevel              = 3;
    // LZ4 may hold back input until a block is full, so flushing the stream need not push every
    // byte to the sink; ending the frame does.
    prefs.autoFlush                     = 0;
    return prefs;
}

// Fails a caller's stream from code that must not throw, whatever its exception mask.
void failStream(std::ios &stream) noexcept
{
    try {
        stream.setstate(std::ios::badbit);
    }
    catch (...) {
    }
}

}  // namespace

template <typename Stream>
struct Compressor::StreamEntry
{
    using CloseHook = std::function<void(Stream &, std::string)>;

    std::unique_ptr<Stream> stream;
    std::string             name;
    CloseHook               closeHook;  // must not throw: it runs from destructors

    StreamEntry(std::unique_ptr<Stream> stream, std::string name, CloseHook closeHook = {})
        : stream(std::move(stream))
        , name(std::move(name))
        , closeHook(std::move(closeHook))
    {}
    StreamEntry(StreamEntry &&) noexcept = default;
    StreamEntry &operator=(StreamEntry &&other) noexcept
    {
        if (this != &other) {
            // An entry overwritten while still open must finish first, or its hook would never
            // run.
            close();
            stream    = std::move(other.stream);
            name      = std::move(other.name);
            closeHook = std::move(other.closeHook);
        }
        return *this;
    }
    ~StreamEntry() { close(); }

    // Runs the hook once and destroys the stream, which ends an LZ4 frame.
    void close() noexcept
    {
        // The hook reads the stream, so it runs before the reset; the null stream then makes later
        // calls do nothing, also on a moved-from entry.
        if (stream && closeHook)
            closeHook(*stream, name);
        stream.reset();
    }
};

struct Compressor::Data
{
    Type                                   type;
    std::ostream                          *out = nullptr;
    std::istream                          *in  = nullptr;
    std::vector<StreamEntry<std::ostream>> outputEntries;
    std::vector<StreamEntry<std::istream>> inputEntries;
    std::string                            archiveBytes;
    std::unique_ptr<ZipArchive>            archive;
    // One failed entry sets this for good, and the destructor then fails out instead of finishing
    // an archive that lacks it.
    bool                                   zipWriteFailed = false;
};

Compressor::Compressor(std::ostream &out, Type type) : data(std::make_unique<Data>())
{
    data->type = type;
    data->out  = &out;
    if (type == ZIP)
        data->archive = ZipArchive::create(ZipCompressionLevel);
}

Compressor::Compressor(std::istream &in, Type type) : data(std::make_unique<Data>())
{
    data->type = type;
    data->in   = &in;
    if (type == ZIP) {
        data->archiveBytes.assign(std::istreambuf_iterator<char>(in), {});
        data->archive = ZipArchive::open(data->archiveBytes);
    }
}

Compressor::~Compressor()
{
    if (data->type == ZIP && data->out) {
        // Entries still open belong to the archive too, so they go in before it is finished.
        for (auto &entry : data->outputEntries)
            entry.close();
        try {
            std::optional<std::string> bytes;
            if (!data->zipWriteFailed)
                bytes = data->archive->finish();
            if (bytes)
                data->out->write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            else
                failStream(*data->out);
        }
        catch (...) {  // a failed write has set the stream's state itself
            failStream(*data->out);
        }
    }
    data->archive.reset();
    data->inputEntries.clear();
    // Zip entries are already closed here, so this ends the LZ4 frames still open, in the order
    // they were opened.
    for (auto &entry : data->outputEntries)
        entry.close();
    data->outputEntries.clear();
}

std::ostream &Compressor::openOutputStream(std::string name)
{
    auto &entries = data->outputEntries;
    auto  it = std::find_if(entries.begin(), entries.end(), [&](auto &e) {
        return e.name == name;
    });
    if (it != entries.end())
        return *it->stream;
    if (!data->out)
        throw std::runtime_error("Compressor made for input has no output stream");

    switch (data->type) {
    case ZIP: {
        // The hook keeps the address of Data, which stays the same for the life of the Compressor
        // and is still valid when the destructor closes entries.
        Data *d    = data.get();
        auto  hook = [d](std::ostream &stream, std::string entryName) {
            bool written = false;
            try {
                auto &text = static_cast<std::ostringstream &>(stream);
                // A stream gone bad may have lost text, so its entry is not written and counts as
                // failed, as does an exception.
                written    = !text.bad() && d->archive->writeEntry(entryName, text.view());
            }
            catch (...) {
            }
            if (!written) {
                d->zipWriteFailed = true;
                failStream(*d->out);
            }
        };
        entries.emplace_back(std::make_unique<std::ostringstream>(), std::move(name), hook);
        // The stream lives on the heap, so this reference survives growth of the vector, until the
        // entry is closed.
        return *entries.back().stream;
    }
    case LZ4:
        // Needs no hook: the constructor writes the frame header to out, and destroying the stream
        // ends the frame.
        entries.emplace_back(std::make_unique<Lz4OutputStream>(*data->out, framePreferences()),
                             std::move(name));
        return *entries.back().stream;
    default: return *data->out;
    }
}

std::istream *Compressor::openInputStream(std::string name)
{
    auto &entries = data->inputEntries;
    auto  it = std::find_if(entries.begin(), entries.end(), [&](auto &e) {
        return e.name == name;
    });
    // A repeated name gets the same stream at its current read position, not rewound.
    if (it != entries.end())
        return it->stream.get();
    if (!data->in)
        return nullptr;

    switch (data->type) {
    case ZIP: {
        std::optional<std::string> bytes;
        if (data->archive)
            bytes = data->archive->readEntry(name);
        if (!bytes)
            return nullptr;
        entries.emplace_back(std::make_unique<std::istringstream>(std::move(*bytes)),
                             std::move(name));
        return entries.back().stream.get();
    }
    case LZ4:
        entries.emplace_back(std::make_unique<Lz4InputStream>(*data->in), std::move(name));
        return entries.back().stream.get();
    default: return data->in;
    }
}

void Compressor::closeStream(std::ostream &stream)
{
    auto &entries = data->outputEntries;
    auto  it      = std::find_if(entries.begin(), entries.end(), [&](auto &e) {
        // Matches by address; the underlying stream that NONE hands out is in no entry, so closing
        // it does nothing.
        return e.stream.get() == &stream;
    });
    if (it == entries.end())
        return;
    it->close();
    // Erasing shifts later entries down by move assignment: with A, B, C open and A closed, B
    // moves into the emptied slot and C into B's, so neither hook runs early.
    entries.erase(it);
}
