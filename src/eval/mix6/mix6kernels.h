#pragma once
// The mix6 network's inner loops on 16-lane int16 channel blocks and 8-lane float vectors. The
// portable kernels and the AVX2 kernels compute the same bits; `native` names the set the build
// uses. int16 arithmetic wraps, shifts are arithmetic, float sums are fma chains in ascending
// input order.

#include "eval/mix6/mix6weight.h"

#include <cmath>
#include <cstdint>

#ifdef __AVX2__
#include <immintrin.h>
#endif

namespace Evaluation::mix6 {

// (a * b + 2^14) >> 15, truncated to 16 bits.
inline int16_t mulhrs(int16_t a, int16_t b)
{
    return int16_t((int32_t(a) * int32_t(b) + 16384) >> 15);
}

namespace portable {

// out = a + b + c + d (a summed mapping row)
inline void sumRows(int16_t *out, const int16_t *a, const int16_t *b, const int16_t *c,
                    const int16_t *d)
{
    for (int i = 0; i < FEATURE_DIM; i++)
        out[i] = int16_t(a[i] + b[i] + c[i] + d[i]);
}

// sum += newRow - oldRow
inline void addRowDiff(int16_t *sum, const int16_t *newRow, const int16_t *oldRow)
{
    for (int i = 0; i < FEATURE_DIM; i++)
        sum[i] = int16_t(sum[i] + newRow[i] - oldRow[i]);
}

// out = 2 * mulhrs(min(s, 0), w) + (s >> 2) + b
inline void activate(int16_t *out, const int16_t *s, const int16_t *w, const int16_t *b)
{
    for (int i = 0; i < FEATURE_DIM; i++) {
        const int16_t neg = mulhrs(s[i] < 0 ? s[i] : int16_t(0), w[i]);
        out[i]            = int16_t(int16_t(neg + neg) + (s[i] >> 2) + b[i]);
    }
}

// conv += mulhrs(act, w)
inline void convAdd(int16_t *conv, const int16_t *act, const int16_t *w)
{
    for (int i = 0; i < POLICY_DIM; i++)
        conv[i] = int16_t(conv[i] + mulhrs(act[i], w[i]));
}

// conv = conv - mulhrs(oldAct, w) + mulhrs(newAct, w)
inline void convReplace(int16_t *conv, const int16_t *oldAct, const int16_t *newAct,
                        const int16_t *w)
{
    for (int i = 0; i < POLICY_DIM; i++)
        conv[i] = int16_t(conv[i] - mulhrs(oldAct[i], w[i]) + mulhrs(newAct[i], w[i]));
}

// sum += act, widened
inline void valueAdd(int32_t *sum, const int16_t *act)
{
    for (int i = 0; i < VALUE_DIM; i++)
        sum[i] += act[i];
}

// sum += newAct - oldAct, widened
inline void valueAddDiff(int32_t *sum, const int16_t *newAct, const int16_t *oldAct)
{
    for (int i = 0; i < VALUE_DIM; i++)
        sum[i] += int32_t(newAct[i]) - int32_t(oldAct[i]);
}

// Exact int32 sum of mulhrs(max(conv, 0), w).
inline int32_t policyDot(const int16_t *conv, const int16_t *w)
{
    int32_t dot = 0;
    for (int i = 0; i < POLICY_DIM; i++)
        dot += mulhrs(conv[i] > 0 ? conv[i] : int16_t(0), w[i]);
    return dot;
}

// out[o] = max(0, fma chain over in[i] * weight[i][o] from bias[o])
inline void denseLayerReLU(float *out, const float *in, const float (*weight)[VALUE_DIM],
                           const float *bias)
{
    for (int o = 0; o < VALUE_DIM; o++) {
        float acc = bias[o];
        for (int i = 0; i < VALUE_DIM; i++)
            acc = std::fma(in[i], weight[i][o], acc);
        out[o] = acc > 0.0f ? acc : 0.0f;
    }
}

}  // namespace portable

#ifdef __AVX2__
namespace avx2 {

inline __m256i load(const int16_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
inline void    store(int16_t *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }
inline __m256i load32(const int32_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
inline void    store32(int32_t *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }

inline void sumRows(int16_t *out, const int16_t *a, const int16_t *b, const int16_t *c,
                    const int16_t *d)
{
    for (int i = 0; i < FEATURE_DIM; i += 16)
        store(out + i, _mm256_add_epi16(_mm256_add_epi16(load(a + i), load(b + i)),
                                        _mm256_add_epi16(load(c + i), load(d + i))));
}

inline void addRowDiff(int16_t *sum, const int16_t *newRow, const int16_t *oldRow)
{
    for (int i = 0; i < FEATURE_DIM; i += 16)
        store(sum + i, _mm256_add_epi16(load(sum + i),
                                        _mm256_sub_epi16(load(newRow + i), load(oldRow + i))));
}

inline void activate(int16_t *out, const int16_t *s, const int16_t *w, const int16_t *b)
{
    for (int i = 0; i < FEATURE_DIM; i += 16) {
        const __m256i x   = load(s + i);
        const __m256i neg = _mm256_mulhrs_epi16(_mm256_min_epi16(x, _mm256_setzero_si256()),
                                                load(w + i));
        const __m256i y   = _mm256_add_epi16(_mm256_add_epi16(neg, neg), _mm256_srai_epi16(x, 2));
        store(out + i, _mm256_add_epi16(y, load(b + i)));
    }
}

inline void convAdd(int16_t *conv, const int16_t *act, const int16_t *w)
{
    store(conv, _mm256_add_epi16(load(conv), _mm256_mulhrs_epi16(load(act), load(w))));
}

inline void convReplace(int16_t *conv, const int16_t *oldAct, const int16_t *newAct,
                        const int16_t *w)
{
    const __m256i wv = load(w);
    const __m256i c  = _mm256_sub_epi16(load(conv), _mm256_mulhrs_epi16(load(oldAct), wv));
    store(conv, _mm256_add_epi16(c, _mm256_mulhrs_epi16(load(newAct), wv)));
}

// The 16 int16 lanes at p as two vectors of eight int32.
inline void widen(const int16_t *p, __m256i &lo, __m256i &hi)
{
    lo = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)p));
    hi = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)(p + 8)));
}

