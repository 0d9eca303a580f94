#pragma once
// The 16-lane int16 block operations the mix7 kernels are written in, and the whole-cell steps
// built on them, in two interchangeable forms: AVX2 vectors (a whole cell in one vector where the
// build has AVX-512), and a portable form of plain lanes that gives the same bits. Pointers to
// int16 blocks must be 32-byte aligned, to whole convolution cells 64-byte aligned.

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace Evaluation::mix7 {

inline constexpr int BLOCK = 16;  // int16 lanes per block
inline constexpr int CELL  = 32;  // int16 lanes of a convolution cell, two blocks

// Adds mulhrs(na, kernel[k]) - mulhrs(oa, kernel[k]) to the convolution cells around center
// (stride cells a row), k = (1 - dy) * 3 + (1 - dx) for the cell at (dx, dy); activations are
// two blocks, kernel rows and cells CELL int16. Ops::spreadConv, in blocks.
template <typename Ops>
void spreadConvInBlocks(int16_t *center, int stride, const typename Ops::I16 (&oa)[2],
                        const typename Ops::I16 (&na)[2], const int16_t (*kernel)[CELL]);

template <typename Ops>
typename Ops::I16 prelu(typename Ops::I16 x, typename Ops::I16 slope)
{
    return Ops::max(x, Ops::mulhrs(x, slope));
}

// One cell whose line codes change: what its mapping sum, its convolution neighbourhood and the
// directly summed channels need. The rows are the mapping rows of the old and new codes.
struct CellChangeArgs
{
    int16_t             *mapSum;       // the cell's 64 channels, moved to the new codes
    int16_t             *savedMapSum;  // receives the sum before the change
    const int16_t *const *oldRows, *const *newRows;
    int                  count;
    int16_t             *conv;  // the cell's convolution cell; stride cells a row
    int                  stride;
};

// Ops::CellWeights in blocks: the weights every cell change reads, where they lie.
struct CellWeightsInBlocks
{
    const int16_t *preluSlope;  // 64 channels
    const int16_t (*kernel)[CELL];

    static CellWeightsInBlocks of(const int16_t *preluSlope, const int16_t (*kernel)[CELL])
    {
        return {preluSlope, kernel};
    }
};

// Ops::FeatureDelta in blocks: the int32 change of value sums 32-63.
template <typename Ops>
struct FeatureDeltaInBlocks
{
    typename Ops::I32 block[2];

    static FeatureDeltaInBlocks zero() { return {{Ops::zero32(), Ops::zero32()}}; }
    void                        addTo(int32_t *sums) const
    {
        for (int b = 0; b < 2; b++)
            Ops::store32(sums + b * BLOCK, Ops::add32(Ops::load32(sums + b * BLOCK), block[b]));
    }
};

// Ops::changeCell, in blocks: the mapping sum moves by the rows' differences, the activations
// before and after it spread through the convolution (channels 0-31), and the change of
// channels 32-63 is added to delta.
template <typename Ops>
void changeCellInBlocks(const CellChangeArgs &c, const CellWeightsInBlocks &weights,
                        typename Ops::FeatureDelta &delta);

// The policy head's weights and its two float scales, by the sign of the sum.
struct PolicyScale
{
    const int16_t *weight;  // CELL lanes
    float          negative, positive;
};

// Cells the policy head scores at a time.
inline constexpr int POLICY_BATCH = 16;

// Ops::listFlagged, one flag at a time: the indices below count whose flag is set, ascending;
// returns how many.
inline int listFlaggedOneByOne(const bool *flags, int count, int16_t *indices)
{
    int n = 0;
    for (int i = 0; i < count; i++) {
        indices[n] = int16_t(i);
        n += flags[i];
    }
    return n;
}

// Ops::policyScores, one cell at a time: out[i] for each of the count (at most POLICY_BATCH)
// convolution cells is the int32 sums of channels 0-15 and 16-31 of
// mulhrs(ReLU(cell), weight), as floats added, times the scale of its sign.
template <typename Ops>
void policyScoresOneByOne(const int16_t *const *cells, int count, const PolicyScale &scale,
                          float *out);

struct PortableOps
{
    struct I16
    {
        int16_t lane[BLOCK];
    };
    struct I32  // a block widened to int32, lanes in channel order
    {
        int32_t lane[BLOCK];
    };

    template <typename F>
    static I16 map(I16 a, I16 b, F f)
    {
        I16 r;
        for (int i = 0; i < BLOCK; i++)
            r.lane[i] = int16_t(f(int32_t(a.lane[i]), int32_t(b.lane[i])));
        return r;
    }

    template <typename Block, typename T>
    static Block loadLanes(const T *p)
    {
        Block r;
        for (int i = 0; i < BLOCK; i++)
            r.lane[i] = p[i];
        return r;
    }
    template <typename T, typename Block>
    static void storeLanes(T *p, const Block &v)
    {
        for (int i = 0; i < BLOCK; i++)
            p[i] = v.lane[i];
    }

    static I16  load(const int16_t *p) { return loadLanes<I16>(p); }
    static void store(int16_t *p, I16 v) { storeLanes(p, v); }
    static void copyCell(int16_t *dst, const int16_t *src) { std::copy(src, src + CELL, dst); }
    static I16 zero() { return I16 {}; }
    // Sums and differences wrap: computed in int32, truncated to 16 bits.
    static I16 add(I16 a, I16 b) { return map(a, b, [](int32_t x, int32_t y) { return x + y; }); }
    static I16 sub(I16 a, I16 b) { return map(a, b, [](int32_t x, int32_t y) { return x - y; }); }
    static I16 max(I16 a, I16 b)
    {
        return map(a, b, [](int32_t x, int32_t y) { return x > y ? x : y; });
    }
    static I16 mulhrs(I16 a, I16 b)
    {
        return map(a, b, [](int32_t x, int32_t y) { return (x * y + 16384) >> 15; });
    }

    static I32 widen(I16 v) { return loadLanes<I32>(v.lane); }
    static I32 zero32() { return I32 {}; }
    static I32 add32(I32 a, I32 b)
    {
        for (int i = 0; i < BLOCK; i++)
            a.lane[i] += b.lane[i];
        return a;
    }
    static I32 sub32(I32 a, I32 b)
    {
        for (int i = 0; i < BLOCK; i++)
            a.lane[i] -= b.lane[i];
        return a;
    }
    static I32  load32(const int32_t *p) { return loadLanes<I32>(p); }
    static void store32(int32_t *p, I32 v) { storeLanes(p, v); }
    // Sums of ReLU over the CELL lanes of convolution cells, in int32, two cells at a time.
    struct ReluSum
    {
        int32_t lane[CELL];
    };
    static ReluSum reluSumZero() { return ReluSum {}; }
    static ReluSum reluSumAdd(ReluSum acc, const int16_t *a, const int16_t *b)
    {
        for (int i = 0; i < CELL; i++)
            acc.lane[i] += std::max<int32_t>(a[i], 0) + std::max<int32_t>(b[i], 0);
        return acc;
    }
    // reluSumAdd of a and b that also copies them to dst[0..CELL) and dst[CELL..2*CELL).
    static ReluSum reluSumAddSaving(ReluSum acc, int16_t *dst, const int16_t *a, const int16_t *b)
    {
        copyCell(dst, a);
        copyCell(dst + CELL, b);
        return reluSumAdd(acc, a, b);
    }
    // sums[i] += (or -=) the lane sums, i < CELL.
    static void reluSumTotal(ReluSum acc, int32_t *sums, bool subtract)
    {
        for (int i = 0; i < CELL; i++)
            sums[i] = subtract ? sums[i] - acc.lane[i] : sums[i] + acc.lane[i];
    }

    static void spreadConv(int16_t *center, int stride, const I16 (&oa)[2], const I16 (&na)[2],
                           const int16_t (*kernel)[CELL])
    {
        spreadConvInBlocks<PortableOps>(center, stride, oa, na, kernel);
    }

    using FeatureDelta = FeatureDeltaInBlocks<PortableOps>;
    using CellWeights  = CellWeightsInBlocks;
    static void changeCell(const CellChangeArgs &c, const CellWeights &weights,
                           FeatureDelta &delta)
    {
        changeCellInBlocks<PortableOps>(c, weights, delta);
    }

    // The int32 sums of the lanes of a and of b.
    static void sumLanes(I16 a, I16 b, int32_t &sumA, int32_t &sumB)
    {
        sumA = sumB = 0;
        for (int i = 0; i < BLOCK; i++)
            sumA += a.lane[i], sumB += b.lane[i];
    }

    static int listFlagged(const bool *flags, int count, int16_t *indices)
    {
        return listFlaggedOneByOne(flags, count, indices);
    }
    static void policyScores(const int16_t *const *cells, int count, const PolicyScale &scale,
                             float *out)
    {
        policyScoresOneByOne<PortableOps>(cells, count, scale, out);
    }

    // out[o] = the fma chain over i ascending of weight[i][o] * in[i], starting from bias[o],
    // then max(., 0) when relu; 64 outputs. skipZeros: the caller knows that leaving out the
    // inputs that are +0 gives the same bits (here they are all computed).
    static void dense64(const float (*weight)[64], const float *bias, const float *in,
                        int numInputs, float *out, bool relu, bool /*skipZeros*/ = false)
    {
        float acc[64];
        for (int o = 0; o < 64; o++)
            acc[o] = bias[o];
        for (int i = 0; i < numInputs; i++)
            for (int o = 0; o < 64; o++)
                acc[o] = std::fma(weight[i][o], in[i], acc[o]);
        // As the vector max: NaN and -0 give 0.
        for (int o = 0; o < 64; o++)
            out[o] = relu && !(acc[o] > 0.0f) ? 0.0f : acc[o];
    }
};

template <typename Ops>
void spreadConvInBlocks(int16_t *center, int stride, const typename Ops::I16 (&oa)[2],
                        const typename Ops::I16 (&na)[2], const int16_t (*kernel)[CELL])
{
    using I16 = typename Ops::I16;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int16_t       *out = center + (dy * stride + dx) * CELL;
            const int16_t *k   = kernel[(1 - dy) * 3 + (1 - dx)];
            for (int b = 0; b < 2; b++) {
                const I16 kb = Ops::load(k + b * BLOCK);
                Ops::store(out + b * BLOCK,
                           Ops::add(Ops::load(out + b * BLOCK),
                                    Ops::sub(Ops::mulhrs(na[b], kb), Ops::mulhrs(oa[b], kb))));
            }
        }
}

