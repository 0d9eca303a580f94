#pragma once
// The mix6 weight record: the body of a mix6 weight file byte for byte, used in place. One record
// serves one colour's view of the board.

#include "eval/hugepagerecord.h"
#include "eval/lineshape.h"

#include <cstddef>
#include <cstdint>

namespace Evaluation::mix6 {

inline constexpr int FEATURE_DIM = 48;  // channels of a mapping row
inline constexpr int POLICY_DIM  = 16;  // channels 0-15: convolution and policy
inline constexpr int VALUE_DIM   = 32;  // channels 16-47: summed over the board

inline constexpr uint32_t MIX6_ARCH_HASHES[2] = {0xd9d61924, 0x78f3c05b};

// The int16 fields start on 32-byte boundaries of the record (offsets checked below), so every
// block of 16 channels is one aligned 256-bit vector.
struct alignas(32) Mix6Weight : HugePageRecord
{
    int16_t mapping[LINE_SHAPE_CODE_NB][FEATURE_DIM];
    int16_t mappingPreluWeight[FEATURE_DIM];
    int16_t mappingPreluBias[FEATURE_DIM];
    // 3x3 depthwise kernel; entry 3 * (dy + 1) + (dx + 1) weights the input cell at (dx, dy)
    // from the output cell.
    int16_t convWeight[9][POLICY_DIM];
    int16_t convBias[POLICY_DIM];

    int16_t policyWeight[POLICY_DIM];
    float   policyNegScale;
    float   policyPosScale;

    float valueScale;
    float valuePreluWeight[VALUE_DIM];
    float valueL1Weight[VALUE_DIM][VALUE_DIM];  // input-major: [in][out]
    float valueL1Bias[VALUE_DIM];
    float valueL2Weight[VALUE_DIM][VALUE_DIM];
    float valueL2Bias[VALUE_DIM];
    float valueL3Weight[VALUE_DIM][3];
    char  padding0[20];
    float valueL3Bias[3];
    char  padding1[20];
};

static_assert(sizeof(Mix6Weight) == 68034016);
static_assert(offsetof(Mix6Weight, mappingPreluWeight) == 68024448);
static_assert(offsetof(Mix6Weight, mappingPreluBias) == 68024544);
static_assert(offsetof(Mix6Weight, convWeight) == 68024640);
static_assert(offsetof(Mix6Weight, convBias) == 68024928);
static_assert(offsetof(Mix6Weight, policyWeight) == 68024960);
static_assert(offsetof(Mix6Weight, policyNegScale) == 68024992);
static_assert(offsetof(Mix6Weight, policyPosScale) == 68024996);
static_assert(offsetof(Mix6Weight, valueScale) == 68025000);
static_assert(offsetof(Mix6Weight, valuePreluWeight) == 68025004);
static_assert(offsetof(Mix6Weight, valueL1Weight) == 68025132);
static_assert(offsetof(Mix6Weight, valueL1Bias) == 68029228);
static_assert(offsetof(Mix6Weight, valueL2Weight) == 68029356);
static_assert(offsetof(Mix6Weight, valueL2Bias) == 68033452);
static_assert(offsetof(Mix6Weight, valueL3Weight) == 68033580);
static_assert(offsetof(Mix6Weight, valueL3Bias) == 68033984);

}  // namespace Evaluation::mix6
