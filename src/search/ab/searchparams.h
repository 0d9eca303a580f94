#pragma once
// Tuned constants and margins of the alpha-beta node searches and the four-only search.
// The margins are kept here as small functions so that their arithmetic can be checked alone.

#include "core/types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Search::AB {

constexpr int MAX_PLY = 256;  // a node this deep returns its static value

template <Rule R>
struct RuleParams;

template <>
struct RuleParams<FREESTYLE>
{
    static constexpr float razorDepth        = 2.89f;
    static constexpr float iidMinDepth       = 12.86f;
    static constexpr float iidDepthReduction = 0.93f;
    static constexpr float pvNoTTReduction   = 2.15f;
    static constexpr float pruneDepth        = 5.88f;
    static constexpr float singularMinDepth  = 6.68f;
    static constexpr float singularTTMargin  = 2.33f;
    static constexpr float policyIntercept   = 3.724f;
    static constexpr float policySlope       = 0.00880625f;
    static constexpr float policyCap         = 3.696f;
    static constexpr float weightQuietFar    = 0.084750004f;
    static constexpr float weightQuiet       = 0.04143f;
    static constexpr float weightPlain       = 0.021889998f;
    static constexpr float weightImportant   = 0.00719f;
};

template <>
struct RuleParams<STANDARD>
{
    static constexpr float razorDepth        = 2.16f;
    static constexpr float iidMinDepth       = 12.12f;
    static constexpr float iidDepthReduction = 0.69f;
    static constexpr float pvNoTTReduction   = 2.09f;
    static constexpr float pruneDepth        = 4.45f;
    static constexpr float singularMinDepth  = 6.14f;
    static constexpr float singularTTMargin  = 2.62f;
    static constexpr float policyIntercept   = 5.0f;
    static constexpr float policySlope       = 0.010000001f;
    static constexpr float policyCap         = 4.0f;
    static constexpr float weightQuietFar    = 0.089999996f;
    static constexpr float weightQuiet       = 0.04f;
    static constexpr float weightPlain       = 0.02f;
    static constexpr float weightImportant   = 0.0069999998f;
};

template <>
struct RuleParams<RENJU>
{
    static constexpr float razorDepth        = 2.74f;
    static constexpr float iidMinDepth       = 12.68f;
    static constexpr float iidDepthReduction = 0.51f;
    static constexpr float pvNoTTReduction   = 1.61f;
    static constexpr float pruneDepth        = 4.95f;
    static constexpr float singularMinDepth  = 8.75f;
    static constexpr float singularTTMargin  = 2.77f;
    static constexpr float policyIntercept   = 5.205f;
    static constexpr float policySlope       = 0.0108406255f;
    static constexpr float policyCap         = 4.047f;
    static constexpr float weightQuietFar    = 0.072f;
    static constexpr float weightQuiet       = 0.03628f;
    static constexpr float weightPlain       = 0.0195f;
    static constexpr float weightImportant   = 0.0068099997f;
};

// Razoring margin: 0.169 x^2 + 26 x + 26, never negative; off from depth 3.77 on.
inline int razorMargin(float x)
{
    if (x >= 3.77f)
        return 32767;
    const int t = int(std::fma(x, 0.169f * x, 26.0f * x));
    return std::max(t + 26, 0);
}

// How far the static value must clear beta for a null move; only deep nodes try one.
inline int nullMoveMargin(float depth)
{
    return depth >= 9.75f ? 488 - std::min(26 * int(depth), 370) : 32767;
}

inline float nullMoveDepth(float depth) { return depth - std::fma(depth, 0.14f, 5.0f); }

// A table move from a shallower search costs the node part of the depth gap, at most 3.4 plies.
inline float ttMoveDepthCut(float depth, int ttDepth)
{
    return std::min(3.4f, std::max(0.0f, (depth - float(ttDepth)) * 0.426f));
}

// Internal iterative deepening: a deep node without a table move first searches itself shallower
// to find one, and gives up a little depth for the rest of the node.
template <Rule R>
inline bool startsInternalDeepening(float &depth, Pos ttMove)
{
    if (depth >= RuleParams<R>::iidMinDepth && ttMove == Pos::NONE) {
        depth -= RuleParams<R>::iidDepthReduction;
        return true;
    }
    return false;
}

