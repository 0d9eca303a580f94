/*
 * Decodes a byte stream into move nodes and replays them on a board, reporting each stone it
 * places through a callback. Bytes pass through a three-slot lookahead, so the end of input can be
 * seen before a node is started. The stream is read once, front to back: the header must be
 * consumed before the first node, and nodes come in depth-first order. Children are handled by
 * recursion and siblings by a loop, with each move taken back before its sibling is read.
 */
#include "database/renlibreader.h"

#include "core/board.h"
#include "core/config.h"

#include <istream>
#include <stdexcept>

namespace Database {

namespace {

constexpr int HEADER_SIZE        = 20;
// The low nibble reaches at most 15, which decodes to column 14, so a move byte can address 15
// columns.
constexpr int MAX_LIB_BOARD_SIZE = 15;
// Passes never go beyond what the board's history holds next to a stone on every cell.
constexpr int MAX_PASS_COUNT     = 482;

// For example, 0x2A gives column 10 - 1 = 9 and row 2.
Pos nodeMove(uint8_t byte)
{
    // High nibble the row, low nibble the column + 1: a low nibble of 0 lies off the board.
    return byte == 0 ? Pos::NONE : Pos((byte & 0x0f) - 1, byte >> 4);
}

}  // namespace

RenlibReader::RenlibReader(std::istream &in) : in(in)
{
    // Three bytes are taken from the stream at once, so its position runs ahead of what has been
    // parsed.
    for (Slot &slot : lookahead)
        slot = nextSlot();
}

RenlibReader::Slot RenlibReader::nextSlot()
{
    // The read that hits the end yields no byte, so its slot is invalid as well.
    const int c = in.get();
    // The comparison is made on the int, before narrowing, so a data byte of 0xFF is not taken for
    // the end.
    return c == std::istream::traits_type::eof() ? Slot {0, false} : Slot {uint8_t(c), true};
}

uint8_t RenlibReader::popByte()
{
    const Slot oldest = lookahead[0];
    if (!oldest.valid)
        throw std::runtime_error("Poping invalid byte!");
    lookahead[0] = lookahead[1];
    lookahead[1] = lookahead[2];
    lookahead[2] = nextSlot();
    return oldest.byte;
}

// Strings are consumed in byte pairs, and a zero in either half ends them. "AB" takes four bytes
// (A, B, 0 and one dropped byte), and "ABC" also takes four.
std::string RenlibReader::readString()
{
    std::string s;
    for (;;) {
        const uint8_t b1 = popByte(), b2 = popByte();
        if (b1 == 0)
            return s;
        s += char(b1);
        if (b2 == 0)
            return s;
        s += char(b2);
    }
}

void RenlibReader::readHeader()
{
    for (int i = 0; i < HEADER_SIZE; i++)
        popByte();
}

RenlibNode RenlibReader::readNode()
{
    RenlibNode node;
    node.pos   = nodeMove(popByte());
    node.flags = popByte();
    // The two extra bytes precede both strings, and the comment precedes the board text; another
    // order would misalign every later node.
    if (node.flags & RenlibNode::NODE_HAS_TEXT) {
        popByte();
        popByte();
    }
    if (node.flags & RenlibNode::NODE_HAS_COMMENT)
        node.comment = readString();
    if (node.flags & RenlibNode::NODE_HAS_TEXT)
        node.boardText = readString();
    return node;
}

size_t RenlibReader::read(int boardSize, Rule rule, const Callback &callback)
{
    if (boardSize > MAX_LIB_BOARD_SIZE)
        throw std::runtime_error("currently only boardsize <= 15 is supported");
    readHeader();
    if (!nextTwoValid())
        throw std::runtime_error("no root node in lib");
    RenlibNode root = readNode();
    if (root.pos == Pos::NONE)
        root = readNode();

    Board board(boardSize, Config::DefaultCandidateRange);
    board.resetGame(rule);
    return readTree(board, rule, root, callback) + 1;
}

size_t RenlibReader::readTree(Board &board, Rule rule, const RenlibNode &node,
                              const Callback &callback)
{
    return readTree(board, rule, node, callback, 0);
}

size_t RenlibReader::readTree(Board &board, Rule rule, const RenlibNode &first,
                              const Callback &callback, int nesting)
{
    // Moves onto occupied cells play nothing, so only this bounds the recursion of a
    // malformed file.
    if (nesting > board.cellCount() + Board::EXTRA_PLIES)
        throw std::runtime_error("lib tree too deep");

    static const Callback noCallback;
    size_t                count = 0;
    RenlibNode            sibling;
    for (const RenlibNode *node = &first;; node = &sibling) {
        const Pos move   = node->pos;
        bool      played = false;
        if (move != Pos::NONE) {
            if (!board.isInBoard(move))
                throw std::runtime_error("invalid move in lib");
            // A stone already on the cell: the subtree is read but imports nothing.
            if (board.isEmpty(move)) {
                board.makeMove(rule, move);
                played = true;
                // The string pointers refer to the current node, whose storage is reused for the
                // next sibling, so a callee must copy what it keeps.
                if (callback) {
                    const bool hasText    = node->flags & RenlibNode::NODE_HAS_TEXT;
                    const bool hasComment = node->flags & RenlibNode::NODE_HAS_COMMENT;
                    callback(board, node->flags & RenlibNode::NODE_MARK,
                             hasText ? &node->boardText : nullptr,
                             hasComment ? &node->comment : nullptr);
                }
            }
        } else {
            if (board.passMoveCountOf(BLACK) + board.passMoveCountOf(WHITE) > MAX_PASS_COUNT)
                throw std::runtime_error("too many pass move");
            board.makePass();
            played = true;
        }

        if (!(node->flags & RenlibNode::NODE_NO_CHILD)) {
            if (!nextTwoValid())
                throw std::runtime_error("no left child node in lib");
            const RenlibNode child = readNode();
            // The 1 is the child itself; the call adds its descendants and right siblings. A leaf
            // child with one leaf sibling gives 1 + 1 = 2.
            count += 1 + readTree(board, rule, child, played ? callback : noCallback, nesting + 1);
        }

        // A sibling is an alternative from the same position, so the move must be undone first.
        if (played) {
            if (move == Pos::NONE)
                board.undoPass();
            else
                board.undoMove(rule);
        }

        if (!(node->flags & RenlibNode::NODE_HAS_SIBLING))
            return count;
        if (!nextTwoValid())
            throw std::runtime_error("no right sibling node in lib");
        sibling = readNode();
        count++;
    }
}

}  // namespace Database
