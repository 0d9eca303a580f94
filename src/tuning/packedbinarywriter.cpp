/*
 * Packs dataset entries into the layout of packedrecord.h and sends them through a compressor into
 * one output file. The constructor opens the file, then the compressor on it, then the stream that
 * writeEntry uses. Records follow each other with no count or separator added here, and
 * destruction undoes the chain from the stream back to the file.
 */
#include "tuning/packedbinarywriter.h"

#include "tuning/packedrecord.h"
#include "util/compressor.h"
#include "util/paths.h"

#include <fstream>
#include <stdexcept>

namespace Tuning {

using namespace PackedRecord;

class PackedBinaryDataWriter::Impl
{
public:
    std::ofstream               file;
    std::unique_ptr<Compressor> compressor;
    std::ostream               *stream = nullptr;
    // Holds the move words of the largest accepted record at two bytes per move, so the ply must
    // be checked before it is filled.
    unsigned char               buffer[2 * MAX_MOVES];
};

PackedBinaryDataWriter::PackedBinaryDataWriter(const std::string &path, int compressorType)
    : impl(std::make_unique<Impl>())
{
    impl->file.open(pathFromConsoleString(path), std::ios::binary | std::ios::trunc);
    if (!impl->file.is_open())
        throw std::runtime_error("can not open output file: " + path);
    impl->compressor =
        std::make_unique<Compressor>(impl->file, static_cast<Compressor::Type>(compressorType));
    impl->stream = &impl->compressor->openOutputStream("");
    if (!*impl->stream)
        throw std::runtime_error("failed to open output stream");
}

PackedBinaryDataWriter::~PackedBinaryDataWriter()
{
    impl->stream = nullptr;
    impl->compressor.reset();  // ends the LZ4 frame before the file closes
}

void PackedBinaryDataWriter::writeEntry(const DataEntry &entry)
{
    // A record cannot describe more moves than a full board, and the ply field would wrap.
    if (entry.moves.size() > MAX_MOVES)
        throw std::runtime_error("too many moves for a packed record");

    const unsigned size = entry.boardSize;
    const unsigned ply  = static_cast<unsigned>(entry.moves.size());
    const unsigned ruleCode = entry.rule == RENJU ? RULE_CODE_RENJU : entry.rule;
    // Five bits hold 0 to 31, so x and y equal to the board size, the mark for no best move, still
    // fit on a 22 x 22 board.
    const unsigned bestX = static_cast<unsigned>(entry.bestMove.x()) & 31;
    const unsigned bestY = static_cast<unsigned>(entry.bestMove.y()) & 31;

    unsigned char head[4];
    // Result in bits 0-1, ply in bits 2-10, board size in bits 11-15. Result 2 after 3 moves on
    // size 15 gives 2 | 12 | 30720 = 30734.
    storeWord(head, static_cast<uint16_t>((entry.result & 3) | ply << 2 | size << 11));
    storeWord(head + 2, static_cast<uint16_t>(ruleCode | bestY << 3 | bestX << 8));
    for (unsigned i = 0; i < ply; i++) {
        const Pos pos = entry.moves[i];
        storeWord(impl->buffer + 2 * i, static_cast<uint16_t>((pos.y() & 31) | (pos.x() & 31) << 5));
    }

    impl->stream->write(reinterpret_cast<const char *>(head), sizeof(head));
    impl->stream->write(reinterpret_cast<const char *>(impl->buffer), 2 * ply);
}

}  // namespace Tuning
