#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target: OUT/<target>/<seed>, small valid inputs.

Weight files, the nnuev2 text and the npz come from the tests' own generators; the classic model
file is exported by the engine given as KORVI; the rest is laid out from the file formats.

Usage: make_seeds.py OUT KORVI
"""

import ast
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
for sub in ("tests/eval", "tests/eval/nnuev2", "tests/tuning"):
    sys.path.insert(0, os.path.join(ROOT, sub))
import netfile  # noqa: E402
import nnuev2_oracle  # noqa: E402
import npz_dataset_oracle  # noqa: E402

MIX6_HASH, MIX6_RECORD = 0xD9D61924, 68034016
MIX6Q_HASH, MIX6Q_TABLE, MIX6Q_PARAMETERS = 0x3EEDE3DB, 68024448, 9560
MIX7_HASH, MIX7_RECORD = 0x247EA8D0, 90734176


def target_dir(out, name):
    path = os.path.join(out, "fuzz_" + name)
    os.makedirs(path, exist_ok=True)
    return path


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def lz4(data, path):
    subprocess.run(["lz4", "-q", "-f", "-1", "-", path], input=data, check=True)


def weight_seeds(out, name, arch_hash, body):
    """A whole file, and a header over a cut body that takes the fuzzer to the size check."""
    d = target_dir(out, name)
    netfile.write_weight_file(os.path.join(d, "whole.bin"), arch_hash, body)
    netfile.write_weight_file(os.path.join(d, "cut.bin"), arch_hash, body[:64],
                              rule_mask=0x5, size_mask=netfile.size_mask_of(15, 20))


def weights(out):
    weight_seeds(out, "mix6_weight", MIX6_HASH, bytes(MIX6_RECORD))
    weight_seeds(out, "mix7_weight", MIX7_HASH, bytes(MIX7_RECORD))
    mix6q = struct.pack("<i", 1) + bytes(MIX6Q_TABLE + MIX6Q_PARAMETERS)
    weight_seeds(out, "mix6q_weight", MIX6Q_HASH, mix6q)

    rng = np.random.default_rng(29)
    net = nnuev2_oracle.random_network(rng, rng.choice(nnuev2_oracle.CODES, 8, replace=False))
    weight_seeds(out, "nnuev2_weight", nnuev2_oracle.ARCH_HASH, nnuev2_oracle.record_bytes(net))
    text = target_dir(out, "nnuev2_text_weight")
    write(os.path.join(text, "net.txt"), nnuev2_oracle.text_form(net).encode())


def model_file(out, korvi):
    path = os.path.join(target_dir(out, "model_file"), "builtin.bin")
    with tempfile.TemporaryDirectory() as cwd:  # away from any config.toml
        subprocess.run([korvi], input=("EXPORTMODEL %s\nEND\n" % path).encode(), cwd=cwd,
                       stdout=subprocess.DEVNULL, check=True)
    if not os.path.getsize(path):
        sys.exit("the engine exported no model file")


def config_text(out):
    """The built-in configuration, as its source holds it, and a file of the other sections."""
    d = target_dir(out, "config_text")
    source = open(os.path.join(ROOT, "src/config/internal_config.cpp")).read()
    literal = source[source.index("InternalConfigText[] ="):]
    literal = literal[:literal.index(";")]
    text = "".join(ast.literal_eval(s) for s in re.findall(r'"(?:[^"\\]|\\.)*"', literal))
    write(os.path.join(d, "builtin.toml"), text.encode())
    write(os.path.join(d, "sections.toml"), b"""[requirement]
