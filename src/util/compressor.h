#pragma once
// One face for data kept in a stream raw, as an LZ4 frame, or as named entries of a zip archive.

#include <iosfwd>
#include <memory>
#include <string>

class Compressor
{
public:
    enum Type { NONE = 0, LZ4 = 1, ZIP = 2 };

    // For ZIP, starts a new archive in memory; it reaches out only when the Compressor is
    // destroyed. Output that cannot be stored in full (an LZ4 frame that cannot be ended, a zip
    // entry or archive that cannot be written) leaves out failed; it never looks complete.
    Compressor(std::ostream &out, Type type);
    // For ZIP, reads all of in and opens the archive in it.
    Compressor(std::istream &in, Type type);
    ~Compressor();

    Compressor(const Compressor &)            = delete;
    Compressor &operator=(const Compressor &) = delete;

    // The stream for name, opened at the first call. NONE hands out the underlying stream.
    std::ostream &openOutputStream(std::string name = "");
    // Null when a ZIP entry of that name cannot be read, or the Compressor was made for output.
    std::istream *openInputStream(std::string name = "");
    // Finishes one stream from openOutputStream at once: a zip entry goes into the archive, an
    // LZ4 frame is ended. Other streams are ignored.
    void closeStream(std::ostream &stream);

private:
    template <typename Stream>
    struct StreamEntry;
    struct Data;
    std::unique_ptr<Data> data;
};
