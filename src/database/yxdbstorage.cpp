#include "database/yxdbstorage.h"

#include "util/compressor.h"
#include "util/output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Database {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t LZ4_FRAME_MAGIC = 0x184D2204;
constexpr uint8_t  PASS_MARK       = 0xFF;
constexpr size_t   MAX_TEXT_LENGTH = 65535 - 5;

// Slots of a key in the file. The reader takes the first (s + 1) / 2 slots as black and the
// rest as white, and White to move when s is odd; a pass marker ends its run. Padding each
// run with markers up to its share lets every count and side be written, and keeps the plain
// cases (no pass, or one pass with balanced counts) exactly as the format has always had them.
template <typename Key>
int slotCount(const Key &key)
{
    int s = std::max({2 * key.numBlackStones - 1, 2 * key.numWhiteStones, 0});
    if ((s & 1) != key.sideToMove)
        s++;
    return s;
}

// The one slot above the cell count is the pass marker of a full board.
int maxSlotCount(int width, int height) { return width * height + 1; }

bool isStorable(const DBKey &key)
{
    return slotCount(key) <= maxSlotCount(key.boardWidth, key.boardHeight);
}

class StreamExceptions
{
public:
    StreamExceptions(std::istream &in, std::ios::iostate mask) : in(in), saved(in.exceptions())
    {
        in.exceptions(mask);
    }
    ~StreamExceptions() { in.exceptions(saved); }

private:
    std::istream     &in;
    std::ios::iostate saved;
};

struct Reader
{
    std::istream &in;

