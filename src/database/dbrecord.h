#pragma once
// A stored record of the opening database, its labels and its board-text block.

#include "core/bound.h"
#include "core/types.h"

#include <cstdint>
#include <string>

namespace Database {

enum RecordLabel : char {
    LABEL_NULL = 0,       // no record data
    LABEL_NONE = '\xff',  // data but no result
    LABEL_WIN  = 'w',     // the player who made the last move wins
    LABEL_LOSE = 'l',     // the player who made the last move loses
    LABEL_DRAW = 'd',
    LABEL_SKIP = 'x',     // the search does not play into this position
};

enum RecordMask : uint32_t {
    MASK_NONE        = 0,
    MASK_LABEL       = 1,
    MASK_VALUE       = 2,
    MASK_DEPTH_BOUND = 4,
    MASK_TEXT        = 8,
    MASK_ALL         = 15,
};
constexpr RecordMask operator|(RecordMask a, RecordMask b) { return RecordMask(uint32_t(a) | b); }
constexpr RecordMask operator&(RecordMask a, RecordMask b) { return RecordMask(uint32_t(a) & b); }

struct DBRecord
{
    char        label      = LABEL_NULL;
    int16_t     value      = 0;
    uint16_t    depthBound = 0;  // depth << 2 | Bound
    std::string text;

    static constexpr uint16_t packDepthBound(int depth, Bound bound)
    {
        return uint16_t((depth << 2) | bound);
    }
    int   depth() const { return int16_t(depthBound) >> 2; }
    Bound bound() const { return Bound(depthBound & BOUND_EXACT); }
    bool  isExact() const { return bound() == BOUND_EXACT; }

    // The comment, without any board-text block ('\b' shown as '\n').
    std::string comment() const;
    void        setComment(const std::string &comment);

    // Text of one move in the board-text block (coordinates in the key's orientation).
    std::string boardText(Pos pos) const;
    // Sets, or with an empty text removes, the line of `pos`; white space and '\b' are dropped.
    void        setBoardText(Pos pos, std::string text);
    void        clearBoardTexts();

    // Short text shown for this record on a board cell.
    std::string displayLabel() const;
};

}  // namespace Database
