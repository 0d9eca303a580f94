/*
 * Turns a position into a canonical key, so that its rotations and mirror images share one stored
 * record. Black stones come first and white ones after them, each run sorted, because comparison
 * and binary search rely on that order. Each symmetry is applied to the stones, the runs are
 * sorted again, and the smallest image under compareDBKey wins. The winning symmetry can be handed
 * back so that callers can bring moves into the same orientation.
 */
#include "database/dbkey.h"

#include "core/board.h"
#include "core/symmetry.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace Database {

namespace {

int16_t transformStone(int16_t stone, int width, int height, int symmetry)
{
    const Pos p = transformPos(Pos(stoneX(stone), stoneY(stone)), width, height, Symmetry(symmetry));
    return packStone(p.x(), p.y());
}

// Runs are short in the opening positions keys are built for, where insertion sort wins.
void sortRun(int16_t *first, int16_t *last)
{
    // A run of 0 or 1 stones passes the loop below untouched. For 3, 5, 4 the 5 shifts right and
    // the 4 drops into its place.
    if (last - first > 48) {
        std::sort(first, last);
        return;
    }
    for (int16_t *i = first + 1; i < last; i++) {
        const int16_t v = *i;
        int16_t      *j = i;
        for (; j > first && j[-1] > v; j--)
            *j = j[-1];
        *j = v;
    }
}

}  // namespace

// White gets only the room Black leaves, so both runs fit and surplus stones are dropped. The key
// is sorted but keeps the given orientation; normalizeDBKey makes it canonical.
DBKey::DBKey(Rule rule, int width, int height, Color side, const std::vector<Pos> &blackStones,
             const std::vector<Pos> &whiteStones)
    : rule(rule)
    , boardWidth(uint8_t(width))
    , boardHeight(uint8_t(height))
    , sideToMove(side == WHITE)
    , numBlackStones(uint16_t(std::min<size_t>(blackStones.size(), MAX_STONES)))
    , numWhiteStones(uint16_t(std::min<size_t>(whiteStones.size(), MAX_STONES - numBlackStones)))
{
    for (int i = 0; i < numBlackStones; i++)
        stones[i] = packStone(blackStones[i].x(), blackStones[i].y());
    for (int i = 0; i < numWhiteStones; i++)
        stones[numBlackStones + i] = packStone(whiteStones[i].x(), whiteStones[i].y());
    sortRun(stones, stones + numBlackStones);
    sortRun(stones + numBlackStones, stones + numStones());
}

bool DBKey::isSymmetric(int symmetry) const
{
    // The four symmetries listed below swap width and height, so a non-square board cannot map
    // onto itself under them.
    const bool square = boardWidth == boardHeight;
    if (!square
        && (symmetry == SYM_ROT90 || symmetry == SYM_ROT270 || symmetry == SYM_TRANSPOSE
            || symmetry == SYM_ANTI_TRANSPOSE))
        return false;

    // Both runs are sorted, so membership is a binary search.
    const int16_t *black = blackStones(), *white = whiteStones();
    // A symmetry sends different cells to different cells, so once every image is found in the run
    // of its colour, the run maps onto itself and no reverse check is needed.
    for (int i = 0; i < numStones(); i++) {
        const int16_t  image = transformStone(stones[i], boardWidth, boardHeight, symmetry);
        const int16_t *first = i < numBlackStones ? black : white;
        const int16_t *last  = i < numBlackStones ? black + numBlackStones : white + numWhiteStones;
        if (!std::binary_search(first, last, image))
            return false;
    }
    return true;
}

// This order decides which image is canonical; changing it could make records stored under the old
// choice unreachable.
int compareDBKey(const DBKey &a, const DBKey &b) { return compareKeyParts(a, b); }

void transformDBKey(DBKey &out, const DBKey &src, int symmetry)
{
    // Brings over the counts that the sorting below reads. The two keys must be different objects.
    std::memcpy(&out, &src, offsetof(DBKey, stones));
    const int n = src.numStones();
    for (int i = 0; i < n; i++)
        out.stones[i] = transformStone(src.stones[i], src.boardWidth, src.boardHeight, symmetry);
    sortRun(out.stones, out.stones + out.numBlackStones);
    sortRun(out.stones + out.numBlackStones, out.stones + n);
}

