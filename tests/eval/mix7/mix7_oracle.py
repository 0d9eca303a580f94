"""mix7 network oracle: writes synthetic weight files from a seed and computes value and policy
of positions from scratch (no incremental state), from the network's definition alone.

  write <seed> <path> [--hash H] [--rule-mask M] [--size-mask M] [--cut N] [--calm S]
      A weight file whose body is generated from seed; --cut drops N bytes from the body's end
      (a negative N appends bytes instead); --calm scales the output layer's weights by S, for
      a network whose values vary little from position to position.
  eval <positions> <out> --black-seed A --white-seed B [--align N]
      For every position line (netfile format) prints, seen from the side to move:
        V <64 value sums>
        L <3 logits as float bit patterns in hex>
        P <policy score of every cell, index y*size+x, as float bit patterns in hex>
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netfile as nf  # noqa: E402

ARCH_HASH = 0x247EA8D0
NUM_CODES = 4 * 3 ** 11
BODY_SIZE = 90734176

# Record layout: (name, dtype, shape), in file order; a 4-byte pad follows.
FIELDS = [
    ("mapping", "<i2", (NUM_CODES, 64)),
    ("mappingPreluWeight", "<i2", (64,)),
    ("convWeight", "<i2", (9, 32)),
    ("convBias", "<i2", (32,)),
    ("policyWeight", "<i2", (32,)),
    ("valueL1Weight", "<f4", (64, 64)),
    ("valueL1Bias", "<f4", (64,)),
    ("valueL2Weight", "<f4", (64, 64)),
    ("valueL2Bias", "<f4", (64,)),
    ("valueL3Weight", "<f4", (64, 3)),
    ("valueL3Bias", "<f4", (3,)),
    ("policyNegScale", "<f4", ()),
    ("policyPosScale", "<f4", ()),
    ("valueConvSumScale", "<f4", ()),
    ("valueMapSumScale", "<f4", ()),
]


def make_weights(seed, calm=1.0):
    """Random values over the whole int16 range (so sums wrap) and floats scaled to keep the
    head's logits of moderate size."""
    rng = np.random.default_rng(seed)
    w = {}
    for name, dtype, shape in FIELDS:
        if dtype == "<i2":
            w[name] = rng.integers(-32768, 32768, size=shape, dtype=np.int16)
    f32 = lambda a: np.asarray(a, dtype=np.float32)  # noqa: E731
    w["valueL1Weight"] = f32(rng.normal(0, 0.15, (64, 64)))
    w["valueL1Bias"] = f32(rng.normal(0, 0.5, 64))
    w["valueL2Weight"] = f32(rng.normal(0, 0.15, (64, 64)))
    w["valueL2Bias"] = f32(rng.normal(0, 0.5, 64))
    w["valueL3Weight"] = f32(rng.normal(0, 0.3, (64, 3)) * calm)
    w["valueL3Bias"] = f32(rng.normal(0, 0.5, 3))
    w["policyNegScale"] = f32(rng.uniform(1e-5, 1e-4))
    w["policyPosScale"] = f32(rng.uniform(1e-5, 1e-4))
    w["valueConvSumScale"] = f32(rng.uniform(5e-5, 2e-4))
    w["valueMapSumScale"] = f32(rng.uniform(5e-5, 2e-4))
    return w


def body_bytes(w):
    parts = [np.ascontiguousarray(w[name], dtype=dtype).tobytes() for name, dtype, _ in FIELDS]
    body = b"".join(parts) + b"\0" * 4
    assert len(body) == BODY_SIZE
    return body


def value_sums_of(w, size, stones, own):
    """(value sums int64[64], convolution of the board cells int16[size*size][32])."""
    n = size
    codes = nf.line_shape_codes(n, stones, own)
    rows = w["mapping"].astype(np.int64)[codes]                 # [cells][4][64]
    map_sum = nf.wrap16(rows.sum(axis=1))                       # wrapping sum of four rows
    act = nf.prelu(map_sum, w["mappingPreluWeight"])            # [cells][64]
    conv = np.zeros((n + 2, n + 2, 32), dtype=np.int64)
    conv[:, :] = w["convBias"]
    a = act[:, :32].reshape(n, n, 32)                           # [y][x][ch]
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            k = (1 - dy) * 3 + (1 - dx)
            conv[1 + dy:1 + dy + n, 1 + dx:1 + dx + n] += nf.mulhrs(a, w["convWeight"][k])
    board_conv = nf.wrap16(conv[1:n + 1, 1:n + 1]).reshape(n * n, 32)
    sums = np.zeros(64, dtype=np.int64)
    sums[:32] = nf.relu16(board_conv).astype(np.int64).sum(axis=0)
    sums[32:] = act[:, 32:].astype(np.int64).sum(axis=0)
    return sums, board_conv


