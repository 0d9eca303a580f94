/*
 * Checks the npz archives that flushToStream writes from vectors of DataEntry. Expected cell
 * features come from replaying an entry's moves on a Board, while the actual values come back two
 * ways: numpy unpacks a whole archive into raw .bin files, or Compressor and Npy::loadArray read
 * the packed planes alone. One fixed mixture of board sizes, rules and results feeds the full
 * comparison and supplies the good entries of the failure tests. The other tests cover byte
 * boundaries in the packed planes, entries refused with an exact message, and a stream that is
 * already bad.
 */
#include "tuning/npzarchive.h"

#include "core/board.h"
#include "core/pattern.h"
#include "npy_test_support.h"
#include "tuning/npy.h"
#include "util/compressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace Tuning;
using stream_test::capture;
using stream_test::readFile;
using stream_test::ScratchDir;

namespace {

// An empty policy makes bestMove the target. Pos(size, size) matches no cell of the board, so the
// tests pass it for an entry without a best move.
DataEntry entry(int size, Rule rule, uint8_t result, std::vector<Pos> moves, Pos best,
                std::vector<float> policy = {})
{
    DataEntry e;
    e.boardSize = uint8_t(size);
    e.rule      = rule;
    e.result    = result;
    e.moves     = std::move(moves);
    e.bestMove  = best;
    e.policy    = std::move(policy);
    return e;
}

// Move counts 6, 5, 0 and 3 give both sides to move. The largest board sets the width of every
// row: 20 * 20 = 400 cells, or 50 packed bytes. The literal arrays in the numpy test follow from
// these entries and must change with them.
std::vector<DataEntry> mixedEntries()
{
    std::vector<float> policy(64, 0.0f);
    policy[0]      = 1.0f;
    policy[9]      = 0.5f;
    policy[10]     = 0.25f;
    policy[63]     = 2.0f;  // beyond 1: the low 16 bits of 131070
    std::vector<DataEntry> entries;
    entries.push_back(entry(15, FREESTYLE, 2,
                            {Pos(7, 7), Pos(8, 7), Pos(7, 8), Pos(8, 8), Pos(7, 9), Pos(8, 6)},
                            Pos(7, 10)));
    entries.push_back(entry(20, RENJU, 1,
                            {Pos(10, 10), Pos(11, 11), Pos(9, 10), Pos(12, 12), Pos(11, 10)},
                            Pos(20, 20)));
    entries.push_back(entry(8, STANDARD, 0, {}, Pos(8, 8), policy));
    entries.push_back(entry(15, RENJU, 0, {Pos(0, 0), Pos(14, 14), Pos(1, 1)}, Pos(14, 0)));
    return entries;
}

// What the board says about every cell of an entry: an empty cell as it is after all moves, an
// occupied one as it was just before its stone was placed.
struct CellFeatures
{
    int      piece;  // 0 empty, 1 side to move, 2 opponent
    uint8_t  pattern[2][4];
    uint8_t  pattern4[2];
    uint16_t combo[2];
};

// The result is indexed y * s + x with the entry's own board size, so Pos(7, 10) on a 15x15 board
// is element 157.
std::vector<CellFeatures> expectedFeatures(const DataEntry &e)
{
    const int  s    = e.boardSize;
    const Rule rule = Rule(e.rule);
    // Black moves first, so an even count leaves Black to move. After five moves self is White,
    // and the stones k = 0, 2 and 4 become piece 2.
    const Color self = e.moves.size() % 2 ? WHITE : BLACK, oppo = self == BLACK ? WHITE : BLACK;
    std::vector<CellFeatures> out(s * s);
    // Reads the board as it stands at the time of the call, so the order of the calls below
    // decides which position a cell describes.
    auto capture = [&](const Board &board, Pos pos, int piece) {
        const Cell   &cell = board.cell(pos);
        CellFeatures &f    = out[pos.y() * s + pos.x()];
        f.piece            = piece;
        for (int side = 0; side < 2; side++) {
            const Color c = side == 0 ? self : oppo;
            // Each pattern byte holds Black in the low four bits and White in the high four: 0x52
            // gives 2 for Black and 5 for White.
            for (int dir = 0; dir < 4; dir++)
                f.pattern[side][dir] = c == BLACK ? cell.pattern[dir] & 15 : cell.pattern[dir] >> 4;
            f.pattern4[side] = cell.pattern4[c];
            // Looked up from the four values just stored, so the direction loop has to run first.
            f.combo[side]    = PatternComboTable[f.pattern[side][0]][f.pattern[side][1]]
                                             [f.pattern[side][2]][f.pattern[side][3]];
        }
    };
    Board board(s, CandidateRange::FULL_BOARD);
    board.resetGame(rule);
    for (size_t k = 0; k < e.moves.size(); k++) {
        const Color mover = k % 2 ? WHITE : BLACK;
        // Has to come before makeMove, or the features would be those of an occupied cell.
        capture(board, e.moves[k], mover == self ? 1 : 2);
        board.makeMove(rule, e.moves[k]);
    }
    // Runs after the whole replay; the isEmpty test keeps the earlier captures of the stones from
    // being overwritten.
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++)
            if (board.isEmpty(Pos(x, y)))
                capture(board, Pos(x, y), 0);
    return out;
}

