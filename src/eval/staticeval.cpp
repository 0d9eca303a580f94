#include "eval/staticeval.h"

#include "core/evaluator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <memory>

namespace Evaluation {

namespace {

int classicValue(const Board &board, Rule rule)
{
    const PlyState &now = board.currentState();
    // Ply 0 has no earlier position; the current one stands for it.
    const PlyState &before = board.ply() > 0 ? board.stateAt(board.ply() - 1) : now;
    const Color     side   = board.sideToMove();
    const int       a      = side == WHITE ? -now.value : now.value;
    const int       b      = side == WHITE ? -before.value : before.value;
    const int v = (a + b) / 2 + Config::ThreatEvals[ruleSideIndex(rule, side)][threatMask(board)];
    return std::clamp(v, -int(VAL_EVAL_MAX), int(VAL_EVAL_MAX));
}

Rule normalisedRule(Rule rule)
{
    return rule == STANDARD || rule == RENJU ? rule : FREESTYLE;
}

void countCombos(const Board &board, int16_t *black, int16_t *white)
{
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++) {
            const Cell &c = board.cell(Pos(x, y));
            if (c.piece != EMPTY)
                continue;
            const uint8_t *p = c.pattern;
            black[PatternComboTable[p[0] & 0xf][p[1] & 0xf][p[2] & 0xf][p[3] & 0xf]]++;
            white[PatternComboTable[p[0] >> 4][p[1] >> 4][p[2] >> 4][p[3] >> 4]]++;
        }
}

}  // namespace

int threatMask(const Board &board)
{
    const Color     own = board.sideToMove(), other = ~own;
    const uint16_t *o   = board.currentState().pattern4Count[own];
    const uint16_t *t   = board.currentState().pattern4Count[other];
    int             mask = 0;
    mask |= (t[P4_FIVE] != 0) << 0;
    mask |= (o[P4_OPEN_FOUR] != 0) << 1;
    mask |= (t[P4_OPEN_FOUR] != 0) << 2;
    mask |= (o[P4_FOUR_PLUS] + o[P4_FOUR_THREE] != 0) << 3;
    mask |= (o[P4_FOUR] != 0) << 4;
    mask |= (o[P4_THREE_PLUS] + o[P4_DOUBLE_THREE] != 0) << 5;
    mask |= (o[P4_THREE] != 0) << 6;
    mask |= (t[P4_FOUR_PLUS] + t[P4_FOUR_THREE] != 0) << 7;
    mask |= (t[P4_FOUR] != 0) << 8;
    mask |= (t[P4_THREE_PLUS] + t[P4_DOUBLE_THREE] != 0) << 9;
    mask |= (t[P4_THREE] != 0) << 10;
    return mask;
}

int evaluatorMargin(int v)
{
    const double w = 1.0 / (1.0 + std::exp(-v * Config::InvScalingFactor));
    const double u = (w - 0.5) * 2 * Config::EvaluatorMarginWinLossScale;
    return int(Config::EvaluatorMarginScale
               * std::exp(-std::pow(u * u, Config::EvaluatorMarginWinLossExp)));
}

namespace {

// evaluatorMargin's exp and pow show in every network search, while a classic value takes one
// of a few thousand values: each thread keeps the margins it has worked out, for the settings
// they were worked out with.
class MarginMemo
{
public:
    MarginMemo() { refill(); }

    int margin(int v)
    {
        if (!holdsCurrentSettings())
            refill();
        int32_t &entry = margins[v + VAL_EVAL_MAX];
        if (entry == UNKNOWN)
            entry = evaluatorMargin(v);
        return entry;
    }

private:
    using Settings                   = std::array<uint64_t, 4>;
    static constexpr int32_t UNKNOWN = INT32_MIN;

    static Settings currentSettings()
    {
        return {std::bit_cast<uint64_t>(Config::InvScalingFactor),
                std::bit_cast<uint64_t>(Config::EvaluatorMarginWinLossScale),
                std::bit_cast<uint64_t>(Config::EvaluatorMarginWinLossExp),
                std::bit_cast<uint64_t>(Config::EvaluatorMarginScale)};
    }
    bool holdsCurrentSettings() const { return settings == currentSettings(); }
    void refill()
    {
        settings = currentSettings();
        margins.fill(UNKNOWN);
    }

    // Bit patterns, so that a NaN setting matches itself.
    Settings                                  settings {};
    std::array<int32_t, 2 * VAL_EVAL_MAX + 1> margins;
};

// Within [-VAL_EVAL_MAX, VAL_EVAL_MAX], as classicValue gives.
int rememberedMargin(int v)
{
    thread_local std::unique_ptr<MarginMemo> memo;
    if (!memo)
        memo = std::make_unique<MarginMemo>();
    return memo->margin(v);
}

}  // namespace

template <Rule R>
int staticEvaluate(const Board &board, int alpha, int beta)
{
    const int  v         = classicValue(board, R);
    Evaluator *evaluator = board.evaluator();
    if (!evaluator)
        return v;

    // Far outside the window the classic value decides the cut-off on its own. With a scale in
    // this range the margin lies in [0, int(scale)], so it is worked out only for a value
    // outside the window but within the scale of it.
    const double scale   = Config::EvaluatorMarginScale;
    const bool   bounded = scale >= 0 && scale <= 1e9;
    if (!bounded || v < alpha || v > beta) {
        if (bounded && (v < alpha - int(scale) || v > beta + int(scale)))
            return v;
        const int margin = rememberedMargin(v);
        if (v < alpha - margin || v > beta + margin)
            return v;
    }

    EvalValue ev = evaluator->computeValue(board);
    if (const double q = Config::EvaluatorDrawRatio; q < 1) {
        float r = float(Config::EvaluatorDrawBlackWinRate);
        if (board.sideToMove() == WHITE)
            r = 1 - r;
        ev = ev.withDrawRate(r, float(q * double(ev.draw)));
    }
    return ev.value;
}

template int staticEvaluate<FREESTYLE>(const Board &, int, int);
template int staticEvaluate<STANDARD>(const Board &, int, int);
template int staticEvaluate<RENJU>(const Board &, int, int);

int staticEvaluate(const Board &board, Rule rule)
{
    rule = normalisedRule(rule);
    if (board.ply() == 0)
        return classicValue(board, rule);
    switch (rule) {
    case STANDARD: return staticEvaluate<STANDARD>(board, -VAL_INF, VAL_INF);
    case RENJU: return staticEvaluate<RENJU>(board, -VAL_INF, VAL_INF);
    default: return staticEvaluate<FREESTYLE>(board, -VAL_INF, VAL_INF);
    }
}

void collectEvalFeatures(EvalFeatures &out, Board &board, Rule rule)
{
    std::fill_n(&out.comboCount[0][0], 4 * Config::PATTERN_COMBO_NB, int16_t(0));
    out.sideToMove = board.sideToMove();
    out.threatMask = threatMask(board);
    countCombos(board, out.comboCount[0], out.comboCount[1]);

    // Before a pass (and at ply 0) the stones were the ones on the board now.
    const Pos last = board.lastMove();
    if (board.ply() == 0 || last == Pos::PASS) {
        countCombos(board, out.comboCount[2], out.comboCount[3]);
        return;
    }
    rule = normalisedRule(rule);
    board.undoMove(rule);
    countCombos(board, out.comboCount[2], out.comboCount[3]);
    board.makeMove(rule, last);
}

}  // namespace Evaluation
