#pragma once
// The mix6 network's inner loops on 16-lane int16 channel blocks and 8-lane float vectors. The
// portable kernels and the AVX2 kernels compute the same bits; `native` names the set the build
// uses. int16 arithmetic wraps, shifts are arithmetic, float sums are fma chains in ascending
// input order.

#include "eval/mix6/mix6weight.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The policy dot of one output cell, its convolution computed from the activations around it:
// the bias plus mulhrs(act, convWeight[3 * r + i]) of the input at (i - 1, r - 1) from it.
// act points at the output cell's activations in a grid whose cells are colStep lanes apart
// along a row and rowStep lanes apart down a column. The terms wrap, so their order does not
// change the bits.
class PolicyReader
{
public:
    explicit PolicyReader(const Mix6Weight &w)
        : w(w)
    {}

    int32_t dot(const int16_t *act, ptrdiff_t colStep, ptrdiff_t rowStep) const
    {
        int16_t conv[POLICY_DIM];
        std::memcpy(conv, w.convBias, sizeof(conv));
        for (int r = 0; r < 3; r++)
            for (int i = 0; i < 3; i++)
                convAdd(conv, act + (r - 1) * rowStep + (i - 1) * colStep, w.convWeight[3 * r + i]);
        return policyDot(conv, w.policyWeight);
    }

private:
    const Mix6Weight &w;
};

// out[o] = max(0, fma chain over in[i] * weight[i][o] from bias[o]). With SkipZeros the zero
// inputs are left out, which gives the same bits when every weight is finite: such a term adds
// a zero to the chain, which can change only the sign of a zero sum, and a zero of either sign
// takes the sign of no later nonzero product and comes out of the ReLU as +0.
template <bool SkipZeros = false>
inline void denseLayerReLU(float *out, const float *in, const float (*weight)[VALUE_DIM],
                           const float *bias)
{
    for (int o = 0; o < VALUE_DIM; o++) {
        float acc = bias[o];
        for (int i = 0; i < VALUE_DIM; i++)
            if (!SkipZeros || in[i] != 0.0f)
                acc = std::fma(in[i], weight[i][o], acc);
        out[o] = acc > 0.0f ? acc : 0.0f;
    }
}

// out[j] = fma chain over in[i] * weight[i][j] from bias[j], for the three outputs
inline void outputLayer(float *out, const float *in, const float (*weight)[3], const float *bias)
{
    for (int j = 0; j < 3; j++) {
        float acc = bias[j];
        for (int i = 0; i < VALUE_DIM; i++)
            acc = std::fma(in[i], weight[i][j], acc);
        out[j] = acc;
    }
}

// The cells of one stone, one after another: each cell's summed row takes its code change
// (row newRow replaces oldRow), the activation of channels 0-15 is renewed in act, and
// the activation change of channels 16-47, both sides computed from the summed rows, is summed
// for finish. The cell's old summed row goes to saved.
class CellUpdater
{
public:
    explicit CellUpdater(const Mix6Weight &w)
        : w(w)
    {}

    void update(int16_t *sum, const int16_t *newRow, const int16_t *oldRow, int16_t *act,
                int16_t *saved)
    {
        change(sum, act, saved, [&] { addRowDiff(sum, newRow, oldRow); });
    }

    // The same for a cell whose four codes all change: its summed row becomes the sum of the
    // new rows, which is what the four changes in turn give, as wrapping sums telescope.
    void resum(int16_t *sum, const int16_t *const (&rows)[4], int16_t *act, int16_t *saved)
    {
        change(sum, act, saved, [&] { sumRows(sum, rows[0], rows[1], rows[2], rows[3]); });
    }

    // Takes a cell back to the summed row saved: sum becomes it and act the activation of its
    // channels 0-15.
    void restore(int16_t *sum, int16_t *act, const int16_t *saved) const
    {
        int16_t all[FEATURE_DIM];
        std::memcpy(sum, saved, FEATURE_DIM * sizeof(int16_t));
        activate(all, saved, w.mappingPreluWeight, w.mappingPreluBias);
        std::memcpy(act, all, POLICY_DIM * sizeof(int16_t));
    }