// T must match the dtype in the manifest. The bytes are taken in host order, so "<u2" data
// compares correctly on a little-endian host, and a trailing partial element is dropped.
template <typename T>
std::vector<T> binArray(const std::string &path)
{
    const std::string bytes = readFile(path);
    std::vector<T>    values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

std::string archiveOf(std::vector<DataEntry> entries)
{
    std::ostringstream out;
    flushToStream(out, std::move(entries));
    return out.str();
}

std::vector<uint8_t> packedPlanes(const std::string &archive, std::vector<uint32_t> &shape)
{
    std::istringstream   in(archive);
    Compressor           zip(in, Compressor::ZIP);
    std::istream        *entry = zip.openInputStream("binaryInputNCHWPacked");
    // Starts as true so that the EXPECT_FALSE below passes only if loadArray has cleared it.
    bool                 fortran = true;
    std::vector<uint8_t> data;
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function returns a
    // vector. The test goes on, so the pointer is checked again before use.
    EXPECT_NE(entry, nullptr);
    if (entry)
        Npy::loadArray(*entry, shape, fortran, data);
    EXPECT_FALSE(fortran);
    return data;
}

}  // namespace

TEST(NpzArchive, NumpyReadsEveryArrayOfAMixedArchive)
{
    const std::vector<DataEntry> entries = mixedEntries();
    ScratchDir                   dir;
    {
        // The block closes the file, which flushes it, before the Python process opens it.
        std::ofstream file(dir.file("a.npz"), std::ios::binary);
        flushToStream(file, mixedEntries());
    }
    const std::string manifest =
        capture(npy_test::Oracle + "unpack '" + dir.file("a.npz") + "' '" + dir.file("") + "'");
    // A mismatch ends the test here, since the loops below index the arrays by these shapes
    // without bounds checks.
    ASSERT_EQ(manifest,
              "binaryInputNCHWPacked |u1 4x3x50\n"
              "sparseInputNCHWU8 |u1 4x10x400\n"
              "sparseInputNCHWU16 <u2 4x2x400\n"
              "globalInputNC <f4 4x1\n"
              "globalTargetsNC <f4 4x3\n"
              "policyTargetsNCHW <u2 4x1x400\n"
              "sparseInputDim <u4 12\n");

    const auto packed  = binArray<uint8_t>(dir.file("binaryInputNCHWPacked.bin"));
    const auto u8      = binArray<uint8_t>(dir.file("sparseInputNCHWU8.bin"));
    const auto u16     = binArray<uint16_t>(dir.file("sparseInputNCHWU16.bin"));
    const auto global  = binArray<float>(dir.file("globalInputNC.bin"));
    const auto targets = binArray<float>(dir.file("globalTargetsNC.bin"));
    const auto policy  = binArray<uint16_t>(dir.file("policyTargetsNCHW.bin"));
    const auto dims    = binArray<uint32_t>(dir.file("sparseInputDim.bin"));

    EXPECT_EQ(dims, (std::vector<uint32_t> {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 2380, 2380}));
    // -1 where Black is to move (6 and 0 moves), 1 where White is (5 and 3 moves).
    EXPECT_EQ(global, (std::vector<float> {-1, 1, -1, 1}));
    // Three columns per entry: result 2 sets the first, 0 the second and 1 the third.
    EXPECT_EQ(targets, (std::vector<float> {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}));

    const int S2 = 400, B = 50;
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(i);
        const DataEntry &e        = entries[i];
        const int        s        = e.boardSize;
        const auto       features = expectedFeatures(e);
        for (int c = 0; c < S2; c++) {
            // Cells from s * s on are padding and must be zero. The flag also keeps features[c]
            // from being read past its end.
            const bool on    = c < s * s;
            // Cells fill a byte from the top bit down: cell 9 is in byte 1, shifted by 6. For
            // plane 1 of entry 2 that byte is (2 * 3 + 1) * 50 + 1 = 351.
            auto       bitOf = [&](int plane) {
                return (packed[(i * 3 + plane) * B + c / 8] >> (7 - c % 8)) & 1;
            };
            EXPECT_EQ(bitOf(0), on) << c;
            EXPECT_EQ(bitOf(1), on && features[c].piece == 1) << c;
            EXPECT_EQ(bitOf(2), on && features[c].piece == 2) << c;
            for (int ch = 0; ch < 10; ch++) {
                // Channels 0 to 3 are the directions of the side to move, 4 to 7 those of the
                // opponent, then one pattern4 for each. Channel 6 is pattern[1][2].
                const uint8_t want = !on ? 0
                                     : ch < 8 ? features[c].pattern[ch / 4][ch % 4]
                                              : features[c].pattern4[ch - 8];
                EXPECT_EQ(u8[(i * 10 + ch) * S2 + c], want) << "channel " << ch << " cell " << c;
            }
            for (int ch = 0; ch < 2; ch++)
                EXPECT_EQ(u16[(i * 2 + ch) * S2 + c], on ? features[c].combo[ch] : 0) << c;

            uint16_t wantPolicy = 0;
            if (on && e.policy.empty())
                wantPolicy = e.bestMove == Pos(c % s, c / s) ? 65535 : 0;
            // The entry with its own policy is left to the checks after the loop.
            if (e.policy.empty()) {
                EXPECT_EQ(policy[i * S2 + c], wantPolicy) << c;
            }
        }
    }
    // The explicit distribution of the 8 x 8 entry, in single precision and truncated.
    EXPECT_EQ(policy[2 * S2 + 0], 65535);
    // 0.5 * 65535 = 32767.5 and 0.25 * 65535 = 16383.75; rounding to nearest would give 32768 and
    // 16384 instead.
    EXPECT_EQ(policy[2 * S2 + 9], 32767);
    EXPECT_EQ(policy[2 * S2 + 10], 16383);
    EXPECT_EQ(policy[2 * S2 + 63], 65534);
    // Only the four cells set in mixedEntries may be nonzero, padding included.
    EXPECT_EQ(std::count(policy.begin() + 2 * S2, policy.begin() + 3 * S2, 0), S2 - 4);
    // The no-best-move entry has an all-zero row.
    EXPECT_EQ(std::count(policy.begin() + S2, policy.begin() + 2 * S2, 0), S2);
}

