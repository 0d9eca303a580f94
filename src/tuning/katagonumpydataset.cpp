/*
 * Turns npz archives into training entries, one archive in memory at a time. loadNextFile decodes
 * four arrays into per-sample vectors that share one index, next takes the samples out in order
 * and rebuilds a move list, result, policy and best move from each. The arrays have to be read in
 * a fixed order: the sides set the sample count and the stone colours, and the planes set the
 * board size that the policy check needs. Samples are moved out when taken, so starting over means
 * loading the file again.
 */
#include "tuning/katagonumpydataset.h"

#include "tuning/npy.h"
#include "util/compressor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace Tuning {

namespace {

    // Rows must be long enough for the values read from them.
    constexpr uint32_t SideValue        = 5;
    constexpr uint32_t MinTargetValues  = 3;
    // Plane 0 is skipped; planes 1 and 2 hold the stones.
    constexpr uint32_t MinInputChannels = 3;

    // Planes are padded to whole bytes, and cutting off the fraction removes the padding: 15x15
    // has 225 cells in 29 bytes, and the root of 232 is 15.2, giving 15. At most 7 spare bits
    // cannot reach the next size for any board that readBinaryInput accepts.
    int boardSizeOfPlane(uint32_t planeBytes)
    {
        return int(std::sqrt(8.0 * planeBytes));
    }

}  // namespace

class KatagoNumpyDataset::Impl
{
public:
    explicit Impl(std::vector<std::string> files) : files(std::move(files)) {}

    struct Sample
    {
        int8_t               side;
        std::vector<uint8_t> cellColors;
        std::vector<int16_t> policyTargets;
        std::array<float, 3> targets;
    };

    bool   loadNextFile();
    // The sides are read first and the other arrays are checked against their count, so they give
    // the number of samples.
    size_t sampleCount() const { return sides.size(); }
    Sample takeSample();
    void   clear();

    std::vector<std::string> files;
    // The file to load next. It moves on only after a successful load, so during a load it names
    // the file being read, which readNpzArray uses for its messages.
    uint64_t                 fileIndex   = 0;
    uint64_t                 sampleIndex = 0;

private:
    using Reader = bool (Impl::*)(std::istream &);
    void readNpzArray(Compressor &archive, const std::string &name, Reader reader);
    bool readGlobalInput(std::istream &in);
    bool readBinaryInput(std::istream &in);
    bool readGlobalTargets(std::istream &in);
    bool readPolicyTargets(std::istream &in);

    std::vector<int8_t>               sides;
    std::vector<std::vector<uint8_t>> cellColors;
    std::vector<std::array<float, 3>> globalTargets;
    std::vector<std::vector<int16_t>> policyTargets;
    // Set by readBinaryInput and used by readPolicyTargets.
    int                               boardSize = 0;
};

void KatagoNumpyDataset::Impl::clear()
{
    sides.clear();
    cellColors.clear();
    globalTargets.clear();
    policyTargets.clear();
}