void constructDBKey(DBKey &out, const Board &board, Rule rule, int *symmetryOut)
{
    const int s = board.size();
    Pos       black[MAX_STONES], white[MAX_STONES];
    int       nb = 0, nw = 0;
    for (int ply = 1; ply <= board.ply(); ply++) {
        const Pos move = board.stateAt(ply).lastMove;
        // A pass leaves no stone, so stone counts alone cannot tell whose turn it is; the key
        // stores the side separately.
        if (move == Pos::PASS)
            continue;
        const Color c = board.cell(move).piece;
        if (c == BLACK)
            black[nb++] = move;
        else if (c == WHITE)
            white[nw++] = move;
    }

    // Two scratch keys: one holds the best image so far, the other takes the next image.
    DBKey        images[2];
    const DBKey *best    = nullptr;
    int          bestSym = 0, next = 0;
    for (int sym = 0; sym < SYMMETRY_NB; sym++) {
        DBKey &key         = images[next];
        key.rule           = rule;
        key.boardWidth     = uint8_t(s);
        key.boardHeight    = uint8_t(s);
        key.sideToMove     = board.sideToMove() == WHITE;
        key.numBlackStones = uint16_t(nb);
        key.numWhiteStones = uint16_t(nw);
        for (int i = 0; i < nb; i++) {
            const Pos p   = transformPos(black[i], s, s, Symmetry(sym));
            key.stones[i] = packStone(p.x(), p.y());
        }
        for (int i = 0; i < nw; i++) {
            const Pos p        = transformPos(white[i], s, s, Symmetry(sym));
            key.stones[nb + i] = packStone(p.x(), p.y());
        }
        sortRun(key.stones, key.stones + nb);
        sortRun(key.stones + nb, key.stones + nb + nw);
        // The strict comparison keeps the first of equal images, so a tie reports the lowest
        // symmetry. While images[0] is best, later images overwrite images[1] until one beats it,
        // and then the roles swap.
        if (!best || compareDBKey(key, *best) < 0) {
            best    = &key;
            bestSym = sym;
            next ^= 1;
        }
    }
    // Copies the header and the stones in use, 2 bytes each: 3 black and 2 white stones take 10
    // bytes. The rest of out.stones is not written, so readers must stop at numStones().
    std::memcpy(&out, best, offsetof(DBKey, stones) + 2 * size_t(nb + nw));
    if (symmetryOut)
        *symmetryOut = bestSym;
}

void parentDBKey(DBKey &out, const DBKey &key, int stoneIndex)
{
    const int n = key.numStones();
    std::memcpy(&out, &key, offsetof(DBKey, stones));
    // Dropping one stone keeps both runs sorted, but the result is not canonical. With 3 black and
    // 2 white stones, index 1 leaves old stones 0, 2, 3 and 4, two of them black.
    std::copy(key.stones, key.stones + stoneIndex, out.stones);
    std::copy(key.stones + stoneIndex + 1, key.stones + n, out.stones + stoneIndex);
    (stoneIndex < key.numBlackStones ? out.numBlackStones : out.numWhiteStones)--;
    out.sideToMove = !key.sideToMove;
}

void normalizeDBKey(DBKey &key, int *symmetryOut)
{
    // Two scratch keys: one holds the best image so far, the other takes the next image.
    DBKey        images[2];
    // The key as given stands for symmetry 0, so it must already be sorted. It stays unchanged
    // during the loop because each image is made from it.
    const DBKey *best    = &key;
    int          bestSym = 0, next = 0;
    for (int sym = 1; sym < SYMMETRY_NB; sym++) {
        transformDBKey(images[next], key, sym);
        if (compareDBKey(images[next], *best) < 0) {
            best    = &images[next];
            bestSym = sym;
            next ^= 1;
        }
    }
    if (best != &key)
        std::memcpy(&key, best, offsetof(DBKey, stones) + 2 * size_t(best->numStones()));
    if (symmetryOut)
        *symmetryOut = bestSym;
}

Pos minimalSymmetricMove(const DBKey &key, Pos move)
{
    // The symmetries that fix the key form a group, so the images of the move itself under
    // each of them are its whole orbit, and the minimum does not depend on which member of
    // the orbit the caller started from.
    Pos best = move;
    for (int sym = 1; sym < SYMMETRY_NB; sym++) {
        if (!key.isSymmetric(sym))
            continue;
        const Pos image = transformPos(move, key.boardWidth, key.boardHeight, Symmetry(sym));
        // Compares grid indices, so the smaller y wins, then the smaller x: (3, 2) is 232 and
        // beats (2, 3) at 263.
        if (image < best)
            best = image;
    }
    return best;
}

// A lone black stone at (7, 7) in Renju on a 15x15 board with White to move prints as
// r-15-15-h8--w; the empty white run leaves two dashes together.
std::ostream &operator<<(std::ostream &os, const DBKey &key)
{
    static constexpr char RULE_CHARS[] = {'f', 's', 'r'};
    os << (key.rule < 3 ? RULE_CHARS[key.rule] : '?') << '-' << int(key.boardWidth) << '-'
       << int(key.boardHeight) << '-';
    auto printRun = [&](const int16_t *run, int count) {
        for (int i = 0; i < count; i++)
            os << char('a' + stoneX(run[i])) << stoneY(run[i]) + 1;
    };
    printRun(key.blackStones(), key.numBlackStones);
    os << '-';
    printRun(key.whiteStones(), key.numWhiteStones);
    return os << '-' << (key.sideToMove == 0 ? 'b' : 'w');
}

}  // namespace Database