template <typename Ops>
void changeCellInBlocks(const CellChangeArgs &c, const CellWeightsInBlocks &weights,
                        typename Ops::FeatureDelta &delta)
{
    using I16 = typename Ops::I16;
    I16 oa[2], na[2];
    for (int b = 0; b < 4; b++) {
        const I16 before = Ops::load(c.mapSum + b * BLOCK);
        Ops::store(c.savedMapSum + b * BLOCK, before);
        I16 after = before;
        for (int i = 0; i < c.count; i++)
            after = Ops::add(after, Ops::sub(Ops::load(c.newRows[i] + b * BLOCK),
                                             Ops::load(c.oldRows[i] + b * BLOCK)));
        Ops::store(c.mapSum + b * BLOCK, after);
        const I16 slope  = Ops::load(weights.preluSlope + b * BLOCK);
        const I16 oldAct = prelu<Ops>(before, slope);
        const I16 newAct = prelu<Ops>(after, slope);
        if (b < 2) {
            oa[b] = oldAct, na[b] = newAct;
            continue;
        }
        auto &d = delta.block[b - 2];
        d       = Ops::add32(d, Ops::sub32(Ops::widen(newAct), Ops::widen(oldAct)));
    }
    Ops::spreadConv(c.conv, c.stride, oa, na, weights.kernel);
}

