/*
 * Edits strings in place and cuts text into views that point into the caller's characters, so the
 * text given to split must outlive the parts.
 */
#include "util/strings.h"

void trimSpaces(std::string &s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    // The tail goes first, because erasing the front would shift the positions.
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, first);
}

void toUpperInPlace(std::string &s)
{
    // Not std::toupper: it is undefined for negative chars and locale-dependent above 0x7f.
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void replaceAll(std::string &s, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    // Replacing "a" with "aa" in "aba" gives "aabaa" and ends, since the inserted text is skipped.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

std::vector<std::string_view> split(std::string_view s, std::string_view delimiters, bool keepEmpty)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start < s.size()) {
        const size_t end = s.find_first_of(delimiters, start);
        if (end == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        // Splitting ",a,,b," at commas gives "", "a", "", "b" with keepEmpty and "a", "b" without.
        if (keepEmpty || end > start)
            parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}
