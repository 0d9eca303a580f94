#!/usr/bin/python3
"""numpy's side of the npz dataset and writer tests.

  rows NPZ...           print "basename N globalTargets..." per archive: its row count (from
                        np.load) and the argmax of each globalTargetsNC row
  katago OUT SEED N S STYLE
                        write a KataGo-layout npz of N random samples on an S x S board (STYLE
                        bare: entries named as the arrays; savez: numpy's own names), and print the entries a reader must make of it, one line per sample:
                        "size result bestx besty | x,y ... | policy values"
  digest SIZE RULE RESULT BEST MOVES POLICY
                        the archive-name digest of one entry (MOVES: comma-separated Pos values,
                        POLICY: comma-separated floats, '-' for none), as 16 hex digits
  katagobad OUT KIND    write a malformed KataGo-layout npz (KIND: missing, dims, short, rows)
"""
import io
import os
import sys
import zipfile

import numpy as np


M64 = (1 << 64) - 1
P1, P2, P3, P4, P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                      0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def xxh64_round(acc, lane):
    return (rotl((acc + lane * P2) & M64, 31) * P1) & M64


def xxh64(data, seed=0):
    """XXH64 written from the published algorithm."""
    n, i = len(data), 0
    if n >= 32:
        v = [(seed + P1 + P2) & M64, (seed + P2) & M64, seed, (seed - P1) & M64]
        while i + 32 <= n:
            for k in range(4):
                v[k] = xxh64_round(v[k], int.from_bytes(data[i + 8 * k:i + 8 * k + 8], 'little'))
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M64
        for k in range(4):
            h = ((h ^ xxh64_round(0, v[k])) * P1 + P4) & M64
    else:
        h = (seed + P5) & M64
    h = (h + n) & M64
    while i + 8 <= n:
        h ^= xxh64_round(0, int.from_bytes(data[i:i + 8], 'little'))
        h = (rotl(h, 27) * P1 + P4) & M64
        i += 8
    if i + 4 <= n:
        h ^= (int.from_bytes(data[i:i + 4], 'little') * P1) & M64
        h = (rotl(h, 23) * P2 + P3) & M64
        i += 4
    while i < n:
        h ^= (data[i] * P5) & M64
        h = (rotl(h, 11) * P1) & M64
        i += 1
    h ^= h >> 33
    h = (h * P2) & M64
    h ^= h >> 29
    h = (h * P3) & M64
    return h ^ (h >> 32)


def digest(size, rule, result, best, moves, policy):
    data = b''
    if moves != '-':
        for m in moves.split(','):
            data += int(m).to_bytes(2, 'little', signed=True)
    data += bytes([int(size), int(rule), int(result)])
    data += int(best).to_bytes(2, 'little', signed=True)
    if policy != '-':
        data += np.array([float(v) for v in policy.split(',')], dtype='<f4').tobytes()
    print('%016x' % xxh64(data))


def rows(paths):
    for path in paths:
        with np.load(path) as data:
            n = data['binaryInputNCHWPacked'].shape[0]
            targets = ' '.join(str(int(t)) for t in np.argmax(data['globalTargetsNC'], axis=1))
            print(os.path.basename(path), n, targets)


