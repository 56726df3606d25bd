#!/usr/bin/python3
"""The Python manual's examples (docs/python.md), run as written: its code blocks,
one after the other in one session, from a directory laid out as
they expect (an example day in example/, days of a series in days/*/, the tools
in tools/)."""

import contextlib
import io
import os
import unittest

import numpy as np

import pycommon as pc


def readme_python_blocks():
    """The indented code blocks of the Python manual that are Python."""
    with open(os.path.join(pc.common.SOURCE_DIR, "docs", "python.md")) as f:
        text = f.read()
    blocks, current = [], []
    for line in text.split("\n") + ["end"]:
        if line.startswith("    ") or (current and not line.strip()):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current).strip("\n") + "\n")
            current = []
    return [b for b in blocks if b.startswith("import ")]


class Readme(unittest.TestCase):
    def test_the_python_examples_run_as_written(self):
        blocks = readme_python_blocks()
        # Open a pair and select by date; a year with dask; a dial of the potential.
        self.assertEqual(len(blocks), 3, blocks)
        d = pc.Scratch()
        self.addCleanup(d.close)
        os.makedirs(d("example"))
        pc.make_coord(d("example", "QWAN.data.magdat.nc"))
        pc.make_day(d("example", "vekonh.dat"), d("example", "vekosh.dat"), "2001-07-14T00:00", 13, 60)
        for k, start in enumerate(["2001-07-15T00:00", "2001-07-14T00:00"]):
            os.makedirs(d("days", str(k)))
            pc.make_coord(d("days", str(k), "QWAN.data.magdat.nc"))
            pc.make_day(d("days", str(k), "nh.dat"), d("days", str(k), "sh.dat"), start, 3, 60)

        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        os.chdir(d.path)
        os.environ["MPLBACKEND"] = "Agg"
        session, printed = {}, io.StringIO()
        with contextlib.redirect_stdout(printed):
            for block in blocks:
                exec(compile(block, "docs/python.md", "exec"), session)

        noon = session["noon"]
        self.assertEqual(str(noon.time.values)[:16], "2001-07-14T12:00")
        self.assertEqual(printed.getvalue().strip(),
                         str(noon.poten.sel(mlat=75, method="nearest").max().item()))
        year, mean = session["year"], session["mean"]
        self.assertEqual([str(t)[:13] for t in year.time.values],
                         ["2001-07-14T00", "2001-07-14T01", "2001-07-14T02",
                          "2001-07-15T00", "2001-07-15T01", "2001-07-15T02"])
        np.testing.assert_allclose(mean.values, year.poten.values.mean(axis=0), rtol=1e-12)
        self.assertGreater(os.path.getsize(d("dial.png")), 10000)


if __name__ == "__main__":
    pc.main()