TEST(NpzArchive, PackedPlanesEndOnTheirOwnBytes)
{
    std::vector<uint32_t> shape;
    // 225 cells: 29 bytes, the last holding one cell in bit 7.
    const auto fifteen = packedPlanes(
        archiveOf({entry(15, FREESTYLE, 1, {Pos(14, 14)}, Pos(15, 15))}), shape);
    EXPECT_EQ(shape, (std::vector<uint32_t> {1, 3, 29}));
    ASSERT_EQ(fifteen.size(), 87u);
    EXPECT_EQ(std::count(fifteen.begin(), fifteen.begin() + 28, 0xff), 28);
    // Cell 224 is the top bit of byte 28; the seven bits after it belong to no cell and stay 0.
    EXPECT_EQ(fifteen[28], 0x80);
    EXPECT_EQ(fifteen[29 + 28], 0);    // the White stone belongs to the opponent of Black
    EXPECT_EQ(fifteen[58 + 28], 0x80);

    // 64 cells: full bytes, and the stone in the last cell stays within its own plane.
    const auto eight =
        packedPlanes(archiveOf({entry(8, FREESTYLE, 1, {Pos(7, 7)}, Pos(8, 8)),
                                entry(8, FREESTYLE, 1, {}, Pos(8, 8))}), shape);
    // 64 cells need exactly 8 bytes, so two entries of three planes take 48.
    EXPECT_EQ(shape, (std::vector<uint32_t> {2, 3, 8}));
    ASSERT_EQ(eight.size(), 48u);
    EXPECT_EQ(std::vector<uint8_t>(eight.begin(), eight.begin() + 8), std::vector<uint8_t>(8, 0xff));
    EXPECT_EQ(std::vector<uint8_t>(eight.begin() + 8, eight.begin() + 16), std::vector<uint8_t>(8, 0));
    // Cell 63 is the lowest bit of the third plane's last byte, 16 + 7 = 23. The next entry starts
    // at byte 24.
    EXPECT_EQ(eight[23], 0x01);
    EXPECT_EQ(std::vector<uint8_t>(eight.begin() + 24, eight.begin() + 32), std::vector<uint8_t>(8, 0xff));
    EXPECT_EQ(std::count(eight.begin() + 32, eight.end(), 0), 16);
}

