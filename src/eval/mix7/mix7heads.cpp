// The mix7 value head (three dense float layers over the board's value sums) and policy head
// (a rounded dot product over one cell's convolution output).

#include "core/evaluator.h"
#include "eval/mix7/mix7netstate.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Evaluation::mix7 {

// A rectified input of +0 adds weight * 0 = +-0 to its fma chains, which leaves every sum as it
// is, unless the weight is infinite or NaN (the product is NaN) or the sum is -0 and becomes +0.
// Layer 2's sums are rectified, so the sign of a zero there is lost anyway; an output sum is -0
// only if its bias is.
bool Mix7NetState::zeroInputsCancelIn(const Mix7Weight &w)
{
    const auto finite = [](const auto &rows) {
        for (const auto &row : rows)
            for (float v : row)
                if (!std::isfinite(v))
                    return false;
        return true;
    };
    const auto negativeZero = [](float v) { return v == 0.0f && std::signbit(v); };
    return finite(w.valueL2Weight) && finite(w.valueL3Weight)
           && std::none_of(std::begin(w.valueL3Bias), std::end(w.valueL3Bias), negativeZero);
}

template <typename Ops>
std::array<float, 3> Mix7NetState::valueHead(const Mix7Weight &w) const
{
    const float convScale = invNumCells * w.valueConvSumScale;
    const float mapScale  = invNumCells * w.valueMapSumScale;
    alignas(32) float in[FEATURE_DIM];
    for (int ch = 0; ch < FEATURE_DIM; ch++)
        in[ch] = float(valueSum[ch]) * (ch < CONV_DIM ? convScale : mapScale);

    // The rectified inputs of layers 2 and 3 are often 0; leaving them out shortens the fma
    // chains, whose latency bounds the head (see zeroInputsCancel).
    alignas(32) float h1[VALUE_HIDDEN_DIM];
    alignas(32) float h2[VALUE_HIDDEN_DIM];
    Ops::dense64(w.valueL1Weight, w.valueL1Bias, in, FEATURE_DIM, h1, true);
    Ops::dense64(w.valueL2Weight, w.valueL2Bias, h1, VALUE_HIDDEN_DIM, h2, true, zeroInputsCancel);

    std::array<float, 3> out;
    for (int j = 0; j < 3; j++)
        out[j] = w.valueL3Bias[j];
    for (int i = 0; i < VALUE_HIDDEN_DIM; i++) {
        if (zeroInputsCancel && h2[i] == 0.0f)
            continue;
        for (int j = 0; j < 3; j++)
            out[j] = std::fma(w.valueL3Weight[i][j], h2[i], out[j]);
    }
    return out;
}

template <typename Ops>
void Mix7NetState::policyHead(const Mix7Weight &w, PolicyScores &policy) const
{
    int16_t   flagged[PolicyScores::MAX_CELLS];
    const int numFlagged = Ops::listFlagged(policy.computeFlag, boardSize * boardSize, flagged);
    const PolicyScale scale {w.policyWeight, w.policyNegScale, w.policyPosScale};
    for (int first = 0; first < numFlagged; first += POLICY_BATCH) {
        const int      count = std::min(POLICY_BATCH, numFlagged - first);
        const int16_t *cells[POLICY_BATCH];
        alignas(64) float scores[POLICY_BATCH];
        for (int i = 0; i < count; i++)
            cells[i] = convSum[cellToPadded[flagged[first + i]]];
        Ops::policyScores(cells, count, scale, scores);
        for (int i = 0; i < count; i++)
            policy.score[flagged[first + i]] = scores[i];
    }
}

template std::array<float, 3> Mix7NetState::valueHead<PortableOps>(const Mix7Weight &) const;
template void Mix7NetState::policyHead<PortableOps>(const Mix7Weight &, PolicyScores &) const;
#if defined(__AVX2__)
template std::array<float, 3> Mix7NetState::valueHead<Avx2Ops>(const Mix7Weight &) const;
template void Mix7NetState::policyHead<Avx2Ops>(const Mix7Weight &, PolicyScores &) const;
#endif

}  // namespace Evaluation::mix7
