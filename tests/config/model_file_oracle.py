#!/usr/bin/python3
"""Checks a classic model file exported right after loading the built-in configuration.

Decompresses the file with the lz4 tool and rebuilds every table from the built-in matrices
and score lists, independently of the engine: pair sums of matrix A (Freestyle, Standard) and
matrix B (both Renju sides) for the evaluations, 2x and 1x the per-pattern sums for the scores.
Exit code 0 when everything matches.
"""
import itertools
import subprocess
import sys

import numpy as np

A = """0 0 0 0 0 0 0 0 0 0 0 0 36 41
0 0 0 0 0 0 0 0 0 0 0 36 41
0 0 0 1 1 1 2 9 9 16 36 41
0 0 1 1 1 2 10 10 17 38 43
1 2 2 2 3 11 11 19 39 44
3 3 3 4 13 13 20 42 47
3 3 4 13 13 20 42 47
3 4 13 13 20 42 47
5 14 14 22 43 49
25 25 34 57 62
25 34 57 62
43 67 72
93 99
105"""
B = """0 0 0 0 0 1 1 1 2 9 9 15 36 40
0 0 0 0 1 1 1 2 9 9 15 36 40
0 0 0 1 1 1 2 9 9 15 36 40
0 0 1 1 1 2 9 9 15 37 40
1 2 2 2 3 10 10 17 38 42
3 3 3 4 12 12 18 40 44
3 3 4 12 12 18 40 44
3 4 12 12 18 40 44
5 13 13 20 42 46
23 23 30 54 58
23 30 54 58
38 63 67
90 94
99"""
T1 = [-1, 0, 0, 1, 2, 6, 6, 6, 9, 16, 20, 30, 100, 500]


def matrix(text):
    m = np.zeros((14, 14), dtype=np.int64)
    for r, line in enumerate(text.split("\n")):
        for k, v in enumerate(line.split()):
            m[r, r + k] = int(v)
    return m


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def main(path):
    raw = open(path, "rb").read()
    if raw[:4] != bytes([0x04, 0x22, 0x4D, 0x18]):
        fail("no LZ4 frame magic: %r" % raw[:4])
    content = subprocess.run(["lz4", "-d", "-c", path], check=True, capture_output=True).stdout
    if len(content) != 73512:
        fail("content size %d" % len(content))

    factor = np.frombuffer(content, "<f8", 1, 0)[0]
    evals = np.frombuffer(content, "<i2", 4 * 2380, 8).reshape(4, 2380)
    threats = np.frombuffer(content, "<i2", 4 * 2048, 19048).reshape(4, 2048)
    scores = np.frombuffer(content, "<i2", 4 * 2380 * 2, 35432).reshape(4, 2380, 2)

    if factor != 200.0:
        fail("scaling factor %r" % factor)
    if threats.any():
        fail("threat values are not all zero")

    mats = [matrix(A), matrix(A), matrix(B), matrix(B)]
    combos = [c for c in itertools.combinations_with_replacement(range(14), 4)]
    assert len(combos) == 2380 and combos == sorted(combos)
    for side in range(4):
        m = mats[side]
        for code, c in enumerate(combos):
            want = sum(m[c[i], c[j]] for i in range(4) for j in range(i + 1, 4))
            if evals[side, code] != want:
                fail("eval side %d combo %s: %d != %d" % (side, c, evals[side, code], want))
            s = sum(T1[p] for p in c)
            if tuple(scores[side, code]) != (2 * s, s):
                fail("score side %d combo %s: %s" % (side, c, tuple(scores[side, code])))


if __name__ == "__main__":
    main(sys.argv[1])
