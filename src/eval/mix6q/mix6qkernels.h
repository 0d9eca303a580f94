#pragma once
// The integer arithmetic of the mix6q network, once portable and once in AVX2. Both give the
// same bits: int16 sums wrap, activations saturate to int8, dense layers sum exactly in int32.

#include "eval/mix6q/mix6qweight.h"

#include <algorithm>
#include <cstdint>

#ifdef __AVX2__
    #include <immintrin.h>
#endif

namespace Evaluation::mix6q {

inline constexpr int8_t ZERO_ROW[FEATURE_DIM] = {};

// Offset (x, y) of the output cell fed through tap k of the 3x3 kernel, whose entry k weighs
// the input at (dx, dy) = (k % 3 - 1, k / 3 - 1) from the output.
inline constexpr int CONV_TARGET[9][2] = {
    {1, 1}, {0, 1}, {-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1},
};

// The rows one cell's change writes. The convolution rows lie on a board padded by one cell on
// every side, so all nine outputs of a cell exist; those on the padding are never read.
struct CellTarget
{
    int16_t *mapSum;
    int8_t  *mapAct;
    int16_t *convSum;     // the cell's own convolution row
    int      convStride;  // int16 elements from one padded board row to the next
};

// Where tap k of cell c's change lands, from the cell's own convolution row.
inline int convOffset(const CellTarget &c, int k)
{
    return CONV_TARGET[k][1] * c.convStride + CONV_TARGET[k][0] * POLICY_DIM;
}

// The weights a change reads: convTap[k][ch] is convWeight[k][ch] * 16.
struct CellParams
{
    const int16_t *prelu;
    const int8_t (*convWeight)[POLICY_DIM];
    const int16_t (*convTap)[POLICY_DIM];
};

struct PortableKernel
{
    static int8_t sat8(int v) { return int8_t(std::clamp(v, -128, 127)); }

    // The running change of the 64 value sums over the cells of one update.
    struct ValueDelta
    {
        int16_t d[VALUE_DIM] = {};
    };

    static void addValueDelta(int16_t *valueSum, const ValueDelta &vd)
    {
        for (int i = 0; i < VALUE_DIM; i++)
            valueSum[i] = int16_t(valueSum[i] + vd.d[i]);
    }

    // act = sat8(max(low16(s * prelu) >> 6, s) >> 2).
    static int8_t activate(int16_t s, int16_t prelu)
    {
        return sat8(std::max<int16_t>(int16_t(int16_t(s * prelu) >> 6), s) >> 2);
    }

    // The cell's sums move by newRows[i] - oldRows[i] over i < rows; its activations are taken
    // once from the result. The steps of a cell telescope in wrapping arithmetic: one change by
    // the sum of several rows gives the bits of several changes.
    static void changeCell(const CellTarget &c, const CellParams &p,
                           const int8_t *const *newRows, const int8_t *const *oldRows, int rows,
                           ValueDelta &vd)
    {
        for (int i = 0; i < rows; i++)
            for (int ch = 0; ch < FEATURE_DIM; ch++)
                c.mapSum[ch] = int16_t(c.mapSum[ch] + newRows[i][ch] - oldRows[i][ch]);
        int8_t newAct[FEATURE_DIM];
        for (int ch = 0; ch < FEATURE_DIM; ch++)
            newAct[ch] = activate(c.mapSum[ch], p.prelu[ch]);
        const int8_t *oldAct = c.mapAct;
        for (int i = 0; i < VALUE_DIM; i++)
            vd.d[i] = int16_t(vd.d[i] + (newAct[POLICY_DIM + i] >> 1)
                              - (oldAct[POLICY_DIM + i] >> 1));
        std::copy(std::begin(newAct), std::end(newAct), c.mapAct);
    }