def value_head(w, sums, size):
    inv = np.float32(1) / np.float32(size * size)
    f0 = np.float32(inv * w["valueConvSumScale"])
    f1 = np.float32(inv * w["valueMapSumScale"])
    x = [np.float32(np.float32(sums[ch]) * (f0 if ch < 32 else f1)) for ch in range(64)]
    for layer in ("1", "2"):
        wt, b = w["valueL" + layer + "Weight"], w["valueL" + layer + "Bias"]
        acc = [nf.fma_chain(b[o], wt[:, o], x) for o in range(64)]
        x = [a if a > 0 else np.float32(0) for a in acc]
    wt, b = w["valueL3Weight"], w["valueL3Bias"]
    return [nf.fma_chain(b[j], wt[:, j], x) for j in range(3)]


def policy(w, board_conv):
    r = nf.mulhrs(nf.relu16(board_conv), w["policyWeight"]).astype(np.int64)
    s0 = r[:, :16].sum(axis=1).astype(np.float32)
    s1 = r[:, 16:].sum(axis=1).astype(np.float32)
    v = s0 + s1
    return np.where(v < 0, v * w["policyNegScale"], v * w["policyPosScale"]).astype(np.float32)


def hex_floats(values):
    return " ".join("%08x" % int(np.float32(v).view(np.uint32)) for v in values)


def cmd_write(args):
    body = body_bytes(make_weights(args.seed, args.calm))
    if args.cut > 0:
        body = body[:-args.cut]
    elif args.cut < 0:
        body = body + b"\x5a" * (-args.cut)
    nf.write_weight_file(args.path, args.hash, body, args.rule_mask, args.size_mask)


def cmd_eval(args):
    weights = {nf.BLACK: make_weights(args.black_seed)}
    weights[nf.WHITE] = (weights[nf.BLACK] if args.white_seed == args.black_seed
                         else make_weights(args.white_seed))
    empty_sums = {}

    def empty(w_side, size):
        key = (w_side, size)
        if key not in empty_sums:
            empty_sums[key] = value_sums_of(weights[w_side], size, {}, w_side)[0]
        return empty_sums[key]

    with open(args.out, "w") as out:
        for size, side, stones in nf.read_positions(args.positions):
            w = weights[side]
            sums, board_conv = value_sums_of(w, size, stones, side)
            if args.align and args.align != size:
                sums = sums - empty(side, size) + empty(side, args.align)
            out.write("V " + " ".join(str(int(s)) for s in sums) + "\n")
            out.write("L " + hex_floats(value_head(w, sums, size)) + "\n")
            out.write("P " + hex_floats(policy(w, board_conv)) + "\n")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="cmd", required=True)
    pw = sub.add_parser("write")
    pw.add_argument("seed", type=int)
    pw.add_argument("path")
    pw.add_argument("--hash", type=lambda s: int(s, 0), default=ARCH_HASH)
    pw.add_argument("--rule-mask", type=lambda s: int(s, 0), default=0x7)
    pw.add_argument("--size-mask", type=lambda s: int(s, 0), default=0xFFFFFFFF)
    pw.add_argument("--cut", type=int, default=0)
    pw.add_argument("--calm", type=float, default=1.0)
    pe = sub.add_parser("eval")
    pe.add_argument("positions")
    pe.add_argument("out")
    pe.add_argument("--black-seed", type=int, required=True)
    pe.add_argument("--white-seed", type=int, required=True)
    pe.add_argument("--align", type=int, default=0)
    args = parser.parse_args()
    cmd_write(args) if args.cmd == "write" else cmd_eval(args)


if __name__ == "__main__":
    main()