bool KatagoNumpyDataset::Impl::loadNextFile()
{
    sampleIndex = 0;
    if (fileIndex == files.size())
        return false;

    const std::string &path = files[fileIndex];
    std::ifstream      file(path, std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error("unable to open file " + path);
    // Set after the open test, so that a file that cannot be opened is reported with its path.
    file.exceptions(std::ios::failbit | std::ios::badbit);

    // A failed file leaves nothing of itself behind.
    clear();
    try {
        Compressor archive(file, Compressor::Type::ZIP);
        // The sides decide the colours of the planes, so they come first.
        readNpzArray(archive, "globalInputNC", &Impl::readGlobalInput);
        // Has to come before the policy targets, whose row length is checked against the board
        // size found here.
        readNpzArray(archive, "binaryInputNCHWPacked", &Impl::readBinaryInput);
        readNpzArray(archive, "globalTargetsNC", &Impl::readGlobalTargets);
        readNpzArray(archive, "policyTargetsNCMove", &Impl::readPolicyTargets);
    }
    catch (...) {
        clear();
        throw;
    }
    fileIndex++;
    return true;
}

void KatagoNumpyDataset::Impl::readNpzArray(Compressor &archive, const std::string &name,
                                            Reader reader)
{
    const std::string &path = files[fileIndex];
    // Arrays saved by numpy's own npz writer carry its ".npy" ending.
    std::istream *in = archive.openInputStream(name);
    if (!in)
        in = archive.openInputStream(name + ".npy");
    if (!in)
        throw std::runtime_error("unable to open " + name + " in file " + path);
    // The readers return false for a shape that does not fit; the message with array and file name
    // is made here for all of them.
    if (!(this->*reader)(*in))
        throw std::runtime_error("incorrect data in " + name + " in file " + path);
}

bool KatagoNumpyDataset::Impl::readGlobalInput(std::istream &in)
{
    std::vector<uint32_t> shape;
    bool                  fortranOrder;
    std::vector<float>    data;
    Npy::loadArray(in, shape, fortranOrder, data);
    if (shape.size() != 2 || shape[1] <= SideValue)
        return false;

    const size_t n = shape[0], k = shape[1];
    sides.resize(n);
    // Sample i's row starts at i * k: with 19 values per row, sample 2 is read at 2 * 19 + 5 = 43.
    // A negative value gives 0, any other gives 1, and readBinaryInput uses that number directly
    // as the colour of the own stones.
    for (size_t i = 0; i < n; i++)
        sides[i] = !(data[i * k + SideValue] < 0.0f);
    return true;
}

bool KatagoNumpyDataset::Impl::readBinaryInput(std::istream &in)
{
    std::vector<uint32_t> shape;
    bool                  fortranOrder;
    std::vector<uint8_t>  data;
    Npy::loadArray(in, shape, fortranOrder, data);
    if (shape.size() != 3 || shape[0] != sides.size() || shape[1] < MinInputChannels)
        return false;
    // Boards outside what the engine plays could not be replayed from the entries.
    boardSize = boardSizeOfPlane(shape[2]);
    if (boardSize < 5 || boardSize > MAX_BOARD_SIZE)
        return false;

    // The size was rounded down from the bits of a plane, so cells is at most 8 * b and the bit
    // reads below stay inside their plane.
    const size_t n = shape[0], k = shape[1], b = shape[2], cells = size_t(boardSize) * boardSize;
    cellColors.resize(n);
    for (size_t j = 0; j < n; j++) {
        // Sample j starts at j * k * b, and the extra b steps over plane 0.
        const uint8_t *own  = data.data() + j * k * b + b;
        const uint8_t *oppo = own + b;
        const uint8_t  s    = uint8_t(sides[j]);
        auto          &out  = cellColors[j];
        out.resize(cells);
        for (size_t i = 0; i < cells; i++) {
            // The highest bit of a byte is its first cell: cell 10 is in byte 1 at bit 7 - 2 = 5.
            const int bit = 7 - int(i % 8);
            // The own plane is tested first and wins if both bits are set. The two colours are 0
            // and 1, so s ^ 1 is the other one.
            out[i]        = (own[i / 8] >> bit) & 1 ? s : (oppo[i / 8] >> bit) & 1 ? s ^ 1 : EMPTY;
        }
    }
    return true;
}

bool KatagoNumpyDataset::Impl::readGlobalTargets(std::istream &in)
{
    std::vector<uint32_t> shape;
    bool                  fortranOrder;
    std::vector<float>    data;
    Npy::loadArray(in, shape, fortranOrder, data);
    if (shape.size() != 2 || shape[0] != sides.size() || shape[1] < MinTargetValues)
        return false;

    const size_t n = shape[0], k = shape[1];
    globalTargets.resize(n);
    for (size_t i = 0; i < n; i++)
        globalTargets[i] = {data[i * k], data[i * k + 1], data[i * k + 2]};
    return true;
}

bool KatagoNumpyDataset::Impl::readPolicyTargets(std::istream &in)
{
    std::vector<uint32_t> shape;
    bool                  fortranOrder;
    std::vector<int16_t>  data;
    Npy::loadArray(in, shape, fortranOrder, data);
    // One value per cell of the planes' board, and the pass value after them.
    const size_t cells = size_t(boardSize) * boardSize;
    if (shape.size() != 3 || shape[0] != sides.size() || shape[1] < 1 || shape[2] < cells + 1)
        return false;

    const size_t n = shape[0], k = shape[1], m = shape[2];
    policyTargets.resize(n);
    for (size_t i = 0; i < n; i++) {
        // Only the first of the k rows of a sample is used. Its last value, the pass, is dropped,
        // so index and cell agree.
        const int16_t *row = data.data() + i * k * m;
        policyTargets[i].assign(row, row + m - 1);
    }
    return true;
}

// Needs sampleIndex below sampleCount(). The vectors are moved out, so a sample can be taken only
// once per load.
KatagoNumpyDataset::Impl::Sample KatagoNumpyDataset::Impl::takeSample()
{
    const size_t i = sampleIndex++;
    return {sides[i], std::move(cellColors[i]), std::move(policyTargets[i]), globalTargets[i]};
}

KatagoNumpyDataset::KatagoNumpyDataset(std::vector<std::string> filenames, Rule rule) : rule(rule)
{
    if (filenames.empty())
        throw std::runtime_error("no file in katago numpy dataset");
    // Every file is tried now, so a missing one shows at construction and not in the middle of a
    // run.
    for (const std::string &path : filenames)
        if (!std::ifstream(path, std::ios::binary).is_open())
            throw std::runtime_error("unable to open file " + path);

    impl = std::make_unique<Impl>(std::move(filenames));
    impl->loadNextFile();
}

KatagoNumpyDataset::~KatagoNumpyDataset() = default;

bool KatagoNumpyDataset::next(DataEntry *entry)
{
    // A loop, because a file may hold no samples at all.
    while (impl->sampleIndex == impl->sampleCount())
        if (!impl->loadNextFile())
            return false;

    // Taken before the null test, so that a null entry still uses up one sample.
    Impl::Sample sample = impl->takeSample();
    if (!entry)
        return true;

    const size_t n = sample.cellColors.size();
    const int    s = int(std::sqrt(double(n)));

    // The files keep no move order: stones of each colour in cell order, taken alternately,
    // Black first, so that the side to move follows from the count.
    std::vector<Pos> stones[2];
    // Cells run row by row: on a 15x15 board cell 37 is x = 7, y = 2.
    for (size_t i = 0; i < n; i++)
        if (sample.cellColors[i] == BLACK || sample.cellColors[i] == WHITE)
            stones[sample.cellColors[i]].push_back(Pos(int(i % s), int(i / s)));
    const size_t pairs = std::min(stones[BLACK].size(), stones[WHITE].size());
    entry->moves.clear();
    for (size_t i = 0; i < pairs; i++) {
        entry->moves.push_back(stones[BLACK][i]);
        entry->moves.push_back(stones[WHITE][i]);
    }
    // Three Black and two White stones give B W B W B, which leaves White to move.
    if (stones[BLACK].size() > pairs)
        entry->moves.push_back(stones[BLACK][pairs]);

    entry->boardSize = uint8_t(s);
    entry->rule      = rule;
    // The first target marks a win and is tested first, the second a loss; with neither positive
    // the entry is a draw.
    entry->result    = sample.targets[0] > 0 ? 2 : sample.targets[1] > 0 ? 0 : 1;

    std::vector<float> policy(n);
    float              sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += policy[i] = float(sample.policyTargets[i]);
    // Scales the policy to a sum of about 1: targets 3 and 1 become 0.75 and 0.25. The small term
    // keeps an all-zero row at zero, where dividing by 0 would give NaN.
    const float factor = float(1.0 / (double(sum) + 1e-7));
    for (float &v : policy)
        v *= factor;
    entry->policy = std::move(policy);

    // The first largest positive target; with none there is no best move.
    entry->bestMove = Pos(s, s);
    // This is the smallest positive normal float, not the lowest value, so a target of 0 is not
    // chosen.
    float best      = std::numeric_limits<float>::min();
    for (size_t i = 0; i < n; i++)
        if (float(sample.policyTargets[i]) > best) {
            best            = float(sample.policyTargets[i]);
            entry->bestMove = Pos(int(i % s), int(i / s));
        }
    return true;
}

void KatagoNumpyDataset::reset()
{
    impl->fileIndex   = 0;
    impl->sampleIndex = 0;
    // Loading again is needed even with a single file, since the samples taken so far were moved
    // out.
    impl->clear();
    impl->loadNextFile();
}

}  // namespace Tuning
