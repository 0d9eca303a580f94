#include "eval/pendingchanges.h"

namespace Evaluation {

PendingCellChanges::PendingCellChanges(int numCells)
{
    for (auto &list : lists)
        list.reserve(numCells);
}

void PendingCellChanges::clear()
{
    for (auto &list : lists)
        list.clear();
}

void PendingCellChanges::queueCellChange(Color side, int x, int y, bool removal)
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

}  // namespace Evaluation