    // The cell's convolution terms move from oldAct to newAct (channels 0-31) over its nine
    // outputs. Each product is shifted before it is summed, so a term leaves exactly as it was
    // added.
    static void spreadChange(const CellTarget &c, const CellParams &p, const int8_t *newAct,
                             const int8_t *oldAct)
    {
        for (int k = 0; k < 9; k++) {
            int16_t *out = c.convSum + convOffset(c, k);
            for (int ch = 0; ch < POLICY_DIM; ch++) {
                const int w = p.convWeight[k][ch];
                out[ch] = int16_t(out[ch] - ((oldAct[ch] * w) >> 4) + ((newAct[ch] * w) >> 4));
            }
        }
    }

    // The board sums averaged to [0, 127]. The product is formed in 32 bits and saturated, so a
    // sum taken over a larger aligned board cannot wrap into a small or negative input.
    static void valueInput(uint8_t *x0, const int16_t *valueSum, uint16_t avgFactor)
    {
        for (int i = 0; i < VALUE_DIM; i++)
            x0[i] = uint8_t(std::clamp(((valueSum[i] >> 3) * int32_t(avgFactor)) >> 8, 0, 127));
    }

    // acc[o] = bias[o] + sum of in[i] * w[o][i], wrapping in 32 bits.
    template <int Out>
    static void dense(int32_t *acc, const uint8_t *in, const int8_t (*w)[VALUE_DIM],
                      const int32_t *bias)
    {
        for (int o = 0; o < Out; o++) {
            uint32_t sum = uint32_t(bias[o]);
            for (int i = 0; i < VALUE_DIM; i++)
                sum += uint32_t(in[i] * w[o][i]);
            acc[o] = int32_t(sum);
        }
    }

    // h = max(0, sat8(acc >> 6)).
    static void clippedRelu(uint8_t *h, const int32_t *acc)
    {
        for (int i = 0; i < VALUE_DIM; i++)
            h[i] = uint8_t(std::clamp(acc[i] >> 6, 0, 127));
    }

