"""Synthetic mix6 weight files and a from-scratch mix6 forward pass.

  mix6_oracle.py write PATH SEED [--hash H] [--rules MASK] [--sizes MASK] [--body-delta D]
      Writes a weight file whose body is drawn from SEED (D bytes cut from or added to its end).
  mix6_oracle.py eval POSITIONS OUT BLACK_SEED WHITE_SEED [--align M]
      For each position (netfile's text form) writes the network's outputs for the side to move,
      using the weights of BLACK_SEED when Black is to move and WHITE_SEED otherwise:
        vsum   the 32 value sums
        conv   the 16 convolution sums of every cell, cells in index order
        logits the win, loss and draw logits as float32 bit patterns (hex)
        policy idx:bits for every empty cell, bits the float32 pattern of its score (hex)

Built from the body's field table and the network's arithmetic; no engine code is involved.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netfile  # noqa: E402

ARCH_HASH = 0xD9D61924
CODES = 4 * 3 ** 11
BODY_SIZE = 68034016

# (name, dtype, shape, offset) in body order; gaps are padding.
FIELDS = [
    ("mapping", "<i2", (CODES, 48), 0),
    ("mappingPreluWeight", "<i2", (48,), 68024448),
    ("mappingPreluBias", "<i2", (48,), 68024544),
    ("convWeight", "<i2", (9, 16), 68024640),
    ("convBias", "<i2", (16,), 68024928),
    ("policyWeight", "<i2", (16,), 68024960),
    ("policyNegScale", "<f4", (), 68024992),
    ("policyPosScale", "<f4", (), 68024996),
    ("valueScale", "<f4", (), 68025000),
    ("valuePreluWeight", "<f4", (32,), 68025004),
    ("valueL1Weight", "<f4", (32, 32), 68025132),
    ("valueL1Bias", "<f4", (32,), 68029228),
    ("valueL2Weight", "<f4", (32, 32), 68029356),
    ("valueL2Bias", "<f4", (32,), 68033452),
    ("valueL3Weight", "<f4", (32, 3), 68033580),
    ("valueL3Bias", "<f4", (3,), 68033984),
]
PADDING = [(68033964, 20), (68033996, 20)]


def make_weights(seed):
    """Field arrays drawn from seed: int16 rows mostly moderate, with some full-range values so
    that sums wrap; float layers scaled to keep the logits in a useful range."""
    rng = np.random.default_rng(seed)
    w = {}
    mapping = rng.integers(-2500, 2500, size=(CODES, 48), dtype=np.int16)
    wild = rng.integers(0, 100, size=mapping.shape, dtype=np.uint8) == 0
    mapping[wild] = rng.integers(-32768, 32768, size=int(wild.sum()), dtype=np.int16)
    w["mapping"] = mapping
    w["mappingPreluWeight"] = rng.integers(-32768, 32768, size=48, dtype=np.int16)
    w["mappingPreluBias"] = rng.integers(-2000, 2000, size=48, dtype=np.int16)
    w["convWeight"] = rng.integers(-12000, 12000, size=(9, 16), dtype=np.int16)
    w["convBias"] = rng.integers(-4000, 4000, size=16, dtype=np.int16)
    w["policyWeight"] = rng.integers(-20000, 20000, size=16, dtype=np.int16)
    f32 = lambda a: np.asarray(a, dtype=np.float32)  # noqa: E731
    w["policyNegScale"] = f32(rng.uniform(0.0005, 0.003))
    w["policyPosScale"] = f32(rng.uniform(0.0005, 0.003))
    w["valueScale"] = f32(rng.uniform(0.0005, 0.002))
    w["valuePreluWeight"] = f32(rng.uniform(-1, 1, size=32))
    w["valueL1Weight"] = f32(rng.normal(0, 0.25, size=(32, 32)))
    w["valueL1Bias"] = f32(rng.normal(0, 0.2, size=32))
    w["valueL2Weight"] = f32(rng.normal(0, 0.25, size=(32, 32)))
    w["valueL2Bias"] = f32(rng.normal(0, 0.2, size=32))
    w["valueL3Weight"] = f32(rng.normal(0, 0.4, size=(32, 3)))
    w["valueL3Bias"] = f32(rng.normal(0, 0.3, size=3))
    return w, rng


def body_bytes(seed):
    w, rng = make_weights(seed)
    body = bytearray(BODY_SIZE)
    for name, dtype, shape, offset in FIELDS:
        data = np.asarray(w[name], dtype=dtype).tobytes()
        assert len(data) == int(np.prod(shape, dtype=np.int64)) * np.dtype(dtype).itemsize
        body[offset:offset + len(data)] = data
    # Padding is never read: fill it with NaN patterns so that a read would show.
    for offset, size in PADDING:
        body[offset:offset + size] = b"\xff" * size
    return bytes(body)


# ---------------------------------------------------------------------------------------------
# Forward pass

def act(s, w, b):
    """2*mulhrs(min(s, 0), w) + (s >> 2) + b in wrapping int16."""
    s = np.asarray(s, dtype=np.int16)
    neg = netfile.mulhrs(np.minimum(s, 0), w)
    y = netfile.wrap16(2 * neg.astype(np.int64))
    return netfile.wrap16(y.astype(np.int64) + (s.astype(np.int64) >> 2) + b)


def features(w, size, stones, own):
    codes = netfile.line_shape_codes(size, stones, own)
    rows = w["mapping"][codes].astype(np.int64)  # [cells][4][48]
    map_sum = netfile.wrap16(rows.sum(axis=1))
    return act(map_sum, w["mappingPreluWeight"], w["mappingPreluBias"])


def value_sums(w, size, stones, own):
    return features(w, size, stones, own)[:, 16:].astype(np.int64).sum(axis=0)


def conv_sums(w, size, map_act):
    a = map_act[:, :16].reshape(size, size, 16)
    total = np.broadcast_to(w["convBias"].astype(np.int64), (size, size, 16)).copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            k = 3 * (dy + 1) + (dx + 1)  # input cell at (dx, dy) from the output cell
            term = netfile.mulhrs(a, w["convWeight"][k]).astype(np.int64)
            # output (tx, ty) reads input (tx + dx, ty + dy)
            ys = slice(max(0, -dy), size - max(0, dy))
            xs = slice(max(0, -dx), size - max(0, dx))
            ys_in = slice(max(0, dy), size - max(0, -dy))
            xs_in = slice(max(0, dx), size - max(0, -dx))
            total[ys, xs] += term[ys_in, xs_in]
    return netfile.wrap16(total).reshape(size * size, 16)


def dense_relu(inp, weight, bias):
    out = []
    for o in range(32):
        acc = netfile.fma_chain(bias[o], inp, weight[:, o])
        out.append(acc if acc > 0 else np.float32(0))
    return np.array(out, dtype=np.float32)


def value_head(w, vsum, num_cells):
    inv = np.float32(1) / np.float32(num_cells)
    s = np.float32(w["valueScale"]) * inv
    x = (s * vsum.astype(np.float32)).astype(np.float32)
    p = np.array([netfile.fma32(xi if xi < 0 else np.float32(0), pw, xi)
                  for xi, pw in zip(x, w["valuePreluWeight"])], dtype=np.float32)
    h1 = dense_relu(p, w["valueL1Weight"], w["valueL1Bias"])
    h2 = dense_relu(h1, w["valueL2Weight"], w["valueL2Bias"])
    h2 = (h2 + p).astype(np.float32)
    return [netfile.fma_chain(w["valueL3Bias"][j], h2, w["valueL3Weight"][:, j])
            for j in range(3)]


def policy_scores(w, conv):
    t = netfile.mulhrs(np.maximum(conv, 0), w["policyWeight"]).astype(np.int64)
    dot = t.sum(axis=1)
    scale = np.where(dot < 0, w["policyNegScale"], w["policyPosScale"]).astype(np.float32)
    return (dot.astype(np.float32) * scale).astype(np.float32)


def bits(f):
    return "%08x" % int(np.asarray(f, dtype=np.float32).view(np.uint32))


def evaluate(positions, out_path, black_seed, white_seed, align):
    weights = {netfile.BLACK: make_weights(black_seed)[0],
               netfile.WHITE: make_weights(white_seed)[0]}
    with open(out_path, "w") as out:
        for size, side, stones in positions:
            w = weights[side]
            map_act = features(w, size, stones, side)
            vsum = map_act[:, 16:].astype(np.int64).sum(axis=0)
            if align:
                # Sums start from the aligned empty board and move by the same deltas.
                vsum = vsum - value_sums(w, size, {}, side) + value_sums(w, align, {}, side)
            conv = conv_sums(w, size, map_act)
            logits = value_head(w, vsum, size * size)
            scores = policy_scores(w, conv)
            out.write("vsum " + " ".join(str(int(v)) for v in vsum) + "\n")
            out.write("conv " + " ".join(str(int(v)) for v in conv.reshape(-1)) + "\n")
            out.write("logits " + " ".join(bits(v) for v in logits) + "\n")
            empty = [y * size + x for y in range(size) for x in range(size)
                     if (x, y) not in stones]
            out.write("policy " + " ".join("%d:%s" % (c, bits(scores[c])) for c in empty) + "\n")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    wr = sub.add_parser("write")
    wr.add_argument("path")
    wr.add_argument("seed", type=int)
    wr.add_argument("--hash", type=lambda s: int(s, 0), default=ARCH_HASH)
    wr.add_argument("--rules", type=lambda s: int(s, 0), default=0x7)
    wr.add_argument("--sizes", type=lambda s: int(s, 0), default=0xFFFFFFFF)
    wr.add_argument("--body-delta", type=int, default=0)
    ev = sub.add_parser("eval")
    ev.add_argument("positions")
    ev.add_argument("out")
    ev.add_argument("black_seed", type=int)
    ev.add_argument("white_seed", type=int)
    ev.add_argument("--align", type=int, default=0)
    args = ap.parse_args()

    if args.cmd == "write":
        body = body_bytes(args.seed)
        if args.body_delta < 0:
            body = body[:args.body_delta]
        elif args.body_delta > 0:
            body = body + b"\0" * args.body_delta
        netfile.write_weight_file(args.path, args.hash, body, args.rules, args.sizes,
                                  description="synthetic mix6 seed %d" % args.seed)
    else:
        evaluate(netfile.read_positions(args.positions), args.out, args.black_seed,
                 args.white_seed, args.align)


if __name__ == "__main__":
    main()
