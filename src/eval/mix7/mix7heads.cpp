// The mix7 value head (three dense float layers over the board's value sums) and policy head
// (a rounded dot product over one cell's convolution output).

#include "core/evaluator.h"
#include "eval/mix7/mix7netstate.h"

#include <cmath>

namespace Evaluation::mix7 {

template <typename Ops>
std::array<float, 3> Mix7NetState::valueHead(const Mix7Weight &w) const
{
    const float convScale = invNumCells * w.valueConvSumScale;
    const float mapScale  = invNumCells * w.valueMapSumScale;
    alignas(32) float in[FEATURE_DIM];
    for (int ch = 0; ch < FEATURE_DIM; ch++)
        in[ch] = float(valueSum[ch]) * (ch < CONV_DIM ? convScale : mapScale);

    alignas(32) float h1[VALUE_HIDDEN_DIM];
    alignas(32) float h2[VALUE_HIDDEN_DIM];
    Ops::dense64(w.valueL1Weight, w.valueL1Bias, in, FEATURE_DIM, h1, true);
    Ops::dense64(w.valueL2Weight, w.valueL2Bias, h1, VALUE_HIDDEN_DIM, h2, true);

    std::array<float, 3> out;
    for (int j = 0; j < 3; j++) {
        float acc = w.valueL3Bias[j];
        for (int i = 0; i < VALUE_HIDDEN_DIM; i++)
            acc = std::fma(w.valueL3Weight[i][j], h2[i], acc);
        out[j] = acc;
    }
    return out;
}

template <typename Ops>
void Mix7NetState::policyHead(const Mix7Weight &w, PolicyScores &policy) const
{
    using I16         = typename Ops::I16;
    const I16 weight0 = Ops::load(w.policyWeight);
    const I16 weight1 = Ops::load(w.policyWeight + BLOCK);
    for (int y = 0; y < boardSize; y++)
        for (int x = 0; x < boardSize; x++) {
            const int index = y * boardSize + x;
            if (!policy.computeFlag[index])
                continue;
            const int16_t *conv = convSumOf(x, y);
            int32_t        s0, s1;
            Ops::sumLanes(Ops::mulhrs(Ops::max(Ops::load(conv), Ops::zero()), weight0),
                          Ops::mulhrs(Ops::max(Ops::load(conv + BLOCK), Ops::zero()), weight1),
                          s0, s1);
            const float v       = float(s0) + float(s1);
            policy.score[index] = v * (v < 0 ? w.policyNegScale : w.policyPosScale);
        }
}

template std::array<float, 3> Mix7NetState::valueHead<PortableOps>(const Mix7Weight &) const;
template void Mix7NetState::policyHead<PortableOps>(const Mix7Weight &, PolicyScores &) const;
#if defined(__AVX2__)
template std::array<float, 3> Mix7NetState::valueHead<Avx2Ops>(const Mix7Weight &) const;
template void Mix7NetState::policyHead<Avx2Ops>(const Mix7Weight &, PolicyScores &) const;
#endif

}  // namespace Evaluation::mix7
