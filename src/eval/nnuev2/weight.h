#pragma once
// The parameters of one trained nnuev2 network, laid out byte for byte as the body of its binary
// weight file (little-endian, no alignment: every access tolerates any address). Float matrices
// are input-major, so one input times one row of weights updates consecutive outputs.

#include "eval/hugepagerecord.h"
#include "eval/lineshape.h"

#include <cstddef>
#include <cstdint>

namespace Evaluation::nnuev2 {

inline constexpr uint32_t NNUEV2_ARCH_HASH = 0x0631d070;

struct Weight : HugePageRecord
{
    // Per line-shape code: entries 0-63 are summed over a cell's four directions, entries
    // 64-127 are kept per direction.
    int16_t mapping[LINE_SHAPE_CODE_NB][128];

    int16_t g1lr_w[64];
    int16_t h1conv_w[6][64];  // by distance from the centre of the line
    int16_t h1conv_b[64];
    int16_t h1lr1_w[64];
    int16_t h1lr2_w[64];
    int16_t h3lr_w[64];
    int16_t h3lr_b[64];
    int16_t trunkconv1_w[4][64];
    int16_t trunkconv1_b[64];
    int16_t trunklr1_w[64];
    int16_t trunkconv2_w[3][64];  // centre, orthogonal, diagonal
    int16_t trunklr2p_w[64];
    int16_t trunklr2p_b[64];
    int16_t trunklr2v_w[64];
    int16_t trunklr2v_b[64];
    int16_t policy_linear_w[64];

    float scale_policyInv;
    float scale_beforemlpInv;
    float valuelr_w[64];
    float valuelr_b[64];
    float mlp_w1[64][64];
    float mlp_b1[64];
    float mlp_w2[64][64];
    float mlp_b2[64];
    float mlp_w3[64][64];
    float mlp_b3[64];
    float mlpfinal_w[64][3];  // outputs win, loss, draw
    float mlpfinal_padding[5];  // lets an 8-wide read of the last row stay inside the record
    float mlpfinal_b[3];
    float mlpfinal_b_padding[5];
};

static_assert(sizeof(Weight) == 181453116);
static_assert(offsetof(Weight, g1lr_w) == 181398528);
static_assert(offsetof(Weight, scale_policyInv) == 181401856);
static_assert(offsetof(Weight, mlp_w1) == 181402376);
static_assert(offsetof(Weight, mlpfinal_padding) == 181453064);
static_assert(offsetof(Weight, mlpfinal_b) == 181453084);

}  // namespace Evaluation::nnuev2