def arrays(seed, n, s):
    rng = np.random.default_rng(seed)
    b = (s * s + 7) // 8
    ginput = rng.standard_normal((n, 19)).astype('<f4')
    own = rng.random((n, s * s)) < 0.12
    opp = rng.random((n, s * s)) < 0.12
    if n > 0:
        ginput[0, 5] = np.nan          # side 1 as for a non-negative value
        own[0, :] = False; opp[0, :] = False   # an empty board
    if n > 1:
        opp[1, :] = False; opp[1, 3] = True    # far fewer opponent stones
        own[1, 3] = True                       # both planes: the own plane wins
    planes = np.zeros((n, 22, b * 8), dtype=bool)
    planes[:, 0, :s * s] = True
    planes[:, 1, :s * s] = own
    planes[:, 2, :s * s] = opp
    packed = np.packbits(planes, axis=2)       # first cell in the most significant bit
    gtargets = np.zeros((n, 64), dtype='<f4')
    for i in range(n):
        gtargets[i, rng.integers(0, 3)] = 1.0
    policy = np.zeros((n, 2, s * s + 1), dtype='<i2')
    for i in range(1, n):
        cells = rng.choice(s * s, size=4, replace=False)
        policy[i, 0, cells] = rng.integers(1, 300, size=4)
        policy[i, 0, cells[3]] = policy[i, 0, cells[2]]   # a tie keeps the earlier cell
    policy[:, 0, s * s] = 77                               # the pass value is dropped
    policy[:, 1, :] = 1000
    return ginput, packed, gtargets, policy


def expected(ginput, packed, gtargets, policy, s):
    n = ginput.shape[0]
    bits = np.unpackbits(packed, axis=2)
    for i in range(n):
        side = 0 if ginput[i, 5] < 0 else 1
        colors = []
        for c in range(s * s):
            if bits[i, 1, c]:
                colors.append(side)
            elif bits[i, 2, c]:
                colors.append(side ^ 1)
            else:
                colors.append(3)
        black = [c for c in range(s * s) if colors[c] == 0]
        white = [c for c in range(s * s) if colors[c] == 1]
        moves = []
        for k in range(min(len(black), len(white))):
            moves += [black[k], white[k]]
        if len(black) > len(white):
            moves.append(black[len(white)])
        t = gtargets[i]
        result = 2 if t[0] > 0 else 0 if t[1] > 0 else 1
        p = policy[i, 0, :s * s].astype(np.float32)
        total = np.float32(0)
        for v in p:
            total = np.float32(total + v)
        factor = np.float32(1.0 / (float(total) + 1e-7))
        p = (p * factor).astype(np.float32)
        bestv = np.finfo(np.float32).tiny
        bx = by = s
        for c in range(s * s):
            if np.float32(policy[i, 0, c]) > bestv:
                bestv = np.float32(policy[i, 0, c])
                bx, by = c % s, c // s
        print(s, result, bx, by, '|', ' '.join('%d,%d' % (c % s, c // s) for c in moves), '|',
              ' '.join('%.9g' % v for v in p))


def write_bare(out, data):
    """A zip of npy entries named without the .npy ending that numpy's savez adds."""
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, a in data.items():
            buf = io.BytesIO()
            np.lib.format.write_array(buf, a)
            z.writestr(name, buf.getvalue())


def katago(out, seed, n, s, style):
    ginput, packed, gtargets, policy = arrays(seed, n, s)
    data = dict(globalInputNC=ginput, binaryInputNCHWPacked=packed, globalTargetsNC=gtargets,
                policyTargetsNCMove=policy, extraEntry=np.zeros(3))
    if style == 'savez':
        with open(out, 'wb') as f:
            np.savez_compressed(f, **data)
    else:
        write_bare(out, data)
    expected(ginput, packed, gtargets, policy, s)


def katagobad(out, kind):
    ginput, packed, gtargets, policy = arrays(1, 3, 15)
    data = dict(globalInputNC=ginput, binaryInputNCHWPacked=packed, globalTargetsNC=gtargets,
                policyTargetsNCMove=policy)
    if kind == 'missing':
        del data['globalTargetsNC']
    elif kind == 'dims':
        data['binaryInputNCHWPacked'] = packed.reshape((3, -1))
    elif kind == 'short':
        data['policyTargetsNCMove'] = policy[:, :, :100]
    elif kind == 'rows':
        data['globalTargetsNC'] = gtargets[:2]
    write_bare(out, data)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'rows':
        rows(sys.argv[2:])
    elif cmd == 'katago':
        katago(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    elif cmd == 'digest':
        digest(*sys.argv[2:8])
    elif cmd == 'katagobad':
        katagobad(sys.argv[2], sys.argv[3])
