/*
 * Gives the trunk templates one set of static lane operations under two types, so code written
 * against V::Vec and V::LANES compiles with either. Neither type holds state: values enter from
 * int16 memory through load, pass through the lane operations, and leave through store, or as
 * int32 through accumulate and dot. An operation changed in one type has to change in the other
 * too, or the two paths stop agreeing.
 */
#pragma once
// Sixteen int16 lanes, the width of one channel group of the nnuev2 trunk, in two
// interchangeable forms that give the same bits: AVX2 registers and a portable array. Wrapping
// and saturating adds, rounding high products (a * b + 2^14) >> 15 and arithmetic shifts.

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace Evaluation::nnuev2 {

struct PortableInt16x16
{
    struct Vec
    {
        int16_t lane[16];
    };
    static constexpr int LANES = 16;

    // Calls f once per lane index and keeps the low 16 bits of its result. The wrapping operations
    // rely on that narrowing; adds clamps before it.
    template <typename F>
    static Vec map(F f)
    {
        Vec r;
        for (int i = 0; i < 16; i++)
            r.lane[i] = int16_t(f(i));
        return r;
    }

    static Vec  zero() { return map([](int) { return 0; }); }
    static Vec  load(const int16_t *p)
    {
        Vec r;
        std::memcpy(r.lane, p, sizeof r.lane);
        return r;
    }
    static void store(int16_t *p, const Vec &v) { std::memcpy(p, v.lane, sizeof v.lane); }

    static Vec add(const Vec &a, const Vec &b)
    {
        // Summed as int, so nothing overflows before the narrowing: 32767 + 1 gives 32768, stored
        // as -32768.
        return map([&](int i) { return uint16_t(a.lane[i]) + uint16_t(b.lane[i]); });
    }
    static Vec sub(const Vec &a, const Vec &b)
    {
        return map([&](int i) { return uint16_t(a.lane[i]) - uint16_t(b.lane[i]); });
    }
    static Vec adds(const Vec &a, const Vec &b)
    {
        // Clamping makes the order of additions matter: 32767 + 1 - 1 ends at 32766, but 1 - 1 +
        // 32767 at 32767.
        return map([&](int i) { return std::clamp(a.lane[i] + b.lane[i], -32768, 32767); });
    }
    static Vec mulhrs(const Vec &a, const Vec &b)
    {
        // Halves round upwards: 3 * 16384 gives 2 and -3 * 16384 gives -1. Only -32768 * -32768
        // leaves the range; its 32768 wraps to -32768, as in the AVX2 instruction.
        return map([&](int i) { return (int32_t(a.lane[i]) * b.lane[i] + 16384) >> 15; });
    }
    static Vec max(const Vec &a, const Vec &b)
    {
        return map([&](int i) { return std::max(a.lane[i], b.lane[i]); });
    }
    static Vec shiftRight2(const Vec &a)
    {
        return map([&](int i) { return a.lane[i] >> 2; });
    }
    // Lanes 4q..4q+3 repeated in all four blocks of four.
    static Vec repeatBlock(const Vec &a, int q)
    {
        return map([&](int i) { return a.lane[4 * q + i % 4]; });
    }
    // acc[i] += lane i, in int32.
    static void accumulate(int32_t *acc, const Vec &a)
    {
        for (int i = 0; i < 16; i++)
            acc[i] += a.lane[i];
    }
    // The sum of the sixteen products, wrapping in int32.
    static int32_t dot(const Vec &a, const Vec &b)
    {
        // Two products of -32768 * -32768 already reach 2^31, so the sum is unsigned, where
        // wrapping is defined.
        uint32_t sum = 0;
        for (int i = 0; i < 16; i++)
            sum += uint32_t(int32_t(a.lane[i]) * b.lane[i]);
        return int32_t(sum);
    }
};

#if defined(__AVX2__)
struct Avx2Int16x16
{
    using Vec                  = __m256i;
    static constexpr int LANES = 16;

    static Vec  zero() { return _mm256_setzero_si256(); }
    static Vec  load(const int16_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
    static void store(int16_t *p, Vec v) { _mm256_storeu_si256((__m256i *)p, v); }
    static Vec  add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec  sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec  adds(Vec a, Vec b) { return _mm256_adds_epi16(a, b); }
    static Vec  mulhrs(Vec a, Vec b) { return _mm256_mulhrs_epi16(a, b); }
    static Vec  max(Vec a, Vec b) { return _mm256_max_epi16(a, b); }
    static Vec  shiftRight2(Vec a) { return _mm256_srai_epi16(a, 2); }
    static Vec  repeatBlock(Vec a, int q)
    {
        // The shuffle control must be a compile-time constant, hence one case per q. Each of its
        // two-bit fields picks a 64-bit block of four lanes: 0x55 is 1 four times, so lanes 4-7
        // fill the register.
        switch (q) {
        case 0: return _mm256_permute4x64_epi64(a, 0x00);
        case 1: return _mm256_permute4x64_epi64(a, 0x55);
        case 2: return _mm256_permute4x64_epi64(a, 0xaa);
        default: return _mm256_permute4x64_epi64(a, 0xff);
        }
    }
    static void accumulate(int32_t *acc, Vec a)
    {
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(a));
        const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(a, 1));
        __m256i      *p  = (__m256i *)acc;
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), lo));
        _mm256_storeu_si256(p + 1, _mm256_add_epi32(_mm256_loadu_si256(p + 1), hi));
    }
    static int32_t dot(Vec a, Vec b)
    {
        const __m256i pairs = _mm256_madd_epi16(a, b);  // wraps like the int32 sum it feeds
        __m128i       s = _mm_add_epi32(_mm256_castsi256_si128(pairs),
                                        _mm256_extracti128_si256(pairs, 1));
        // Swapping 64-bit halves, then neighbours, folds four partial sums into one; modulo 2^32
        // their order does not matter.
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
        return _mm_cvtsi128_si32(s);
    }
};
using NativeInt16x16 = Avx2Int16x16;
#else
using NativeInt16x16 = PortableInt16x16;
#endif

}  // namespace Evaluation::nnuev2
