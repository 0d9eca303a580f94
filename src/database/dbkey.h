#pragma once
// Canonical position key of the opening database.

#include "core/types.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <vector>

class Board;

namespace Database {

static_assert(std::endian::native == std::endian::little,
              "key order compares the stones' little-endian bytes");

constexpr int MAX_STONES = MAX_BOARD_SIZE * MAX_BOARD_SIZE;

// Stone of a key: (y << 8) | x, x and y counted from 0.
constexpr int16_t packStone(int x, int y) { return int16_t((y << 8) | x); }
constexpr int     stoneX(int16_t s) { return s & 0xff; }
constexpr int     stoneY(int16_t s) { return (s >> 8) & 0xff; }

struct DBKey
{
    uint8_t  rule;
    uint8_t  boardWidth;
    uint8_t  boardHeight;
    uint8_t  sideToMove;  // 0 Black, 1 White
    uint16_t numBlackStones;
    uint16_t numWhiteStones;
    // numBlackStones black stones, then numWhiteStones white stones, each run ascending.
    int16_t stones[MAX_STONES];

    DBKey() = default;
    // Converts and sorts both runs; does not canonicalise.
    DBKey(Rule rule, int width, int height, Color sideToMove, const std::vector<Pos> &blackStones,
          const std::vector<Pos> &whiteStones);

    int            numStones() const { return numBlackStones + numWhiteStones; }
    const int16_t *stoneData() const { return stones; }
    const int16_t *blackStones() const { return stones; }
    const int16_t *whiteStones() const { return stones + numBlackStones; }

    // Whether transform `symmetry` maps the stones of each colour onto themselves.
    bool isSymmetric(int symmetry) const;
};

// Three-way order of keys: the canonical choice and the storage order.
int compareDBKey(const DBKey &a, const DBKey &b);

// compareDBKey over any two forms that carry the key's header fields and stoneData().
template <typename A, typename B>
int compareKeyParts(const A &a, const B &b)
{
    if (a.rule != b.rule)
        return a.rule < b.rule ? -1 : 1;
    if (a.boardWidth != b.boardWidth)
        return int8_t(a.boardWidth) < int8_t(b.boardWidth) ? -1 : 1;
    if (a.boardHeight != b.boardHeight)
        return int8_t(a.boardHeight) < int8_t(b.boardHeight) ? -1 : 1;
    const int na = a.numBlackStones + a.numWhiteStones, nb = b.numBlackStones + b.numWhiteStones;
    if (na != nb)
        return na < nb ? -1 : 1;
    // Bytewise over the little-endian stones: column before row within a stone.
    if (int c = std::memcmp(a.stoneData(), b.stoneData(), 2 * size_t(na)))
        return c < 0 ? -1 : 1;
    if (a.sideToMove != b.sideToMove)
        return a.sideToMove < b.sideToMove ? -1 : 1;
    // Keys with passes can share the stone bytes and side yet split them differently between
    // the colours; those are different positions and must not collide in the storage.
    if (a.numBlackStones != b.numBlackStones)
        return a.numBlackStones < b.numBlackStones ? -1 : 1;
    return 0;
}

// Key of `src` mapped by `symmetry`, both runs re-sorted.
void transformDBKey(DBKey &out, const DBKey &src, int symmetry);

// The canonical key of the board's position under `rule`; the index of the symmetry that
// produced it goes to *symmetryOut when given.
void constructDBKey(DBKey &out, const Board &board, Rule rule, int *symmetryOut = nullptr);

// The key of the position before stone `stoneIndex` of `key` was played: that stone removed
// and the side to move flipped; not canonicalised.
void parentDBKey(DBKey &out, const DBKey &key, int stoneIndex);

// Puts `key` into canonical form in place.
void normalizeDBKey(DBKey &key, int *symmetryOut = nullptr);

// The representative of `move` (already in the key's orientation) among its images under
// the symmetries that leave `key` unchanged: the smallest Pos of the orbit.
Pos minimalSymmetricMove(const DBKey &key, Pos move);

std::ostream &operator<<(std::ostream &os, const DBKey &key);

}  // namespace Database