    // Adds the summed activation changes to valueSum.
    void finish(int32_t *valueSum) const
    {
        for (int i = 0; i < VALUE_DIM; i++)
            valueSum[i] += valueDelta[i];
    }

private:
    template <typename NewSum>
    void change(int16_t *sum, int16_t *act, int16_t *saved, NewSum &&newSum)
    {
        int16_t oldAct[FEATURE_DIM], newAct[FEATURE_DIM];
        std::memcpy(saved, sum, FEATURE_DIM * sizeof(int16_t));
        activate(oldAct, sum, w.mappingPreluWeight, w.mappingPreluBias);
        newSum();
        activate(newAct, sum, w.mappingPreluWeight, w.mappingPreluBias);
        std::memcpy(act, newAct, POLICY_DIM * sizeof(int16_t));
        valueAddDiff(valueDelta, newAct + POLICY_DIM, oldAct + POLICY_DIM);
    }

    const Mix6Weight &w;
    int32_t           valueDelta[VALUE_DIM] = {};
};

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

// The portable PolicyReader with the kernel, the bias and the policy weights in registers.
class PolicyReader
{
public:
    explicit PolicyReader(const Mix6Weight &w)
        : bias(load(w.convBias))
        , policyWeight(load(w.policyWeight))
    {
        for (int k = 0; k < 9; k++)
            kernel[k] = load(w.convWeight[k]);
    }

    int32_t dot(const int16_t *act, ptrdiff_t colStep, ptrdiff_t rowStep) const
    {
        __m256i conv = bias;
        for (int r = 0; r < 3; r++)
            for (int i = 0; i < 3; i++)
                conv = _mm256_add_epi16(
                    conv, _mm256_mulhrs_epi16(load(act + (r - 1) * rowStep + (i - 1) * colStep),
                                              kernel[3 * r + i]));
        const __m256i t =
            _mm256_mulhrs_epi16(_mm256_max_epi16(conv, _mm256_setzero_si256()), policyWeight);
        const __m256i pairs = _mm256_madd_epi16(t, _mm256_set1_epi16(1));  // exact int32 sums
        __m128i       s =
            _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }

private:
    __m256i kernel[9], bias, policyWeight;
};

// Eight outputs per vector; each lane runs the same ascending fma chain as the portable loop.
// The inputs taken are listed first, so that leaving out the zeros shortens the chains.
template <bool SkipZeros = false>
inline void denseLayerReLU(float *out, const float *in, const float (*weight)[VALUE_DIM],
                           const float *bias)
{
    constexpr int V = VALUE_DIM / 8;
    __m256        acc[V];
    for (int k = 0; k < V; k++)
        acc[k] = _mm256_loadu_ps(bias + 8 * k);
    const auto term = [&](int i) {
        const __m256 x = _mm256_set1_ps(in[i]);
        for (int k = 0; k < V; k++)
            acc[k] = _mm256_fmadd_ps(x, _mm256_loadu_ps(weight[i] + 8 * k), acc[k]);
    };
    if constexpr (SkipZeros) {
        uint32_t taken = 0;
        for (int k = 0; k < V; k++) {
            const __m256 nonzero =
                _mm256_cmp_ps(_mm256_loadu_ps(in + 8 * k), _mm256_setzero_ps(), _CMP_NEQ_UQ);
            taken |= uint32_t(_mm256_movemask_ps(nonzero)) << 8 * k;
        }
        for (; taken; taken &= taken - 1)
            term(__builtin_ctz(taken));
    }
    else
        for (int i = 0; i < VALUE_DIM; i++)
            term(i);
    // max_ps(acc, 0) is acc > 0 ? acc : 0, as in the portable loop.
    for (int k = 0; k < V; k++)
        _mm256_storeu_ps(out + 8 * k, _mm256_max_ps(acc[k], _mm256_setzero_ps()));
}

