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

    // The int32 sums of the lanes of a and of b.
    static void sumLanes(I16 a, I16 b, int32_t &sumA, int32_t &sumB)
    {
        sumA = sumB = 0;
        for (int i = 0; i < BLOCK; i++)
            sumA += a.lane[i], sumB += b.lane[i];
    }

    // out[o] = the fma chain over i ascending of weight[i][o] * in[i], starting from bias[o],
    // then max(., 0) when relu; 64 outputs.
    static void dense64(const float (*weight)[64], const float *bias, const float *in,
                        int numInputs, float *out, bool relu)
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
    static ReluSum reluSumAdd(ReluSum acc, const int16_t *a, const int16_t *b)
    {
        const __m512i zero = _mm512_setzero_si512();
        const __m512i pair = _mm512_add_epi16(_mm512_max_epi16(_mm512_load_si512(a), zero),
                                              _mm512_max_epi16(_mm512_load_si512(b), zero));
        return {_mm512_add_epi32(acc.lo, _mm512_unpacklo_epi16(pair, zero)),
                _mm512_add_epi32(acc.hi, _mm512_unpackhi_epi16(pair, zero))};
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
    static __m512i joined(const I16 (&v)[2])
    {
        // The masked form: the plain one's undefined pass-through draws a warning from GCC 12.
        return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(v[0]), v[1], 1);
    }
    static void spreadConv(int16_t *center, int stride, const I16 (&oa)[2], const I16 (&na)[2],
                           const int16_t (*kernel)[CELL])
    {
        const __m512i o = joined(oa), n = joined(na);
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int16_t      *out = center + (dy * stride + dx) * CELL;
                const __m512i k   = _mm512_loadu_si512(kernel[(1 - dy) * 3 + (1 - dx)]);
                const __m512i d   = _mm512_sub_epi16(_mm512_mulhrs_epi16(n, k),
                                                     _mm512_mulhrs_epi16(o, k));
                _mm512_store_si512(out, _mm512_add_epi16(_mm512_load_si512(out), d));
            }
    }
#else
    static void spreadConv(int16_t *center, int stride, const I16 (&oa)[2], const I16 (&na)[2],
                           const int16_t (*kernel)[CELL])
    {
        spreadConvInBlocks<Avx2Ops>(center, stride, oa, na, kernel);
    }
#endif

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

    // Eight independent chains of eight outputs each, so the fma latency overlaps.
    static void dense64(const float (*weight)[64], const float *bias, const float *in,
                        int numInputs, float *out, bool relu)
    {
        __m256 acc[8];
        for (int b = 0; b < 8; b++)
            acc[b] = _mm256_loadu_ps(bias + 8 * b);
        for (int i = 0; i < numInputs; i++) {
            const __m256 x = _mm256_set1_ps(in[i]);
            for (int b = 0; b < 8; b++)
                acc[b] = _mm256_fmadd_ps(_mm256_loadu_ps(weight[i] + 8 * b), x, acc[b]);
        }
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
