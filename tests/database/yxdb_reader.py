#!/usr/bin/env python3
"""Independent reader of Yixin-format database files, used as a test oracle.

Decodes every entry as a reader of the format does: the first (s + 1) // 2 slots
are black, the rest white, White is to move when s is odd, a (0xFF, 0xFF) slot ends
its run, and an entry with more slots than cells is refused. Prints one line per
entry: the key text, then label, value and depth-bound field and the text in hex.
An LZ4-framed file is unpacked with the lz4 command-line tool first.
"""
import struct
import subprocess
import sys


def key_text(rule, width, height, black, white, side):
    def run(stones):
        return "".join("%s%d" % (chr(ord("a") + x), y + 1) for x, y in stones)
    rule_char = {0: "f", 1: "s", 2: "r"}.get(rule, "?")
    return "%s-%d-%d-%s-%s-%s" % (rule_char, width, height, run(black), run(white),
                                  "w" if side else "b")


def main(path):
    data = open(path, "rb").read()
    if data[:4] == struct.pack("<I", 0x184D2204):
        data = subprocess.run(["lz4", "-dc", path], check=True, capture_output=True).stdout
    (count,), pos = struct.unpack_from("<I", data, 0), 4
    for _ in range(count):
        (key_length,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if key_length == 0:
            continue
        key = data[pos:pos + key_length]
        pos += key_length
        rule, width, height = key[0], key[1], key[2]
        slots = (key_length - 3) // 2
        if slots > width * height:
            print("REFUSED")
            return
        black_slots, white_slots = (slots + 1) // 2, slots // 2
        pairs = [(key[3 + 2 * i], key[4 + 2 * i]) for i in range(slots)]
        black, white = [], []
        for x, y in pairs[:black_slots]:
            if (x, y) == (0xFF, 0xFF):
                break
            black.append((x, y))
        for x, y in pairs[black_slots:black_slots + white_slots]:
            if (x, y) == (0xFF, 0xFF):
                break
            white.append((x, y))
        (record_length,) = struct.unpack_from("<H", data, pos)
        pos += 2
        record = data[pos:pos + record_length]
        pos += record_length
        label = record[0] if record_length >= 1 else 0
        value = struct.unpack_from("<h", record, 1)[0] if record_length >= 3 else 0
        depth_bound = struct.unpack_from("<H", record, 3)[0] if record_length >= 5 else 0
        print(key_text(rule, width, height, black, white, slots % 2), label, value,
              depth_bound, record[5:].hex())


if __name__ == "__main__":
    main(sys.argv[1])
