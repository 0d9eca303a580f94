/*
 * Wraps libzip so that an archive lives only in memory, in one of two modes told apart by source:
 * set for an archive being built, null for one being read. Building runs from create through
 * writeEntry calls to a single finish; reading runs from open to readEntry. These methods check
 * the mode first, so a call of the wrong kind fails before it reaches libzip. Failures while
 * writing leave their text in error, while readEntry just returns nothing.
 */
#include "util/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// The zip format stores name lengths in 16 bits; libzip would silently wrap a longer one.
constexpr size_t MaxNameLength = std::numeric_limits<uint16_t>::max();

// An archive without entries is its end-of-central-directory record alone. libzip writes
// nothing at all for it, which no reader accepts as an archive.
const std::string EmptyArchive("PK\x05\x06" + std::string(18, '\0'));

// Zip entry names separate directories with forward slashes only.
std::string entryName(std::string name)
{
    // writeEntry and readEntry both pass names through here, so a name with backslashes finds the
    // entry it was written as.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string errorString(zip_error_t *error)
{
    return zip_error_strerror(error);
}

}  // namespace

// Takes over the archive handle and, when source is not null, one reference to it; the destructor
// releases both.
ZipArchive::ZipArchive(zip_t *archive, zip_source_t *source, int level)
    : archive(archive)
    , source(source)
    , level(level)
{}

ZipArchive::~ZipArchive()
{
    if (archive)
        zip_discard(archive);
    if (source)
        zip_source_free(source);
}

std::unique_ptr<ZipArchive> ZipArchive::create(int level)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) {
        std::string text = errorString(&error);
        zip_error_fini(&error);
        throw std::runtime_error("Failed to create zip archive: " + text);
    }
    zip_t *archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        std::string text = errorString(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller, so it is freed here.
        zip_source_free(source);
        throw std::runtime_error("Failed to create zip archive: " + text);
    }
    zip_error_fini(&error);
    // The archive owns the first reference and gives it up on closing; this second one is released
    // by the destructor.
    zip_source_keep(source);  // so that closing the archive leaves us its bytes
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive, source, level));
}

std::unique_ptr<ZipArchive> ZipArchive::open(std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip that it does not own the buffer, so it reads the caller's bytes in place
    // and never frees them.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t        *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source)
            zip_source_free(source);
        return nullptr;
    }
    // The null source marks the object as read-only; the archive alone owns the buffer source and
    // releases it when discarded.
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive, nullptr, 0));
}

// Returns false so that a caller can record the text and leave in one statement. A later success
// does not clear the text.
bool ZipArchive::fail(std::string message)
{
    error = std::move(message);
    return false;
}

bool ZipArchive::writeEntry(const std::string &givenName, std::string_view data)
{
    const std::string name = entryName(givenName);
    if (!archive || !source)
        return fail("zip archive is not open for writing");
    if (name.size() > MaxNameLength)
        return fail("zip entry name is too long");

    // libzip reads entry data only when the archive is finished, so it gets its own copy.
    void *copy = nullptr;
    if (!data.empty()) {
        copy = std::malloc(data.size());
        if (!copy)
            return fail("out of memory");
        std::memcpy(copy, data.data(), data.size());
    }
    // The final 1 hands copy to libzip, which frees it along with the source; only if this call
    // fails is it still ours to free. Empty data passes null with length 0.
    zip_source_t *entry = zip_source_buffer(archive, copy, data.size(), 1);
    if (!entry) {
        std::free(copy);
        return fail(zip_strerror(archive));
    }
    // On success the archive owns entry; on failure it stays ours and must be freed.
    zip_int64_t index = zip_file_add(archive, name.c_str(), entry, ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(entry);
        return fail(zip_strerror(archive));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level))
        != 0)
        return fail(zip_strerror(archive));
    // Counts successful calls, not distinct names: writing one name twice gives 2. That is enough,
    // as finish only compares it with zero.
    entryCount++;
    return true;
}

std::optional<std::string> ZipArchive::readEntry(const std::string &givenName)
{
    if (!archive || source)
        return std::nullopt;
    const std::string name = entryName(givenName);
    zip_stat_t        stat;
    zip_stat_init(&stat);
    // Both size and index are used below, so a record lacking either counts as missing.
    if (zip_stat(archive, name.c_str(), ZIP_FL_NOCASE, &stat) != 0
        || (stat.valid & (ZIP_STAT_SIZE | ZIP_STAT_INDEX)) != (ZIP_STAT_SIZE | ZIP_STAT_INDEX))
        return std::nullopt;
    zip_file_t *file = zip_fopen_index(archive, stat.index, 0);
    if (!file)
        return std::nullopt;

    // Read until libzip reports the end: the checksum is compared only there.
    std::string data;
    char        chunk[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(file, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(n));
    const bool closed = zip_fclose(file) == 0;
    // The last read must have returned 0 and not an error, and the length must equal the recorded
    // size. An empty entry passes and gives an empty string.
    if (n != 0 || !closed || data.size() != stat.size)
        return std::nullopt;
    return data;
}

std::optional<std::string> ZipArchive::finish()
{
    if (!archive || !source) {
        fail("zip archive is not open for writing");
        return std::nullopt;
    }
    // Closing compresses the copies made by writeEntry and writes the archive into source. On
    // failure the handle stays open for the destructor to discard.
    if (zip_close(archive) != 0) {
        fail(zip_strerror(archive));
        return std::nullopt;
    }
    // zip_close has freed the handle; clearing it keeps the destructor from discarding it again
    // and makes later writeEntry and finish calls fail.
    archive = nullptr;
    if (entryCount == 0)
        return EmptyArchive;

    std::string bytes;
    if (zip_source_open(source) != 0) {
        fail(zip_error_strerror(zip_source_error(source)));
        return std::nullopt;
    }
    char        chunk[1 << 16];
    zip_int64_t n;
    while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(n));
    // The error text is taken before the source is closed, and the return waits until after, so
    // both outcomes close it.
    if (n < 0)
        fail(zip_error_strerror(zip_source_error(source)));
    zip_source_close(source);
    if (n < 0)
        return std::nullopt;
    return bytes;
}
