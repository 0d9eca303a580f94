#pragma once
// Bit layout of one packed binary game record: two little-endian head words, then one word per
// move. Shared by the dataset that reads records and the writer that makes them.

#include <cstdint>

namespace Tuning::PackedRecord {

// A full 22 x 22 board; the move words of one record fit in a buffer of this many words.
constexpr int MAX_MOVES = 484;

constexpr uint32_t LZ4_FRAME_MAGIC = 0x184D2204;

constexpr unsigned RULE_CODE_RENJU = 4;

inline uint16_t loadWord(const unsigned char *bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline void storeWord(unsigned char *bytes, uint16_t word)
{
    bytes[0] = static_cast<unsigned char>(word & 0xff);
    bytes[1] = static_cast<unsigned char>(word >> 8);
}

}  // namespace Tuning::PackedRecord