inline void valueAdd(int32_t *sum, const int16_t *act)
{
    for (int i = 0; i < VALUE_DIM; i += 16) {
        __m256i lo, hi;
        widen(act + i, lo, hi);
        store32(sum + i, _mm256_add_epi32(load32(sum + i), lo));
        store32(sum + i + 8, _mm256_add_epi32(load32(sum + i + 8), hi));
    }
}

inline void valueAddDiff(int32_t *sum, const int16_t *newAct, const int16_t *oldAct)
{
    for (int i = 0; i < VALUE_DIM; i += 16) {
        __m256i newLo, newHi, oldLo, oldHi;
        widen(newAct + i, newLo, newHi);
        widen(oldAct + i, oldLo, oldHi);
        store32(sum + i,
                _mm256_add_epi32(load32(sum + i), _mm256_sub_epi32(newLo, oldLo)));
        store32(sum + i + 8,
                _mm256_add_epi32(load32(sum + i + 8), _mm256_sub_epi32(newHi, oldHi)));
    }
}

inline int32_t policyDot(const int16_t *conv, const int16_t *w)
{
    const __m256i t =
        _mm256_mulhrs_epi16(_mm256_max_epi16(load(conv), _mm256_setzero_si256()), load(w));
    const __m256i pairs = _mm256_madd_epi16(t, _mm256_set1_epi16(1));  // exact int32 pair sums
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    s         = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s         = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// Eight outputs per vector; each lane runs the same ascending fma chain as the portable loop.
inline void denseLayerReLU(float *out, const float *in, const float (*weight)[VALUE_DIM],
                           const float *bias)
{
    constexpr int V = VALUE_DIM / 8;
    __m256        acc[V];
    for (int k = 0; k < V; k++)
        acc[k] = _mm256_loadu_ps(bias + 8 * k);
    for (int i = 0; i < VALUE_DIM; i++) {
        const __m256 x = _mm256_set1_ps(in[i]);
        for (int k = 0; k < V; k++)
            acc[k] = _mm256_fmadd_ps(x, _mm256_loadu_ps(weight[i] + 8 * k), acc[k]);
    }
    // max_ps(acc, 0) is acc > 0 ? acc : 0, as in the portable loop.
    for (int k = 0; k < V; k++)
        _mm256_storeu_ps(out + 8 * k, _mm256_max_ps(acc[k], _mm256_setzero_ps()));
}

}  // namespace avx2
namespace native = avx2;
#else
namespace native = portable;
#endif

}  // namespace Evaluation::mix6
