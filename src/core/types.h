/*
 * Packs board cells, move-ordering entries and scores into small integers, with constexpr
 * conversions to and from the readable form. A Pos is a grid index, so walking a line means adding
 * one of LINE_STEPS, and the border keeps up to five steps from a board cell inside the grid.
 * Scores near plus or minus VAL_MATE carry the distance to the win, and the two values below
 * -VAL_INF are markers instead of scores.
 */
#pragma once
// Core value types shared by every subsystem: cells, colours, rules, patterns and values.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

constexpr int GRID_SIZE       = 32;
constexpr int GRID_CELL_COUNT = GRID_SIZE * GRID_SIZE;
constexpr int BOARD_PADDING   = 5;
constexpr int MIN_BOARD_SIZE  = 5;
// The largest board plus a border on both sides fills the grid exactly: 22 + 2 * 5 = 32. A larger
// size or padding would need new shifts and masks in Pos.
constexpr int MAX_BOARD_SIZE  = 22;

// A cell of the padded 32x32 grid: ((y + 5) << 5) | (x + 5).
struct Pos
{
    int16_t _pos;

    Pos() = default;  // trivial, so move buffers are not cleared at every node; Pos{} is NONE
    constexpr explicit Pos(int pos) : _pos(static_cast<int16_t>(pos)) {}
    // Cell (0, 0) becomes (5 << 5) | 5 = 165 and (7, 7) becomes (12 << 5) | 12 = 396. An x above
    // 26 would spill into the row bits.
    constexpr Pos(int x, int y)
        : _pos(static_cast<int16_t>(((y + BOARD_PADDING) << 5) | (x + BOARD_PADDING)))
    {}

    constexpr int  x() const { return (_pos & 31) - BOARD_PADDING; }
    constexpr int  y() const { return (_pos >> 5) - BOARD_PADDING; }
    constexpr bool isInBoard(int width, int height) const
    {
        return _pos >= 0 && x() >= 0 && x() < width && y() >= 0 && y() < height;
    }
    // True for NONE (0) and PASS (-1); the smallest index of a board cell is 165.
    constexpr bool isSpecial() const { return _pos <= 0; }
    constexpr      operator int() const { return _pos; }

    constexpr bool operator==(Pos o) const { return _pos == o._pos; }
    constexpr bool operator!=(Pos o) const { return _pos != o._pos; }
    constexpr Pos  operator+(int step) const { return Pos(_pos + step); }
    constexpr Pos  operator-(int step) const { return Pos(_pos - step); }
    constexpr Pos &operator+=(int step) { return *this = *this + step; }
    constexpr Pos &operator-=(int step) { return *this = *this - step; }

    static const Pos NONE;
    static const Pos PASS;
};
inline constexpr Pos Pos::NONE {0};
inline constexpr Pos Pos::PASS {-1};

// Pos steps of the four line directions: horizontal, vertical, anti-diagonal, diagonal.
inline constexpr int16_t LINE_STEPS[4] = {1, 32, -31, 33};

enum Color : uint8_t { BLACK = 0, WHITE = 1, WALL = 2, EMPTY = 3 };
// Flips the lowest bit, so BLACK and WHITE swap. WALL and EMPTY would swap too, so pass a player's
// colour.
constexpr Color operator~(Color c) { return Color(c ^ 1); }

enum Rule : uint8_t { FREESTYLE = 0, STANDARD = 1, RENJU = 2, RULE_NB = 3 };

// Row of the per-rule-side tables: 0 Freestyle, 1 Standard, 2 Renju Black, 3 Renju White.
constexpr int ruleSideIndex(Rule rule, Color side)
{
    // Only Renju tells the sides apart: White gives 2 + 1 = 3, while Standard gives 1 for either
    // side.
    return rule == RENJU ? 2 + (side == WHITE) : rule;
}
constexpr int RULE_SIDE_NB = 4;

enum Pattern : uint8_t {
    DEAD, OVERLINE, B1, F1, B2, F2, F2A, F2B, B3, F3, F3S, B4, F4, F5, PATTERN_NB
};

