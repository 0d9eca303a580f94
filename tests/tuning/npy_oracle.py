#!/usr/bin/python3
"""numpy's side of the npy/npz tests.

  check DIR          load every DIR/*.npy with np.load and print "name dtype shape fortran ok|bad",
                     the values checked against pattern(dtype, count)
  make DIR           write arrays with numpy's own writer (np.save, format.write_array, savez)
  unpack NPZ DIR     open an npz with np.load; print "name dtype shape" per entry in archive
                     order and store each array's raw C-order bytes as DIR/name.bin
"""
import os
import sys
import zipfile

import numpy as np


def pattern(dtype, count):
    i = np.arange(count, dtype=np.int64)
    dt = np.dtype(dtype)
    if dt.kind == 'f':
        return (i * 0.25 - 3.0).astype(dt)
    if dt.kind == 'i':
        return ((i * 7919) % 65536 - 32768).astype(dt)
    return ((i * 37 + 11) % (1 << (8 * dt.itemsize))).astype(dt)


def shape_text(shape):
    return 'x'.join(str(d) for d in shape) if shape else 'scalar'


def check(directory):
    for name in sorted(os.listdir(directory)):
        if not name.endswith('.npy'):
            continue
        a = np.load(os.path.join(directory, name))
        expected = pattern(a.dtype, a.size).reshape(a.shape)
        ok = np.array_equal(a, expected)
        print(name[:-4], a.dtype.str, shape_text(a.shape),
              a.flags.f_contiguous and not a.flags.c_contiguous, 'ok' if ok else 'bad')


def make(directory):
    def save(name, dtype, shape, **kw):
        a = pattern(dtype, int(np.prod(shape, dtype=np.int64))).reshape(shape)
        with open(os.path.join(directory, name + '.npy'), 'wb') as f:
            np.lib.format.write_array(f, a, **kw)

    for dtype in ('<f4', '|u1', '<i2'):
        tag = dtype[1:]
        save(tag + '_scalar', dtype, ())
        save(tag + '_vector', dtype, (7,))
        save(tag + '_empty', dtype, (0,))
        save(tag + '_cube', dtype, (2, 3, 4))
        save(tag + '_v2', dtype, (3, 5), version=(2, 0))
    # Fortran order: numpy stores the elements column-major and flags it in the header.
    a = pattern('<f4', 6).reshape((2, 3))
    np.save(os.path.join(directory, 'f4_fortran.npy'), np.asfortranarray(a))
    np.save(os.path.join(directory, 'f4_bigendian.npy'), pattern('>f4', 4))
    np.save(os.path.join(directory, 'f8_vector.npy'), pattern('<f8', 4))
    arrays = {'first': pattern('<f4', 12).reshape((3, 4)), 'second': pattern('|u1', 300),
              'third': pattern('<i2', 10).reshape((2, 5))}
    np.savez(os.path.join(directory, 'plain.npz'), **arrays)
    np.savez_compressed(os.path.join(directory, 'deflated.npz'), **arrays)


def unpack(npz, directory):
    names = [n[:-4] if n.endswith('.npy') else n for n in zipfile.ZipFile(npz).namelist()]
    with np.load(npz) as data:
        for name in names:
            a = data[name]
            print(name, a.dtype.str, shape_text(a.shape))
            with open(os.path.join(directory, name + '.bin'), 'wb') as f:
                f.write(np.ascontiguousarray(a).tobytes())


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'check':
        check(sys.argv[2])
    elif cmd == 'make':
        make(sys.argv[2])
    elif cmd == 'unpack':
        unpack(sys.argv[2], sys.argv[3])