    bool bytes(void *dst, size_t n)
    {
        in.read(static_cast<char *>(dst), std::streamsize(n));
        return size_t(in.gcount()) == n;
    }
    bool u16(uint16_t &v)
    {
        uint8_t b[2];
        if (!bytes(b, 2))
            return false;
        v = uint16_t(b[0] | b[1] << 8);
        return true;
    }
    bool u32(uint32_t &v)
    {
        uint8_t b[4];
        if (!bytes(b, 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
};

// Decodes one key; returns the corruption detail (without its index), or null.
const char *parseKey(const uint8_t *b, size_t length, DBKey &key)
{
    if (length < 3)
        return "with invalid key length at index ";
    key.rule        = b[0];
    key.boardWidth  = b[1];
    key.boardHeight = b[2];
    if (key.rule >= RULE_NB)
        return "with invalid rule at index ";
    if (key.boardWidth > MAX_BOARD_SIZE || key.boardHeight > MAX_BOARD_SIZE)
        return "with invalid board size at index ";
    const int cells = key.boardWidth * key.boardHeight;
    const int slots = int(length - 3) / 2;
    if (slots > maxSlotCount(key.boardWidth, key.boardHeight))
        return "with invalid number of stones at index ";

    const int blackSlots = (slots + 1) / 2, whiteSlots = slots / 2;
    key.sideToMove       = slots & 1;
    int count            = 0;
    // Returns false on an invalid stone; a pass marker ends the run.
    auto readRun = [&](const uint8_t *run, int runSlots) {
        for (int j = 0; j < runSlots; j++) {
            const uint8_t x = run[2 * j], y = run[2 * j + 1];
            if (x == PASS_MARK && y == PASS_MARK)
                break;
            if (x >= key.boardWidth || y >= key.boardHeight || count >= cells)
                return false;
            key.stones[count++] = packStone(x, y);
        }
        return true;
    };
    if (!readRun(b + 3, blackSlots))
        return count >= cells ? "with invalid number of stones at index "
                              : "with invalid black pos at index ";
    key.numBlackStones = uint16_t(count);
    if (!readRun(b + 3 + 2 * blackSlots, whiteSlots))
        return count >= cells ? "with invalid number of stones at index "
                              : "with invalid white pos at index ";
    key.numWhiteStones = uint16_t(count - key.numBlackStones);
    return nullptr;
}

DBRecord parseRecord(const uint8_t *b, size_t length)
{
    DBRecord r;
    if (length == 0)
        return r;
    r.label = char(b[0]);
    if (length >= 3)
        r.value = int16_t(b[1] | b[2] << 8);
    if (length >= 5)
        r.depthBound = uint16_t(b[3] | b[4] << 8);
    if (length > 5)
        r.text.assign(reinterpret_cast<const char *>(b + 5), length - 5);
    return r;
}

struct Writer
{
    std::ostream &out;

    void u8(uint8_t v) { out.put(char(v)); }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
};

void copyMasked(DBRecord &dst, const DBRecord &src, RecordMask mask)
{
    if (mask & MASK_LABEL)
        dst.label = src.label;
    if (mask & MASK_VALUE)
        dst.value = src.value;
    if (mask & MASK_DEPTH_BOUND)
        dst.depthBound = src.depthBound;
    if (mask & MASK_TEXT) {
        dst.text = src.text;
        // A record that carries a text holds data, even when no label was ever set.
        if (dst.label == LABEL_NULL && !dst.text.empty())
            dst.label = LABEL_NONE;
    }
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void syncDirectory(const fs::path &dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

fs::path temporaryPath(const fs::path &path)
{
    static std::atomic<unsigned> counter {0};
    fs::path tmp = path;
    tmp.replace_filename(path.filename().string() + "." + std::to_string(::getpid()) + "."
                         + std::to_string(counter++) + ".tmp");
    return tmp;
}

bool allDigits(std::string_view s)
{
    return !s.empty() && s.size() <= 18
           && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of a temporary file name of temporaryPath's form for the database file
// `name`, or 0 when the name is not exactly of that form.
pid_t temporaryFileOwner(std::string_view file, std::string_view name)
{
    constexpr std::string_view suffix = ".tmp";
    if (file.size() <= name.size() + suffix.size() || file.substr(0, name.size()) != name
        || file[name.size()] != '.' || !file.ends_with(suffix))
        return 0;
    const std::string_view middle =
        file.substr(name.size() + 1, file.size() - name.size() - 1 - suffix.size());
    const size_t dot = middle.find('.');
    if (dot == std::string_view::npos || !allDigits(middle.substr(0, dot))
        || !allDigits(middle.substr(dot + 1)))
        return 0;
    const long long pid = std::stoll(std::string(middle.substr(0, dot)));
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

// A save killed midway leaves its temporary file behind: remove those of processes that no
// longer run. Files of a live process (this one included) may be a save in progress.
void removeStaleTemporaryFiles(const fs::path &file)
{
    const std::string name = file.filename().string();
    const fs::path    dir  = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code   ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = temporaryFileOwner(it->path().filename().string(), name);
        if (owner == 0 || owner == ::getpid() || !it->is_regular_file(ec))
            continue;
        if (::kill(owner, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// The file a path finally names, following symbolic links (also one that dangles, so that
// the save creates the file it points to). A save replaces that file, never the link.
fs::path resolveLinks(fs::path path)
{
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); hops++) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

fs::path backupPathOf(const fs::path &path, int k)
{
    fs::path backup = path;
    backup.replace_filename(path.stem().string() + "_bak" + std::to_string(k)
                            + path.extension().string());
    return backup;
}

}  // namespace

CompactDBKey::CompactDBKey(const DBKey &key)
    : rule(key.rule)
    , boardWidth(key.boardWidth)
    , boardHeight(key.boardHeight)
    , sideToMove(key.sideToMove)
    , numBlackStones(key.numBlackStones)
    , numWhiteStones(key.numWhiteStones)
    , stones(new int16_t[key.numStones()])
{
    std::copy_n(key.stones, key.numStones(), stones.get());
}

DBKey CompactDBKey::toDBKey() const
{
    DBKey key;
    key.rule           = rule;
    key.boardWidth     = boardWidth;
    key.boardHeight    = boardHeight;
    key.sideToMove     = sideToMove;
    key.numBlackStones = numBlackStones;
    key.numWhiteStones = numWhiteStones;
    std::copy_n(stones.get(), numBlackStones + numWhiteStones, key.stones);
    return key;
}

YXDBStorage::YXDBStorage(fs::path path, bool compressedSave, bool saveOnClose,
                         int numBackupsOnSave, bool ignoreCorrupted)
    : path(std::move(path))
    , numBackupsOnSave(numBackupsOnSave)
    , compressedSave(compressedSave)
    , saveOnClose(saveOnClose)
    , dirty(false)
{
    removeStaleTemporaryFiles(resolveLinks(this->path));
    std::error_code ec;
    const fs::file_status status = fs::status(this->path, ec);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return;
    // A FIFO would block the open, a device never end, a directory read as nothing.
    if (status.type() != fs::file_type::regular)
        throw DBStorageError("Failed to open YXDB file at " + this->path.string()
                             + ": not a regular file");

    std::ifstream file(this->path, std::ios::binary);
    if (!file.is_open() || file.fail())
        throw DBStorageError("Failed to open YXDB file at " + this->path.string());

    uint32_t magic = 0;
    Reader {file}.u32(magic);
    const bool headerRead = bool(file);
    file.clear();
    file.seekg(0);
    const bool    compressed = magic == LZ4_FRAME_MAGIC;
    Compressor    compressor(file, compressed ? Compressor::LZ4 : Compressor::NONE);
    std::istream *in = compressor.openInputStream();
    if (!headerRead || !in || in->fail())
        throw DBStorageError("Failed to open LZ4 compressed YXDB file " + this->path.string());

    try {
        readFromStream(*in, ignoreCorrupted);
    } catch (const DBStorageError &) {
        throw;
    } catch (const std::ios_base::failure &e) {
        throw DBStorageError("Failed to read YXDB file at " + this->path.string() + ": "
                             + e.what());
    } catch (const std::exception &e) {
        // A damaged LZ4 frame: what was decoded before the damage is kept when allowed.
        if (!ignoreCorrupted)
            throw DBStorageCorruptedRecordError(this->path.string(), e.what());
    }
}

YXDBStorage::~YXDBStorage()
{
    if (!saveOnClose)
        return;
    try {
        flush();
    } catch (const std::exception &e) {
        ERRORL("Failed to save YXDB file at " << path.string() << ": " << e.what());
    }
}

void YXDBStorage::readFromStream(std::istream &in, bool ignoreCorrupted)
{
    std::unique_lock guard(lock);
    readRecords(in, ignoreCorrupted);
}

void YXDBStorage::writeToStream(std::ostream &out)
{
    std::shared_lock guard(lock);
    writeRecords(out);
}

void YXDBStorage::readRecords(std::istream &in, bool ignoreCorrupted)
{
    // A failing source must surface as an error, not look like the end of the file.
    StreamExceptions exceptions(in, std::ios::badbit);
    Reader           reader {in};

    uint32_t count;
    if (!reader.u32(count))
        return;

    // A short file ends the walk; the entries read so far are kept, and the user is told.
    auto truncated = [&](uint32_t read) {
        ERRORL("YXDB file " << path.string() << " is truncated: read " << read << " of "
                            << count << " records");
    };
    std::vector<uint8_t> buffer(1024);
    DBKey                key;
    auto                 hint = records.end();
    for (uint32_t i = 0; i < count; i++) {
        uint16_t keyLength;
        if (!reader.u16(keyLength))
            return truncated(i);
        if (keyLength == 0)
            continue;
        if (buffer.size() < keyLength)
            buffer.resize(keyLength);
        if (!reader.bytes(buffer.data(), keyLength))
            return truncated(i);

        const char *corruption = parseKey(buffer.data(), keyLength, key);
        if (corruption && !ignoreCorrupted)
            throw DBStorageCorruptedRecordError(path.string(), corruption + std::to_string(i));

        uint16_t recordLength;
        if (!reader.u16(recordLength))
            return truncated(i);
        if (buffer.size() < recordLength)
            buffer.resize(recordLength);
        if (!reader.bytes(buffer.data(), recordLength))
            return truncated(i);
        if (corruption)
            continue;

        // Entries in map order go in right after the previous one without a search.
        hint = std::next(
            records.emplace_hint(hint, CompactDBKey(key), parseRecord(buffer.data(), recordLength)));
    }
    // Lets an LZ4 source reach its end mark and check the content checksum.
    in.peek();
}

void YXDBStorage::writeRecords(std::ostream &out) const
{
    Writer w {out};
    w.u32(uint32_t(records.size()));
    for (const auto &[key, record] : records) {
        const int slots = slotCount(key);
        w.u16(uint16_t(3 + 2 * slots));
        w.u8(key.rule);
        w.u8(key.boardWidth);
        w.u8(key.boardHeight);

        auto writeRun = [&](const int16_t *run, int count, int runSlots) {
            for (int j = 0; j < count; j++)
                w.u16(uint16_t(run[j]));  // x, then y
            for (int j = count; j < runSlots; j++) {
                w.u8(PASS_MARK);
                w.u8(PASS_MARK);
            }
        };
        writeRun(key.stoneData(), key.numBlackStones, (slots + 1) / 2);
        writeRun(key.stoneData() + key.numBlackStones, key.numWhiteStones, slots / 2);

        if (record.label == LABEL_NULL) {
            w.u16(0);
            continue;
        }
        w.u16(uint16_t(record.text.size() + 5));
        w.u8(uint8_t(record.label));
        w.u16(uint16_t(record.value));
        w.u16(record.depthBound);
        out.write(record.text.data(), std::streamsize(record.text.size()));
    }
}

bool YXDBStorage::get(const DBKey &key, DBRecord &out, RecordMask mask)
{
    std::shared_lock guard(lock);
    auto             it = records.find(key);
    if (it == records.end())
        return false;
    copyMasked(out, it->second, mask);
    return true;
}

void YXDBStorage::set(const DBKey &key, const DBRecord &record, RecordMask mask)
{
    if (!isStorable(key)) {
        ERRORL("Database key cannot be stored in a YXDB file: " << key);
        return;
    }
    bool textTooLong = false;
    {
        std::unique_lock guard(lock);
        auto             it = records.find(key);
        textTooLong         = record.text.size() > MAX_TEXT_LENGTH
                      && (it == records.end() || (mask & MASK_TEXT));
        if (!textTooLong) {
            if (it == records.end())
                records.emplace(CompactDBKey(key), record);
            else
                copyMasked(it->second, record, mask);
            dirty = true;
        }
    }
    if (textTooLong)
        ERRORL("Database record text too long (" << record.text.size() << " bytes, at most "
                                                 << MAX_TEXT_LENGTH << ") for " << key);
}

void YXDBStorage::del(const DBKey &key)
{
    std::unique_lock guard(lock);
    auto             it = records.find(key);
    if (it != records.end()) {
        records.erase(it);
        dirty = true;
    }
}

size_t YXDBStorage::size()
{
    std::shared_lock guard(lock);
    return records.size();
}

size_t YXDBStorage::scan(size_t start, size_t maxCount,
                         std::vector<std::pair<DBKey, DBRecord>> &out)
{
    std::shared_lock guard(lock);
    auto             it = records.begin();
    for (size_t i = 0; i < start && it != records.end(); i++)
        ++it;
    size_t appended = 0;
    for (; appended < maxCount && it != records.end(); ++it, ++appended)
        out.emplace_back(it->first.toDBKey(), it->second);
    return it == records.end() ? 0 : start + appended;
}

fs::path YXDBStorage::backupFilePath(int k) const
{
    return backupPathOf(path, k);
}

bool YXDBStorage::flush()
{
    std::unique_lock guard(lock);
    std::error_code  ec;
    if (!dirty && fs::exists(path, ec))
        return true;
    if (!saveFile())
        return false;
    dirty = false;
    return true;
}

// Writes a complete, synced temporary file first and only then touches the database and its
// backups, so an interrupted or failed save leaves every existing file as it was.
bool YXDBStorage::saveFile()
{
    // The temporary file goes beside the file that is finally replaced, so that the rename
    // stays within one file system and a link to the database stays a link.
    const fs::path target = resolveLinks(path);
    struct stat    st;
    const bool     existed = ::stat(target.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
        ERRORL("Failed to save YXDB file at " << path.string() << ": not a regular file");
        return false;
    }
    removeStaleTemporaryFiles(target);

    // A name already taken may be left by an earlier process of the same id: take the next.
    fs::path tmp;
    int      fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        tmp = temporaryPath(target);
        fd  = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        ERRORL("Failed to open YXDB file at " << path.string());
        return false;
    }
    auto fail = [&](const std::string &reason) {
        ERRORL("Failed to write YXDB file at " << path.string() << ": " << reason);
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return false;
    };

    if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(std::string("fchmod: ") + std::strerror(err));
    }

    if (announceSaves)
        MESSAGEL("DATABASE SAVE START " << path.string());
    std::string data;
    try {
        std::ostringstream buffer;
        {
            Compressor compressor(buffer, compressedSave ? Compressor::LZ4 : Compressor::NONE);
            writeRecords(compressor.openOutputStream());
        }
        if (!buffer)
            throw std::runtime_error("incomplete output");
        data = std::move(buffer).str();
    } catch (const std::exception &e) {
        ::close(fd);
        return fail(e.what());
    }

    if (!writeAll(fd, data)) {
        const int err = errno;
        ::close(fd);
        return fail(std::string("write: ") + std::strerror(err));
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(std::string("fsync: ") + std::strerror(err));
    }
    if (::close(fd) != 0)
        return fail(std::string("close: ") + std::strerror(errno));

    // Rotate the backups; failures here are not fatal, the database itself is still intact.
    std::error_code ec;
    if (numBackupsOnSave > 0 && existed) {
        for (int k = numBackupsOnSave - 1; k >= 1; k--) {
            if (fs::exists(backupPathOf(target, k), ec))
                fs::rename(backupPathOf(target, k), backupPathOf(target, k + 1), ec);
            else
                fs::remove(backupPathOf(target, k + 1), ec);
        }
        // A second name for the old file keeps the database path occupied until the rename.
        const fs::path backup1 = backupPathOf(target, 1);
        fs::remove(backup1, ec);
        fs::create_hard_link(target, backup1, ec);
        if (ec)
            fs::copy_file(target, backup1, fs::copy_options::overwrite_existing, ec);
    }

    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(std::string("rename: ") + std::strerror(errno));
    syncDirectory(target.parent_path());
    if (announceSaves)
        MESSAGEL("DATABASE SAVE DONE");
    return true;
}

}  // namespace Database
