#!/usr/bin/python3
"""vekoplot on a converted day: PNG size, the labelled figures against values
computed here from the file, the MLT frame of the dials, and its refusals."""

import os
import sys
import unittest

import netCDF4
import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

VEKOPLOT = os.path.join(common.TOOLS, "vekoplot")
RECORDS = 12


def kv(v):
    return f"{v:.1f}".replace("-", "\u2212")


def expected_label(pot, hemi, lat_min):
    """The text drawn under a dial, computed from the potential of one record."""
    mlat = common.reference_mlat()
    rows = mlat >= lat_min if hemi == "north" else mlat <= -lat_min
    sub = pot[rows, :] / 1000.0
    lo, hi = sub.min(), sub.max()
    return f"min {kv(lo)} kV, max {kv(hi)} kV, cross-polar {hi - lo:.1f} kV"


class VekoplotTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        common.make_coord(cls.tmp("QWAN.data.magdat.nc"))
        # Records every two hours from 00:00 UT, so that UT covers the whole day.
        common.make_day(cls.tmp("nh.dat"), cls.tmp("sh.dat"), "2001-07-14T00:00", RECORDS, 120)
        common.convert(cls.tmp.path, "nh.dat", "sh.dat")
        cls.nc = cls.tmp("vekovol.nc")
        with netCDF4.Dataset(cls.nc) as d:
            d.set_auto_mask(False)
            cls.ftime = np.array(d["ftime"][:])
            cls.poten = np.array(d["poten"][:])
            cls.cusp = {h: np.array(d[f"cusp{h[0]}lon"][:]) for h in ("north", "south")}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def plot(self, *args):
        return common.run([VEKOPLOT, self.nc, *args], cwd=self.tmp.path)

    def test_png_size_and_labelled_figures(self):
        near6 = f"{self.ftime[6] + 0.004:.4f}"
        cases = [  # options, record index, picture size, lowest latitude
            ([], 0, (1800, 700), 50.0),
            (["--ftime", near6], 6, (1800, 700), 50.0),
            (["--record", "-1", "--series", "--size", "1000x800"], RECORDS - 1, (1000, 800), 50.0),
            (["--record", "3", "--series"], 2, (1800, 1100), 50.0),
            (["--record", "3", "--lat-min", "76"], 2, (1800, 700), 76.0),
        ]
        for n, (opts, k, size, lat_min) in enumerate(cases):
            with self.subTest(opts=opts):
                png = self.tmp(f"case{n}.png")
                status, out, err = self.plot("-o", png, *opts)
                self.assertEqual(status, 0, err)
                width, height, texts = common.png_info(png)
                self.assertEqual((width, height), size)
                self.assertTrue(texts["record"].startswith(f"record {k + 1} of {RECORDS}, "),
                                texts["record"])
                for hemi in ("north", "south"):
                    want = expected_label(self.poten[k], hemi, lat_min)
                    self.assertEqual(texts[hemi], want)
                    self.assertIn(f"{hemi}: {want};", out)
                self.assertIn(f"wrote {png} ({size[0]}x{size[1]})", out)

    def test_lowest_latitude_changes_the_figures(self):
        # The cells peak near 74 degrees: leaving that row out must lower the
        # cross-polar potential, so the option really selects the rows.
        full = expected_label(self.poten[2], "north", 50.0)
        cut = expected_label(self.poten[2], "north", 76.0)
        self.assertNotEqual(full, cut)

    def test_default_output_name_and_cusp_position(self):
        status, out, err = self.plot("--record", "4")
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(self.tmp("vekovol-rec0004.png")))
        for hemi in ("north", "south"):
            mlt = 12.0 + np.degrees(self.cusp[hemi][3]) / 15.0
            self.assertIn(f"cusp at {mlt:.2f} MLT, colatitude 15.00 deg", out)

    def test_dials_hold_the_cells_at_dawn_and_dusk(self):
        # The generated potential has its positive cell near 06 MLT and its
        # negative cell near 18 MLT (moved by at most 0.8 h) at every time. The
        # MLT the tool gives the grid's extremes must stay there through a day
        # of UT; a wrong UT term or sign would carry them round the dial.
        tool = common.load_tool("vekoplot")
        mlat, mlon = tool.output_mlat_deg(), tool.output_mlon_deg()
        for k in range(RECORDS):
            ut = tool.ut_hours(self.ftime[k])
            self.assertAlmostEqual(ut, 2.0 * k, places=9)
            for hemi in ("north", "south"):
                ex = tool.Extremes(self.poten[k], mlat, mlon, ut, hemi, 50.0)
                with self.subTest(record=k + 1, hemi=hemi):
                    self.assertLess(abs(ex.max_at[0] - 6.0), 1.5, ex.max_at)
                    self.assertLess(abs(ex.min_at[0] - 18.0), 1.5, ex.min_at)
                    self.assertGreater(abs(ex.max_at[1]), 70.0)

    def test_output_latitudes_match_the_documented_table(self):
        got = common.load_tool("vekoplot").output_mlat_deg()
        np.testing.assert_allclose(got, common.reference_mlat(), atol=1e-9)
        for index, deg in common.DOCUMENTED_MLAT.items():
            self.assertAlmostEqual(got[index - 1], deg, places=4)
            self.assertAlmostEqual(got[97 - index], -deg, places=4)

    def test_refusals(self):
        cases = [  # arguments, exit status, words of the message
            (["--record", "13"], 1, "does not exist"),
            (["--record", "0"], 1, "does not exist"),
            (["--ftime", "200"], 1, "no record near day 200"),
            (["--size", "5x5"], 2, "--size"),
            (["--record", "1", "--ftime", "195"], 2, "not allowed"),
        ]
        for args, want_status, words in cases:
            with self.subTest(args=args):
                status, _out, err = self.plot(*args, "-o", self.tmp("refused.png"))
                self.assertEqual(status, want_status, err)
                self.assertIn(words, err)
        self.assertFalse(os.path.exists(self.tmp("refused.png")))
        for path, words in ((self.tmp("absent.nc"), "cannot open"),
                            (self.tmp("QWAN.data.magdat.nc"), "not a vekovol.nc file")):
            status, _out, err = common.run([VEKOPLOT, path, "-o", self.tmp("x.png")])
            self.assertEqual(status, 1)
            self.assertIn(words, err)

    def test_help(self):
        status, out, _err = common.run([VEKOPLOT, "--help"])
        self.assertEqual(status, 0)
        self.assertIn("noon at the top", out)
        self.assertIn("--series", out)


if __name__ == "__main__":
    common.main()