TEST(NpzArchive, EntriesNoBoardCanReplayAreRefusedBeforeWriting)
{
    // Each case breaks one rule, so the message shows which check fired. The policy of 224 values
    // is one short of 15 * 15.
    const std::vector<std::pair<DataEntry, std::string>> cases = {
        {entry(4, FREESTYLE, 1, {}, Pos(4, 4)), "wrong boardsize in entry"},
        {entry(23, FREESTYLE, 1, {}, Pos(23, 23)), "wrong boardsize in entry"},
        {entry(15, Rule(3), 1, {}, Pos(15, 15)), "wrong rule in entry"},
        {entry(15, FREESTYLE, 1, {Pos(7, 7), Pos(7, 7)}, Pos(15, 15)), "wrong move in entry"},
        {entry(15, FREESTYLE, 1, {Pos(15, 2)}, Pos(15, 15)), "wrong move in entry"},
        {entry(15, FREESTYLE, 1, {Pos::PASS}, Pos(15, 15)), "wrong move in entry"},
        {entry(15, FREESTYLE, 1, {}, Pos(15, 15), std::vector<float>(224)), "wrong policy size in entry"},
    };
    for (const auto &[bad, message] : cases) {
        std::vector<DataEntry> entries = mixedEntries();
        DataEntry              copy    = bad;
        // The bad entry goes last, behind four good ones, so a writer that checked entries while
        // writing would leave output and fail the emptiness check.
        entries.push_back(std::move(copy));
        std::ostringstream out;
        try {
            flushToStream(out, std::move(entries));
            ADD_FAILURE() << message;
        }
        catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(NpzArchive, AStreamThatCannotTakeTheArchiveIsAFailure)
{
    std::ostringstream out;
    // The entries are the valid ones from the numpy test, so the exception can only stem from the
    // state of the stream.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(flushToStream(out, mixedEntries()), std::runtime_error);
}