// The three chains side by side in one vector. A row of weight is three floats, so the fourth
// lane reads the next row's first and is never stored; the last row is read on its own.
inline void outputLayer(float *out, const float *in, const float (*weight)[3], const float *bias)
{
    constexpr int LAST = VALUE_DIM - 1;
    __m128        acc  = _mm_setr_ps(bias[0], bias[1], bias[2], 0.0f);
    for (int i = 0; i < LAST; i++)
        acc = _mm_fmadd_ps(_mm_set1_ps(in[i]), _mm_loadu_ps(weight[i]), acc);
    acc = _mm_fmadd_ps(_mm_set1_ps(in[LAST]),
                       _mm_setr_ps(weight[LAST][0], weight[LAST][1], weight[LAST][2], 0.0f), acc);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    for (int j = 0; j < 3; j++)
        out[j] = lanes[j];
}

// The portable CellUpdater with the weights, the activations and the value changes held in
// registers. The value changes are summed in the lane order of the pair interleave and put
// back in channel order once, by finish.
class CellUpdater
{
public:
    explicit CellUpdater(const Mix6Weight &w)
    {
        for (int b = 0; b < 3; b++) {
            slope[b] = load(w.mappingPreluWeight + 16 * b);
            bias[b]  = load(w.mappingPreluBias + 16 * b);
        }
        for (__m256i &a : valueDelta)
            a = _mm256_setzero_si256();
    }

    void update(int16_t *sum, const int16_t *newRow, const int16_t *oldRow, int16_t *act,
                int16_t *saved)
    {
        change(sum, act, saved, [&](int b, __m256i s) {
            return _mm256_add_epi16(
                s, _mm256_sub_epi16(load(newRow + 16 * b), load(oldRow + 16 * b)));
        });
    }

    void resum(int16_t *sum, const int16_t *const (&rows)[4], int16_t *act, int16_t *saved)
    {
        change(sum, act, saved, [&](int b, __m256i) {
            const auto at = [&](int n) { return load(rows[n] + 16 * b); };
            return _mm256_add_epi16(_mm256_add_epi16(at(0), at(1)), _mm256_add_epi16(at(2), at(3)));
        });
    }

    void restore(int16_t *sum, int16_t *act, const int16_t *saved) const
    {
        for (int b = 0; b < 3; b++)
            store(sum + 16 * b, load(saved + 16 * b));
        store(act, activation(load(saved), 0));
    }

    void finish(int32_t *valueSum) const
    {
        // valueDelta[2g] holds channels 16g + 0-3 | 8-11, valueDelta[2g + 1] 4-7 | 12-15.
        for (int g = 0; g < 2; g++) {
            const __m256i a = valueDelta[2 * g], b = valueDelta[2 * g + 1];
            const __m256i lo = _mm256_permute2x128_si256(a, b, 0x20);
            const __m256i hi = _mm256_permute2x128_si256(a, b, 0x31);
            store32(valueSum + 16 * g, _mm256_add_epi32(load32(valueSum + 16 * g), lo));
            store32(valueSum + 16 * g + 8, _mm256_add_epi32(load32(valueSum + 16 * g + 8), hi));
        }
    }

private:
    // newSum(b, before) gives block b of the new summed row.
    template <typename NewSum>
    void change(int16_t *sum, int16_t *act, int16_t *saved, NewSum &&newSum)
    {
        __m256i newAct[3], oldAct[3];
        for (int b = 0; b < 3; b++) {
            const __m256i before = load(sum + 16 * b);
            store(saved + 16 * b, before);
            const __m256i s = newSum(b, before);
            store(sum + 16 * b, s);
            newAct[b] = activation(s, b);
            if (b > 0)
                oldAct[b] = activation(before, b);
        }
        store(act, newAct[0]);
        // (new, old) lane pairs times (1, -1): the exact int32 difference.
        const __m256i newMinusOld = _mm256_set1_epi32(int32_t(0xffff0001u));
        for (int b = 1; b < 3; b++) {
            __m256i *const d = valueDelta + 2 * (b - 1);
            d[0] = _mm256_add_epi32(d[0], _mm256_madd_epi16(
                                              _mm256_unpacklo_epi16(newAct[b], oldAct[b]),
                                              newMinusOld));
            d[1] = _mm256_add_epi32(d[1], _mm256_madd_epi16(
                                              _mm256_unpackhi_epi16(newAct[b], oldAct[b]),
                                              newMinusOld));
        }
    }

