#pragma once
// A sink of training positions, which also turns whole games into positions.

#include "tuning/dataentry.h"

#include <functional>

namespace Tuning {

class DataWriter
{
public:
    // Decides whether a position of a game becomes an entry; an empty filter keeps all.
    using EntryFilter = std::function<bool(const DataEntry &)>;

    virtual ~DataWriter() = default;
    // Stores one entry; the reference is valid only during the call.
    virtual void writeEntry(const DataEntry &entry) = 0;
    virtual void writeGame(const GameEntry &game) { writeGameFiltered(game, {}); }

    // One candidate entry per position from the end of the opening up to the one before the
    // last move, labelled with the move played next and the result for the side to move.
    void writeGameFiltered(const GameEntry &game, const EntryFilter &filter);
};

}  // namespace Tuning
