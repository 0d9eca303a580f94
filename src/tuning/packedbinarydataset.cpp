/*
 * Reads game records one at a time from a list of files, plain or LZ4-framed, as if they were a
 * single sequence. openNextStream picks the decoder from a file's first four bytes, and readEntry
 * moves on to the next file when the current stream runs out. Each record is a four-byte head
 * followed by two bytes per move, and is checked while it is unpacked. The files stay open for the
 * life of the dataset, so reset only has to rewind them.
 */
#include "tuning/packedbinarydataset.h"

#include "tuning/packedrecord.h"
#include "util/compressor.h"
#include "util/paths.h"

#include <bitset>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Tuning {

using namespace PackedRecord;

class PackedBinaryDataset::Impl
{
public:
    std::vector<std::ifstream>  files;
    // The file to open next; the one being read is at index - 1.
    size_t                      index = 0;
    // Declared after files, so it is destroyed before them even when the dataset's constructor
    // throws.
    std::unique_ptr<Compressor> compressor;
    // Obtained from compressor and valid only as long as it; null while no stream is open.
    std::istream               *stream = nullptr;

    bool openNextStream();
    bool readEntry(DataEntry *entry);

private:
    // Room for the longest move list; readEntry checks ply against MAX_MOVES before filling it.
    unsigned char           buffer[2 * MAX_MOVES];
    // Coordinates have five bits each, so the index is at most 31 * 32 + 31 = 1023.
    std::bitset<32 * 32>    played;  // by y * 32 + x of the record's cells
};

bool PackedBinaryDataset::Impl::openNextStream()
{
    // Returns with the exhausted stream still in place, so further calls to next() keep reporting
    // the end.
    if (index == files.size())
        return false;

    // The pointer is dropped together with the compressor behind it, so a failure further down
    // cannot leave it dangling.
    stream = nullptr;
    compressor.reset();

    std::ifstream &file = files[index];
    unsigned char  magic[4];
    file.read(reinterpret_cast<char *>(magic), sizeof(magic));
    // The four bytes belong to the data in both formats, so reading has to start over from them.
    file.seekg(0);
    // Assembled low byte first. The top byte is widened before the shift because a value of 0x80
    // or more would not fit a signed int.
    const uint32_t head = magic[0] | magic[1] << 8 | magic[2] << 16 | uint32_t(magic[3]) << 24;

    compressor = std::make_unique<Compressor>(file, head == LZ4_FRAME_MAGIC ? Compressor::LZ4
                                                                             : Compressor::NONE);
    stream = compressor->openInputStream("");
    index++;
    if (!stream)
        throw std::runtime_error("unable to load dataset stream");
    // A damaged or cut LZ4 frame then fails a read like a cut plain file does.
    stream->exceptions(std::ios::failbit | std::ios::badbit);
    return true;
}