    __m256i activation(__m256i s, int b) const
    {
        const __m256i neg =
            _mm256_mulhrs_epi16(_mm256_min_epi16(s, _mm256_setzero_si256()), slope[b]);
        return _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(neg, neg), _mm256_srai_epi16(s, 2)), bias[b]);
    }

    __m256i slope[3], bias[3], valueDelta[4];
};

}  // namespace avx2
#endif

#if defined(__AVX512BW__) && defined(__AVX512VL__)
namespace avx512 {

using avx2::activate;
using avx2::addRowDiff;
using avx2::convAdd;
using avx2::denseLayerReLU;
using avx2::outputLayer;
using avx2::sumRows;
using avx2::valueAdd;
using avx2::valueAddDiff;

inline __m512i load512(const int16_t *p) { return _mm512_loadu_si512(p); }
inline void    store512(int16_t *p, __m512i v) { _mm512_storeu_si512(p, v); }
// The 16 lanes at p in both halves.
inline __m512i loadTwice(const int16_t *p)
{
    const __m512i v = _mm512_castsi256_si512(avx2::load(p));
    return _mm512_permutex2var_epi64(v, _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), v);
}

// The AVX2 PolicyReader, which also reads two cells side by side along a row in one pass, the
// left one in the low half of each vector. Each of the nine inputs is a load and an insert that
// reads its high half from memory: cheaper than a two-source permute of shared loads.
class PolicyReader : public avx2::PolicyReader
{
public:
    explicit PolicyReader(const Mix6Weight &w)
        : avx2::PolicyReader(w)
        , bias(loadTwice(w.convBias))
        , policyWeight(loadTwice(w.policyWeight))
    {
        for (int k = 0; k < 9; k++)
            kernel[k] = loadTwice(w.convWeight[k]);
    }

    // The exact int32 pair sums of the policy dots of the cells at act and act + colStep:
    // 128-bit lanes 0-1 hold the left cell's eight, lanes 2-3 the right one's.
    __m512i pairSums(const int16_t *act, ptrdiff_t colStep, ptrdiff_t rowStep) const
    {
        __m512i conv = bias;
        for (int r = 0; r < 3; r++) {
            const int16_t *row = act + (r - 1) * rowStep - colStep;
            for (int i = 0; i < 3; i++) {
                const __m512i in = _mm512_maskz_inserti64x4(
                    0xff, _mm512_castsi256_si512(avx2::load(row + i * colStep)),
                    avx2::load(row + (i + 1) * colStep), 1);
                conv = _mm512_add_epi16(conv, _mm512_mulhrs_epi16(in, kernel[3 * r + i]));
            }
        }
        const __m512i t =
            _mm512_mulhrs_epi16(_mm512_max_epi16(conv, _mm512_setzero_si512()), policyWeight);
        return _mm512_madd_epi16(t, _mm512_set1_epi16(1));
    }

