"""Reference of the nnuev2 network, written from its weight layout and arithmetic alone: the
weight record (binary body and text form), the integer trunk, the value head and the policy head.

Usage: nnuev2_oracle.py <positions file> <output directory> <seed>

Reads positions (netfile's position text), draws two random networks (one per side to move) whose
mapping rows are random for every line-shape code that occurs in those positions and zero
elsewhere, and writes into the output directory:
  black.txt, white.txt      the networks in the text format
  black.bin, white.bin      the same networks as binary weight files (zero paddings)
  black_padded.bin          the black network with non-zero paddings
  expected.txt              per position: "<win> <loss> <draw>" logits, then "cell:score" for
                            every empty cell; floats as the hex of their IEEE single bits
"""

import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netfile as nf  # noqa: E402

ARCH_HASH = 0x0631D070
CODES = 4 * 3 ** 11

# (name, shape, dtype) in record order after the mapping table.
PARAMS = [
    ("g1lr_w", (64,), np.int16), ("h1conv_w", (6, 64), np.int16),
    ("h1conv_b", (64,), np.int16), ("h1lr1_w", (64,), np.int16),
    ("h1lr2_w", (64,), np.int16), ("h3lr_w", (64,), np.int16), ("h3lr_b", (64,), np.int16),
    ("trunkconv1_w", (4, 64), np.int16), ("trunkconv1_b", (64,), np.int16),
    ("trunklr1_w", (64,), np.int16), ("trunkconv2_w", (3, 64), np.int16),
    ("trunklr2p_w", (64,), np.int16), ("trunklr2p_b", (64,), np.int16),
    ("trunklr2v_w", (64,), np.int16), ("trunklr2v_b", (64,), np.int16),
    ("policy_linear_w", (64,), np.int16),
    ("scale_policyInv", (1,), np.float32), ("scale_beforemlpInv", (1,), np.float32),
    ("valuelr_w", (64,), np.float32), ("valuelr_b", (64,), np.float32),
    ("mlp_w1", (64, 64), np.float32), ("mlp_b1", (64,), np.float32),
    ("mlp_w2", (64, 64), np.float32), ("mlp_b2", (64,), np.float32),
    ("mlp_w3", (64, 64), np.float32), ("mlp_b3", (64,), np.float32),
    ("mlpfinal_w", (64, 3), np.float32), ("mlpfinal_b", (3,), np.float32),
]
RECORD_SIZE = 181453116


# ---------------------------------------------------------------------------------------------
# Random networks

def random_int16(rng, shape, low=-32768):
    """Per channel a magnitude from 2^6 to 2^15, so some channels saturate and others do not."""
    amp = 2.0 ** rng.uniform(6, 15, size=shape[-1])
    return np.clip(np.round(rng.uniform(-1, 1, size=shape) * amp), low, 32767).astype(np.int16)


def random_network(rng, codes):
    net = {"rows": {}}
    for code in sorted(codes):
        net["rows"][code] = rng.integers(-2500, 2501, size=128).astype(np.int16)
    for name, shape, dtype in PARAMS:
        if dtype == np.int16:
            slope = "lr" in name and name.endswith("_w")  # mostly leaky, some negative
            net[name] = random_int16(rng, shape, low=-8000 if slope else -32768)
        else:
            net[name] = (rng.standard_normal(shape) * 0.3).astype(np.float32)
    net["scale_policyInv"] = np.array([rng.uniform(0.5, 2.0)], dtype=np.float32)
    net["scale_beforemlpInv"] = np.array([rng.uniform(0.002, 0.02)], dtype=np.float32)
    net["mlp_w1"] = (rng.standard_normal((64, 64)) / 6).astype(np.float32)
    net["mlp_w2"] = (rng.standard_normal((64, 64)) / 6).astype(np.float32)
    net["mlp_w3"] = (rng.standard_normal((64, 64)) / 6).astype(np.float32)
    return net