    // The policy sum g of one cell before its leaky step.
    static int32_t policySum(const int16_t *convSum, const uint8_t *policyWeight)
    {
        int8_t a[POLICY_DIM];
        for (int ch = 0; ch < POLICY_DIM; ch++) {
            const int16_t c = convSum[ch];
            a[ch]           = sat8(std::max<int16_t>(c, int16_t(c >> 4)) >> 2);
        }
        int32_t g = 0;
        for (int i = 0; i < POLICY_DIM / 2; i++) {
            const int pair = std::clamp(policyWeight[2 * i] * a[2 * i]
                                            + policyWeight[2 * i + 1] * a[2 * i + 1],
                                        -32768, 32767);
            const int16_t p = int16_t(pair - 128 * (a[2 * i] + a[2 * i + 1]));
            g += p >> 6;
        }
        return g;
    }
};

#ifdef __AVX2__

struct Avx2Kernel
{
    static __m256i load(const void *p)
    {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    static void    store(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
    static __m256i widen8(const int8_t *p)
    {
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    // Saturating int16 to int8 of two vectors, in element order.
    static __m256i pack8(__m256i lo, __m256i hi)
    {
        return _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xd8);
    }
    // Saturating int32 to int8 of four vectors, in element order.
    static __m256i pack8(__m256i a, __m256i b, __m256i c, __m256i d)
    {
        const __m256i bytes =
            _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    // Lane sums of eight vectors of int32, one per output.
    static __m256i sum8(const __m256i *s)
    {
        const __m256i s01 = _mm256_hadd_epi32(s[0], s[1]), s23 = _mm256_hadd_epi32(s[2], s[3]);
        const __m256i s45 = _mm256_hadd_epi32(s[4], s[5]), s67 = _mm256_hadd_epi32(s[6], s[7]);
        const __m256i lo = _mm256_hadd_epi32(s01, s23), hi = _mm256_hadd_epi32(s45, s67);
        return _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
    }

    struct ValueDelta
    {
        __m256i d[VALUE_DIM / 16] = {};
    };

    static void addValueDelta(int16_t *valueSum, const ValueDelta &vd)
    {
        for (int g = 0; g < VALUE_DIM / 16; g++)
            store(valueSum + 16 * g, _mm256_add_epi16(load(valueSum + 16 * g), vd.d[g]));
    }

    // The activations are kept in the lane order of the saturating pack, in which unpacking
    // with zero gives a << 8 in channel order; the value sums take a >> 1 as (a << 8) >> 9.
    static void changeCell(const CellTarget &c, const CellParams &p,
                           const int8_t *const *newRows, const int8_t *const *oldRows, int rows,
                           ValueDelta &vd)
    {
        constexpr int Groups = FEATURE_DIM / 16;
        __m256i       s[Groups];
        for (int g = 0; g < Groups; g++)
            s[g] = load(c.mapSum + 16 * g);
        for (int i = 0; i < rows; i++)
            for (int g = 0; g < Groups; g++)
                s[g] = _mm256_add_epi16(s[g], _mm256_sub_epi16(widen8(newRows[i] + 16 * g),
                                                               widen8(oldRows[i] + 16 * g)));
        __m256i packed[Groups / 2], old[Groups / 2];
        for (int g = 0; g < Groups; g++)
            store(c.mapSum + 16 * g, s[g]);
        for (int j = 0; j < Groups / 2; j++) {
            __m256i r[2];
            for (int h = 0; h < 2; h++) {
                const __m256i v = s[2 * j + h];
                const __m256i m = _mm256_mullo_epi16(v, load(p.prelu + 32 * j + 16 * h));
                r[h] = _mm256_srai_epi16(_mm256_max_epi16(_mm256_srai_epi16(m, 6), v), 2);
            }
            packed[j] = _mm256_packs_epi16(r[0], r[1]);
            old[j]    = _mm256_permute4x64_epi64(load(c.mapAct + 32 * j), 0xd8);
            store(c.mapAct + 32 * j, _mm256_permute4x64_epi64(packed[j], 0xd8));
        }

        const __m256i zero = _mm256_setzero_si256();
        for (int j = 1; j < Groups / 2; j++) {
            const __m256i lo = _mm256_sub_epi16(
                _mm256_srai_epi16(_mm256_unpacklo_epi8(zero, packed[j]), 9),
                _mm256_srai_epi16(_mm256_unpacklo_epi8(zero, old[j]), 9));
            const __m256i hi = _mm256_sub_epi16(
                _mm256_srai_epi16(_mm256_unpackhi_epi8(zero, packed[j]), 9),
                _mm256_srai_epi16(_mm256_unpackhi_epi8(zero, old[j]), 9));
            vd.d[2 * j - 2] = _mm256_add_epi16(vd.d[2 * j - 2], lo);
            vd.d[2 * j - 1] = _mm256_add_epi16(vd.d[2 * j - 1], hi);
        }
    }

    // The convolution takes (a * w) >> 4 as the high half of (a << 8) * (w << 4).
    static void spreadChange(const CellTarget &c, const CellParams &p, const int8_t *newAct,
                             const int8_t *oldAct)
    {
        __m256i n[2], o[2];
        for (int h = 0; h < 2; h++) {
            n[h] = _mm256_slli_epi16(widen8(newAct + 16 * h), 8);
            o[h] = _mm256_slli_epi16(widen8(oldAct + 16 * h), 8);
        }
        for (int k = 0; k < 9; k++) {
            int16_t *out = c.convSum + convOffset(c, k);
            for (int h = 0; h < 2; h++) {
                const __m256i tap = load(p.convTap[k] + 16 * h);
                const __m256i d   = _mm256_sub_epi16(_mm256_mulhi_epi16(n[h], tap),
                                                     _mm256_mulhi_epi16(o[h], tap));
                store(out + 16 * h, _mm256_add_epi16(load(out + 16 * h), d));
            }
        }
    }

    static void valueInput(uint8_t *x0, const int16_t *valueSum, uint16_t avgFactor)
    {
        const __m256i f = _mm256_set1_epi16(int16_t(avgFactor));
        __m256i       r[2];
        for (int g = 0; g < VALUE_DIM; g += 32) {
            for (int h = 0; h < 2; h++) {
                // The full 32-bit products from their low and high halves; the unpack and the
                // pack below pair up, so the elements come back in order.
                const __m256i v  = _mm256_srai_epi16(load(valueSum + g + 16 * h), 3);
                const __m256i lo = _mm256_mullo_epi16(v, f), hi = _mm256_mulhi_epi16(v, f);
                const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 8);
                const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 8);
                r[h]             = _mm256_packs_epi32(p0, p1);
            }
            store(x0 + g, _mm256_max_epi8(pack8(r[0], r[1]), _mm256_setzero_si256()));
        }
    }

    // Pairs of unsigned-by-signed byte products cannot saturate with inputs in [0, 127].
    template <int Out>
    static void dense(int32_t *acc, const uint8_t *in, const int8_t (*w)[VALUE_DIM],
                      const int32_t *bias)
    {
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i in0 = load(in), in1 = load(in + 32);
        const auto    dot = [&](int o) {
            const __m256i p0 = _mm256_maddubs_epi16(in0, load(w[o]));
            const __m256i p1 = _mm256_maddubs_epi16(in1, load(w[o] + 32));
            // Two pair sums together could leave 16 bits: they meet only in 32 bits.
            return _mm256_add_epi32(_mm256_madd_epi16(p0, ones), _mm256_madd_epi16(p1, ones));
        };
        static_assert(Out % 8 == 0 || Out == 4);
        for (int o0 = 0; o0 < Out; o0 += 8) {
            __m256i s[8];
            for (int j = 0; j < 8; j++)
                s[j] = o0 + j < Out ? dot(o0 + j) : _mm256_setzero_si256();
            const __m256i sums = sum8(s);
            if (Out - o0 >= 8)
                store(acc + o0, _mm256_add_epi32(sums, load(bias + o0)));
            else {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bias + o0));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(acc + o0),
                                 _mm_add_epi32(_mm256_castsi256_si128(sums), b));
            }
        }
    }

    static void clippedRelu(uint8_t *h, const int32_t *acc)
    {
        for (int g = 0; g < VALUE_DIM; g += 32) {
            const __m256i a = _mm256_srai_epi32(load(acc + g), 6);
            const __m256i b = _mm256_srai_epi32(load(acc + g + 8), 6);
            const __m256i c = _mm256_srai_epi32(load(acc + g + 16), 6);
            const __m256i d = _mm256_srai_epi32(load(acc + g + 24), 6);
            store(h + g, _mm256_max_epi8(pack8(a, b, c, d), _mm256_setzero_si256()));
        }
    }

    static int32_t policySum(const int16_t *convSum, const uint8_t *policyWeight)
    {
        __m256i r[2];
        for (int h = 0; h < 2; h++) {
            const __m256i c = load(convSum + 16 * h);
            r[h]            = _mm256_srai_epi16(_mm256_max_epi16(c, _mm256_srai_epi16(c, 4)), 2);
        }
        const __m256i a    = pack8(r[0], r[1]);
        const __m256i sat  = _mm256_maddubs_epi16(load(policyWeight), a);
        const __m256i bias = _mm256_slli_epi16(_mm256_maddubs_epi16(_mm256_set1_epi8(1), a), 7);
        const __m256i q    = _mm256_srai_epi16(_mm256_sub_epi16(sat, bias), 6);
        __m256i       g    = _mm256_madd_epi16(q, _mm256_set1_epi16(1));
        __m128i       g4 =
            _mm_add_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
        g4                 = _mm_add_epi32(g4, _mm_shuffle_epi32(g4, 0x4e));
        g4                 = _mm_add_epi32(g4, _mm_shuffle_epi32(g4, 0xb1));
        return _mm_cvtsi128_si32(g4);
    }
};