enum Pattern4 : uint8_t {
    P4_NONE,
    P4_FORBID,
    P4_TWO,
    P4_CLOSED_THREE,
    P4_DOUBLE_TWO,
    P4_CLOSED_THREE_PLUS,
    P4_THREE,
    P4_THREE_PLUS,
    P4_DOUBLE_THREE,
    P4_FOUR,
    P4_FOUR_PLUS,
    P4_FOUR_THREE,
    P4_OPEN_FOUR,
    P4_FIVE,
    PATTERN4_NB
};

// Per-combination move-ordering entry: bits 28-31 Pattern4, bits 0-13 the owner's score,
// bits 14-27 the opponent's score (both signed 14-bit).
struct Pattern4Score
{
    uint32_t raw = 0;

    constexpr Pattern4 pattern4() const { return Pattern4(raw >> 28); }
    constexpr int      scoreSelf() const { return signExtend14(raw & 0x3fff); }
    constexpr int      scoreOppo() const { return signExtend14((raw >> 14) & 0x3fff); }

    constexpr void setPattern4(Pattern4 p4) { raw = (raw & 0x0fffffffu) | (uint32_t(p4) << 28); }
    constexpr void setScores(int self, int oppo)
    {
        // Each score keeps 14 bits, so it must lie in -8192 to 8191; anything outside wraps. The
        // Pattern4 bits are preserved.
        raw = (raw & 0xf0000000u) | (uint32_t(self) & 0x3fff) | ((uint32_t(oppo) & 0x3fff) << 14);
    }

private:
    // Flipping the sign bit and subtracting its weight restores negatives: 0x3fff ^ 0x2000 =
    // 0x1fff, and 0x1fff - 0x2000 = -1.
    static constexpr int signExtend14(uint32_t v) { return int(v ^ 0x2000) - 0x2000; }
};

enum Value : int32_t {
    VAL_ZERO       = 0,
    VAL_EVAL_MAX   = 20000,
    VAL_MATE_RANGE = 29500,
    VAL_MATE       = 30000,
    VAL_INF        = 30001,
    VAL_NONE       = -30002,
    VAL_SKIP       = -30003,
};

constexpr Value operator+(Value a, Value b) { return Value(int(a) + int(b)); }
constexpr Value operator-(Value a, Value b) { return Value(int(a) - int(b)); }
constexpr Value operator+(Value a, int b) { return Value(int(a) + b); }
constexpr Value operator-(Value a, int b) { return Value(int(a) - b); }
constexpr Value operator-(Value a) { return Value(-int(a)); }
constexpr Value operator*(Value a, int b) { return Value(int(a) * b); }
constexpr Value operator/(Value a, int b) { return Value(int(a) / b); }
constexpr Value &operator+=(Value &a, int b) { return a = a + b; }
constexpr Value &operator-=(Value &a, int b) { return a = a - b; }

// A nearer mate scores higher: mateIn(3) is 29997 and mateIn(5) is 29995. matedIn(3) is -29997, so
// the losing side prefers the longer line.
constexpr Value mateIn(int ply) { return Value(VAL_MATE - ply); }
constexpr Value matedIn(int ply) { return Value(-VAL_MATE + ply); }
// Covers mates up to 500 plies away, as 30000 - 500 = 29500. VAL_NONE and VAL_SKIP pass the lower
// test too, so rule them out first where they can occur.
constexpr bool  isMateValue(Value v) { return v >= VAL_MATE_RANGE || v <= -VAL_MATE_RANGE; }

enum class CandidateRange : uint8_t {
    SQUARE2,
    SQUARE2_LINE3,
    SQUARE3,
    SQUARE3_LINE4,
    SQUARE4,
    FULL_BOARD,
    CAND_RANGE_NB
};

enum class CoordConversionMode : uint8_t { NONE, X_FLIPY, FLIPY_X };

std::ostream &operator<<(std::ostream &os, Pos pos);
std::ostream &operator<<(std::ostream &os, const std::vector<Pos> &list);
std::ostream &operator<<(std::ostream &os, Color color);
std::ostream &operator<<(std::ostream &os, Rule rule);
std::ostream &operator<<(std::ostream &os, Pattern pattern);
std::ostream &operator<<(std::ostream &os, Pattern4 p4);
std::ostream &operator<<(std::ostream &os, Value value);

// Protocol coordinates, converted under Config::IOCoordMode. (0, -1) is a pass.
Pos inputCoordConvert(int x, int y, int boardSize);
int outputCoordXConvert(Pos pos, int boardSize);
int outputCoordYConvert(Pos pos, int boardSize);