def record_bytes(net, padding=None):
    """The binary body: the mapping table, then every parameter, with the two five-float paddings
    after mlpfinal_w and mlpfinal_b."""
    mapping = np.zeros((CODES, 128), dtype="<i2")
    for code, row in net["rows"].items():
        mapping[code] = row
    pad = np.zeros(5, dtype="<f4") if padding is None else np.asarray(padding, dtype="<f4")
    parts = [mapping.tobytes()]
    for name, _, dtype in PARAMS:
        parts.append(np.asarray(net[name], dtype="<i2" if dtype == np.int16 else "<f4").tobytes())
        if name in ("mlpfinal_w", "mlpfinal_b"):
            parts.append(pad.tobytes())
    body = b"".join(parts)
    assert len(body) == RECORD_SIZE
    return body


def text_form(net):
    out = ["v2", "64", "64", "mapping", str(len(net["rows"]))]
    for code, row in net["rows"].items():
        out.append(str(code) + " " + " ".join(str(int(v)) for v in row))
    for name, _, dtype in PARAMS:
        values = np.asarray(net[name]).ravel()
        if dtype == np.int16:
            out.append(name + "\n" + " ".join(str(int(v)) for v in values))
        else:
            out.append(name + "\n" + " ".join("%.9g" % float(v) for v in values))
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------
# The network

def features(net, size, stones, own):
    """(mapSum [cells][64], dirRows [cells][4][64]) from the line-shape codes seen by own."""
    codes = nf.line_shape_codes(size, stones, own)
    zero = np.zeros(128, dtype=np.int16)
    rows = np.array([[net["rows"].get(int(c), zero) for c in cell] for cell in codes],
                    dtype=np.int16)  # [cells][4][128]
    map_sum = nf.wrap16(rows[:, :, :64].astype(np.int64).sum(axis=1))
    return map_sum, rows[:, :, 64:]


