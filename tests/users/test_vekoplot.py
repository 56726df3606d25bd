#!/usr/bin/python3
"""vekoplot on converted days: PNG size, the labelled figures against values
computed here from the files, where the extremes and the auroral oval fall in
MLT, contour and ring labels as drawn, the series panel against UT across a
year end and a leap day, movies, and its refusals."""

import datetime
import os
import shutil
import subprocess
import sys
import unittest

import netCDF4
import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

VEKOPLOT = os.path.join(common.TOOLS, "vekoplot")
RECORDS = 12
MINUS = "\u2212"


def kv(v):
    return f"{v:.1f}".replace("-", MINUS)


def expected_label(pot, hemi, lat_min):
    """The text drawn under a potential dial, computed from the potential of one record."""
    mlat = common.reference_mlat()
    rows = mlat >= lat_min if hemi == "north" else mlat <= -lat_min
    sub = pot[rows, :] / 1000.0
    lo, hi = sub.min(), sub.max()
    return f"min {kv(lo)} kV, max {kv(hi)} kV, cross-polar {hi - lo:.1f} kV"


def magnetic_positions(coord):
    """Magnetic latitude and longitude (degrees) of the converter's geographic points."""
    with netCDF4.Dataset(coord) as d:
        lat = np.degrees(np.asarray(d["ALATM"][1:37, :], dtype=float))
        lon = np.degrees(np.asarray(d["ALONM"][1:37, :], dtype=float))
    return lat, lon


def expected_maximum(values, lat, lon, ut, hemi, lat_min, scale, unit):
    """The text under a flux or energy dial: the largest value among the points shown."""
    shown = (lat >= lat_min) if hemi == "north" else (lat <= -lat_min)
    shown[:, -1] = False          # the 180 degree column repeats -180
    z = np.where(shown, values, -np.inf)
    j, i = np.unravel_index(np.argmax(z), z.shape)
    mlt = (ut + (lon[j, i] - 70.0) / 15.0) % 24.0
    return (f"max {values[j, i] * scale:.3g} {unit} at {mlt:.2f} MLT, "
            f"{lat[j, i]:.1f}\u00b0".replace("-", MINUS)), mlt, lat[j, i]


def hours_from_midnight(mlt):
    return abs(((mlt + 12.0) % 24.0) - 12.0)


class VekoplotTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        cls.coord = cls.tmp("QWAN.data.magdat.nc")
        common.make_coord(cls.coord)
        # Records every two hours from 00:00 UT, so that UT covers the whole day.
        common.make_day(cls.tmp("nh.dat"), cls.tmp("sh.dat"), "2001-07-14T00:00", RECORDS, 120)
        common.convert(cls.tmp.path, "nh.dat", "sh.dat")
        cls.nc = cls.tmp("vekovol.nc")
        with netCDF4.Dataset(cls.nc) as d:
            d.set_auto_mask(False)
            cls.ftime = np.array(d["ftime"][:])
            cls.poten = np.array(d["poten"][:])
            cls.eflx = np.array(d["eflx"][:])
            cls.ekev = np.array(d["ekev"][:])
            cls.cusp = {h: np.array(d[f"cusp{h[0]}lon"][:]) for h in ("north", "south")}
        cls.mag = magnetic_positions(cls.coord)
        cls.tool = common.load_tool("vekoplot")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def plot(self, *args, nc=None):
        return common.run([VEKOPLOT, nc or self.nc, *args], cwd=self.tmp.path)

    def series_day(self, name, start, times, cadence):
        d = self.tmp(name)
        os.makedirs(d)
        shutil.copy(self.coord, d)
        common.make_day(os.path.join(d, "nh.dat"), os.path.join(d, "sh.dat"), start, times,
                        cadence)
        common.convert(d, "nh.dat", "sh.dat")
        return d

    def test_png_size_and_labelled_figures(self):
        near6 = f"{self.ftime[6] + 0.004:.4f}"
        cases = [  # options, record index, picture size, lowest latitude
            ([], 0, (1560, 1110), 50.0),
            (["--ftime", near6], 6, (1560, 1110), 50.0),
            (["--record", "-1", "--series", "--year", "2001", "--size", "1000x800"],
             RECORDS - 1, (1000, 800), 50.0),
            (["--record", "3", "--series", "--year", "2001", "--geo"], 2, (2080, 1490), 50.0),
            (["--record", "3", "--lat-min", "60"], 2, (1560, 1110), 60.0),
        ]
        lat, lon = self.mag
        for n, (opts, k, size, lat_min) in enumerate(cases):
            with self.subTest(opts=opts):
                png = self.tmp(f"case{n}.png")
                status, out, err = self.plot("-o", png, *opts)
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "")
                width, height, texts = common.png_info(png)
                self.assertEqual((width, height), size)
                self.assertTrue(texts["record"].startswith(f"record {k + 1} of {RECORDS}, "),
                                texts["record"])
                ut = 2.0 * k
                for hemi in ("north", "south"):
                    want = expected_label(self.poten[k], hemi, lat_min)
                    self.assertEqual(texts[hemi], want)
                    self.assertIn(f"{hemi}: {want};", out)
                    for name, values, scale, unit in (("eflx", self.eflx, 1000.0, "mW m\u207b\u00b2"),
                                                      ("ekev", self.ekev, 1.0, "keV")):
                        want, _mlt, _lat = expected_maximum(values[k], lat, lon, ut, hemi,
                                                            lat_min, scale, unit)
                        self.assertEqual(texts[f"{hemi} {name}"], want)
                self.assertIn(f"wrote {png} ({size[0]}x{size[1]})", out)

    def test_record_title_shows_date_and_ut(self):
        status, out, err = self.plot("--record", "4", "--year", "2001", "-o", self.tmp("t.png"))
        self.assertEqual(status, 0, err)
        self.assertIn("record 4 of 12, 2001-07-14 06:00 UT (day 195)", out)
        status, out, err = self.plot("--record", "4", "-o", self.tmp("t.png"))
        self.assertIn("record 4 of 12, day 195, 06:00 UT", out)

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
        tool = self.tool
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

    def test_oval_is_brightest_near_midnight_at_every_ut(self):
        # The generated oval is brightest at midnight at 20-25 degrees from the
        # pole. Mapped back from the geographic grid through the coordinate file,
        # the flux dial must show it there at every UT: a wrong rotation or a
        # dial in geographic longitude would carry it round with UT.
        lat, lon = self.mag
        for hemi in ("north", "south"):
            points = self.tool.MagneticPoints(lat, lon, hemi, 50.0)
            for k in range(RECORDS):
                ut = 2.0 * k
                with self.subTest(hemi=hemi, record=k + 1):
                    _text, mlt, mlat = expected_maximum(self.eflx[k], lat, lon, ut, hemi, 50.0,
                                                        1.0, "")
                    self.assertLess(hours_from_midnight(mlt), 3.0, mlt)
                    self.assertTrue(62.0 < abs(mlat) < 71.0, mlat)
                    cells = points.dial(self.eflx[k], ut)
                    r, c = np.unravel_index(np.ma.argmax(cells), cells.shape)
                    self.assertLess(hours_from_midnight(points.mlt_c[r, c]), 3.0)
                    self.assertTrue(19.0 < points.colat_c[r, c] < 28.0, points.colat_c[r, c])
                    # Noon side of the oval is dimmer than the night side on the dial too.
                    noon = cells[:, np.abs(points.mlt_c[0] - 12.0) < 1.0].max()
                    self.assertLess(noon, cells.max())

    def test_contour_and_ring_labels_as_drawn(self):
        # Contour labels are the levels with their signs; the latitude ring labels
        # of every dial cross no contour line where they are drawn.
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.collections import LineCollection, PathCollection
        args = self.tool.build_parser().parse_args([self.nc, "--year", "2001"])
        with netCDF4.Dataset(self.nc) as ds:
            ds.set_auto_mask(False)
            ctx = self.tool.Context(args, ds)
            fig = self.tool.new_figure(ctx)
            picture = self.tool.Picture(fig, ctx)
            for k in (0, 5, 9):
                texts, ex, _cusp, _max = picture.paint(k)
                fig.canvas.draw()
                renderer = fig.canvas.get_renderer()
                for hemi in ("north", "south"):
                    ax = picture.axes[(hemi, "poten")]
                    step = [float(t.get_text().split()[2]) for t in ax.texts
                            if t.get_text().startswith("contours every")][0]
                    labels = [t.get_text() for t in ax.texts if t.get_text()[:1] in "+" + MINUS
                              and not t.get_text().endswith("\u00b0")]
                    values = [float(v.replace(MINUS, "-")) for v in labels]
                    with self.subTest(record=k + 1, hemi=hemi):
                        self.assertTrue(any(v > 0 for v in values) and any(v < 0 for v in values),
                                        labels)
                        for v in values:
                            self.assertAlmostEqual(v / step, round(v / step), places=6)
                            self.assertTrue(ex[hemi].vmin <= v <= ex[hemi].vmax)
                    # Contour lines: the collections that are stroked, not filled.
                    lines = [c for c in ax.collections
                             if isinstance(c, (LineCollection, PathCollection))
                             and len(c.get_facecolor()) == 0]
                    self.assertTrue(lines)
                    for quantity in ("poten", "eflx", "ekev"):
                        dial = picture.axes[(hemi, quantity)]
                        rings = [t for t in dial.texts if t.get_bbox_patch() is not None]
                        self.assertEqual(len(rings), 4)
                        for ring in rings:
                            box = ring.get_window_extent(renderer)
                            for coll in lines:
                                for path in coll.get_paths():
                                    shown = coll.get_transform().transform_path(path)
                                    self.assertFalse(shown.intersects_bbox(box, filled=False),
                                                     f"ring label {ring.get_text()} on a contour "
                                                     f"of record {k + 1}, {hemi}")
            plt.close(fig)

    def test_series_against_ut_over_a_year_end_and_a_leap_day(self):
        import matplotlib.dates as mdates
        cases = [  # start, records, cadence, first and last UT
            ("2000-12-31T22:00", 5, 60, "2000-12-31 22:00 to 2001-01-01 02:00 UT, 5 records"),
            ("2000-02-28T23:00", 4, 720, "2000-02-28 23:00 to 2000-03-01 11:00 UT, 4 records"),
        ]
        for start, times, cadence, span in cases:
            with self.subTest(start=start):
                d = self.series_day("s" + start.replace(":", "").replace("-", ""), start, times,
                                    cadence)
                nc = os.path.join(d, "vekovol.nc")
                png = os.path.join(d, "s.png")
                status, out, err = self.plot("--series", "--year-from", os.path.join(d, "nh.dat"),
                                             "--record", "3", "-o", png, nc=nc)
                self.assertEqual(status, 0, err)
                _w, _h, texts = common.png_info(png)
                self.assertEqual(texts["series"], span)
                t0 = datetime.datetime.fromisoformat(start)
                want = [t0 + datetime.timedelta(minutes=cadence * k) for k in range(times)]
                self.assertIn(f"record 3 of {times}, {want[2]:%Y-%m-%d %H:%M} UT", out)
                # The curves' x values are those times, in order.
                args = self.tool.build_parser().parse_args([nc, "--series", "--year-from",
                                                            os.path.join(d, "nh.dat")])
                with netCDF4.Dataset(nc) as ds:
                    ds.set_auto_mask(False)
                    ctx = self.tool.Context(args, ds)
                    fig = self.tool.new_figure(ctx)
                    picture = self.tool.Picture(fig, ctx)
                    picture.paint(2)
                    fig.canvas.draw()
                    ax = picture.series_ax
                    curves = [ln for a in fig.axes if ax.get_shared_x_axes().joined(ax, a)
                              for ln in a.get_lines()]
                    curves = [ln for ln in curves if len(ln.get_xdata()) == times]
                    self.assertEqual(len(curves), 4)
                    for ln in curves:
                        got = [mdates.num2date(x).replace(tzinfo=None)
                               for x in mdates.date2num(ln.get_xdata())]
                        self.assertEqual([g.replace(microsecond=0) for g in got], want)
                    ticks = [t.get_text() for t in ax.get_xticklabels() if t.get_text()]
                    self.assertTrue(any(":" in t for t in ticks), ticks)   # hours of UT
                    self.assertEqual(ax.get_xlabel(), "UT")
                    # The legend sits above the data and names each curve's axis.
                    legend = ax.get_legend()
                    box = legend.get_window_extent(fig.canvas.get_renderer())
                    self.assertGreaterEqual(box.y0, ax.get_window_extent().y1 - 1)
                    names = [t.get_text() for t in legend.get_texts()]
                    self.assertEqual(sum("left axis" in t for t in names), 2, names)
                    self.assertEqual(sum("right axis" in t for t in names), 2, names)
                    import matplotlib.pyplot as plt
                    plt.close(fig)

    def test_movies(self):
        cases = [  # file, every, frames
            ("day.gif", "5", 3),
            ("day.mp4", "4", 3),
        ]
        for name, every, frames in cases:
            with self.subTest(movie=name):
                out = self.tmp(name)
                status, stdout, err = self.plot("--movie", out, "--every", every, "--year",
                                                "2001", "--fps", "4")
                self.assertEqual(status, 0, err)
                self.assertIn(f"wrote {out} ({frames} frames of 1170x832, 0.25 s each", stdout)
                progress = [ln for ln in err.splitlines() if "frame" in ln]
                self.assertTrue(progress and progress[-1].startswith(
                    f"vekoplot: frame {frames}/{frames} (record {1 + (frames - 1) * int(every)}"),
                    err)
                if name.endswith(".gif"):
                    from PIL import Image
                    with Image.open(out) as im:
                        self.assertEqual(im.size, (1170, 832))
                        self.assertEqual(im.n_frames, frames)
                else:
                    probe = subprocess.run(
                        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames,width,height", "-of", "csv=p=0",
                         out], capture_output=True, text=True, check=True)
                    self.assertEqual(probe.stdout.strip(), f"1170,832,{frames}")

    def test_coordinate_file_beside_the_input_or_given(self):
        d = self.tmp("elsewhere")
        os.makedirs(d)
        nc = os.path.join(d, "vekovol.nc")
        shutil.copy(self.nc, nc)
        status, _out, err = self.plot("-o", self.tmp("c.png"), nc=nc)
        self.assertEqual(status, 1)
        self.assertIn(f"cannot open the coordinate file {d}/QWAN.data.magdat.nc", err)
        self.assertIn("--coord", err)
        status, _out, err = self.plot("-o", self.tmp("c.png"), "--coord", self.coord, nc=nc)
        self.assertEqual(status, 0, err)

    def test_refusals(self):
        with open(self.tmp("text.txt"), "w") as f:
            f.write("not an input file\n")
        refused = self.tmp("refused.png")
        cases = [  # arguments, exit status, words of the message
            (["--record", "13"], 1, "record 13 does not exist"),
            (["--record", "0"], 1, "does not exist"),
            (["--ftime", "200"], 1, "no record near day 200"),
            (["--ftime", "400"], 2, "--ftime wants a value in [1, 367]"),
            (["--size", "5x5"], 2, "--size"),
            (["--record", "1", "--ftime", "195"], 2, "not allowed"),
            (["--lat-min", "95"], 2, "--lat-min wants a value in [0, 85], got 95"),
            (["--lat-min", "nan"], 2, "--lat-min wants a value in [0, 85]"),
            (["--lat-min", "x"], 2, "--lat-min wants a number"),
            (["--step", "0"], 2, "--step wants a value in (0, 1000]"),
            (["--step", "0.01"], 1, "contour levels"),
            (["--dpi", "0"], 2, "--dpi wants a value in [20, 600]"),
            (["--year", "99999"], 2, "--year wants a value in [1, 9999]"),
            (["--year-from", self.tmp("text.txt")], 1, "no record head found"),
            (["--series"], 2, "--series needs the year"),
            (["--every", "2"], 2, "--every needs --movie"),
            (["--movie", self.tmp("m.avi")], 2, "--movie wants a name ending in .mp4 or .gif"),
            (["--movie", self.tmp("m.gif"), "--every", "0"], 2, "--every wants a value"),
            (["--movie", self.tmp("m.gif"), "--record", "2"], 2, "--record and --ftime"),
            (["--movie", self.tmp("m.gif"), "--fps", "0"], 2, "--fps wants a value"),
            (["--coord", self.tmp("text.txt")], 1, "cannot open the coordinate file"),
            (["--coord", self.nc], 1, "has no variable ALATM"),
            (["--glon", "1,0"], 2, "non-zero step"),
        ]
        for args, want_status, words in cases:
            with self.subTest(args=args):
                out_args = [] if "--movie" in args else ["-o", refused]
                status, _out, err = self.plot(*args, *out_args)
                self.assertEqual(status, want_status, err)
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1, err)     # one line, never a traceback
        self.assertFalse(os.path.exists(refused))
        self.assertFalse(os.path.exists(self.tmp("m.gif")))
        status, _out, err = self.plot("-o", self.tmp("x.jpg"))
        self.assertEqual(status, 2)
        self.assertIn("-o wants a name ending in .png", err)
        for path, words in ((self.tmp("absent.nc"), "absent.nc does not exist"),
                            (self.coord, "not a vekovol.nc file"),
                            (self.tmp("text.txt"), "is not a netCDF file")):
            status, _out, err = common.run([VEKOPLOT, path, "-o", self.tmp("x.png")])
            self.assertEqual(status, 2, err)
            self.assertIn(words, err)
            self.assertEqual(err.count("\n"), 1, err)

    def test_output_latitudes_match_the_documented_table(self):
        got = self.tool.output_mlat_deg()
        np.testing.assert_allclose(got, common.reference_mlat(), atol=1e-9)
        for index, deg in common.DOCUMENTED_MLAT.items():
            self.assertAlmostEqual(got[index - 1], deg, places=4)
            self.assertAlmostEqual(got[97 - index], -deg, places=4)

    def test_help(self):
        status, out, _err = common.run([VEKOPLOT, "--help"])
        self.assertEqual(status, 0)
        self.assertIn("noon at the top", out)
        for option in ("--series", "--movie", "--every", "--coord", "--geo"):
            self.assertIn(option, out)


if __name__ == "__main__":
    common.main()
