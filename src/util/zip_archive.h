#pragma once
// A zip archive held wholly in memory: either built entry by entry and taken as bytes at the
// end, or opened over the bytes of an existing archive to read whole entries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip        zip_t;
typedef struct zip_source zip_source_t;

class ZipArchive
{
public:
    // A new, empty archive whose entries are deflated at the given level (0..9).
    static std::unique_ptr<ZipArchive> create(int level);
    // Opens the archive in bytes, which must outlive it; null when they hold no readable archive.
    static std::unique_ptr<ZipArchive> open(std::string_view bytes);

    ~ZipArchive();
    ZipArchive(const ZipArchive &)            = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Names take backslashes as slashes; reading matches them regardless of letter case.

    // Adds (or replaces) the entry name with data; false with errorText() on failure.
    bool writeEntry(const std::string &name, std::string_view data);
    // The whole, checksum-verified data of entry name; nothing when it is missing or unreadable.
    std::optional<std::string> readEntry(const std::string &name);
    // Writes the central directory and gives the archive bytes; the archive takes no more entries.
    std::optional<std::string> finish();

    const std::string &errorText() const { return error; }

private:
    ZipArchive(zip_t *archive, zip_source_t *source, int level);
    bool fail(std::string message);

    zip_t        *archive;
    zip_source_t *source;  // the memory buffer behind a new archive, kept past its closing
    int           level;
    int           entryCount = 0;
    std::string   error;
};
