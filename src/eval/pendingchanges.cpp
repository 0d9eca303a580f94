/*
 * Reserves both perspectives' lists up front and empties them together, keeping their capacity.
 */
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

}  // namespace Evaluation