bool PackedBinaryDataset::Impl::readEntry(DataEntry *entry)
{
    // An LZ4 frame may hold no record at all, so keep moving until a stream has data. No stream
    // is left after a file that failed to open; it is tried again.
    while (!stream || stream->eof() || stream->peek() == std::char_traits<char>::eof())
        if (!openNextStream())
            return false;

    unsigned char headBytes[4];
    stream->read(reinterpret_cast<char *>(headBytes), sizeof(headBytes));
    // The first word holds the result in bits 0-1, the move count in bits 2-10 and the board size
    // in bits 11-15; the second the rule in bits 0-2, best y in 3-7 and best x in 8-12. A first
    // word of 0x7829 means size 15, 10 moves and result 1.
    const uint16_t head1 = loadWord(headBytes), head2 = loadWord(headBytes + 2);

    const unsigned result   = head1 & 3;
    const unsigned ply      = (head1 >> 2) & 511;
    const unsigned size     = head1 >> 11;
    const unsigned ruleCode = head2 & 7;
    const unsigned bestY    = (head2 >> 3) & 31;
    const unsigned bestX    = (head2 >> 8) & 31;

    if (size == 0)
        throw std::runtime_error("wrong boardsize in dataset");
    if (ruleCode != 0 && ruleCode != 1 && ruleCode != RULE_CODE_RENJU)
        throw std::runtime_error("wrong rule in dataset");
    if (result == 3)
        throw std::runtime_error("wrong result in dataset");
    // Board sizes beyond 22 could announce more moves than any playable board holds.
    if (ply > size * size || ply > MAX_MOVES)
        throw std::runtime_error("wrong ply in dataset");

    // Read even when no entry is wanted, which leaves the stream at the next record. A skipped
    // record has only its head checked. Errors found below also leave the stream past the record,
    // but entry partly filled.
    stream->read(reinterpret_cast<char *>(buffer), 2 * ply);
    if (!entry)
        return true;

    entry->boardSize = static_cast<uint8_t>(size);
    // Codes 0 and 1 equal their Rule values; only the renju code needs mapping.
    entry->rule      = ruleCode == RULE_CODE_RENJU ? RENJU : static_cast<Rule>(ruleCode);
    entry->result    = static_cast<uint8_t>(result);
    entry->moves.clear();
    entry->moves.reserve(ply);

    played.reset();
    for (unsigned i = 0; i < ply; i++) {
        const uint16_t word = loadWord(buffer + 2 * i);
        // y is in the low five bits and x in the next five: 227 = 7 * 32 + 3 is x 7, y 3. Higher
        // bits are ignored.
        const unsigned y = word & 31, x = (word >> 5) & 31;
        // Five bits reach 31, so a coordinate can exceed the board even though it fits the field.
        if (x >= size || y >= size) {
            std::ostringstream text;
            text << "wrong move sequence in dataset ([" << x << "," << y << "] in boardsize "
                 << size << ")";
            throw std::runtime_error(text.str());
        }
        const Pos pos(static_cast<int>(x), static_cast<int>(y));
        if (played[y * 32 + x]) {
            std::ostringstream text;
            text << "duplicate move in sequence ([" << pos << "], current sequence ["
                 << entry->moves << "])";
            throw std::runtime_error(text.str());
        }
        played.set(y * 32 + x);
        entry->moves.push_back(pos);
    }

    // Both coordinates equal to the size stand for no best move, and the entry keeps that
    // off-board position. Any other best move must be on the board and on a cell no move has
    // taken.
    if (bestX == size && bestY == size)
        entry->bestMove = Pos(static_cast<int>(size), static_cast<int>(size));
    else if (bestX >= size || bestY >= size || played[bestY * 32 + bestX]) {
        std::ostringstream text;
        text << "wrong best move in dataset ([" << bestX << "," << bestY << "] in boardsize "
             << size << ")";
        throw std::runtime_error(text.str());
    }
    else
        entry->bestMove = Pos(static_cast<int>(bestX), static_cast<int>(bestY));
    return true;
}

PackedBinaryDataset::PackedBinaryDataset(const std::vector<std::string> &filenames)
{
    if (filenames.empty())
        throw std::runtime_error("no file in binary dataset");

    impl = std::make_unique<Impl>();
    impl->files.reserve(filenames.size());
    for (const std::string &name : filenames) {
        std::ifstream &file = impl->files.emplace_back(pathFromConsoleString(name),
                                                       std::ios::binary);
        if (!file.is_open())
            throw std::runtime_error("unable to open file " + name);
        // Enabled only after the open test, so that a missing file is reported by name and later
        // read errors throw by themselves.
        file.exceptions(std::ios::failbit | std::ios::badbit);
    }
    // Opening the first stream here makes an unreadable first file fail at construction.
    impl->openNextStream();
}

PackedBinaryDataset::~PackedBinaryDataset()
{
    // The Compressor borrows the current file, so it goes before the files do.
    impl->stream = nullptr;
    impl->compressor.reset();
}

// A null entry skips one record. Returns false once all files are used up.
bool PackedBinaryDataset::next(DataEntry *entry)
{
    return impl->readEntry(entry);
}

void PackedBinaryDataset::reset()
{
    // The compressor must go before the file it reads from is repositioned.
    impl->stream = nullptr;
    impl->compressor.reset();
    for (std::ifstream &file : impl->files) {
        // State flags left from reading to the end are cleared first, since seekg fails on a
        // stream whose failbit is set.
        file.clear();
        file.seekg(0);
    }
    impl->index = 0;
    impl->openNextStream();
}

}  // namespace Tuning
