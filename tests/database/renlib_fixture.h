#pragma once
// Writes Renlib library bytes for tests: a 20-byte header and the nodes in depth-first order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DBTest {

struct LibNode
{
    int                        x = -1, y = -1;  // -1: no move
    std::optional<std::string> text, comment;
    std::vector<LibNode>       children;
    uint8_t                    extraFlags = 0;
};

inline LibNode libMove(int x, int y, std::vector<LibNode> children = {})
{
    LibNode n;
    n.x = x, n.y = y, n.children = std::move(children);
    return n;
}
inline LibNode libPass(std::vector<LibNode> children = {}) { return libMove(-1, -1, std::move(children)); }
inline LibNode withText(LibNode n, std::string text)
{
    n.text = std::move(text);
    return n;
}
inline LibNode withComment(LibNode n, std::string comment)
{
    n.comment = std::move(comment);
    return n;
}

// Bytes two at a time, ended by a zero byte and padded to an even length.
inline void appendLibString(std::string &out, const std::string &s)
{
    out += s;
    out += '\0';
    if ((s.size() + 1) % 2)
        out += '\0';
}

inline void appendLibNodes(std::string &out, const std::vector<LibNode> &siblings)
{
    for (size_t i = 0; i < siblings.size(); i++) {
        const LibNode &n = siblings[i];
        out += char(n.x < 0 ? 0 : (n.y << 4) | (n.x + 1));
        out += char((n.text ? 0x01 : 0) | (n.comment ? 0x08 : 0) | (n.children.empty() ? 0x40 : 0)
                    | (i + 1 < siblings.size() ? 0x80 : 0) | n.extraFlags);
        if (n.text)
            out += "\x5a\xa5";
        if (n.comment)
            appendLibString(out, *n.comment);
        if (n.text)
            appendLibString(out, *n.text);
        appendLibNodes(out, n.children);
    }
}

// Readers skip the header whole.
inline std::string libHeader() { return std::string(20, 'H'); }

// The library whose top-level nodes are `roots` (the first one is the root).
inline std::string encodeLib(const std::vector<LibNode> &roots)
{
    std::string out = libHeader();
    appendLibNodes(out, roots);
    return out;
}

}  // namespace DBTest
