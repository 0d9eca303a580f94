#pragma once
// What the network evaluators share: two views of the board, index BLACK seeing Black's stones
// as own (it answers with Black to move) and WHITE with the colours swapped, each with its own
// incremental state and weight. The board's hooks only queue changes; a view applies its queue
// when it is asked for a value or a policy, so only the side to move is brought up to date.

#include "core/board.h"
#include "core/evaluator.h"
#include "eval/pendingchanges.h"
#include "eval/weightcache.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Evaluation {

// The Snapshot of a network whose state takes every change back by itself.
struct NoSnapshot
{};

// State has reset(weight, alignBoardSize) (or reset(weight) for a network without alignment),
// valueHead(weight) giving the win, loss and draw logits, and policyHead(weight, policy).
// With NoSnapshot it applies a change as update(weight, oldPiece, newPiece, x, y). Otherwise
// its value sums cannot be taken back: each applied placement (addStone) keeps a Snapshot of
// valueSums() that the removal of that stone (removeStone) restores. Stones come off in reverse
// order and a queued placement cancels against its own removal, so the top snapshot is always
// the one taken before the stone being removed.
// With WeightCount 1 both views read the one weight.
template <typename State, typename Weight, typename Snapshot = NoSnapshot, int WeightCount = 2>
class NetworkEvaluator : public Evaluator
{
    static constexpr bool keepsSnapshots = !std::is_same_v<Snapshot, NoSnapshot>;
    static constexpr bool aligned = requires(State &s, const Weight &w) { s.reset(w, 0); };

public:
    void onEmptyBoard(const Board &) override
    {
        pending.clear();
        // Every search request starts with a reset: no snapshot of an earlier game is read.
        for (auto &stack : snapshots)
            stack.clear();
        for (Color side : {BLACK, WHITE}) {
            if constexpr (aligned)
                state[side]->reset(weightFor(side), alignBoardSize);
            else
                state[side]->reset(weightFor(side));
        }
    }

    void onBeforeMove(const Board &board, Pos pos) final
    {
        pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), false);
    }

    // After the undo the side to move is the removed stone's colour.
    void onAfterUndo(const Board &board, Pos pos) final
    {
        pending.queueCellChange(board.sideToMove(), pos.x(), pos.y(), true);
    }

    EvalValue computeValue(const Board &board) override
    {
        const Color side = board.sideToMove();
        flushPendingChanges(side);
        const auto logits = state[side]->valueHead(weightFor(side));
        return EvalValue(logits[0], logits[1], logits[2], true);
    }

    void computePolicy(const Board &board, PolicyScores &policy) override
    {
        const Color side = board.sideToMove();
        flushPendingChanges(side);
        state[side]->policyHead(weightFor(side), policy);
    }

    const Weight             *weightOf(Color side) const { return weight[viewWeight(side)].get(); }
    const State              &stateOf(Color side) const { return *state[side]; }
    const PendingCellChanges &pendingChanges() const { return pending; }
    size_t                    snapshotCount(Color side) const { return snapshots[side].size(); }

    // The view's state after its queued changes are applied.
    const State &flushedState(Color side)
    {
        flushPendingChanges(side);
        return *state[side];
    }

protected:
    // The weights and states are the network's to make; the views are valid after the first
    // onEmptyBoard.
    NetworkEvaluator(int boardSize, Rule rule, int alignBoardSize)
        : Evaluator(boardSize, rule)
        , pending(boardSize * boardSize)
        , alignBoardSize(alignBoardSize)
    {
        if constexpr (keepsSnapshots)
            for (auto &stack : snapshots)
                stack.reserve(boardSize * boardSize);
    }

    // Holds the weight of each view, Black's file first, read with the loader that
    // loaderFor(path) gives. A file that does not load throws std::runtime_error naming it in
    // pathText; holds already taken are dropped with the evaluator.
    template <typename LoaderFor>
    void loadWeights(const std::filesystem::path &blackPath,
                     const std::filesystem::path &whitePath,
                     std::string (*pathText)(const std::filesystem::path &),
                     LoaderFor &&loaderFor)
    {
        static_assert(WeightCount == 2);
        for (Color side : {BLACK, WHITE}) {
            const std::filesystem::path &path = side == BLACK ? blackPath : whitePath;
            weight[side] = acquireCachedWeight<Weight>(path, loaderFor(path));
            if (!weight[side])
                throw std::runtime_error("failed to load nnue weight from " + pathText(path));
        }
    }

    // The same with one loader for both files, whose header check reads loadingPath.
    void loadWeights(const std::filesystem::path &blackPath,
                     const std::filesystem::path &whitePath,
                     std::string (*pathText)(const std::filesystem::path &),
                     WeightLoader<Weight>         &loader,
                     std::filesystem::path        &loadingPath)
    {
        loadWeights(blackPath, whitePath, pathText,
                    [&](const std::filesystem::path &path) -> WeightLoader<Weight> & {
                        loadingPath = path;
                        return loader;
                    });
    }

    CachedWeight<Weight>   weight[WeightCount];
    std::unique_ptr<State> state[2];

private:
    static constexpr int viewWeight(Color side) { return WeightCount == 1 ? 0 : side; }
    const Weight        &weightFor(Color side) const { return *weight[viewWeight(side)]; }

    void flushPendingChanges(Color side)
    {
        State        &s     = *state[side];
        const Weight &w     = weightFor(side);
        auto         &stack = snapshots[side];
        pending.flush(side, [&](Color oldPiece, Color newPiece, int x, int y) {
            if constexpr (!keepsSnapshots)
                s.update(w, oldPiece, newPiece, x, y);
            else if (oldPiece == EMPTY) {
                stack.push_back(s.valueSums());
                s.addStone(w, newPiece, x, y);
            }
            else {
                s.removeStone(w, oldPiece, x, y, stack.back());
                stack.pop_back();
            }
        });
    }

    PendingCellChanges    pending;
    std::vector<Snapshot> snapshots[2];
    int32_t               alignBoardSize;
};

}  // namespace Evaluation