#ifdef __AVX512BW__

// The cell change with one 512-bit vector for 32 channels; the heads are the AVX2 arithmetic.
struct Avx512Kernel : Avx2Kernel
{
    static __m512i load512(const void *p) { return _mm512_loadu_si512(p); }
    static void    store512(void *p, __m512i v) { _mm512_storeu_si512(p, v); }
    static __m512i widen512(const int8_t *p) { return _mm512_cvtepi8_epi16(load(p)); }

    struct ValueDelta
    {
        __m512i d[VALUE_DIM / 32] = {};
    };

    static void addValueDelta(int16_t *valueSum, const ValueDelta &vd)
    {
        for (int g = 0; g < VALUE_DIM / 32; g++)
            store512(valueSum + 32 * g, _mm512_add_epi16(load512(valueSum + 32 * g), vd.d[g]));
    }

    // The activations are saturated in 16 bits and narrowed only to be stored.
    static void changeCell(const CellTarget &c, const CellParams &p,
                           const int8_t *const *newRows, const int8_t *const *oldRows, int rows,
                           ValueDelta &vd)
    {
        constexpr int Groups = FEATURE_DIM / 32;
        __m512i       s[Groups], a[Groups], old[Groups];
        for (int g = 0; g < Groups; g++)
            s[g] = load512(c.mapSum + 32 * g);
        for (int i = 0; i < rows; i++)
            for (int g = 0; g < Groups; g++)
                s[g] = _mm512_add_epi16(s[g], _mm512_sub_epi16(widen512(newRows[i] + 32 * g),
                                                               widen512(oldRows[i] + 32 * g)));
        const __m512i lowest = _mm512_set1_epi16(-128), highest = _mm512_set1_epi16(127);
        for (int g = 0; g < Groups; g++) {
            store512(c.mapSum + 32 * g, s[g]);
            const __m512i m = _mm512_mullo_epi16(s[g], load512(p.prelu + 32 * g));
            const __m512i r =
                _mm512_srai_epi16(_mm512_max_epi16(_mm512_srai_epi16(m, 6), s[g]), 2);
            a[g]   = _mm512_min_epi16(_mm512_max_epi16(r, lowest), highest);
            old[g] = widen512(c.mapAct + 32 * g);
            store(c.mapAct + 32 * g, _mm512_maskz_cvtepi16_epi8(~__mmask32(0), a[g]));
        }
        for (int g = 1; g < Groups; g++)
            vd.d[g - 1] = _mm512_add_epi16(
                vd.d[g - 1],
                _mm512_sub_epi16(_mm512_srai_epi16(a[g], 1), _mm512_srai_epi16(old[g], 1)));
    }

    // The products are taken as with AVX2.
    static void spreadChange(const CellTarget &c, const CellParams &p, const int8_t *newAct,
                             const int8_t *oldAct)
    {
        const __m512i n = _mm512_slli_epi16(widen512(newAct), 8);
        const __m512i o = _mm512_slli_epi16(widen512(oldAct), 8);
        for (int k = 0; k < 9; k++) {
            int16_t      *out = c.convSum + convOffset(c, k);
            const __m512i tap = load512(p.convTap[k]);
            const __m512i d =
                _mm512_sub_epi16(_mm512_mulhi_epi16(n, tap), _mm512_mulhi_epi16(o, tap));
            store512(out, _mm512_add_epi16(load512(out), d));
        }
    }
};

using DefaultKernel = Avx512Kernel;
#else
using DefaultKernel = Avx2Kernel;
#endif

#else
using DefaultKernel = PortableKernel;
#endif

}  // namespace Evaluation::mix6q