    // The sixteen dots of eight pairSums results, cells 2g and 2g + 1 from sums[g]: the
    // reduction is shared by the cells, a transpose as it adds. The shuffles are written in
    // their zero-masked forms: GCC warns of the unmasked ones' undefined source.
    static __m512i dotsOfEight(const __m512i (&sums)[8])
    {
        const auto lo32 = [](__m512i a, __m512i b) {
            return _mm512_maskz_unpacklo_epi32(0xffff, a, b);
        };
        const auto hi32 = [](__m512i a, __m512i b) {
            return _mm512_maskz_unpackhi_epi32(0xffff, a, b);
        };
        const auto lo64 = [](__m512i a, __m512i b) {
            return _mm512_maskz_unpacklo_epi64(0xff, a, b);
        };
        const auto hi64 = [](__m512i a, __m512i b) {
            return _mm512_maskz_unpackhi_epi64(0xff, a, b);
        };
        // Lane k of quad[q]: the totals of lane k of sums[4q] to sums[4q + 3].
        __m512i quad[2];
        for (int q = 0; q < 2; q++) {
            const __m512i *const s  = sums + 4 * q;
            const __m512i        ab = _mm512_add_epi32(lo32(s[0], s[1]), hi32(s[0], s[1]));
            const __m512i        cd = _mm512_add_epi32(lo32(s[2], s[3]), hi32(s[2], s[3]));
            quad[q]                 = _mm512_add_epi32(lo64(ab, cd), hi64(ab, cd));
        }
        // Lanes 0 and 1 of a quad are its left cells' halves, 2 and 3 its right cells'.
        const __m512i cells = _mm512_add_epi32(
            _mm512_maskz_shuffle_i32x4(0xffff, quad[0], quad[1], _MM_SHUFFLE(2, 0, 2, 0)),
            _mm512_maskz_shuffle_i32x4(0xffff, quad[0], quad[1], _MM_SHUFFLE(3, 1, 3, 1)));
        // cells holds the left cells of sums[0-3], their right cells, then the same of sums[4-7].
        return _mm512_maskz_permutexvar_epi32(
            0xffff, _mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15), cells);
    }

private:
    __m512i kernel[9], bias, policyWeight;
};

// The AVX2 CellUpdater with a summed row as channels 0-31 and 32-47, and the value channels
// 16-47 as one vector, gathered from the two halves of a row.
class CellUpdater
{
public:
    explicit CellUpdater(const Mix6Weight &w)
        : slope01(load512(w.mappingPreluWeight))
        , bias01(load512(w.mappingPreluBias))
        , valueSlope(load512(w.mappingPreluWeight + POLICY_DIM))
        , valueBias(load512(w.mappingPreluBias + POLICY_DIM))
        , slope2(avx2::load(w.mappingPreluWeight + 32))
        , bias2(avx2::load(w.mappingPreluBias + 32))
        , policySlope(avx2::load(w.mappingPreluWeight))
        , policyBias(avx2::load(w.mappingPreluBias))
        , valueDelta {_mm512_setzero_si512(), _mm512_setzero_si512()}
    {}

    void update(int16_t *sum, const int16_t *newRow, const int16_t *oldRow, int16_t *act,
                int16_t *saved)
    {
        change(sum, act, saved, [&](__m512i &s01, __m256i &s2) {
            s01 = _mm512_add_epi16(s01, _mm512_sub_epi16(load512(newRow), load512(oldRow)));
            s2  = _mm256_add_epi16(
                s2, _mm256_sub_epi16(avx2::load(newRow + 32), avx2::load(oldRow + 32)));
        });
    }

    void resum(int16_t *sum, const int16_t *const (&rows)[4], int16_t *act, int16_t *saved)
    {
        change(sum, act, saved, [&](__m512i &s01, __m256i &s2) {
            s01 = _mm512_add_epi16(_mm512_add_epi16(load512(rows[0]), load512(rows[1])),
                                   _mm512_add_epi16(load512(rows[2]), load512(rows[3])));
            s2  = _mm256_add_epi16(
                _mm256_add_epi16(avx2::load(rows[0] + 32), avx2::load(rows[1] + 32)),
                _mm256_add_epi16(avx2::load(rows[2] + 32), avx2::load(rows[3] + 32)));
        });
    }

    void restore(int16_t *sum, int16_t *act, const int16_t *saved) const
    {
        store512(sum, load512(saved));
        avx2::store(sum + 32, avx2::load(saved + 32));
        avx2::store(act, activation(avx2::load(saved), policySlope, policyBias));
    }

