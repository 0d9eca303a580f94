#pragma once
// Thirty-two int16 lanes, two channel groups of the nnuev2 trunk side by side, with the
// operations of the sixteen-lane forms applied to each group in its own half: the trunk runs
// two groups per instruction where AVX-512 is there. NativeTrunkPath is the widest form built.

#include "eval/nnuev2/int16x16.h"

#include <cstdint>

#if defined(__AVX512BW__)
#include <immintrin.h>
#endif

namespace Evaluation::nnuev2 {

#if defined(__AVX512BW__)
struct Avx512Int16x32
{
    using Vec                  = __m512i;
    static constexpr int LANES = 32;

    static Vec  zero() { return _mm512_setzero_si512(); }
    static Vec  load(const int16_t *p) { return _mm512_loadu_si512(p); }
    static void store(int16_t *p, Vec v) { _mm512_storeu_si512(p, v); }
    static Vec  add(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static Vec  sub(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static Vec  adds(Vec a, Vec b) { return _mm512_adds_epi16(a, b); }
    static Vec  mulhrs(Vec a, Vec b) { return _mm512_mulhrs_epi16(a, b); }
    static Vec  max(Vec a, Vec b) { return _mm512_max_epi16(a, b); }
    static Vec  shiftRight2(Vec a) { return _mm512_srai_epi16(a, 2); }
    // In each group, its lanes 4q..4q+3 repeated in all four of its blocks of four.
    static Vec repeatBlock(Vec a, int q)
    {
        switch (q) {
        case 0: return _mm512_mask_permutex_epi64(a, 0xff, a, 0x00);
        case 1: return _mm512_mask_permutex_epi64(a, 0xff, a, 0x55);
        case 2: return _mm512_mask_permutex_epi64(a, 0xff, a, 0xaa);
        default: return _mm512_mask_permutex_epi64(a, 0xff, a, 0xff);
        }
    }
    // acc[i] += lane i, in int32.
    static void accumulate(int32_t *acc, Vec a)
    {
        const __m512i lo = _mm512_maskz_cvtepi16_epi32(0xffff, half(a, 0));
        const __m512i hi = _mm512_maskz_cvtepi16_epi32(0xffff, half(a, 1));
        _mm512_storeu_si512(acc, _mm512_add_epi32(_mm512_loadu_si512(acc), lo));
        _mm512_storeu_si512(acc + 16, _mm512_add_epi32(_mm512_loadu_si512(acc + 16), hi));
    }
    // The sum of the thirty-two products, wrapping in int32.
    static int32_t dot(Vec a, Vec b)
    {
        const __m512i pairs = _mm512_madd_epi16(a, b);
        const __m256i s8    = _mm256_add_epi32(half(pairs, 0), half(pairs, 1));
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
        s         = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
        s         = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
        return _mm_cvtsi128_si32(s);
    }

private:
    // The masked forms with every lane selected: this compiler's plain forms trip a false
    // may-be-uninitialized warning inside its own header.
    static __m256i half(Vec a, int h)
    {
        return h ? _mm512_maskz_extracti64x4_epi64(0xff, a, 1)
                 : _mm512_maskz_extracti64x4_epi64(0xff, a, 0);
    }
};
using NativeTrunkPath = Avx512Int16x32;
#else
using NativeTrunkPath = NativeInt16x16;
#endif

}  // namespace Evaluation::nnuev2
