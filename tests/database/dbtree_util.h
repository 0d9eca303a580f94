#pragma once
// Building stored game trees for the database tool tests.

#include "core/board.h"
#include "database/dbkey.h"
#include "database/yxdbstorage.h"
#include "dbtest_util.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DBTest {

// A storage that lives in memory only.
inline std::unique_ptr<Database::YXDBStorage> memoryStorage()
{
    return std::make_unique<Database::YXDBStorage>("/nonexistent/never-saved.db", false, false,
                                                   0, false);
}

// The board after the moves; Pos::PASS plays a pass.
inline std::unique_ptr<Board> playMoves(int size, Rule rule, const std::vector<Pos> &moves)
{
    auto board = std::make_unique<Board>(size, CandidateRange::SQUARE3_LINE4);
    board->resetGame(rule);
    for (Pos m : moves) {
        if (m != Pos::PASS && !board->isEmpty(m))
            throw std::logic_error("fixture line plays onto an occupied cell");
        m == Pos::PASS ? board->makePass() : board->makeMove(rule, m);
    }
    return board;
}

inline Database::DBKey keyOf(int size, Rule rule, const std::vector<Pos> &moves)
{
    Database::DBKey key;
    Database::constructDBKey(key, *playMoves(size, rule, moves), rule);
    return key;
}

inline std::string keyTextOf(int size, Rule rule, const std::vector<Pos> &moves)
{
    return keyText(keyOf(size, rule, moves));
}

inline void store(Database::DBStorage &storage, int size, Rule rule,
                  const std::vector<Pos> &moves, const Database::DBRecord &record)
{
    storage.set(keyOf(size, rule, moves), record, Database::MASK_ALL);
}

// Every record of the storage by key text.
inline std::map<std::string, Database::DBRecord> contents(Database::DBStorage &storage)
{
    std::map<std::string, Database::DBRecord>              out;
    std::vector<std::pair<Database::DBKey, Database::DBRecord>> batch;
    storage.scan(0, storage.size() + 1, batch);
    for (auto &[key, record] : batch)
        out[keyText(key)] = record;
    return out;
}

// Moves a line extended by more moves.
inline std::vector<Pos> operator+(std::vector<Pos> line, const std::vector<Pos> &more)
{
    line.insert(line.end(), more.begin(), more.end());
    return line;
}

}  // namespace DBTest