min_version = [0, 1, 0]
[general]
reload_config_each_move = false
clear_hash_after_config_loaded = true
default_thread_num = 2
[search]
aspiration_window = true
max_search_depth = 40
[search.timectl]
match_space = 22.0
move_horizon = 64
[database]
enable_by_default = true
type = "yixindb"
url = "seed.db"
[database.yixindb]
compressed_save = false
save_on_close = true
[database.libfile]
black_win_mark = "a"
""")


def hash_dump(out):
    """Header, cluster count, generation and clusters of five entries, as one LZ4 frame."""
    rng = np.random.default_rng(7)
    clusters = 4
    words = rng.integers(0, 2 ** 32, size=(clusters, 16), dtype=np.uint64).astype("<u4")
    words[:, 15] = 0  # the four padding bytes
    content = b"KORVI HASH DUMP VER 001".ljust(32, b"\0") + struct.pack("<QB", clusters, 3)
    lz4(content + words.tobytes(), os.path.join(target_dir(out, "hash_dump"), "small.dump"))


def yxdb(out):
    """A count, then per entry its key (rule, width, height, black then white stones) and its
    record (label, value, depth and bound, text); plain and as one LZ4 frame."""
    entries = [
        ((0, 15, 15), [], [], (ord("w"), 120, 0x1234, b"")),
        ((0, 15, 15), [(7, 7)], [], (0, -35, 0x0405, b"a note")),
        ((2, 15, 15), [(7, 7), (8, 8)], [(7, 8)], (ord("l"), -20000, 0, b"")),
        ((1, 20, 20), [(0, 0)], [(19, 19)], (0, 5, 0x0102, b"\xe4\xbd\xa0")),
    ]
    data = struct.pack("<I", len(entries))
    for (rule, w, h), black, white, (label, value, depth_bound, text) in entries:
        key = bytes([rule, w, h]) + b"".join(bytes(s) for s in black + white)
        record = struct.pack("<BhH", label, value, depth_bound) + text
        data += struct.pack("<H", len(key)) + key + struct.pack("<H", len(record)) + record
    d = target_dir(out, "yxdb_file")
    write(os.path.join(d, "plain.db"), data)
    lz4(data, os.path.join(d, "lz4.db"))


def renlib(out):
    """The 20-byte header, then nodes depth first: a move byte ((y << 4) | (x + 1), 0 for none),
    a flag byte (0x01 text, 0x08 comment, 0x40 no child, 0x80 a sibling follows), two bytes
    before a text, and zero-ended strings padded to an even length."""
    def string(s):
        s += b"\0"
        return s + b"\0" * (len(s) % 2)

    def move(x, y):
        return (y << 4) | (x + 1)

    nodes = [
        (0, 0x00, b"", b""),                             # empty root
        (move(7, 7), 0x00, b"", b""),
        (move(8, 8), 0x80 | 0x08, b"", b"main line"),    # has a sibling
        (move(6, 6), 0x40 | 0x01, b"a", b""),            # leaf with a board text
        (move(8, 6), 0x40 | 0x01 | 0x08, b"c", b"bad"),  # the sibling, a leaf
    ]
    data = b"H" * 20
    for pos, flags, text, comment in nodes:
        data += bytes([pos, flags])
        if flags & 0x01:
            data += b"\x5a\xa5"
        if flags & 0x08:
            data += string(comment)
        if flags & 0x01:
            data += string(text)
    write(os.path.join(target_dir(out, "renlib_file"), "small.lib"), data)


def numpy_arrays(out):
    d = target_dir(out, "npy_array")
    arrays = {
        "f4.npy": np.arange(12, dtype="<f4").reshape(3, 4),
        "u1.npy": np.arange(10, dtype="|u1"),
        "i2.npy": np.arange(-4, 4, dtype="<i2").reshape(2, 2, 2),
        "scalar.npy": np.array(1.5, dtype="<f4"),
    }
    for name, a in arrays.items():
        np.save(os.path.join(d, name), a)

    d = target_dir(out, "npz_dataset")
    ginput, packed, gtargets, policy = npz_dataset_oracle.arrays(3, 2, 9)
    npz_dataset_oracle.write_bare(os.path.join(d, "katago.npz"), dict(
        globalInputNC=ginput, binaryInputNCHWPacked=packed, globalTargetsNC=gtargets,
        policyTargetsNCMove=policy))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, korvi = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    weights(out)
    model_file(out, korvi)
    config_text(out)
    hash_dump(out)
    yxdb(out)
    renlib(out)
    numpy_arrays(out)


if __name__ == "__main__":
    main()
