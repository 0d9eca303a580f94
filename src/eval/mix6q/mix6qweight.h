#pragma once
// Weights of the quantised mix6 network: int8 mapping tables of 96 channels (one per view when a
// file holds two) and an int8/int16 parameter block shared by both views.

#include "eval/lineshape.h"
#include "eval/weightloader.h"
#include "util/memory.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <new>
#include <memory>
#include <vector>

namespace Evaluation::mix6q {

constexpr uint32_t ARCH_HASH   = 0x3eede3db;
constexpr int      FEATURE_DIM = 96;  // channels of a mapping row
constexpr int      POLICY_DIM  = 32;  // channels 0-31 feed the convolution and the policy
constexpr int      VALUE_DIM   = 64;  // channels 32-95 are summed over the board

struct alignas(64) MappingTable
{
    int8_t row[LINE_SHAPE_CODE_NB][FEATURE_DIM];
};

constexpr int64_t MAPPING_TABLE_BYTES = sizeof(MappingTable);
constexpr int64_t PARAMETER_BLOCK_BYTES = 9560;
static_assert(MAPPING_TABLE_BYTES == 68024448);

// Memory in whole pages advised as huge pages: a stone reads a few dozen rows of a table at
// random, which with small pages miss the TLB nearly every time.
template <typename T>
struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U> &)
    {}

    T *allocate(size_t n)
    {
        void *p = n <= SIZE_MAX / sizeof(T) ? hugePageAlignedAlloc(n * sizeof(T)) : nullptr;
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) noexcept { alignedFree(p); }

    bool operator==(const HugePageAllocator &) const { return true; }
};

struct Mix6QWeight
{
    std::vector<MappingTable, HugePageAllocator<MappingTable>> mappingTables;  // in file order

    alignas(32) int16_t mappingPreluWeight[FEATURE_DIM];
    alignas(32) int8_t convWeight[9][POLICY_DIM];  // k = 3 * (dy + 1) + (dx + 1) of the input cell
    alignas(32) int16_t convBias[POLICY_DIM];
    alignas(32) uint8_t policyWeight[POLICY_DIM];  // the file's int8 weight w held as w + 128
    alignas(32) int8_t valueL1Weight[VALUE_DIM][VALUE_DIM];  // output-major
    alignas(32) int32_t valueL1Bias[VALUE_DIM];
    alignas(32) int8_t valueL2Weight[VALUE_DIM][VALUE_DIM];
    alignas(32) int32_t valueL2Bias[VALUE_DIM];
    alignas(32) int8_t valueL3Weight[4][VALUE_DIM];  // win, loss, draw; row 3 is never read
    alignas(32) int32_t valueL3Bias[4];
    float policyScale;
    float valueScale;
};

// Reads the body: an int32 table count, the tables and the parameter block, and nothing after.
// The count is checked before any table is allocated: it must be positive and its tables must
// fit in maxBodyBytes, the most the stream can hold (known from the compressed file's size).
// The tables are then allocated one at a time as they are read.
class Mix6QWeightLoader : public WeightLoader<Mix6QWeight>
{
public:
    explicit Mix6QWeightLoader(uint64_t maxBodyBytes) : maxBodyBytes(maxBodyBytes) {}

    std::unique_ptr<Mix6QWeight> load(std::istream &in) override;
    bool                         readsBinary() const override { return true; }

    // The most content bytes an LZ4 frame file of fileBytes can decompress to: no sequence
    // yields more than 255 bytes per input byte.
    static uint64_t maxContentOfLz4File(uint64_t fileBytes) { return fileBytes * 255; }

private:
    uint64_t maxBodyBytes;
};

}  // namespace Evaluation::mix6q
