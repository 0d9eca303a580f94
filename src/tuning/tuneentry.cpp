/*
 * Turns one dataset position into a tune entry. The game is replayed on a cached board, its static
 * evaluation is stored and, as far as the configuration asks, the board is reduced to weighted
 * references into the tuner's parameter vector. References are found by table address through
 * getParamIndex, so the tuner must have registered its tables before an entry is built.
 */
#include "tuning/tuneentry.h"

#include "core/board.h"
#include "core/config.h"
#include "eval/staticeval.h"
#include "tuning/tuner.h"

#include <memory>

namespace Tuning {

namespace {

Board &boardOfSize(BoardCache &boards, int size)
{
    // A size met for the first time adds a null slot. A cached board still holds its last game, so
    // the caller has to reset it.
    auto &slot = boards[size];
    if (!slot)
        slot = std::make_unique<Board>(size, Config::DefaultCandidateRange);
    return *slot;
}

uint16_t comboOf(const Cell &cell, Color c)
{
    // Each pattern byte packs both colours: 0x53 gives 3 for black and 5 for white.
    const uint8_t *p = cell.pattern;
    if (c == BLACK)
        return PatternComboTable[p[0] & 0xf][p[1] & 0xf][p[2] & 0xf][p[3] & 0xf];
    return PatternComboTable[p[0] >> 4][p[1] >> 4][p[2] >> 4][p[3] >> 4];
}

}  // namespace

TuneEntry::TuneEntry(const DataEntry &entry, const Tuner &tuner, BoardCache &boards)
{
    const TuneConfig &config = tuner.tuneConfig();
    const Rule        rule   = Rule(entry.rule);
    const int         size   = entry.boardSize;

    Board &board = boardOfSize(boards, size);
    board.resetGame(rule);
    for (Pos move : entry.moves)
        board.makeMove(rule, move);

    valueTarget = entry.result == 2 ? 1.0 : entry.result == 1 ? 0.5 : 0.0;
    eval        = Evaluation::staticEvaluate(board, rule);

    const Color s       = board.sideToMove();
    const Color o       = ~s;
    const int   ownSide = ruleSideIndex(rule, s);
    const int   oppSide = ruleSideIndex(rule, o);

    if (config.tuneEval) {
        Evaluation::EvalFeatures f;
        Evaluation::collectEvalFeatures(f, board, rule);
        const int16_t *curS = f.comboCount[s], *prevS = f.comboCount[2 + s];
        const int16_t *curO = f.comboCount[o], *prevO = f.comboCount[2 + o];
        for (int i = 0; i < Config::PATTERN_COMBO_NB; i++) {
            // Outside Renju the counts of both sides refer to one table, so they merge into one
            // weight. Renju has a table per side and needs two features with opposite signs.
            if (rule != RENJU)
                addValueFeature(tuner, curS[i] + prevS[i] - curO[i] - prevO[i], 2,
                                &Config::PatternComboEvals[ownSide][i]);
            else {
                addValueFeature(tuner, curS[i] + prevS[i], 2,
                                &Config::PatternComboEvals[ownSide][i]);
                addValueFeature(tuner, -(curO[i] + prevO[i]), 2,
                                &Config::PatternComboEvals[oppSide][i]);
            }
        }
        addValueFeature(tuner, 1, 1, &Config::ThreatEvals[ownSide][f.threatMask]);
    }

    // x and y both equal to the board size mark a missing best move. The candidate test ensures
    // that the best move gets a feature below, because the loss reads its score slot.
    const bool hasBest = !(entry.bestMove.x() == size && entry.bestMove.y() == size)
                         && board.isCandidate(entry.bestMove);
    if (config.tuneMoveScore && hasBest) {
        bestMove = entry.bestMove;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const Pos   pos(x, y);
                if (!board.isCandidate(pos))
                    continue;
                const Cell &cell = board.cell(pos);
                // Kept as references because getParamIndex works on the address of the table
                // element.
                const auto &ts = Config::PatternComboScores[ownSide][comboOf(cell, s)];
                const auto &to = Config::PatternComboScores[oppSide][comboOf(cell, o)];
                moveScoreFeatures.push_back({int16_t(pos), 4, uint16_t(tuner.getParamIndex(&ts, 0)),
                                             4, uint16_t(tuner.getParamIndex(&to, 1))});
            }
    }
}

void TuneEntry::addValueFeature(const Tuner &tuner, int weight, unsigned divisor,
                                const void *element)
{
    if (weight == 0)
        return;
    const uint32_t index  = uint32_t(tuner.getParamIndex(element, 0));
    // Weights are stored in quarters: a count of 3 with divisor 2 becomes 6, and the later factor
    // 0.25 turns it into 1.5. The index shares the word and must stay below 65536.
    const int16_t  stored = int16_t(weight * 4 / int(divisor));
    valueFeatures.push_back((index << 16) | uint16_t(stored));
}

}  // namespace Tuning