// Depth of the internal iterative deepening search, from the node's already lowered depth.
inline float iidSearchDepth(float depth)
{
    return depth - std::max(7.2f, std::fma(depth, 0.54f, 6.9f));
}

// The root's own: unlike iidSearchDepth, the product and the sum round separately.
inline float rootIidSearchDepth(float depth) { return depth - std::max(7.2f, 0.54f * depth + 6.9f); }

inline int futilityMargin(float depth, bool improving)
{
    return std::max(0, int((depth - (improving ? 1 : 0)) * 55));
}

// A non-PV four-only node this far below alpha gives up without trying a four.
inline int vcfStandPatMargin(float depth) { return std::max(61 * int(depth), -1826) + 2526; }

// Move-count pruning limits: [i] = int(i^1.39) + 3, [0] = 0.
constexpr int MOVE_COUNT_TABLE_SIZE = 485;
extern const std::array<int32_t, MOVE_COUNT_TABLE_SIZE> moveCountTable;

// Singular extension: the zero window (at sb - 1, sb) and the depth of the search that leaves
// the table move out. A node on a PV line (ttPv) asks for a clearer margin but searches deeper.
inline int singularBeta(bool pvNode, int ttValue, float depth, bool ttPv)
{
    const int sb = pvNode ? ttValue - int(0.95f * depth)
                          : ttValue - int(depth * (0.95f + (ttPv ? 1.0f : 0.0f)));
    return std::max(sb, -int(VAL_MATE));
}

inline float singularSearchDepth(bool pvNode, float depth, bool ttPv)
{
    return pvNode ? depth + depth * -0.53f : depth - std::fma(depth, 0.53f, ttPv ? -1.0f : 0.0f);
}

constexpr float FIVE_THREAT_EXTENSION = 1.25f;  // every answer to a five threat

// Extension of a table move that is not tested for singularity: more for a four near the side's
// previous stone (dist2 -1, no such stone, counts as near). PV lines and the root take more.
inline float ttMoveExtension(bool pvLine, Pattern4 own, int dist2)
{
    if (own >= P4_FOUR && dist2 <= 6)
        return dist2 < 5 ? (pvLine ? 0.39f : 0.26999998f) : (pvLine ? 0.25f : 0.13f);
    return pvLine ? 0.2f : 0.08f;
}

// Late-move reduction on a PV line: the table's product, less the part of the root window that
// the current window still spans.
inline float pvLineReduction(float product, float width, int rootDelta)
{
    return std::max(0.0f, product - width / float(rootDelta));
}

// A low policy score reduces more, up to a cap.
template <Rule R>
inline float policyReduction(int16_t score)
{
    using P = RuleParams<R>;
    return std::min(P::policyCap,
                    std::max(0.0f, std::fma(-P::policySlope, float(score), P::policyIntercept)));
}

// The root's own: unlike policyReduction, the product and the difference round separately.
template <Rule R>
inline float rootPolicyReduction(int16_t score)
{
    using P = RuleParams<R>;
    return std::min(P::policyCap,
                    std::max(0.0f, P::policyIntercept - P::policySlope * float(score)));
}

// How much a complex position (many threats on the board) adds to a move's reduction.
template <Rule R>
inline float complexityWeight(bool quiet, bool far, bool important)
{
    using P = RuleParams<R>;
    return important ? P::weightImportant
           : quiet   ? (far ? P::weightQuietFar : P::weightQuiet)
                     : P::weightPlain;
}

// Depth of a late move's reduced search: never below one ply nor more than a ply past newDepth.
inline float reducedDepth(float newDepth, float r, int moveCount)
{
    return std::max(1.0f,
                    std::min(newDepth + (r < -1.0f && moveCount <= 4 ? 1.0f : 0.0f), newDepth - r));
}

// Key of a node: the position, mixed with the move a singular search leaves out.
inline uint64_t excludedMoveKey(Pos excludedMove)
{
    if (excludedMove == Pos::NONE)
        return 0;
    const uint64_t m = uint64_t(int64_t(int16_t(int(excludedMove))));
    return m * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
}

}  // namespace Search::AB
