"""Reference forward pass of the quantised mix6 network and synthetic weight files for it.

Written from the network's arithmetic alone (numpy, no engine code):

    python3 mix6q_oracle.py write <file> <seed> <tableCount> [ruleMask sizeMask]
    python3 mix6q_oracle.py eval <seed> <tableCount> <alignBoardSize> <positions> <out>

The weights are drawn from numpy's generator with the seed, so "eval" rebuilds what "write"
stored. Each output line is one position: the three value-head logits, then one policy score per
board cell in index order ("-" for an occupied cell), every float as its float32 bit pattern in hex.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netfile  # noqa: E402

ARCH_HASH = 0x3EEDE3DB
CODES = 4 * 3 ** 11
FEAT, POLICY, VALUE = 96, 32, 64


def make_weights(seed, table_count):
    rng = np.random.default_rng(seed)
    tables = []
    for _ in range(table_count):
        t = np.empty((CODES, FEAT), dtype=np.int8)
        t[:, :POLICY] = rng.integers(-128, 128, size=(CODES, POLICY), dtype=np.int8)
        # Mostly positive value channels, so the board sums reach the whole input range.
        t[:, POLICY:] = rng.integers(-24, 72, size=(CODES, FEAT - POLICY), dtype=np.int8)
        tables.append(t)
    w = {
        "prelu": rng.integers(-3000, 3000, size=FEAT).astype(np.int16),
        "conv_w": rng.integers(-128, 128, size=(9, POLICY)).astype(np.int8),
        "conv_b": rng.integers(-4000, 4000, size=POLICY).astype(np.int16),
        "policy_w": rng.integers(-128, 128, size=POLICY).astype(np.int8),
        "l1_w": rng.integers(-128, 128, size=(VALUE, VALUE)).astype(np.int8),
        "l1_b": rng.integers(-20000, 20000, size=VALUE).astype(np.int32),
        "l2_w": rng.integers(-128, 128, size=(VALUE, VALUE)).astype(np.int8),
        "l2_b": rng.integers(-20000, 20000, size=VALUE).astype(np.int32),
        "l3_w": rng.integers(-128, 128, size=(4, VALUE)).astype(np.int8),
        "l3_b": rng.integers(-20000, 20000, size=4).astype(np.int32),
        "policy_scale": np.float32(rng.uniform(0.001, 0.02)),
        "value_scale": np.float32(rng.uniform(0.001, 0.02)),
    }
    return tables, w


def parameter_block(w):
    parts = [
        w["prelu"].astype("<i2"), w["conv_w"].astype("i1"), w["conv_b"].astype("<i2"),
        w["policy_w"].astype("i1"), w["l1_w"].astype("i1"), w["l1_b"].astype("<i4"),
        w["l2_w"].astype("i1"), w["l2_b"].astype("<i4"), w["l3_w"].astype("i1"),
        w["l3_b"].astype("<i4"), np.array([w["policy_scale"]], dtype="<f4"),
        np.array([w["value_scale"]], dtype="<f4"),
    ]
    block = b"".join(p.tobytes() for p in parts)
    assert len(block) == 9560
    return block


def write(path, seed, table_count, rule_mask=0x7, size_mask=0xFFFFFFFF):
    tables, w = make_weights(seed, table_count)
    body = (np.array([table_count], dtype="<i4").tobytes()
            + b"".join(t.tobytes() for t in tables) + parameter_block(w))
    netfile.write_weight_file(path, ARCH_HASH, body, rule_mask, size_mask)


def sat8(a):
    return np.clip(a, -128, 127)


def features(size, stones, own, table, w):
    """mapSum, mapAct (int64 arrays [cells][96]) of a position seen from colour own."""
    codes = netfile.line_shape_codes(size, stones, own)
    map_sum = netfile.wrap16(table[codes].astype(np.int64).sum(axis=1)).astype(np.int64)
    low = netfile.wrap16(map_sum * w["prelu"].astype(np.int64)).astype(np.int64)
    act = sat8(np.maximum(low >> 6, map_sum) >> 2)
    return map_sum, act


def conv_sums(size, act, w):
    """convSum [cells][32]: bias plus the 3x3 taps, each product shifted before it is summed."""
    a = act[:, :POLICY].reshape(size, size, POLICY)
    out = np.tile(w["conv_b"].astype(np.int64), (size, size, 1))
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            k = 3 * (dy + 1) + (dx + 1)
            term = (a * w["conv_w"][k].astype(np.int64)) >> 4
            # output (tx, ty) reads input (tx + dx, ty + dy)
            ys_out = slice(max(0, -dy), size - max(0, dy))
            xs_out = slice(max(0, -dx), size - max(0, dx))
            ys_in = slice(max(0, dy), size - max(0, -dy))
            xs_in = slice(max(0, dx), size - max(0, -dx))
            out[ys_out, xs_out] += term[ys_in, xs_in]
    return netfile.wrap16(out).astype(np.int64).reshape(size * size, POLICY)


def value_sums(act):
    return (act[:, POLICY:] >> 1).sum(axis=0)


def value_head(vsum, factor, w):
    v = netfile.wrap16(vsum).astype(np.int64)
    x0 = np.clip(((v >> 3) * factor) >> 8, 0, 127)
    h1 = np.clip((w["l1_b"].astype(np.int64) + w["l1_w"].astype(np.int64) @ x0) >> 6, 0, 127)
    h2 = np.clip((w["l2_b"].astype(np.int64) + w["l2_w"].astype(np.int64) @ h1) >> 6, 0, 127)
    out = (w["l3_b"].astype(np.int64) + w["l3_w"].astype(np.int64) @ h2) >> 6
    return [np.float32(np.float32(out[j]) * w["value_scale"]) for j in range(3)]


def policy_scores(conv, w):
    """Scores of every cell from its convSum row."""
    a = sat8(np.maximum(conv, conv >> 4) >> 2)
    u = w["policy_w"].astype(np.int64) + 128
    pair = np.clip(u[0::2] * a[:, 0::2] + u[1::2] * a[:, 1::2], -32768, 32767)
    p = netfile.wrap16(pair - 128 * (a[:, 0::2] + a[:, 1::2])).astype(np.int64)
    g = (p >> 6).sum(axis=1)
    y = np.where(g >= 0, g, -((-g) // 16))  # division rounding toward zero
    return (y.astype(np.float32) * w["policy_scale"]).astype(np.float32)


def bits(f):
    return "%08x" % int(np.array([f], dtype=np.float32).view(np.uint32)[0])


def evaluate(seed, table_count, align, positions_path, out_path):
    tables, w = make_weights(seed, table_count)
    empty_sums = {}

    def empty_value_sums(size, table_index):
        key = (size, table_index)
        if key not in empty_sums:
            _, act = features(size, {}, netfile.BLACK, tables[table_index], w)
            empty_sums[key] = value_sums(act)
        return empty_sums[key]

    lines = []
    for size, side, stones in netfile.read_positions(positions_path):
        table_index = 1 if side == netfile.WHITE and table_count > 1 else 0
        _, act = features(size, stones, side, tables[table_index], w)
        conv = conv_sums(size, act, w)
        vsum = value_sums(act)
        if align and align != size:
            vsum = vsum - empty_value_sums(size, table_index) + empty_value_sums(align, table_index)
        logits = value_head(vsum, 3600 // (size * size), w)
        fields = [bits(f) for f in logits]
        scores = policy_scores(conv, w)
        for y in range(size):
            for x in range(size):
                fields.append("-" if (x, y) in stones else bits(scores[y * size + x]))
        lines.append(" ".join(fields))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "write":
        extra = [int(v, 0) for v in sys.argv[5:7]]
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), *extra)
    elif cmd == "eval":
        evaluate(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        sys.exit("unknown command " + cmd)
