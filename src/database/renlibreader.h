#pragma once
// Reader of opening libraries in the Renlib format: a header, then a tree of move nodes in
// depth-first order.

#include "core/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class Board;

namespace Database {

struct RenlibNode
{
    enum Flag : int32_t {
        NODE_HAS_TEXT    = 0x01,  // two extra bytes and a node text follow
        NODE_HAS_COMMENT = 0x08,
        NODE_MARK        = 0x10,
        NODE_NO_CHILD    = 0x40,
        NODE_HAS_SIBLING = 0x80,  // a right sibling follows the node and its children
    };

    Pos         pos = Pos::NONE;  // NONE: no move (a pass, or an empty root)
    int32_t     flags = 0;
    std::string boardText;
    std::string comment;
};

class RenlibReader
{
public:
    // Called for every node whose stone was played: the board after the move (the callee may
    // change it but must leave it so), the mark flag, the node text and the comment (null
    // when the node has none).
    using Callback = std::function<void(Board &board, bool mark, const std::string *text,
                                        const std::string *comment)>;

    explicit RenlibReader(std::istream &in);

    // Walks the whole library on a board of boardSize; returns the number of nodes read.
    // Throws std::runtime_error on every format error.
    size_t     read(int boardSize, Rule rule, const Callback &callback);
    void       readHeader();
    RenlibNode readNode();
    // Walks node, its subtree and its right siblings with theirs; returns the nodes read
    // below and beside node.
    size_t readTree(Board &board, Rule rule, const RenlibNode &node, const Callback &callback);

private:
    struct Slot
    {
        uint8_t byte;
        bool    valid;
    };

    size_t      readTree(Board &board, Rule rule, const RenlibNode &node, const Callback &callback,
                         int nesting);
    Slot        nextSlot();
    uint8_t     popByte();
    bool        nextTwoValid() const { return lookahead[0].valid && lookahead[1].valid; }
    std::string readString();

    std::istream &in;
    Slot          lookahead[3];  // oldest first
};

}  // namespace Database