    void finish(int32_t *valueSum) const
    {
        // 128-bit lane k of valueDelta[0] holds value channels 8k + 0-3, of valueDelta[1]
        // 8k + 4-7.
        const __m512i  first   = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i  second  = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        int32_t *const half[2] = {valueSum, valueSum + 16};
        const __m512i  ordered[2] = {
            _mm512_permutex2var_epi64(valueDelta[0], first, valueDelta[1]),
            _mm512_permutex2var_epi64(valueDelta[0], second, valueDelta[1])};
        for (int h = 0; h < 2; h++)
            _mm512_storeu_si512(half[h], _mm512_add_epi32(_mm512_loadu_si512(half[h]), ordered[h]));
    }

private:
    // newSum(s01, s2) turns the old summed row into the new one.
    template <typename NewSum>
    void change(int16_t *sum, int16_t *act, int16_t *saved, NewSum &&newSum)
    {
        const __m512i before01 = load512(sum);
        const __m256i before2  = avx2::load(sum + 32);
        store512(saved, before01);
        avx2::store(saved + 32, before2);
        __m512i s01 = before01;
        __m256i s2  = before2;
        newSum(s01, s2);
        store512(sum, s01);
        avx2::store(sum + 32, s2);
        const __m512i act01 = activation(s01, slope01, bias01);
        _mm512_mask_storeu_epi16(act, 0xffff, act01);
        const __m512i newAct = valueChannels(act01, activation(s2, slope2, bias2));
        const __m512i oldAct = activation(valueChannels(before01, before2), valueSlope, valueBias);
        // (new, old) lane pairs times (1, -1): the exact int32 difference.
        const __m512i newMinusOld = _mm512_set1_epi32(int32_t(0xffff0001u));
        valueDelta[0] =
            pairDotAdd(valueDelta[0], _mm512_unpacklo_epi16(newAct, oldAct), newMinusOld);
        valueDelta[1] =
            pairDotAdd(valueDelta[1], _mm512_unpackhi_epi16(newAct, oldAct), newMinusOld);
    }

    // acc + the int32 sums of the lane pairs' products; the products here cannot overflow, so
    // the wrapping add of the one-instruction form gives the same bits.
    static __m512i pairDotAdd(__m512i acc, __m512i a, __m512i b)
    {
#ifdef __AVX512VNNI__
        return _mm512_dpwssd_epi32(acc, a, b);
#else
        return _mm512_add_epi32(acc, _mm512_madd_epi16(a, b));
#endif
    }
    // Channels 16-47 of a row held as channels 0-31 and 32-47.
    static __m512i valueChannels(__m512i s01, __m256i s2)
    {
        return _mm512_permutex2var_epi64(s01, _mm512_setr_epi64(4, 5, 6, 7, 8, 9, 10, 11),
                                         _mm512_castsi256_si512(s2));
    }
    static __m512i activation(__m512i s, __m512i slope, __m512i bias)
    {
        const __m512i neg = _mm512_mulhrs_epi16(_mm512_min_epi16(s, _mm512_setzero_si512()), slope);
        return _mm512_add_epi16(
            _mm512_add_epi16(_mm512_add_epi16(neg, neg), _mm512_srai_epi16(s, 2)), bias);
    }
    static __m256i activation(__m256i s, __m256i slope, __m256i bias)
    {
        const __m256i neg = _mm256_mulhrs_epi16(_mm256_min_epi16(s, _mm256_setzero_si256()), slope);
        return _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(neg, neg), _mm256_srai_epi16(s, 2)), bias);
    }

    __m512i slope01, bias01, valueSlope, valueBias;
    __m256i slope2, bias2, policySlope, policyBias;
    __m512i valueDelta[2];
};

}  // namespace avx512
namespace native = avx512;
#elif defined(__AVX2__)
namespace native = avx2;
#else
namespace native = portable;
#endif

}  // namespace Evaluation::mix6