def trunk(net, size, map_sum, dir_rows):
    n = size
    sat, mul, prelu = nf.sat_add, nf.mulhrs, nf.prelu
    a = prelu(map_sum, net["g1lr_w"]).reshape(n, n, 64)
    taps = np.zeros((6, n + 10, n + 10, 64), dtype=np.int16)
    for k in range(6):
        taps[k, 5:5 + n, 5:5 + n] = mul(a, net["h1conv_w"][k])

    def T(k, t, dx, dy):
        return taps[k, 5 + t * dy:5 + t * dy + n, 5 + t * dx:5 + t * dx + n]

    dirs = dir_rows.reshape(n, n, 4, 64)
    total = np.broadcast_to(net["h3lr_b"], (n, n, 64)).astype(np.int16)
    for d, (dx, dy) in enumerate(nf.STEPS):
        t = lambda k, off: T(k, off, dx, dy)  # noqa: E731
        line = sat(sat(sat(t(3, -3), t(4, -4)), sat(net["h1conv_b"], t(5, -5))),
                   sat(sat(sat(t(0, 0), t(1, 1)), sat(t(1, -1), t(2, -2))),
                       sat(sat(t(3, 3), t(2, 2)), sat(t(5, 5), t(4, 4)))))
        u = prelu(line, net["h1lr1_w"])
        v = sat(u, dirs[:, :, d])
        e = np.right_shift(prelu(v, net["h1lr2_w"]), 2)
        total = sat(total, e)

    t = prelu(total, net["h3lr_w"])
    c = np.arange(64)
    src = [16 * (c // 16) + 4 * q + (c % 4) for q in range(4)]
    w1 = net["trunkconv1_w"]
    m = sat(sat(mul(t[:, :, src[0]], w1[0]), mul(t[:, :, src[1]], w1[1])),
            sat(mul(t[:, :, src[2]], w1[2]), mul(t[:, :, src[3]], w1[3])))
    mix = np.zeros((n + 2, n + 2, 64), dtype=np.int16)
    mix[1:1 + n, 1:1 + n] = prelu(sat(net["trunkconv1_b"], m), net["trunklr1_w"])

    def M(dx, dy):
        return mix[1 + dy:1 + dy + n, 1 + dx:1 + dx + n]

    orth = sat(sat(M(0, -1), M(0, 1)), sat(M(-1, 0), M(1, 0)))
    diag = sat(sat(M(-1, -1), M(1, -1)), sat(M(-1, 1), M(1, 1)))
    w2 = net["trunkconv2_w"]
    out = sat(sat(mul(orth, w2[1]), mul(diag, w2[2])), mul(M(0, 0), w2[0]))
    return out.reshape(n * n, 64)


def value_head(net, size, conv):
    y = nf.prelu(nf.sat_add(net["trunklr2v_b"], conv), net["trunklr2v_w"])
    sums = y.astype(np.int64).sum(axis=0)
    inv_cells = np.float32(1) / np.float32(size * size)
    f = np.float32(net["scale_beforemlpInv"][0]) * inv_cells
    v = sums.astype(np.float32) * f + net["valuelr_b"]
    h = np.maximum(v, v * net["valuelr_w"]).astype(np.float32)
    for wname, bname in (("mlp_w1", "mlp_b1"), ("mlp_w2", "mlp_b2"), ("mlp_w3", "mlp_b3")):
        w, b = net[wname], net[bname]
        h = np.array([max(nf.fma_chain(b[o], w[:, o], h), np.float32(0)) for o in range(64)],
                     dtype=np.float32)
    w, b = net["mlpfinal_w"], net["mlpfinal_b"]
    return [nf.fma_chain(b[o], w[:, o], h) for o in range(3)]


def policy_head(net, conv):
    y = nf.prelu(nf.sat_add(conv, net["trunklr2p_b"]), net["trunklr2p_w"])
    p = (y.astype(np.int64) * net["policy_linear_w"].astype(np.int64)).sum(axis=1)
    p = p.astype(np.uint32).astype(np.int32)  # wrapping int32 sum
    k = np.float32(net["scale_policyInv"][0]) * np.float32(2.0 ** -15)
    return k * p.astype(np.float32)


def write_weight_file(path, body):
    """Header and body through the lz4 tool's standard input: no plain copy on disk."""
    content = nf.header_bytes(ARCH_HASH) + body
    subprocess.run(["lz4", "-q", "-1", "-f", "-", path], input=content, check=True)


def f32hex(x):
    return "%08x" % int(np.float32(x).view(np.uint32))


def main():
    positions_path, out_dir, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    positions = nf.read_positions(positions_path)
    rng = np.random.default_rng(seed)
    codes = {nf.BLACK: set(), nf.WHITE: set()}
    for size, _, stones in positions:
        for own in codes:
            codes[own].update(int(c) for c in nf.line_shape_codes(size, stones, own).ravel())
    nets = {own: random_network(rng, codes[own]) for own in (nf.BLACK, nf.WHITE)}

    for own, name in ((nf.BLACK, "black"), (nf.WHITE, "white")):
        with open(os.path.join(out_dir, name + ".txt"), "w") as f:
            f.write(text_form(nets[own]))
        write_weight_file(os.path.join(out_dir, name + ".bin"), record_bytes(nets[own]))
    write_weight_file(os.path.join(out_dir, "black_padded.bin"),
                      record_bytes(nets[nf.BLACK], padding=[1e30, -7.5, 3.25e-20, 1, 65504]))

    lines = []
    for size, side, stones in positions:
        net = nets[side]
        map_sum, dir_rows = features(net, size, stones, side)
        conv = trunk(net, size, map_sum, dir_rows)
        logits = value_head(net, size, conv)
        scores = policy_head(net, conv)
        empty = [y * size + x for y in range(size) for x in range(size) if (x, y) not in stones]
        lines.append(" ".join(f32hex(v) for v in logits) + " "
                     + " ".join("%d:%s" % (c, f32hex(scores[c])) for c in empty))
    with open(os.path.join(out_dir, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