template <typename Ops>
void policyScoresOneByOne(const int16_t *const *cells, int count, const PolicyScale &scale,
                          float *out)
{
    using I16         = typename Ops::I16;
    const I16 weight0 = Ops::load(scale.weight);
    const I16 weight1 = Ops::load(scale.weight + BLOCK);
    for (int i = 0; i < count; i++) {
        int32_t s0, s1;
        Ops::sumLanes(Ops::mulhrs(Ops::max(Ops::load(cells[i]), Ops::zero()), weight0),
                      Ops::mulhrs(Ops::max(Ops::load(cells[i] + BLOCK), Ops::zero()), weight1),
                      s0, s1);
        const float v = float(s0) + float(s1);
        out[i]        = v * (v < 0 ? scale.negative : scale.positive);
    }
}

#if defined(__AVX2__)
struct Avx2Ops
{
    using I16 = __m256i;
    struct I32
    {
        __m256i lo, hi;  // channels 0-7 and 8-15
    };

    static I16 load(const int16_t *p)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
    }
    static void store(int16_t *p, I16 v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
    static void copyCell(int16_t *dst, const int16_t *src)
    {
#if defined(__AVX512BW__)
        _mm512_store_si512(dst, _mm512_load_si512(src));
#else
        store(dst, load(src));
        store(dst + BLOCK, load(src + BLOCK));
#endif
    }
    static I16  zero() { return _mm256_setzero_si256(); }
    static I16  add(I16 a, I16 b) { return _mm256_add_epi16(a, b); }
    static I16  sub(I16 a, I16 b) { return _mm256_sub_epi16(a, b); }
    static I16  max(I16 a, I16 b) { return _mm256_max_epi16(a, b); }
    // (a * b + 2^14) >> 15 in every lane, exactly the rounded product the network uses.
    static I16 mulhrs(I16 a, I16 b) { return _mm256_mulhrs_epi16(a, b); }

    static I32 widen(I16 v)
    {
        return {_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)),
                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1))};
    }
    static I32 zero32() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }
    static I32 add32(I32 a, I32 b)
    {
        return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)};
    }
    static I32 sub32(I32 a, I32 b)
    {
        return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)};
    }
    static I32 load32(const int32_t *p)
    {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8))};
    }
    static void store32(int32_t *p, I32 v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v.lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8), v.hi);
    }
    // Two ReLU values fit an unsigned 16-bit lane, so a pair of cells is added before it is
    // widened; widening by interleaving with zero leaves channels 0-3, 8-11, ... in lo and 4-7,
    // 12-15, ... in hi, put back in order by the total. A whole cell is one vector where the
    // build has AVX-512.
