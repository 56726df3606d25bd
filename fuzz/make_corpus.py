#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets from a generated input pair.

Usage: fuzz/make_corpus.py BUILD_DIR

Runs BUILD_DIR/mkvekoin for a one-time pair with the extra header line and cuts
the NH file into small seeds: the lines each reader format takes (fuzz_read),
a header with the start of a record, a record head with its lists and entries,
and the row values with the first gridded rows (fuzz_rdveko). Format strings
are taken from the sources (fuzz_format); a few file lists feed fuzz_list.
The seeds are committed; rerun this only when the file layout changes.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# fuzz_read: (layout index in fuzz_read.cpp, item-count byte, 1-based first and last line).
READ_SEEDS = [
    (0, 0, 1, 1), (1, 55, 2, 7), (1, 37, 8, 11), (2, 0, 12, 12), (3, 0, 13, 13), (4, 0, 14, 14),
    (5, 0, 15, 15), (6, 0, 16, 16), (7, 0, 36, 36), (8, 0, 41, 41), (9, 0, 42, 42), (10, 8, 43, 43),
    (11, 6, 44, 44), (12, 3, 46, 46), (13, 0, 48, 48), (14, 0, 49, 49), (15, 0, 50, 50), (16, 0, 51, 51),
    (17, 0, 52, 52), (18, 0, 53, 53), (19, 0, 54, 54), (20, 0, 55, 55), (21, 0, 56, 56), (22, 0, 59, 59),
    (23, 0, 60, 60), (24, 0, 61, 61), (25, 0, 64, 64), (26, 31, 65, 68), (27, 0, 73, 73), (28, 37, 74, 77),
]
ROW = 1 + 47 * 4  # lines of one gridded row: its head and 47 blocks of 4 lines


def write(dirname, name, data):
    os.makedirs(dirname, exist_ok=True)
    with open(os.path.join(dirname, name), "wb") as f:
        f.write(data)


def main():
    build = sys.argv[1]
    corpus = os.path.join(HERE, "corpus")
    with tempfile.TemporaryDirectory() as tmp:
        nh, sh = os.path.join(tmp, "nh.dat"), os.path.join(tmp, "sh.dat")
        subprocess.run([os.path.join(build, "mkvekoin"), "--nh", nh, "--sh", sh, "--times", "1", "--iflgmg", "1"],
                       check=True)
        lines = open(nh, "rb").read().split(b"\n")

    def part(first, last):
        return b"".join(l + b"\n" for l in lines[first - 1:last])

    for k, (layout, count, first, last) in enumerate(READ_SEEDS):
        write(os.path.join(corpus, "fuzz_read"), f"seed{k:02d}", bytes([layout, count]) + part(first, last))

    rd = os.path.join(corpus, "fuzz_rdveko")
    grid = 65
    write(rd, "file", bytes([0, 0]) + part(1, grid + 8 + 2))
    write(rd, "record", bytes([1, 1]) + part(41, grid + 8 + ROW + 2))
    write(rd, "entries", bytes([2, 2 | 1 << 2 | 1 << 4 | 3 << 5 | 1 << 7]) + part(55, 64))
    write(rd, "grid", bytes([3, 0]) + part(grid, grid + 8 + 2 * ROW))

    fmt = os.path.join(corpus, "fuzz_format")
    seen = set()
    for sub in ("input", "output", "grids", "driver"):
        d = os.path.join(ROOT, "src", sub)
        for name in sorted(os.listdir(d)):
            if name.startswith("fio") or not name.endswith(".cpp"):
                continue
            for m in re.finditer(r'"(\((?:[^"\\]|\\.)*\))"', open(os.path.join(d, name)).read()):
                seen.add(m.group(1).encode())
    for extra in (b"(/,72('-'))", b"(72('-')/)", b"(1x,'it''s',a)", b"(2(3(i2,1x)),/,f6.2)", b"(4I 4,1X,'a' \"b\")"):
        seen.add(extra)
    for k, f in enumerate(sorted(seen)):
        write(fmt, f"seed{k:02d}", f)

    lst = os.path.join(corpus, "fuzz_list")
    write(lst, "pairs", b"\x00" + b"2\n'a nh.dat'\n'a/sh.dat'\nbnh.dat\n\"b,sh.dat\"\n")
    write(lst, "slash", b"\x00" + b"/\n")
    write(lst, "mixed", bytes([0b10_01_00 | 0x80]) + b"1,,3*7\n2.5 'w''x' 4\n1.0e3 -2 .5 name/\n")
    write(lst, "nulls", bytes([0b00_10_01 | 0x80]) + b" , 'it' 2*\n3*1.5 'long\nname'\n")


if __name__ == "__main__":
    main()
