/*
 * Turns a batch of game positions into NumPy arrays and stores them as named entries of one zip
 * archive. Entries are checked first, then the arrays are sized for the largest board in the batch
 * and start out all zero. A parallel loop replays the moves of each entry on a board of its own
 * and fills row i of the per-entry arrays, so the workers share no output. The arrays are then
 * written one after another, since they all go through the same Compressor.
 */
#include "tuning/npzarchive.h"

#include "core/board.h"
#include "core/config.h"
#include "core/pattern.h"
#include "tuning/npy.h"
#include "util/compressor.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Tuning {

namespace {

    // Four line directions for each of two sides, plus one pattern4 per side, make the ten byte
    // channels; the two 16-bit channels hold one pattern combination per side.
    constexpr int U8Channels  = 10;
    constexpr int U16Channels = 2;

    // Row-major storage with the entry index as the outermost dimension, so the elements of one
    // entry lie together.
    template <typename T>
    struct Array
    {
        std::vector<uint32_t> shape;
        std::vector<T>        data;

        explicit Array(std::vector<uint32_t> dims) : shape(std::move(dims))
        {
            // The product is taken in 64 bits: a million entries of 10 x 484 cells come to
            // 4,840,000,000 elements, more than 32 bits hold. Any dimension of 0 gives an empty
            // array.
            uint64_t count = 1;
            for (uint32_t d : shape)
                count *= d;
            // The zero fill matters: the loop in flushToStream sets only the cells and bits that
            // apply and leaves the rest as padding.
            data.assign(count, T {});
        }
        T *row(size_t i) { return data.data() + i * rowSize(); }
        // Elements per entry, the product of all dimensions but the first: {N, 3, 29} gives 87, so
        // row(2) starts at element 174.
        size_t rowSize() const
        {
            size_t size = 1;
            for (size_t k = 1; k < shape.size(); k++)
                size *= shape[k];
            return size;
        }
    };

    // Replaying an entry that breaks these would corrupt or overrun its board.
    void checkEntry(const DataEntry &entry)
    {
        const int size = entry.boardSize;
        if (size < 5 || size > MAX_BOARD_SIZE)
            throw std::runtime_error("wrong boardsize in entry");
        if (entry.rule >= RULE_NB)
            throw std::runtime_error("wrong rule in entry");
        // An empty policy is accepted; the target is then built from bestMove.
        if (!entry.policy.empty() && entry.policy.size() != size_t(size) * size)
            throw std::runtime_error("wrong policy size in entry");
        std::bitset<GRID_CELL_COUNT> taken;
        // The board test comes first because the bitset's operator[] does no range check of its
        // own.
        for (Pos pos : entry.moves) {
            if (!pos.isInBoard(size, size) || taken[pos])
                throw std::runtime_error("wrong move in entry");
            taken.set(pos);
        }
    }

    // p x 65535 truncated toward zero, low 16 bits kept; values no integer holds give 0.
    uint16_t policyValue(float p)
    {
        // 1.0 gives 65535 and 0.5 gives 32767. Outside 0..1 the value wraps: 2.0 scales to 131070
        // and is stored as 65534.
        const float scaled = p * 65535.0f;
        // Written as a negated comparison so that NaN, which compares false, also returns 0. The
        // limit lies just below 2^63, which keeps the cast to int64_t defined.
        if (!(std::fabs(scaled) < 9.2e18f))
            return 0;
        return static_cast<uint16_t>(static_cast<int64_t>(scaled));
    }

    template <typename T>
    void writeNpzArray(Compressor &archive, std::ostream &out, const std::string &name,
                       const Array<T> &array)
    {
        std::ostream &stream = archive.openOutputStream(name);
        Npy::saveArray(stream, false, static_cast<unsigned>(array.shape.size()),
                       array.shape.data(), array.data.data());
        // Read before closeStream, after which the reference no longer refers to a live stream.
        const bool written = !stream.bad();
        archive.closeStream(stream);  // destroys stream
        // The archive marks the underlying stream failed when it cannot take the entry.
        if (!written || out.bad())
            throw std::runtime_error("unable to write " + name + " in zip");
    }

}  // namespace

