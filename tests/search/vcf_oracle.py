#!/usr/bin/python3
# Continuous-four solver for freestyle ('F': five or more wins) and standard ('S': exactly five)
# written from the rules alone; it certified the forced wins of nodesearch_test.cpp.
#   vcf_oracle.py F "Xe6 Oi5 Xe5 ..." [max attacker moves]   (the side to move attacks)
import random, sys
N = 15
DIRS = [(1,0),(0,1),(1,1),(1,-1)]
WINDOWS = []
for y in range(N):
    for x in range(N):
        for dx, dy in DIRS:
            cells = [(x+dx*i, y+dy*i) for i in range(5)]
            if all(0 <= a < N and 0 <= b < N for a, b in cells):
                WINDOWS.append(cells)

def wins(b, x, y, c, rule):
    for dx, dy in DIRS:
        n = 1
        i = 1
        while 0 <= x+dx*i < N and 0 <= y+dy*i < N and b[y+dy*i][x+dx*i] == c: n += 1; i += 1
        i = 1
        while 0 <= x-dx*i < N and 0 <= y-dy*i < N and b[y-dy*i][x-dx*i] == c: n += 1; i += 1
        if (n >= 5 if rule == 'F' else n == 5): return True
    return False

def five_points(b, c, rule):
    s = set()
    for w in WINDOWS:
        vals = [b[y][x] for x, y in w]
        if vals.count(c) == 4 and vals.count(0) == 1:
            p = w[vals.index(0)]
            if p not in s and wins(b, p[0], p[1], c, rule): s.add(p)
    return sorted(s)

def four_moves(b, c, rule):
    cand = set()
    for w in WINDOWS:
        vals = [b[y][x] for x, y in w]
        if vals.count(c) == 3 and vals.count(0) == 2:
            for p, v in zip(w, vals):
                if v == 0: cand.add(p)
    out = []
    for (x, y) in sorted(cand):
        b[y][x] = c
        if five_points(b, c, rule): out.append((x, y))
        b[y][x] = 0
    return out

def vcf(b, c, rule, depth):
    """c to move; a list of moves that wins by continuous fours within depth own moves, or None"""
    o = 3 - c
    if five_points(b, c, rule): return ['five']
    if depth == 0: return None
    of = five_points(b, o, rule)
    moves = four_moves(b, c, rule)
    if of:
        if len(of) > 1: return None
        moves = [m for m in moves if m in of]
    for (x, y) in moves:
        b[y][x] = c
        fp = five_points(b, c, rule)
        res = None
        if not five_points(b, o, rule):
            if len(fp) >= 2: res = [(x, y), 'double']
            elif len(fp) == 1:
                bx, by = fp[0]
                b[by][bx] = o
                sub = vcf(b, c, rule, depth - 1)
                b[by][bx] = 0
                if sub is not None: res = [(x, y), (bx, by)] + sub
        b[y][x] = 0
        if res is not None: return res
    return None

def name(p): return 'abcdefghijklmno'[p[0]] + str(p[1] + 1)


def cell(text): return ('abcdefghijklmno'.index(text[0]), int(text[1:]) - 1)

if __name__ == '__main__':
    rule, stones = sys.argv[1], sys.argv[2].split()
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    b = [[0] * N for _ in range(N)]
    for s in stones:
        x, y = cell(s[1:])
        b[y][x] = 1 if s[0] == 'X' else 2
    nb = sum(r.count(1) for r in b); nw = sum(r.count(2) for r in b)
    side = 1 if nb == nw else 2
    line = vcf(b, side, rule, limit)
    print('no win' if line is None else ' '.join(name(m) if isinstance(m, tuple) else m for m in line))