#if defined(__AVX512BW__)
    struct ReluSum
    {
        __m512i lo, hi;
    };
    static ReluSum reluSumZero() { return {_mm512_setzero_si512(), _mm512_setzero_si512()}; }
    static ReluSum reluSumAdd(ReluSum acc, __m512i a, __m512i b)
    {
        const __m512i zero = _mm512_setzero_si512();
        const __m512i pair =
            _mm512_add_epi16(_mm512_max_epi16(a, zero), _mm512_max_epi16(b, zero));
        return {_mm512_add_epi32(acc.lo, _mm512_unpacklo_epi16(pair, zero)),
                _mm512_add_epi32(acc.hi, _mm512_unpackhi_epi16(pair, zero))};
    }
    static ReluSum reluSumAdd(ReluSum acc, const int16_t *a, const int16_t *b)
    {
        return reluSumAdd(acc, _mm512_load_si512(a), _mm512_load_si512(b));
    }
    static ReluSum reluSumAddSaving(ReluSum acc, int16_t *dst, const int16_t *a, const int16_t *b)
    {
        const __m512i va = _mm512_load_si512(a), vb = _mm512_load_si512(b);
        _mm512_store_si512(dst, va);
        _mm512_store_si512(dst + CELL, vb);
        return reluSumAdd(acc, va, vb);
    }
    static void reluSumTotal(ReluSum acc, int32_t *sums, bool subtract)
    {
        // 64-bit lanes: four channels of lo, four of hi, in each 128-bit lane.
        const __m512i first  = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        const __m512i total[2] = {_mm512_permutex2var_epi64(acc.lo, first, acc.hi),
                                  _mm512_permutex2var_epi64(acc.lo, second, acc.hi)};
        for (int i = 0; i < 2; i++) {
            const __m512i old = _mm512_loadu_si512(sums + 16 * i);
            _mm512_storeu_si512(sums + 16 * i, subtract ? _mm512_sub_epi32(old, total[i])
                                                        : _mm512_add_epi32(old, total[i]));
        }
    }