void flushToStream(std::ostream &out, std::vector<DataEntry> entries)
{
    // The parallel loop relies on this pass: it casts the rule and indexes the policy without
    // testing them again.
    for (const DataEntry &entry : entries)
        checkEntry(entry);

    // The largest board sets the plane size for every row. With no entries S, S2 and B are all 0
    // and the arrays have no elements.
    uint32_t S = 0;
    for (const DataEntry &entry : entries)
        S = std::max<uint32_t>(S, entry.boardSize);
    const uint32_t N = static_cast<uint32_t>(entries.size());
    const uint32_t S2 = S * S;
    // Bytes for one bit per cell, rounded up: a 15x15 board has 225 cells and takes 29 bytes.
    const uint32_t B  = (S2 + 7) / 8;

    Array<uint8_t>  binaryInput({N, 3, B});
    Array<uint8_t>  sparseU8({N, U8Channels, S2});
    Array<uint16_t> sparseU16({N, U16Channels, S2});
    Array<float>    globalInput({N, 1});
    Array<float>    globalTargets({N, 3});
    Array<uint16_t> policyTargets({N, 1, S2});
    Array<uint32_t> sparseDim({U8Channels + U16Channels});
    // One value per sparse channel, the ten byte channels first and the two 16-bit ones after
    // them.
    std::fill_n(sparseDim.data.begin(), U8Channels, PATTERN_NB);
    std::fill_n(sparseDim.data.begin() + U8Channels, U16Channels, PATTERN_COMBO_NB);

    tbb::parallel_for(size_t(0), entries.size(), [&](size_t i) {
        const DataEntry &entry = entries[i];
        const int        s     = entry.boardSize;
        const Rule       rule  = static_cast<Rule>(entry.rule);

        Board board(s, Config::DefaultCandidateRange);
        board.resetGame(rule);
        for (Pos pos : entry.moves)
            board.makeMove(rule, pos);
        // Planes and patterns are stored relative to the side to move after the last replayed
        // move, not by fixed color.
        const Color self = board.sideToMove(), oppo = ~self;

        uint8_t  *packed = binaryInput.row(i);
        uint8_t  *u8     = sparseU8.row(i);
        uint16_t *u16    = sparseU16.row(i);
        uint16_t *policy = policyTargets.row(i);

        // False for a best move outside the board, such as the Pos(size, size) that
        // PackedBinaryDataset stores; without a policy the target row then stays all zero.
        const bool hasBest = entry.bestMove.isInBoard(s, s);
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++) {
                // Numbered by the entry's own width s, while planes are S2 apart, so a smaller
                // board fills the first s * s places of each plane. On a 15-wide board x = 3, y =
                // 2 is cell 33: byte 4, bit 0x40.
                const int   c    = y * s + x;
                const Cell &cell = board.cell(Pos(x, y));
                // Bit 7 of each byte is the first of its eight cells.
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (c % 8));
                // The first plane marks the cells that exist on this board, the second those of
                // self and the third those of oppo.
                packed[c / 8] |= bit;
                if (cell.piece == self)
                    packed[B + c / 8] |= bit;
                else if (cell.piece == oppo)
                    packed[2 * B + c / 8] |= bit;

                // Channels 0 to 3 hold self's four directions and 4 to 7 oppo's.
                for (int dir = 0; dir < 4; dir++) {
                    u8[dir * S2 + c]       = cell.patternOf(self, dir);
                    u8[(4 + dir) * S2 + c] = cell.patternOf(oppo, dir);
                }
                u8[8 * S2 + c] = cell.pattern4[self];
                u8[9 * S2 + c] = cell.pattern4[oppo];
                for (int side = 0; side < 2; side++) {
                    const Color color = side == 0 ? self : oppo;
                    u16[side * S2 + c] = patternCombo(cell.patternOf(color, 0),
                                                      cell.patternOf(color, 1),
                                                      cell.patternOf(color, 2),
                                                      cell.patternOf(color, 3));
                }

                float p;
                if (!entry.policy.empty())
                    p = entry.policy[c];
                else
                    p = hasBest && entry.bestMove == Pos(x, y) ? 1.0f : 0.0f;
                policy[c] = policyValue(p);
            }

        globalInput.row(i)[0] = self == BLACK ? -1.0f : 1.0f;
        float *targets = globalTargets.row(i);
        // Result 2 sets column 0, result 0 column 1 and result 1 column 2; another value would
        // leave the row all zero.
        switch (entry.result) {
        case 2: targets[0] = 1.0f; break;
        case 0: targets[1] = 1.0f; break;
        case 1: targets[2] = 1.0f; break;
        }
    });

    {
        // The block ends the archive's life before out is tested below, so a write error raised
        // while it is destroyed is noticed too.
        Compressor archive(out, Compressor::ZIP);
        writeNpzArray(archive, out, "binaryInputNCHWPacked", binaryInput);
        writeNpzArray(archive, out, "sparseInputNCHWU8", sparseU8);
        writeNpzArray(archive, out, "sparseInputNCHWU16", sparseU16);
        writeNpzArray(archive, out, "globalInputNC", globalInput);
        writeNpzArray(archive, out, "globalTargetsNC", globalTargets);
        writeNpzArray(archive, out, "policyTargetsNCHW", policyTargets);
        writeNpzArray(archive, out, "sparseInputDim", sparseDim);
        entries.clear();
    }
    if (out.bad())
        throw std::runtime_error("unable to write npz archive");
}

}  // namespace Tuning
