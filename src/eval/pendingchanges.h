#pragma once
// Board changes queued for the two perspectives of a network evaluator: perspective 0 sees the
// position with Black to move (Black's stones as own), perspective 1 with White to move. The
// board's hooks only queue; a perspective applies its list when it is asked for a value or a
// policy, so a move and its undo between two evaluations cancel without touching a network.

#include "core/types.h"

#include <cstdint>
#include <vector>

namespace Evaluation {

struct PendingCellChange
{
    uint8_t oldPiece;  // Color before the change, EMPTY for a placement
    uint8_t newPiece;  // Color after the change, EMPTY for a removal
    uint8_t x;
    uint8_t y;
};
static_assert(sizeof(PendingCellChange) == 4);

inline constexpr Color COLOR_SWAP[4] = {WHITE, BLACK, WALL, EMPTY};

class PendingCellChanges
{
public:
    // Room for one change per cell in each list, so queueing does not allocate in search.
    explicit PendingCellChanges(int numCells);

    void clear();

    // Offers the placement (or removal) of a stone of colour side at (x, y) to both lists; a
    // change that exactly undoes a list's last entry removes that entry instead.
    // Inline: the board calls it on every move and undo.
    void queueCellChange(Color side, int x, int y, bool removal)
    {
        const PendingCellChange change = removal
            ? PendingCellChange {uint8_t(side), uint8_t(EMPTY), uint8_t(x), uint8_t(y)}
            : PendingCellChange {uint8_t(EMPTY), uint8_t(side), uint8_t(x), uint8_t(y)};
        for (auto &list : lists) {
            if (!list.empty()) {
                const PendingCellChange &last = list.back();
                if (last.x == change.x && last.y == change.y && last.newPiece == change.oldPiece
                    && last.oldPiece == change.newPiece) {
                    list.pop_back();
                    continue;
                }
            }
            list.push_back(change);
        }
    }

    // Applies the list of perspective side in order as apply(oldPiece, newPiece, x, y) with the
    // colours seen from that perspective (BLACK its own, WHITE the other's), then empties it.
    template <typename Apply>
    void flush(Color side, Apply &&apply)
    {
        std::vector<PendingCellChange> &list = lists[side];
        for (const PendingCellChange &c : list) {
            Color oldPiece = Color(c.oldPiece), newPiece = Color(c.newPiece);
            if (side == WHITE) {
                oldPiece = COLOR_SWAP[oldPiece];
                newPiece = COLOR_SWAP[newPiece];
            }
            apply(oldPiece, newPiece, int(c.x), int(c.y));
        }
        list.clear();
    }

    const std::vector<PendingCellChange> &list(Color side) const { return lists[side]; }

private:
    std::vector<PendingCellChange> lists[2];
};

}  // namespace Evaluation
