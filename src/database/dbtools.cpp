#include "database/dbtools.h"

#include "core/board.h"
#include "core/config.h"
#include "database/dbsettings.h"
#include "database/dbwalk.h"
#include "database/overwrite.h"

#include <iomanip>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace Database {

namespace {

constexpr size_t SCAN_BATCH = 2000;

template <typename Fn>
void forEachRecord(DBStorage &storage, Fn &&fn)
{
    std::vector<std::pair<DBKey, DBRecord>> batch;
    size_t                                  next = 0;
    do {
        batch.clear();
        next = storage.scan(next, SCAN_BATCH, batch);
        for (auto &[key, record] : batch)
            fn(key, record);
    } while (next != 0);
}

const char *boundText(Bound bound)
{
    static constexpr const char *TEXTS[] = {"none", "upper", "lower", "exact"};
    return TEXTS[bound & BOUND_EXACT];
}

void writeLabel(std::ostream &out, char label)
{
    if (label == LABEL_NULL)
        out << "(null)";
    else if (label == LABEL_NONE)
        out << "(none)";
    else if (label > ' ' && label < '\x7f')  // printable, not white space
        out << label;
    else
        out << '(' << int(static_cast<signed char>(label)) << ')';
}

// Copies the position the board stands at, when the destination lacks it.
void copyPosition(DBStorage &source, DBStorage &destination, const Board &board, Rule rule)
{
    auto key = std::make_unique<DBKey>();
    constructDBKey(*key, board, rule);
    DBRecord record, existing;
    if (source.get(*key, record, MASK_ALL) && !destination.get(*key, existing, MASK_NONE))
        destination.set(*key, record, MASK_ALL);
}

// Walks the board back to its empty start and forward again, copying every position after a
// move. The board ends where it started.
void copyPath(DBStorage &source, DBStorage &destination, Board &board, Rule rule)
{
    std::vector<Pos> history;
    history.reserve(size_t(board.ply()));
    while (board.ply() > 0) {
        const Pos move = board.lastMove();
        history.push_back(move);
        if (move == Pos::PASS)
            board.undoPass();
        else
            board.undoMove(rule);
    }
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (*it == Pos::PASS)
            board.makePass();
        else
            board.makeMove(rule, *it);
        copyPosition(source, destination, board, rule);
    }
}

}  // namespace

void exportDatabaseToCSV(DBStorage &storage, std::ostream &out)
{
    out << "index,key,label,value,depth,bound,text\n";
    size_t index = 0;
    forEachRecord(storage, [&](const DBKey &key, const DBRecord &record) {
        out << index++ << ',' << key << ',';
        writeLabel(out, record.label);
        out << ',' << record.value << ',' << record.depth() << ',' << boundText(record.bound())
            << ',' << std::quoted(record.text, '"', '\\') << '\n';
    });
}

size_t mergeDatabase(DBStorage &destination, DBStorage &source, OverwriteRule rule)
{
    size_t written = 0;
    forEachRecord(source, [&](const DBKey &key, const DBRecord &record) {
        // The merge trusts depths as they stand: no depth bias.
        if (DBRecord old; destination.get(key, old, MASK_ALL)
                          && !checkOverwrite(old, record, rule, Config::DatabaseOverwriteExactBias, 0))
            return;
        destination.set(key, record, MASK_ALL);
        written++;
    });
    return written;
}

size_t splitDatabase(DBStorage &source, DBStorage &destination, const Board &board, Rule rule)
{
    const size_t sizeBefore = destination.size();
    // The path is replayed on a copy, so the caller's board is never seen half taken back.
    Board pathBoard(board, nullptr);
    runOnHardwareThreads(
        [&](int t) {
            Board copy(board, nullptr);
            copySubtree(source, destination, copy, rule, t, 0);
        },
        [&] { copyPath(source, destination, pathBoard, rule); });
    return destination.size() - sizeBefore;
}

void copySubtree(DBStorage &source, DBStorage &destination, Board &board, Rule rule,
                 int threadIndex, int depth)
{
    auto     key = std::make_unique<DBKey>();
    DBRecord record, existing;
    for (Pos move : threadOrderedEmptyCells(board, threadIndex)) {
        board.makeMove(rule, move);
        constructDBKey(*key, board, rule);
        if (source.get(*key, record, MASK_ALL) && !destination.get(*key, existing, MASK_NONE)) {
            // After its subtree: a later visit along another path finds it and stops there.
            copySubtree(source, destination, board, rule, threadIndex, depth + 1);
            destination.set(*key, record, MASK_ALL);
        }
        board.undoMove(rule);
    }
}

}  // namespace Database
