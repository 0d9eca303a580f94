#include "tuning/datawriter.h"

#include <algorithm>

namespace Tuning {

void DataWriter::writeGameFiltered(const GameEntry &game, const EntryFilter &filter)
{
    const size_t start = static_cast<size_t>(std::max(game.openingMoves, 0));

    // One working entry for the whole game: its move list grows by one move per ply, and
    // writers copy whatever they keep.
    DataEntry entry;
    entry.boardSize = game.boardSize;
    entry.rule      = game.rule;
    entry.moves.reserve(game.moves.size());
    entry.moves.assign(game.moves.begin(),
                       game.moves.begin() + std::min(start, game.moves.size()));

    for (size_t ply = start; ply < game.moves.size(); ply++) {
        entry.bestMove = game.moves[ply];
        entry.result   = ply % 2 == 0 ? game.result : static_cast<uint8_t>(2 - game.result);
        if (!filter || filter(entry))
            writeEntry(entry);
        entry.moves.push_back(game.moves[ply]);
    }
}

}  // namespace Tuning