#else
    struct ReluSum
    {
        __m256i lo[2], hi[2];
    };
    static ReluSum reluSumZero()
    {
        const __m256i z = _mm256_setzero_si256();
        return {{z, z}, {z, z}};
    }
    static ReluSum reluSumAdd(ReluSum acc, const int16_t *a, const int16_t *b)
    {
        const __m256i zero = _mm256_setzero_si256();
        for (int i = 0; i < 2; i++) {
            const __m256i pair = _mm256_add_epi16(_mm256_max_epi16(load(a + i * BLOCK), zero),
                                                  _mm256_max_epi16(load(b + i * BLOCK), zero));
            acc.lo[i] = _mm256_add_epi32(acc.lo[i], _mm256_unpacklo_epi16(pair, zero));
            acc.hi[i] = _mm256_add_epi32(acc.hi[i], _mm256_unpackhi_epi16(pair, zero));
        }
        return acc;
    }
    static ReluSum reluSumAddSaving(ReluSum acc, int16_t *dst, const int16_t *a, const int16_t *b)
    {
        copyCell(dst, a);
        copyCell(dst + CELL, b);
        return reluSumAdd(acc, a, b);
    }
    static void reluSumTotal(ReluSum acc, int32_t *sums, bool subtract)
    {
        for (int i = 0; i < 2; i++) {
            const I32 total = {_mm256_permute2x128_si256(acc.lo[i], acc.hi[i], 0x20),
                               _mm256_permute2x128_si256(acc.lo[i], acc.hi[i], 0x31)};
            const I32 old   = load32(sums + i * BLOCK);
            store32(sums + i * BLOCK, subtract ? sub32(old, total) : add32(old, total));
        }
    }
#endif

#if defined(__AVX512BW__)
    // Channels 0-15 (h 0) or 16-31 of v widened to int32. The masked forms: the plain ones'
    // undefined pass-through draws a warning from GCC 12.
    static __m512i widenHalf(__m512i v, int h)
    {
        const __m256i part = h == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, v, 0)
                                    : _mm512_maskz_extracti64x4_epi64(0xF, v, 1);
        return _mm512_maskz_cvtepi16_epi32(0xFFFF, part);
    }
    // Held in registers over a stone's cells, so that the cells' loads are their own data.
    struct CellWeights
    {
        __m512i preluSlope[2];
        __m512i kernel[9];

        static CellWeights of(const int16_t *preluSlope, const int16_t (*kernel)[CELL])
        {
            CellWeights r;
            for (int h = 0; h < 2; h++)
                r.preluSlope[h] = _mm512_loadu_si512(preluSlope + h * CELL);
            for (int k = 0; k < 9; k++)
                r.kernel[k] = _mm512_loadu_si512(kernel[k]);
            return r;
        }
    };
    // spreadConv on whole cells.
    static void spreadCell(int16_t *center, int stride, __m512i o, __m512i n,
                           const __m512i (&kernel)[9])
    {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int16_t      *out = center + (dy * stride + dx) * CELL;
                const __m512i k   = kernel[(1 - dy) * 3 + (1 - dx)];
                const __m512i d   = _mm512_sub_epi16(_mm512_mulhrs_epi16(n, k),
                                                     _mm512_mulhrs_epi16(o, k));
                _mm512_store_si512(out, _mm512_add_epi16(_mm512_load_si512(out), d));
            }
    }
    struct FeatureDelta  // channels 32-47 and 48-63
    {
        __m512i block[2];

        static FeatureDelta zero() { return {{_mm512_setzero_si512(), _mm512_setzero_si512()}}; }
        void                addTo(int32_t *sums) const
        {
            for (int b = 0; b < 2; b++) {
                int32_t *p = sums + b * BLOCK;
                _mm512_storeu_si512(p, _mm512_add_epi32(_mm512_loadu_si512(p), block[b]));
            }
        }
    };
    // The whole step in two 32-channel vectors: channels 0-31 (the convolution's) and 32-63.
    static void changeCell(const CellChangeArgs &c, const CellWeights &weights,
                           FeatureDelta &delta)
    {
        __m512i act[2][2];  // [half][before, after]
        for (int h = 0; h < 2; h++) {
            const __m512i before = _mm512_loadu_si512(c.mapSum + h * CELL);
            _mm512_storeu_si512(c.savedMapSum + h * CELL, before);
            __m512i after = before;
            for (int i = 0; i < c.count; i++) {
                const __m512i newRow = _mm512_loadu_si512(c.newRows[i] + h * CELL);
                const __m512i oldRow = _mm512_loadu_si512(c.oldRows[i] + h * CELL);
                after = _mm512_add_epi16(after, _mm512_sub_epi16(newRow, oldRow));
            }
            _mm512_storeu_si512(c.mapSum + h * CELL, after);
            const __m512i slope = weights.preluSlope[h];
            act[h][0] = _mm512_max_epi16(before, _mm512_mulhrs_epi16(before, slope));
            act[h][1] = _mm512_max_epi16(after, _mm512_mulhrs_epi16(after, slope));
        }
        for (int b = 0; b < 2; b++) {
            const __m512i d = _mm512_sub_epi32(widenHalf(act[1][1], b), widenHalf(act[1][0], b));
            delta.block[b]  = _mm512_add_epi32(delta.block[b], d);
        }
        spreadCell(c.conv, c.stride, act[0][0], act[0][1], weights.kernel);
    }
