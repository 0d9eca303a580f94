#pragma once
// The mix7 weight record: the raw body of a mix7 weight file, read in one piece.

#include "eval/hugepagerecord.h"
#include "eval/lineshape.h"

#include <cstddef>
#include <cstdint>

namespace Evaluation::mix7 {

inline constexpr uint32_t MIX7_ARCH_HASH   = 0x247ea8d0;
inline constexpr int      FEATURE_DIM      = 64;  // channels of a cell's mapping sum
inline constexpr int      CONV_DIM         = 32;  // channels 0-31 feed the convolution
inline constexpr int      VALUE_HIDDEN_DIM = 64;

// 32-byte aligned so that every mapping row and every 16-channel block is one aligned vector.
struct alignas(32) Mix7Weight : HugePageRecord
{
    int16_t mapping[LINE_SHAPE_CODE_NB][FEATURE_DIM];
    int16_t mappingPreluWeight[FEATURE_DIM];
    int16_t convWeight[9][CONV_DIM];  // k = (ey + 1) * 3 + (ex + 1) weighs the input at (ex, ey)
    int16_t convBias[CONV_DIM];
    int16_t policyWeight[CONV_DIM];
    float   valueL1Weight[FEATURE_DIM][VALUE_HIDDEN_DIM];  // [input][output]
    float   valueL1Bias[VALUE_HIDDEN_DIM];
    float   valueL2Weight[VALUE_HIDDEN_DIM][VALUE_HIDDEN_DIM];
    float   valueL2Bias[VALUE_HIDDEN_DIM];
    float   valueL3Weight[VALUE_HIDDEN_DIM][3];
    float   valueL3Bias[3];
    float   policyNegScale;
    float   policyPosScale;
    float   valueConvSumScale;
    float   valueMapSumScale;
    char    padding[4];
};

// The file body is this record byte for byte.
static_assert(sizeof(Mix7Weight) == 90734176);
static_assert(offsetof(Mix7Weight, mappingPreluWeight) == 90699264);
static_assert(offsetof(Mix7Weight, convWeight) == 90699392);
static_assert(offsetof(Mix7Weight, convBias) == 90699968);
static_assert(offsetof(Mix7Weight, policyWeight) == 90700032);
static_assert(offsetof(Mix7Weight, valueL1Weight) == 90700096);
static_assert(offsetof(Mix7Weight, valueL1Bias) == 90716480);
static_assert(offsetof(Mix7Weight, valueL2Weight) == 90716736);
static_assert(offsetof(Mix7Weight, valueL2Bias) == 90733120);
static_assert(offsetof(Mix7Weight, valueL3Weight) == 90733376);
static_assert(offsetof(Mix7Weight, valueL3Bias) == 90734144);
static_assert(offsetof(Mix7Weight, policyNegScale) == 90734156);
static_assert(offsetof(Mix7Weight, valueMapSumScale) == 90734168);

}  // namespace Evaluation::mix7
