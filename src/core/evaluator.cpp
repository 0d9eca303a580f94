#include "core/evaluator.h"

#include "core/board.h"
#include "core/config.h"

#include <algorithm>
#include <cmath>

namespace Evaluation {

int32_t evaluationFromWinLoss(float win, float loss)
{
    const double x = double(win - loss);
    if (x > Config::EvaluatorWlrMateValue)
        return VAL_EVAL_MAX;
    if (x < -Config::EvaluatorWlrMateValue)
        return -VAL_EVAL_MAX;
    if (std::isnan(x))
        return 0;
    const double v = Config::ScalingFactor * std::log((1 + x) / (1 - x));
    // A NaN here comes from |x| > 1 or a NaN scaling factor: take the bound of x's sign.
    if (std::isnan(v))
        return x > 0 ? VAL_EVAL_MAX : x < 0 ? -VAL_EVAL_MAX : 0;
    // Clamping before the truncation keeps the conversion defined for infinite logarithms.
    return int32_t(std::clamp(v, -double(VAL_EVAL_MAX), double(VAL_EVAL_MAX)));
}

EvalValue::EvalValue(float win, float loss, float draw, bool fromLogits)
    : win(win)
    , loss(loss)
    , draw(draw)
{
    if (fromLogits) {
        const float m   = std::max(draw, std::max(loss, win));
        const float ew  = float(std::exp(double(win - m)));
        const float el  = float(std::exp(double(loss - m)));
        const float ed  = float(std::exp(double(draw - m)));
        const float inv = 1.0f / ((ew + el) + ed);
        this->win       = ew * inv;
        this->loss      = el * inv;
        this->draw      = inv * ed;
    }
    value = evaluationFromWinLoss(this->win, this->loss);
}

EvalValue EvalValue::withDrawRate(float r, float d) const
{
    const float t = draw - d;
    return EvalValue(t * r + win, (1 - r) * t + loss, d, false);
}

PolicyScores::PolicyScores(int width, int height)
    : width(width)
    , cellCount(width * height)
    , bias(DEFAULT_BIAS)
{
    std::fill_n(computeFlag, cellCount, false);
    // Zeroed so that scaling the unflagged scores never reads indeterminate values.
    std::fill_n(score, cellCount, 0.0f);
}

void PolicyScores::markEmptyCells(const Board &board, bool flag)
{
    for (int y = 0; y < board.size(); y++)
        for (int x = 0; x < board.size(); x++)
            if (board.isEmpty(Pos(x, y)))
                computeFlag[y * width + x] = flag;
}

void PolicyScores::markCandidateCells(const Board &board, bool flag)
{
    const CandidateRect area = board.currentState().candArea;
    for (int y = area.y0; y <= area.y1; y++)
        for (int x = area.x0; x <= area.x1; x++)
            if (board.isCandidate(Pos(x, y)))
                computeFlag[y * width + x] = flag;
}

void PolicyScores::softmaxMarked()
{
    if (cellCount == 0)
        return;
    float maxScore = -3.4028235e38f;
    bool  anyFlag  = false;
    for (int i = 0; i < cellCount; i++)
        if (computeFlag[i]) {
            maxScore = std::max(maxScore, score[i]);
            anyFlag  = true;
        }
    // With nothing flagged the sum is 0 and scaling by 1/0 would turn every score into NaN.
    if (!anyFlag)
        return;

    float sum = 0.0f;
    for (int i = 0; i < cellCount; i++)
        if (computeFlag[i]) {
            score[i] = float(std::exp(double(score[i] - maxScore)));
            sum += score[i];
        }
    const float inv = 1.0f / sum;
    for (int i = 0; i < cellCount; i++)
        score[i] *= inv;
}

void Evaluator::resyncWithBoard(const Board &board)
{
    onEmptyBoard(board);
    Board replay(board.size(), Config::DefaultCandidateRange);
    replay.resetGame(rule);
    for (int i = 0; i < board.ply(); i++) {
        const Pos m = board.stateAt(i + 1).lastMove;
        if (m == Pos::PASS) {
            replay.makePass();
            continue;
        }
        // Positions set up by the protocol may hold two stones of one colour in a row.
        if (replay.sideToMove() != board.cell(m).piece)
            replay.flipSide();
        onBeforeMove(replay, m);
        replay.makeMove(rule, m);
        onAfterMove(replay, m);
    }
}

}  // namespace Evaluation