#else
    static void spreadConv(int16_t *center, int stride, const I16 (&oa)[2], const I16 (&na)[2],
                           const int16_t (*kernel)[CELL])
    {
        spreadConvInBlocks<Avx2Ops>(center, stride, oa, na, kernel);
    }

    using FeatureDelta = FeatureDeltaInBlocks<Avx2Ops>;
    using CellWeights  = CellWeightsInBlocks;
    static void changeCell(const CellChangeArgs &c, const CellWeights &weights,
                           FeatureDelta &delta)
    {
        changeCellInBlocks<Avx2Ops>(c, weights, delta);
    }
#endif

#if defined(__AVX512BW__)
    static int listFlagged(const bool *flags, int count, int16_t *indices)
    {
        int n = 0;
        for (int base = 0; base < count; base += 64) {
            const int      left = count - base;
            const __mmask64 lanes = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
            // Masked, so that no byte past the flags is read.
            const __m512i v   = _mm512_maskz_loadu_epi8(lanes, flags + base);
            for (uint64_t set = _mm512_test_epi8_mask(v, v); set; set &= set - 1)
                indices[n++] = int16_t(base + __builtin_ctzll(set));
        }
        return n;
    }
    // Sixteen cells at once, so that the lane sums are a transposition instead of a horizontal
    // reduction per cell and the sign picks its scale without a branch. The int32 sums wrap, so
    // their order does not change them.
    // Unmasked shuffles and conversions in their masked forms, for the warning widenHalf notes.
    static __m512i lo32(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi32(0xFFFF, a, b); }
    static __m512i hi32(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi32(0xFFFF, a, b); }
    static __m512i lo64(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi64(0xFF, a, b); }
    static __m512i hi64(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi64(0xFF, a, b); }
    // 128-bit lanes 0 and 2 of a, then of b; and lanes 1 and 3.
    static __m512i evenLanes(__m512i a, __m512i b)
    {
        return _mm512_maskz_shuffle_i32x4(0xFFFF, a, b, _MM_SHUFFLE(2, 0, 2, 0));
    }
    static __m512i oddLanes(__m512i a, __m512i b)
    {
        return _mm512_maskz_shuffle_i32x4(0xFFFF, a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static __m512 toFloat(__m512i v) { return _mm512_maskz_cvtepi32_ps(0xFFFF, v); }
    static void policyScores(const int16_t *const *cells, int count, const PolicyScale &scale,
                             float *out)
    {
        alignas(64) static const int16_t noCell[CELL] = {};
        const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi16(1);
        const __m512i weight = _mm512_loadu_si512(scale.weight);
        // Each 128-bit lane k of a pair sum holds channels 8k to 8k + 7 of one cell.
        const auto pairSums = [&](int i) {
            const __m512i cell = _mm512_load_si512(i < count ? cells[i] : noCell);
            return _mm512_madd_epi16(_mm512_mulhrs_epi16(_mm512_max_epi16(cell, zero), weight),
                                     ones);
        };
        // Lane k of quad[g]: the sums of lane k of cells 4g to 4g + 3.
        __m512i quad[4];
        for (int g = 0; g < 4; g++) {
            const __m512i a = pairSums(4 * g), b = pairSums(4 * g + 1);
            const __m512i c = pairSums(4 * g + 2), d = pairSums(4 * g + 3);
            const __m512i ab = _mm512_add_epi32(lo32(a, b),
                                                hi32(a, b));
            const __m512i cd = _mm512_add_epi32(lo32(c, d),
                                                hi32(c, d));
            quad[g] = _mm512_add_epi32(lo64(ab, cd),
                                       hi64(ab, cd));
        }
        // Lanes 0 and 1 are channels 0-15, lanes 2 and 3 channels 16-31.
        __m512i half[2];
        for (int p = 0; p < 2; p++) {
            const __m512i q0 = quad[2 * p], q1 = quad[2 * p + 1];
            half[p] = _mm512_add_epi32(evenLanes(q0, q1),
                                       oddLanes(q0, q1));
        }
        const __m512i s0 = evenLanes(half[0], half[1]);
        const __m512i s1 = oddLanes(half[0], half[1]);
        const __m512    v = _mm512_add_ps(toFloat(s0), toFloat(s1));
        const __mmask16 negative = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ);
        const __m512    factor   = _mm512_mask_blend_ps(negative, _mm512_set1_ps(scale.positive),
                                                        _mm512_set1_ps(scale.negative));
        _mm512_mask_storeu_ps(out, __mmask16((1u << count) - 1), _mm512_mul_ps(v, factor));
    }
#else
    static void sumLanes(I16 a, I16 b, int32_t &sumA, int32_t &sumB)
    {
        const __m256i ones = _mm256_set1_epi16(1);
        // Pair sums, then [a a b b | a a b b] partial sums, then one 128-bit add.
        __m256i h = _mm256_hadd_epi32(_mm256_madd_epi16(a, ones), _mm256_madd_epi16(b, ones));
        h         = _mm256_hadd_epi32(h, h);
        const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        sumA            = _mm_cvtsi128_si32(s);
        sumB            = _mm_extract_epi32(s, 1);
    }
    static int listFlagged(const bool *flags, int count, int16_t *indices)
    {
        return listFlaggedOneByOne(flags, count, indices);
    }
    static void policyScores(const int16_t *const *cells, int count, const PolicyScale &scale,
                             float *out)
    {
        policyScoresOneByOne<Avx2Ops>(cells, count, scale, out);
    }
#endif

    // Eight independent chains of eight outputs each, so the fma latency overlaps. Every chain
    // is as long as the inputs taken, so leaving out the zeros shortens them all.
    static void dense64(const float (*weight)[64], const float *bias, const float *in,
                        int numInputs, float *out, bool relu, bool skipZeros = false)
    {
        __m256 acc[8];
        for (int b = 0; b < 8; b++)
            acc[b] = _mm256_loadu_ps(bias + 8 * b);
        const auto step = [&](int i) {
            const __m256 x = _mm256_set1_ps(in[i]);
            for (int b = 0; b < 8; b++)
                acc[b] = _mm256_fmadd_ps(_mm256_loadu_ps(weight[i] + 8 * b), x, acc[b]);
        };
        if (skipZeros && numInputs == 64) {
            uint64_t taken = 0;
            for (int b = 0; b < 8; b++) {
                const __m256 zero = _mm256_cmp_ps(_mm256_loadu_ps(in + 8 * b), _mm256_setzero_ps(),
                                                  _CMP_EQ_OQ);
                taken |= uint64_t(~_mm256_movemask_ps(zero) & 0xFF) << (8 * b);
            }
            for (; taken; taken &= taken - 1)
                step(__builtin_ctzll(taken));
        }
        else
            for (int i = 0; i < numInputs; i++)
                step(i);
        for (int b = 0; b < 8; b++)
            _mm256_storeu_ps(out + 8 * b,
                             relu ? _mm256_max_ps(acc[b], _mm256_setzero_ps()) : acc[b]);
    }
};
using NativeOps = Avx2Ops;
#else
using NativeOps = PortableOps;
#endif

}  // namespace Evaluation::mix7
