"""Shared pieces of the network oracles: the weight-file container, line-shape codes computed
from scratch, the int16 fixed-point helpers, and the position text the C++ tests hand over.

Written from the file format and the network arithmetic alone; it never calls engine code.

Position text (one position per line): "<size> <sideToMove> <x,y,c> <x,y,c> ...", where the
side to move and c are 0 for Black and 1 for White and x, y are board coordinates.
"""

import ctypes
import ctypes.util
import os
import subprocess
import tempfile

import numpy as np

WEIGHT_FILE_MAGIC = 0xACD8CC6A
POW3 = [3 ** p for p in range(12)]
STEPS = [(1, 0), (0, 1), (1, 1), (1, -1)]
BLACK, WHITE = 0, 1


def header_bytes(arch_hash, rule_mask=0x7, size_mask=0xFFFFFFFF, description=b"synthetic"):
    """The 20-byte header and the description."""
    if isinstance(description, str):
        description = description.encode()
    head = np.array([WEIGHT_FILE_MAGIC, arch_hash, rule_mask, size_mask, len(description)],
                    dtype="<u4")
    return head.tobytes() + description


def write_weight_file(path, arch_hash, body, rule_mask=0x7, size_mask=0xFFFFFFFF,
                      description=b"synthetic", compress=True):
    """Writes header, description and body; compressed as one LZ4 frame by the lz4 tool."""
    content = header_bytes(arch_hash, rule_mask, size_mask, description) + bytes(body)
    if not compress:
        with open(path, "wb") as f:
            f.write(content)
        return
    fd, plain = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), suffix=".plain")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(content)
        subprocess.run(["lz4", "-q", "-f", "-1", plain, path], check=True)
    finally:
        os.remove(plain)


def size_mask_of(*sizes):
    """Board-size mask with bit size-1 set for every given size."""
    mask = 0
    for s in sizes:
        mask |= 1 << (s - 1)
    return mask


# ---------------------------------------------------------------------------------------------
# Positions

def parse_position(line):
    """(size, side to move, {(x, y): colour})."""
    parts = line.split()
    size, side = int(parts[0]), int(parts[1])
    stones = {}
    for item in parts[2:]:
        x, y, c = (int(v) for v in item.split(","))
        stones[(x, y)] = c
    return size, side, stones


def read_positions(path):
    with open(path) as f:
        return [parse_position(line) for line in f if line.strip()]


# ---------------------------------------------------------------------------------------------
# Line-shape codes

def line_shape_code(size, stones, own, x, y, d):
    """Code of cell (x, y) in direction d, stones seen from colour own (digit 1 own, 2 other)."""
    dx, dy = STEPS[d]
    code = 0
    n_low = n_high = 0
    for p in range(11):
        cx, cy = x + (p - 5) * dx, y + (p - 5) * dy
        if 0 <= cx < size and 0 <= cy < size:
            c = stones.get((cx, cy))
            if c is not None:
                code += (1 if c == own else 2) * POW3[p]
        elif p < 5:
            n_low += 1
        else:
            n_high += 1
    if n_low:
        code += 2 * POW3[11] + sum(POW3[p] for p in range(0, n_low - 1))
    if n_high:
        code += POW3[11] + sum(POW3[p] for p in range(12 - n_high, 11))
    return code


def line_shape_codes(size, stones, own):
    """int64 array [size*size][4], cell index y*size + x."""
    codes = np.zeros((size * size, 4), dtype=np.int64)
    for y in range(size):
        for x in range(size):
            for d in range(4):
                codes[y * size + x, d] = line_shape_code(size, stones, own, x, y, d)
    return codes


# ---------------------------------------------------------------------------------------------
# int16 fixed-point arithmetic (arrays of any shape)

def wrap16(a):
    """Two's-complement truncation to int16."""
    return np.asarray(a, dtype=np.int64).astype(np.int16)


def mulhrs(a, b):
    """(a*b + 16384) >> 15, truncated to 16 bits."""
    prod = np.asarray(a, dtype=np.int64) * np.asarray(b, dtype=np.int64)
    return wrap16((prod + 16384) >> 15)


def prelu(x, w):
    """Signed maximum of x and mulhrs(x, w)."""
    x = np.asarray(x, dtype=np.int16)
    return np.maximum(x, mulhrs(x, w)).astype(np.int16)


def sat_add(a, b):
    s = np.asarray(a, dtype=np.int64) + np.asarray(b, dtype=np.int64)
    return np.clip(s, -32768, 32767).astype(np.int16)


def relu16(x):
    return np.maximum(np.asarray(x, dtype=np.int16), 0).astype(np.int16)


# ---------------------------------------------------------------------------------------------
# float helpers

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.fmaf.restype = ctypes.c_float
_libm.fmaf.argtypes = [ctypes.c_float, ctypes.c_float, ctypes.c_float]


def fma32(a, b, c):
    """Single-precision a*b + c with one rounding (the C library's fmaf)."""
    return np.float32(_libm.fmaf(float(a), float(b), float(c)))


def fma_chain(bias, weights, inputs):
    """acc = bias; acc = fma(weights[i], inputs[i], acc) for i ascending; float32."""
    acc = np.float32(bias)
    for w, x in zip(weights, inputs):
        acc = fma32(w, x, acc)
    return acc
