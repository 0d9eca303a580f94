/*
 * Turns 64-bit random outputs into integer, real and normal draws, and decides when a game ends
 * and who won. The draws share one engine, so their order fixes every later value. Adjudication
 * keeps its draw run in the caller's state from one move to the next.
 */
#include "command/selfplay_rules.h"

#include <algorithm>
#include <cmath>

namespace Command {

int64_t SelfplayRandom::uniformInt(int64_t a, int64_t b)
{
    const uint64_t r         = uint64_t(b - a) + 1;
    // Products whose low word falls below this are redrawn, which makes every result equally
    // likely; for r = 6 it is 4.
    const uint64_t threshold = (0 - r) % r;  // (2^64 - r) mod r
    unsigned __int128 product;
    do
        product = (unsigned __int128)next() * r;
    while (uint64_t(product) < threshold);
    return a + int64_t(uint64_t(product >> 64));
}

double SelfplayRandom::uniformReal()
{
    const double u = double(next()) / 18446744073709551616.0;
    // The largest outputs round up to 2^64 as doubles, so u can be exactly 1.
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

double SelfplayRandom::normal()
{
    if (hasSpare) {
        hasSpare = false;
        return spare;
    }
    double a, b, s;
    do {
        a = 2 * uniformReal() - 1;
        b = 2 * uniformReal() - 1;
        s = a * a + b * b;
    } while (s <= 0 || s > 1);
    const double f = std::sqrt(-2 * std::log(s) / s);
    spare          = a * f;
    hasSpare       = true;
    return b * f;
}

uint64_t nodeBudget(double z, double mean, double sigma)
{
    const double   n   = z * sigma + mean;
    const uint64_t cap = uint64_t(10 * mean);
    // The range is checked on doubles first, because casting a negative or oversized double to an
    // integer is undefined.
    const uint64_t raw = n < 1 ? 1 : n >= double(cap) ? cap : uint64_t(n);
    return std::max<uint64_t>(raw, 1);
}

Pos applySymmetry(Pos pos, int k, int size)
{
    const int x = pos.x(), y = pos.y(), m = size - 1;
    switch (k) {
    default:
    case 0: return Pos(x, y);
    case 1: return Pos(y, m - x);
    case 2: return Pos(m - x, m - y);
    case 3: return Pos(m - y, x);
    case 4: return Pos(x, m - y);
    case 5: return Pos(m - x, y);
    case 6: return Pos(y, x);
    case 7: return Pos(m - y, m - x);
    }
}

bool adjudicate(const AdjudicationRules &rules, AdjudicationState &state, Value value,
                int ply, int emptyCells)
{
    const int a = std::abs(int(value));
    if (state.firstMatePly < 0 && a >= VAL_MATE_RANGE)
        state.firstMatePly = ply;

    bool over = a >= VAL_MATE - rules.matePly;
    over |= rules.forceDrawPly != 0 && ply >= rules.forceDrawPly;
    over |= rules.forceDrawPlyLeft != 0 && emptyCells <= rules.forceDrawPlyLeft;
    // The run also grows before minDrawPly, so a long enough one ends the game as soon as that ply
    // is reached.
    if (rules.drawCount != 0 && a <= rules.drawValue) {
        state.drawRun++;
        over |= state.drawRun >= rules.drawCount && ply >= rules.minDrawPly;
    }
    else
        state.drawRun = 0;
    return over || emptyCells == 0;
}

int gameResult(Value outcome, Color toMove)
{
    const int c = outcome >= VAL_MATE_RANGE ? 2 : outcome <= -VAL_MATE_RANGE ? 0 : 1;
    // White to move means Black moved last, so c stands; otherwise a mover's win, 2, becomes 0.
    return toMove == WHITE ? c : 2 - c;
}

}  // namespace Command
