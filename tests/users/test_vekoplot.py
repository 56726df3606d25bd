#!/usr/bin/python3
"""vekoplot on converted days: PNG size, the labelled figures against values
computed here from the files, where the extremes and the auroral oval fall in
MLT, contour and ring labels as drawn, colour bands and their bar, journal
figures whose texts do not overlap, PDF and SVG output with provenance, the
series panel against UT across a year end, a leap day and a gap, CF copies as
input, movies (the GIF's palest band by its pixel colour), and its refusals.

Most figures are drawn in this process through the tool's own functions, at a
small dots-per-inch where the assertion does not depend on the size; the
command line is run where its output, exit status or files are the point."""

import calendar
import contextlib
import datetime
import hashlib
import io
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

import netCDF4
import numpy as np
import pytest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

import veko  # noqa: E402
from veko import grids, plot  # noqa: E402
from veko import cf as vekocf  # noqa: E402
from veko import dates as vdates  # noqa: E402
from veko.plot import inputs, layouts, quantities  # noqa: E402
from veko.plot import picture as plot_picture  # noqa: E402
from veko.plot import args as plot_args, series as plot_series  # noqa: E402

VEKOPLOT = os.path.join(common.TOOLS, "vekoplot")
RECORDS = 12
MINUS = "\u2212"
SMALL = ["--dpi", "40"]     # a small canvas where the assertion does not need pixels
ONE_DIAL = ["--panels", "poten", "--hemisphere", "north"]   # where the texts are the point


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


def convert_pairs(workdir, pairs):
    """Converts several NH/SH pairs in one run, in the order given."""
    lines = [str(len(pairs))] + [f"'{name}'" for pair in pairs for name in pair]
    status, out, err = common.run([common.built("veko2quorl")], cwd=workdir,
                                  stdin="\n".join(lines) + "\n")
    if status != 0:
        raise AssertionError(f"veko2quorl ended with {status}:\n{out[-2000:]}\n{err}")


def text_boxes(fig):
    """(text, window box) of every visible, non-empty text of a drawn figure."""
    from matplotlib.text import Text
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    out = []
    for t in fig.findobj(Text):
        if not t.get_visible() or not t.get_text().strip():
            continue
        if t.axes is not None and not t.axes.get_visible():
            continue
        box = t.get_window_extent(renderer)
        if box.width > 0 and box.height > 0:
            out.append((t, box))
    return out


def overlapping_texts(fig):
    """Pairs of texts whose boxes overlap by more than half a pixel each way, and
    texts that reach out of the figure."""
    boxes = text_boxes(fig)
    width, height = fig.canvas.get_width_height()
    bad = [(t.get_text(), "outside the figure") for t, b in boxes
           if b.x0 < -0.5 or b.y0 < -0.5 or b.x1 > width + 0.5 or b.y1 > height + 0.5]
    for (a, ba), (b, bb) in itertools.combinations(boxes, 2):
        dx = min(ba.x1, bb.x1) - max(ba.x0, bb.x0)
        dy = min(ba.y1, bb.y1) - max(ba.y0, bb.y0)
        if dx > 0.5 and dy > 0.5:
            bad.append((a.get_text(), b.get_text()))
    return bad


def band_colour(value, top):
    """The colour a potential band of centre `value` shows over white: RdBu_r under
    a two-slope norm centred on zero, at 55 % opacity."""
    import matplotlib
    import matplotlib.colors as mcolors
    norm = mcolors.TwoSlopeNorm(vcenter=0.0, vmin=-top, vmax=top)
    rgb = np.array(matplotlib.colormaps["RdBu_r"](float(norm(value)))[:3])
    return 255.0 * (0.55 * rgb + 0.45)


MONTHS = {name: n for n, name in enumerate(calendar.month_abbr) if name}


def read_tick_dates(labels):
    """The datetimes that tick labels, read left to right, say: a label gives a time
    (HH:MM), a day and month (14 Jul), a month (Nov) or a year (2004), on one or two
    lines; what a label leaves out is that of the label before it. A label that
    needs a year no label before it gave raises AssertionError."""
    year = month = day = None
    out = []
    for text in labels:
        hour = minute = 0
        for line in text.split("\n"):
            words = line.split()
            if re.fullmatch(r"\d\d:\d\d", line):
                hour, minute = int(line[:2]), int(line[3:])
            elif re.fullmatch(r"\d{4}", line):
                year = int(line)
                if len(text.split("\n")) == 1:
                    month, day = 1, 1
            elif len(words) == 1 and words[0] in MONTHS:
                month, day = MONTHS[words[0]], 1
            elif len(words) in (2, 3) and words[1] in MONTHS:
                day, month = int(words[0]), MONTHS[words[1]]
                if len(words) == 3:
                    year = int(words[2])
            else:
                raise AssertionError(f"tick label line {line!r} is not a date or time")
        if None in (year, month, day):
            raise AssertionError(f"tick label {text!r} leaves its date unsaid: {labels}")
        out.append(datetime.datetime(year, month, day, hour, minute))
    return out


def boxes_overlap(a, b, margin=0.5):
    return min(a.x1, b.x1) - max(a.x0, b.x0) > margin and min(a.y1, b.y1) - max(a.y0, b.y0) > margin


def write_report(path, dates):
    """A converter report of records dated `dates` (YYYY-MM-DDTHH:MM)."""
    with open(path, "w") as f:
        json.dump({"version": 1, "records": [
            {"index": n + 1, "ftime": 0.0, "nh": {"date": d, "file": "nh.dat", "line": 1},
             "sh": {"date": d, "file": "sh.dat", "line": 1}} for n, d in enumerate(dates)]}, f)
    return path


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
        import matplotlib
        matplotlib.use("Agg")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def plot(self, *args, nc=None):
        return common.run([VEKOPLOT, nc or self.nc, *args], cwd=self.tmp.path)

    def plot_here(self, *args, nc=None):
        """Runs vekoplot's main in this process, in the scratch directory as plot()
        does: (status, stdout, stderr)."""
        return common.run_main(plot.main, [nc or self.nc, *args], cwd=self.tmp.path)

    @contextlib.contextmanager
    def picture(self, *args, nc=None, k=0, scales_of=None):
        """The figure of the command line args, record k painted, in this process."""
        import matplotlib.pyplot as plt
        parser = plot_args.build_parser()
        a = parser.parse_args([nc or self.nc, *args])
        plot_args.check_args(parser, a)
        ds, dating = inputs.open_input(a.file)
        with ds:
            ctx = plot_picture.Context(a, ds, dating)
            fig = plot_picture.new_figure(ctx)
            scales = plot_picture.record_scales(ctx, scales_of if scales_of is not None else [k])
            pic = plot_picture.Picture(fig, ctx, scales)
            texts = pic.paint(k)[0]
            try:
                yield ctx, fig, pic, texts
            finally:
                plt.close(fig)

    def report(self, n):
        """A report dating the first n records of the standard file, two hours apart."""
        return write_report(self.tmp(f"report{n}.json"),
                            [f"2001-07-14T{2 * k:02d}:00" for k in range(n)])

    def series_day(self, start, times, cadence):
        """The directory of the day converted for the session (see conftest.py)."""
        return self.converted_days(start, times, cadence)

    @pytest.mark.cost(5)
    def test_png_size_labelled_figures_and_provenance(self):
        near6 = f"{self.ftime[6] + 0.004:.4f}"
        cases = [  # options, record index, picture size, lowest latitude
            ([], 0, (1560, 996), 50.0),
            (["--ftime", near6, *SMALL, "--panels", "poten"], 6, (208, 376), 50.0),
            (["--record", "-1", "--series", "--year", "2001", "--size", "1000x800", "--dpi", "60"],
             RECORDS - 1, (1000, 800), 50.0),
            (["--record", "3", "--series", "--year", "2001", "--geo", *SMALL], 2, (1040, 538),
             50.0),
            (["--record", "3", "--lat-min", "60", *SMALL, "--panels", "poten"], 2, (208, 376),
             60.0),
        ]
        lat, lon = self.mag
        with open(self.coord, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        for n, (opts, k, size, lat_min) in enumerate(cases):
            with self.subTest(opts=opts):
                png = self.tmp(f"case{n}.png")
                status, out, err = self.plot_here("-o", png, *opts)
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
                # Provenance: the input, the coordinate file and its checksum, the tool.
                self.assertEqual(texts["veko_input_file"], self.nc)
                self.assertEqual(texts["veko_coordinate_file"], "QWAN.data.magdat.nc")
                self.assertEqual(texts["veko_coordinate_file_sha256"], digest)
                self.assertEqual(texts["Software"], f"vekoplot {veko.__version__}")
        with open(os.path.join(common.SOURCE_DIR, "CMakeLists.txt")) as f:
            version = re.search(r"project\(veko2quorl VERSION (\S+)", f.read()).group(1)
        self.assertEqual(veko.__version__, version)

    @pytest.mark.cost(1.5)
    def test_record_title_shows_date_and_ut(self):
        cases = [  # options, words of the record line
            (["--record", "4", "--year", "2001"], "record 4 of 12, 2001-07-14 06:00 UT (day 195)"),
            (["--record", "4"], "record 4 of 12, day 195, 06:00 UT"),
            (["--time", "2001-07-14T06:40", "--year", "2001"], "record 4 of 12, 2001-07-14 06:00"),
            (["--time", "2001-07-14 22:00", "--year", "2001"], "record 12 of 12, 2001-07-14 22:00"),
            (["--from", "2001-07-14T03:00", "--year", "2001"], "record 3 of 12, 2001-07-14 04:00"),
            (["--record", "4", "--report", self.report(RECORDS)],
             "record 4 of 12, 2001-07-14 06:00 UT (day 195)"),
        ]
        for opts, words in cases:
            with self.subTest(opts=opts):
                status, out, err = self.plot_here(*opts, *SMALL, *ONE_DIAL, "-o",
                                                  self.tmp("t.png"))
                self.assertEqual(status, 0, err)
                self.assertIn(words, out)
        with self.picture("--title", "Figure 3: 14 July", *SMALL, *ONE_DIAL) as \
                (_ctx, fig, pic, _t):
            self.assertEqual(pic.title.get_text(), "Figure 3: 14 July")
            self.assertNotIn("vekovol.nc", [t.get_text() for t in fig.texts])

    def test_default_output_name_and_cusp_position(self):
        status, out, err = self.plot_here("--record", "4", *SMALL, "--panels", "poten")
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
        mlat, mlon = grids.output_mlat_deg(), grids.output_mlon_deg()
        for k in range(RECORDS):
            ut = vdates.ut_hours(self.ftime[k])
            self.assertAlmostEqual(ut, 2.0 * k, places=9)
            for hemi in ("north", "south"):
                ex = quantities.Extremes(self.poten[k], mlat, mlon, ut, hemi, 50.0)
                with self.subTest(record=k + 1, hemi=hemi):
                    self.assertLess(abs(ex.max_at[0] - 6.0), 1.5, ex.max_at)
                    self.assertLess(abs(ex.min_at[0] - 18.0), 1.5, ex.min_at)
                    self.assertGreater(abs(ex.max_at[1]), 70.0)

    def test_dawn_side_of_each_view(self):
        # The dawn cell (positive, near 06 MLT) is drawn on the right of the north
        # dial and of the south dial seen through the Earth, on the left of the
        # south dial seen from above the south pole.
        cases = [([], ("north", "south"), 1),
                 (["--south-above-pole", "--hemisphere", "south"], ("south",), -1)]
        for opts, hemis, side in cases:
            with self.picture(*opts, *SMALL, "--panels", "poten") as (_ctx, fig, pic, _t):
                for hemi in hemis:
                    ax = pic.axes[(hemi, "poten")]
                    marker = [ln for ln in ax.lines if ln.get_marker() == "+"][0]
                    theta, r = marker.get_xydata()[0]
                    x, _y = ax.transData.transform((theta, r))
                    centre = ax.transData.transform((0.0, 0.0))[0]
                    self.assertGreater(side * (x - centre), 5, (opts, hemi, x, centre))

    def test_oval_is_brightest_near_midnight_at_every_ut(self):
        # The generated oval is brightest at midnight at 20-25 degrees from the
        # pole. Mapped back from the geographic grid through the coordinate file,
        # the flux dial must show it there at every UT: a wrong rotation or a
        # dial in geographic longitude would carry it round with UT.
        lat, lon = self.mag
        for hemi in ("north", "south"):
            points = quantities.MagneticPoints(lat, lon, hemi, 50.0)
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

    @pytest.mark.cost(2.5)
    def test_contour_and_ring_labels_as_drawn(self):
        # Contour labels are the levels with their signs; the latitude ring labels
        # of every dial cross no contour line where they are drawn.
        from matplotlib.collections import LineCollection, PathCollection
        with self.picture("--year", "2001", scales_of=[0, 5, 9]) as (ctx, fig, picture, _t):
            for k in (0, 5, 9):
                picture.paint(k)
                fig.canvas.draw()
                renderer = fig.canvas.get_renderer()
                ex = {h: quantities.Extremes(self.poten[k], ctx.mlat, ctx.mlon, 2.0 * k, h, 50.0)
                      for h in ("north", "south")}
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
                        rings = [t for t in dial.texts if t.get_bbox_patch() is not None
                                 and t.get_text().endswith("\u00b0")]
                        self.assertEqual(len(rings), 4)
                        for ring in rings:
                            box = ring.get_window_extent(renderer)
                            for coll in lines:
                                for path in coll.get_paths():
                                    shown = coll.get_transform().transform_path(path)
                                    self.assertFalse(shown.intersects_bbox(box, filled=False),
                                                     f"ring label {ring.get_text()} on a contour "
                                                     f"of record {k + 1}, {hemi}")

    def test_bands_change_on_the_contour_levels(self):
        # Every contour line is the border of two colour bands, and the colour bar
        # is ticked at band edges, all of them when there are few.
        for opts, k in (([], 5), (["--step", "5"], 9)):
            with self.subTest(opts=opts):
                with self.picture(*opts, *SMALL, *ONE_DIAL, k=k) as (_ctx, fig, pic, _t):
                    drawn_sets = pic.contours["north"]
                    self.assertTrue(drawn_sets["bands"].filled)
                    lines = drawn_sets["lines"]
                    self.assertTrue(all(not c.filled for c in lines))
                    edges = [float(v) for v in drawn_sets["bands"].levels]
                    step = edges[1] - edges[0]
                    np.testing.assert_allclose(np.diff(edges), step)
                    self.assertIn(0.0, edges)
                    drawn = sorted(float(v) for c in lines for v in c.levels)
                    self.assertTrue(drawn)
                    for v in drawn:
                        self.assertTrue(any(abs(v - e) < 1e-9 for e in edges), (v, edges))
                    # The bands reach the extremes of the record.
                    self.assertLessEqual(edges[0], self.poten[k].min() / 1000.0)
                    self.assertGreaterEqual(edges[-1], self.poten[k].max() / 1000.0)
                    bar = pic.colorbars["poten"][0]
                    ticks = [float(t) for t in bar.get_ticks()]
                    self.assertTrue(set(ticks) <= set(edges), (ticks, edges))
                    if len(edges) <= 9:
                        self.assertEqual(ticks, edges)
                    else:
                        self.assertGreaterEqual(len(ticks), (len(edges) - 1) // 2)

    @pytest.mark.cost(6)
    def test_paper_figures_keep_their_texts_apart(self):
        # A journal figure at its print size: the width of a column, fonts of at
        # least 6 pt (7 pt for titles and axis labels), and no text box on another.
        from matplotlib.text import Text
        cases = [  # options, width in mm
            (["--paper", "single", "--series", "--year", "2001", "--letters", "--title",
              "Figure 2: the potential, energy flux and mean energy over both hemispheres "
              "on 14 July 2001"], 88),
            (["--paper", "single", "--geo"], 88),
            (["--paper", "double", "--series", "--year", "2001"], 180),
            (["--paper", "double", "--geo", "--hemisphere", "south", "--south-above-pole",
              "--letters"], 180),
            (["--paper", "single", "--panels", "poten,series", "--year", "2001"], 88),
        ]
        for n, (opts, mm) in enumerate(cases):
            for k in ((0, RECORDS - 1) if n == 0 else (5,)):
                with self.subTest(opts=opts, record=k + 1):
                    with self.picture(*opts, "--dpi", "72", k=k) as (ctx, fig, pic, _t):
                        width_mm = fig.get_figwidth() * 25.4
                        self.assertAlmostEqual(width_mm, mm, delta=1.0)
                        self.assertLess(fig.get_figheight() * 25.4, 240.0)
                        self.assertEqual(overlapping_texts(fig), [])
                        sizes = [t.get_fontsize() for t, _b in text_boxes(fig)]
                        self.assertGreaterEqual(min(sizes), 6.0)
                        titles = [ax.title for ax in fig.axes] + [pic.title]
                        labels = [a.label for ax in fig.axes for a in (ax.xaxis, ax.yaxis)]
                        for t in titles + labels:
                            if t.get_text():
                                self.assertGreaterEqual(t.get_fontsize(), 7.0, t.get_text())
                        self.assertTrue(all(isinstance(t, Text) for t in titles))
                        if "--letters" in opts:
                            # (a), (b), ... row by row, left to right, the series last.
                            renderer = fig.canvas.get_renderer()
                            boxes = [(t.get_text(), t.get_window_extent(renderer))
                                     for t in pic.letters]
                            self.assertEqual([b[0] for b in boxes],
                                             [f"({c})" for c in "abcdefg"[:len(boxes)]])
                            self.assertGreaterEqual(len(boxes), 5)
                            by_place = sorted(boxes, key=lambda b: (-round(b[1].y0), b[1].x0))
                            self.assertEqual(by_place, boxes)
                        if "--title" in opts:
                            self.assertGreater(pic.title.get_text().count("\n"), 0)
        # An empty title takes no room and draws nothing.
        parser = plot_args.build_parser()
        heights = {}
        for title in ("", "vekovol.nc: record 1 of 12"):
            a = parser.parse_args([self.nc, "--paper", "double", "--title", title])
            plot_args.check_args(parser, a)
            heights[title] = layouts.Layout(a, ("north", "south"), a.panels, False, title).h_in
        self.assertGreater(heights["vekovol.nc: record 1 of 12"] - heights[""], 6 / 72)
        with self.picture("--title", "", *SMALL, *ONE_DIAL) as (_ctx, fig, pic, _t):
            self.assertEqual(pic.title.get_text(), "")
        # Fewer dials per row in one column than in two.
        parser = plot_args.build_parser()
        columns = {}
        for paper in ("single", "double"):
            a = parser.parse_args([self.nc, "--paper", paper, "--hemisphere", "north"])
            plot_args.check_args(parser, a)
            columns[paper] = layouts.Layout(a, ("north",), a.panels, False).ncols
        self.assertLess(columns["single"], columns["double"])

    @pytest.mark.cost(2.5)
    def test_pdf_and_svg_output(self):
        with open(self.coord, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        pdf, svg = self.tmp("fig.pdf"), self.tmp("fig.svg")
        status, out, err = self.plot_here("--paper", "single", "-o", pdf)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertIn(f"wrote {pdf} (88 x ", out)
        with open(pdf, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"%PDF-"))
        # The page is the column's width: 88 mm is 249.4 points.
        box = re.search(rb"/MediaBox \[\s*0 0 ([\d.]+) ([\d.]+)\s*\]", data)
        self.assertAlmostEqual(float(box.group(1)), 88 / 25.4 * 72, delta=3.0)
        self.assertIn(b"/veko_coordinate_file_sha256 (" + digest.encode() + b")", data)
        self.assertIn(b"/Creator (vekoplot " + veko.__version__.encode() + b")", data)
        self.assertIn(b"/veko_input_file (" + self.nc.encode() + b")", data)
        # Text as text: TrueType fonts, none of Type 3.
        status, fonts, err = common.run(["pdffonts", pdf])
        self.assertEqual(status, 0, err)
        rows = fonts.splitlines()[2:]
        self.assertTrue(rows, fonts)
        self.assertEqual([r for r in rows if "Type 3" in r], [])
        self.assertTrue(all("TrueType" in r for r in rows), fonts)
        status, out, err = self.plot_here("--paper", "double", "-o", svg, "--record", "2")
        self.assertEqual(status, 0, err)
        import xml.etree.ElementTree as ET
        root = ET.parse(svg).getroot()
        self.assertTrue(root.tag.endswith("svg"))
        self.assertTrue(root.get("width").endswith("pt"))
        self.assertAlmostEqual(float(root.get("width")[:-2]), 180 / 25.4 * 72, delta=3.0)
        with open(svg, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"veko_coordinate_file_sha256: {digest}", text)
        self.assertIn("record 2 of 12", text)
        # SVG text as <text> elements, not glyphs drawn as paths.
        drawn = [el.text or "" for el in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("North: potential", drawn)
        self.assertTrue(any("record 2 of 12" in t for t in drawn), drawn[:5])
        self.assertNotIn('id="DejaVuSans-', text)

    @pytest.mark.cost(1.5)
    def test_series_against_ut_over_a_year_end_and_a_leap_day(self):
        import matplotlib.dates as mdates
        cases = [  # start, records, cadence, first and last UT
            ("2000-12-31T22:00", 5, 60, "2000-12-31 22:00 to 2001-01-01 02:00 UT, 5 records"),
            ("2000-02-28T23:00", 4, 720, "2000-02-28 23:00 to 2000-03-01 11:00 UT, 4 records"),
        ]
        for start, times, cadence, span in cases:
            with self.subTest(start=start):
                d = self.series_day(start, times, cadence)
                nc = os.path.join(d, "vekovol.nc")
                png = os.path.join(d, "s.png")
                status, out, err = self.plot_here("--series", "--year-from",
                                                  os.path.join(d, "nh.dat"), "--record", "3",
                                                  "-o", png, *SMALL, *ONE_DIAL, nc=nc)
                self.assertEqual(status, 0, err)
                _w, _h, texts = common.png_info(png)
                self.assertEqual(texts["series"], span)
                t0 = datetime.datetime.fromisoformat(start)
                want = [t0 + datetime.timedelta(minutes=cadence * k) for k in range(times)]
                self.assertIn(f"record 3 of {times}, {want[2]:%Y-%m-%d %H:%M} UT", out)
                # The curves' x values are those times, in order.
                with self.picture("--series", "--year-from", os.path.join(d, "nh.dat"),
                                  *SMALL, *ONE_DIAL, nc=nc, k=2) as (_ctx, fig, picture, _t):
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

    def gap_file(self):
        """Two pairs of one day with 4 hours missing between them: records at 00..02
        and 06..08 every hour."""
        d = self.tmp("gap")
        if not os.path.isdir(d):
            os.makedirs(d)
            shutil.copy(self.coord, d)
            for name, start in (("a", "2001-07-14T00:00"), ("b", "2001-07-14T06:00")):
                common.make_day(os.path.join(d, f"{name}nh.dat"), os.path.join(d, f"{name}sh.dat"),
                                start, 3, 60)
            convert_pairs(d, [("anh.dat", "ash.dat"), ("bnh.dat", "bsh.dat")])
        return os.path.join(d, "vekovol.nc")

    def test_series_breaks_at_gaps_and_shows_the_cursor_at_both_ends(self):
        import matplotlib.dates as mdates

        def num(v):
            return mdates.date2num(v) if isinstance(v, datetime.datetime) else float(v)
        nc = self.gap_file()
        t0 = datetime.datetime(2001, 7, 14)
        for k in (0, 5):
            with self.picture("--series", "--year", "2001", "--dpi", "60", *ONE_DIAL, nc=nc,
                              k=k) as \
                    (ctx, fig, pic, _t):
                fig.canvas.draw()
                ax = pic.series_ax
                cross = [plot_series.SERIES_STYLE[key][1] for key in ("cross_n", "cross_s")]
                red = [ln for a in fig.axes for ln in a.get_lines()
                       if ln.get_color() in cross and len(ln.get_xdata()) > 2]
                self.assertEqual(len(red), 2)
                for ln in red:
                    y = np.asarray(ln.get_ydata(), dtype=float)
                    # One break, between 02:00 and 06:00; none elsewhere.
                    self.assertEqual(list(np.nonzero(np.isnan(y))[0]), [3])
                # What the panel shows: no red in the middle of the gap, red in a step.
                img = np.asarray(fig.canvas.buffer_rgba())[:, :, :3].astype(int)
                height = img.shape[0]
                box = ax.get_window_extent()

                def red_pixels(t):
                    x = int(round(ax.transData.transform((num(t), 0))[0]))
                    column = img[int(height - box.y1) + 2:int(height - box.y0) - 2, x]
                    # the north cross-polar potential's dark red
                    return int(np.sum((column[:, 0] > 100) & (column[:, 1] < 60)
                                      & (column[:, 2] < 60)))
                self.assertEqual(red_pixels(t0 + datetime.timedelta(hours=4)), 0)
                self.assertGreater(red_pixels(t0 + datetime.timedelta(minutes=30)), 0)
                # The cursor stands inside the panel, clear of its frame, on the
                # first record and on the last.
                x = ax.transData.transform((num(pic.cursor.get_xdata()[0]), 0))[0]
                self.assertGreater(x - box.x0, 3)
                self.assertGreater(box.x1 - x, 3)
                column = img[int(height - box.y1) + 2:int(height - box.y0) - 2, int(round(x))]
                dark = np.sum(np.all(column < 80, axis=1))
                self.assertGreater(dark, 0.3 * len(column), f"cursor of record {k + 1}")

    def test_rollovers_refused_or_allowed(self):
        # Two pairs joined out of order: the step back is no year end, so the dates
        # are refused, as vekocf refuses them, unless --allow-rollover takes it as
        # the next year with the same warning.
        d = self.tmp("back")
        os.makedirs(d)
        shutil.copy(self.coord, d)
        common.make_day(os.path.join(d, "a_nh.dat"), os.path.join(d, "a_sh.dat"),
                        "2001-07-14T00:00", 2, 60)
        common.make_day(os.path.join(d, "b_nh.dat"), os.path.join(d, "b_sh.dat"),
                        "2001-07-01T00:00", 1, 60)
        convert_pairs(d, [("a_nh.dat", "a_sh.dat"), ("b_nh.dat", "b_sh.dat")])
        nc = os.path.join(d, "vekovol.nc")
        back = "record 3 goes back from day 195.0417 (2001-07-14 01:00) to day 182.0000"
        cases = [  # arguments, exit status, standard error
            (["--year", "2001", "--series"], 1,
             f"vekoplot: {nc}: {back}, which is not a new year (31 December to 1 January): "
             "records out of order, or is 2001 not the year of the first record? "
             "--allow-rollover takes it as the next year\n"),
            (["--year", "2001", "--series", "--allow-rollover"], 0,
             f"vekoplot: warning: {back}, which is not a new year; taken as 2002-07-01 00:00 "
             "(--allow-rollover)\n"),
            ([], 0, ""),      # no dates wanted, none rebuilt
        ]
        for args, want_status, want_err in cases:
            with self.subTest(args=args):
                png = os.path.join(d, "r.png")
                status, out, err = self.plot_here(*args, "--record", "3", *SMALL, *ONE_DIAL,
                                                  "-o", png, nc=nc)
                self.assertEqual((status, err), (want_status, want_err))
                self.assertEqual(os.path.exists(png), status == 0)
                if status == 0:
                    os.unlink(png)
                if "--allow-rollover" in args:
                    self.assertIn("record 3 of 3, 2002-07-01 00:00 UT", out)

    def test_cusp_axis_scales_to_the_data(self):
        import matplotlib.pyplot as plt
        style = layouts.Style("screen")
        times = [datetime.datetime(2001, 7, 14, h) for h in range(6)]
        for cusp_deg in (60.0, 5.0):
            with self.subTest(cusp=cusp_deg):
                cusp = np.radians(np.linspace(-cusp_deg, cusp_deg, 6))
                series = {"cusp_n": cusp, "cusp_s": -cusp / 2,
                          "cross_n": np.linspace(30, 150, 6), "cross_s": np.linspace(20, 90, 6)}
                fig = plt.figure(figsize=(8, 3))
                ax = fig.add_subplot()
                plot_series.draw_series(ax, times, series, 0, style)
                lo, hi = ax.get_ylim()
                self.assertLessEqual(lo, -cusp_deg)
                self.assertGreaterEqual(hi, cusp_deg)
                self.assertLess(hi - lo, 3.0 * cusp_deg)   # scaled, not fixed
                right = [a for a in fig.axes if a is not ax][0]
                self.assertLessEqual(right.get_ylim()[0], 20.0)
                self.assertGreaterEqual(right.get_ylim()[1], 150.0)
                plt.close(fig)

    def test_geographic_maps_are_polar_with_rings(self):
        with self.picture("--geo", *SMALL, k=3) as (_ctx, fig, pic, _t):
            for hemi in ("north", "south"):
                for name in ("eflx-geo", "ekev-geo"):
                    ax = pic.axes[(hemi, name)]
                    self.assertEqual(ax.name, "polar")
                    rings = [t.get_text() for t in ax.texts if t.get_bbox_patch() is not None]
                    sign = "" if hemi == "north" else MINUS
                    self.assertEqual(rings, [f"{sign}{v}\u00b0" for v in (80, 70, 60, 50, 40)])
                    spokes = [t.get_text() for t in ax.get_xticklabels() if t.get_text()]
                    self.assertEqual(spokes, ["0\u00b0", "90\u00b0E", "180\u00b0", "90\u00b0W"])
                    # The map's maximum is the file's largest value of that hemisphere.
                    values = (self.eflx if name == "eflx-geo" else self.ekev)[3]
                    glat = -87.5 + 5.0 * np.arange(36)
                    rows = glat >= 40 if hemi == "north" else glat <= -40
                    scale = 1000.0 if name == "eflx-geo" else 1.0
                    text = [t.get_text() for t in ax.texts if t.get_text().startswith("max")][0]
                    self.assertIn(f"{values[rows, :72].max() * scale:.3g}", text)

    def cf_copy(self):
        out = self.tmp("vekovol-cf.nc")
        if not os.path.exists(out):
            status, _out, err = common.run_main(vekocf.main, [self.nc, "--year", "2001", "-o", out],
                                                cwd=self.tmp.path)
            self.assertEqual(status, 0, err)
        return out

    def test_cf_copy_as_input(self):
        cf = self.cf_copy()
        status, out, err = self.plot_here("--time", "2001-07-14T10:00", *SMALL, *ONE_DIAL, "-o",
                                          self.tmp("cf.png"), nc=cf)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertIn("record 6 of 12, 2001-07-14 10:00 UT (day 195)", out)
        self.assertIn(f"north: {expected_label(self.poten[5], 'north', 50.0)};", out)
        status, _out, err = self.plot_here("--year", "2001", "-o", self.tmp("cf.png"), nc=cf)
        self.assertEqual(status, 2)
        self.assertIn("is a CF copy and carries the date of every record", err)
        # A copy that records another coordinate file than the one given: a warning.
        other = self.tmp("other-cf.nc")
        shutil.copy(cf, other)
        with netCDF4.Dataset(other, "a") as d:
            d.veko_coordinate_file = "QWAN.data.magdat.nc"
            d.veko_coordinate_file_sha256 = "0" * 64
        status, _out, err = self.plot_here(*SMALL, *ONE_DIAL, "-o", self.tmp("cf.png"),
                                           nc=other)
        self.assertEqual(status, 0, err)
        self.assertIn("vekoplot: warning: the coordinate file", err)
        self.assertIn("sha256 0000000000000000", err)
        with open(self.coord, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with netCDF4.Dataset(other, "a") as d:
            d.veko_coordinate_file_sha256 = digest
        status, _out, err = self.plot_here(*SMALL, *ONE_DIAL, "-o", self.tmp("cf.png"),
                                           nc=other)
        self.assertEqual((status, err), (0, ""))

    @pytest.mark.cost(3)
    def test_movies(self):
        cases = [  # file, options, frames, size
            ("day.gif", ["--every", "5", "--dpi", "40", "--panels", "poten"], 3, (156, 288)),
            ("day.mp4", ["--every", "6", "--from", "2001-07-14T02:00", "--to",
                         "2001-07-14T14:00", "--dpi", "40", *ONE_DIAL], 2, (156, 156)),
        ]
        for name, opts, frames, (w, h) in cases:
            with self.subTest(movie=name):
                out = self.tmp(name)
                status, stdout, err = self.plot_here("--movie", out, *opts, "--year", "2001",
                                                     "--fps", "4")
                self.assertEqual(status, 0, err)
                self.assertIn(f"wrote {out} ({frames} frames of {w}x{h}, 0.25 s each", stdout)
                progress = [ln for ln in err.splitlines() if "frame " in ln]
                self.assertTrue(progress[0].startswith(f"vekoplot: frame 1/{frames} "), err)
                every = int(opts[1])
                first = 2 if "--from" in opts else 1
                self.assertTrue(progress[-1].startswith(
                    f"vekoplot: frame {frames}/{frames} (record {first + (frames - 1) * every}"),
                    err)
                left = [f for f in os.listdir(self.tmp.path) if f.startswith(".vekoplot")]
                self.assertEqual(left, [])     # the temporary directory is gone
                if name.endswith(".gif"):
                    self.check_gif(out, opts, frames, (w, h))
                else:
                    probe = subprocess.run(
                        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames,width,height", "-of", "csv=p=0",
                         out], capture_output=True, text=True, check=True)
                    self.assertEqual(probe.stdout.strip(), f"{w},{h},{frames}")

    def check_gif(self, path, opts, frames, size):
        """Every frame of the GIF shows the palest potential band (the one just below
        zero) of the colour bar in its own colour, not white."""
        from PIL import Image
        records = list(range(0, RECORDS, int(opts[1])))
        with self.picture("--movie", path, *opts, "--year", "2001", scales_of=records) as \
                (ctx, _f, pic, _t):
            edges = pic.scales.edges
            _p, _keys, (x, y, bw, length) = [b for b in ctx.layout.bars if b[0] == "poten"][0]
            band = edges.index(0.0) - 1              # the band from -step to 0
            centre_y = y + length * (band + 0.5) / (len(edges) - 1)
            px = int((x + bw / 2) * ctx.dpi)
            py = int(round(ctx.height - centre_y * ctx.dpi))
            want = band_colour(-pic.scales.step / 2, edges[-1])
        with Image.open(path) as im:
            self.assertEqual(im.size, size)
            self.assertEqual(im.n_frames, frames)
            for n in range(frames):
                im.seek(n)
                got = np.array(im.convert("RGB"))[py, px].astype(float)
                with self.subTest(frame=n + 1):
                    self.assertLess(np.max(np.abs(got - want)), 6.0, (got, want))
                    # A pale blue, not the white it was once mapped to.
                    self.assertGreater(255.0 - got[0], 10.0, got)
                    self.assertGreater(got[2], got[0], got)

    def test_movie_refused_before_its_first_frame(self):
        missing = self.tmp("no", "such", "dir", "m.gif")
        cases = [  # options, words of the one line, run as a command (else in this process)
            (["--movie", self.tmp("odd.mp4"), "--size", "1001x801"], "even width and height",
             True),
            (["--movie", missing], "does not exist", True),
            (["--movie", self.tmp("m.avi")], "--movie wants a name ending in .mp4 or .gif", False),
            (["--movie", self.tmp.path], "ending in .mp4 or .gif", False),
            (["--movie", self.tmp("m.gif"), "--from", "2002-01-01T00:00", "--year", "2001"],
             "no record between 2002-01-01 00:00 and the end", False),
        ]
        for opts, words, command in cases:
            with self.subTest(opts=opts):
                status, out, err = (self.plot if command else self.plot_here)(*opts)
                self.assertIn(status, (1, 2) if "--from" in opts else (2,))
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1, err)   # one line, never a traceback
                self.assertNotIn("frame", err)
                self.assertEqual(out, "")
        self.assertFalse(os.path.exists(self.tmp("odd.mp4")))
        self.assertFalse(os.path.exists(self.tmp("m.gif")))

    def test_coordinate_file_beside_the_input_or_given(self):
        d = self.tmp("elsewhere")
        os.makedirs(d)
        nc = os.path.join(d, "vekovol.nc")
        shutil.copy(self.nc, nc)
        status, _out, err = self.plot_here("-o", self.tmp("c.png"), nc=nc)
        self.assertEqual(status, 1)
        self.assertIn(f"cannot open the coordinate file {d}/QWAN.data.magdat.nc", err)
        self.assertIn("--coord", err)
        status, _out, err = self.plot_here("-o", self.tmp("c.png"), "--coord", self.coord,
                                           *SMALL, *ONE_DIAL, nc=nc)
        self.assertEqual(status, 0, err)
        # A joined series that records its coordinate file's path and SHA-256 finds it.
        with open(self.coord, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with netCDF4.Dataset(nc, "a") as ds:
            ds.veko_coordinate_file_path = self.coord
            ds.veko_coordinate_file_sha256 = digest
        status, _out, err = self.plot_here("-o", self.tmp("c.png"), *SMALL, *ONE_DIAL, nc=nc)
        self.assertEqual((status, err), (0, ""))

    @pytest.mark.cost(2)
    def test_refusals(self):
        with open(self.tmp("text.txt"), "w") as f:
            f.write("not an input file\n")
        refused = self.tmp("refused.png")
        cases = [  # arguments, exit status, words of the message
            (["--record", "13"], 1, "record 13 does not exist"),
            (["--record", "0"], 1, "does not exist"),
            (["--ftime", "200"], 1, "no record near day 200"),
            (["--ftime", "400"], 2, "--ftime wants a value in [1, 367]"),
            (["--time", "2001-07-20T00:00", "--year", "2001"], 1,
             "no record near 2001-07-20 00:00"),
            (["--time", "noon"], 2, "--time wants a UT date and time"),
            (["--time", "2001-07-14T00:00"], 2, "--time needs the date of every record"),
            (["--from", "2001-07-14T05:00", "--to", "2001-07-14T04:00"], 2, "is after --to"),
            (["--series", "--year", "2001", "--from", "2001-07-14T05:00", "--record", "1"], 1,
             "lies outside --from/--to"),
            (["--size", "5x5"], 2, "--size"),
            (["--size", "300x300"], 2, "leaves no room"),
            (["--record", "1", "--ftime", "195"], 2, "not allowed"),
            (["--lat-min", "95"], 2, "--lat-min wants a value in [0, 85], got 95"),
            (["--lat-min", "nan"], 2, "--lat-min wants a value in [0, 85]"),
            (["--lat-min", "x"], 2, "--lat-min wants a number"),
            (["--step", "0"], 2, "--step wants a value in (0, 1000]"),
            (["--step", "0.01"], 1, "contour levels"),
            (["--dpi", "0"], 2, "--dpi wants a value in [20, 1200]"),
            (["--year", "99999"], 2, "--year wants a value in [1, 9999]"),
            (["--year-from", self.tmp("text.txt")], 1, "no record head found"),
            (["--series"], 2, "--series needs the date of every record"),
            (["--panels", "poten,wind"], 2, "--panels wants names from"),
            (["--panels", "series", "--year", "2001"], 2, "at least one dial"),
            (["--paper", "single", "--size", "800x600"], 2, "not both"),
            (["--paper", "a4"], 2, "invalid choice"),
            (["--hemisphere", "east"], 2, "invalid choice"),
            (["--every", "2"], 2, "--every needs --movie"),
            (["--movie", self.tmp("m.gif"), "--every", "0"], 2, "--every wants a value"),
            (["--movie", self.tmp("m.gif"), "--record", "2"], 2, "--record, --ftime and --time"),
            (["--movie", self.tmp("m.gif"), "--fps", "0"], 2, "--fps wants a value"),
            (["--coord", self.tmp("text.txt")], 1, "cannot open the coordinate file"),
            (["--coord", self.nc], 1, "has no variable ALATM"),
            (["--glon", "1,0"], 2, "non-zero step"),
            (["-o", self.tmp("x.jpg")], 2, "-o wants a name ending in .png, .pdf or .svg"),
            (["-o", self.tmp("no", "x.png")], 2, "does not exist"),
            (["--scale", "1:2"], 2, "--scale VMIN:VMAX wants a field"),
            (["--scale", "poten=nothing"], 2, "--scale wants auto, VMIN:VMAX or an existing file"),
            (["--scale", "wind=auto"], 2, "--scale wants FIELD=VALUE with FIELD one of"),
            (["--scale", "eflx=5:1"], 2, "--scale wants finite VMIN < VMAX"),
            (["--scale", f"eflx={self.tmp('text.txt')}"], 2, "not a netCDF file"),
            (["--log-flux", "--scale", "eflx=0:5"], 2, "--log-flux wants --scale eflx=VMIN:VMAX"),
            (["--cmap", "eflx=nosuchmap"], 2, "--cmap wants a matplotlib colour map"),
            (["--cmap", "magma"], 2, "--cmap wants FIELD=NAME"),
            (["--series", "wind"], 2, "invalid choice"),
            (["--report", self.report(2)], 1, f"holds 2 records, but {self.nc} holds 12"),
            (["--report", self.report(RECORDS), "--year", "2001"], 2, "not allowed"),
            (["--paper", "single", "--geo", "--series", "--year", "2001"], 2,
             "mm high, more than a page (230 mm) even with smaller dials; layouts that fit: "
             "--paper double"),
        ]
        for args, want_status, words in cases:
            with self.subTest(args=args):
                out_args = [] if "--movie" in args or "-o" in args else ["-o", refused]
                status, _out, err = self.plot_here(*args, *out_args)
                self.assertEqual(status, want_status, err)
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1, err)     # one line
        self.assertFalse(os.path.exists(refused))
        self.assertFalse(os.path.exists(self.tmp("m.gif")))
        # The command itself: one line and no traceback, for a bad value and a bad input.
        for path, args, words in ((self.nc, ["--lat-min", "95"], "--lat-min wants a value"),
                                  (self.tmp("absent.nc"), [], "absent.nc does not exist"),
                                  (self.coord, [], "not a vekovol.nc file"),
                                  (self.tmp("text.txt"), [], "is not a netCDF file")):
            status, _out, err = common.run([VEKOPLOT, path, *args, "-o", self.tmp("x.png")])
            self.assertEqual(status, 2, err)
            self.assertIn(words, err)
            self.assertEqual(err.count("\n"), 1, err)

    def test_output_latitudes_match_the_documented_table(self):
        got = grids.output_mlat_deg()
        np.testing.assert_allclose(got, common.reference_mlat(), atol=1e-9)
        for index, deg in common.DOCUMENTED_MLAT.items():
            self.assertAlmostEqual(got[index - 1], deg, places=4)
            self.assertAlmostEqual(got[97 - index], -deg, places=4)

    def test_time_axis_labels_say_every_date(self):
        # Read left to right, the tick labels give each tick's date and time: the
        # year on the first tick and wherever it changes, and no offset text.
        import matplotlib.dates as mdates
        import matplotlib.pyplot as plt
        cases = [  # first time, records, minutes apart, years the labels must name
            ("2001-07-14T00:00", 288, 5, {"2001"}),           # a day
            ("2003-12-31T00:00", 60, 60, {"2003", "2004"}),   # across a year end
            ("2003-10-29T12:00", 84, 60, {"2003"}),           # 29 Oct to 1 Nov
            ("2003-11-20T00:00", 90, 1440, {"2003", "2004"}),  # months, into a new year
        ]
        for paper in ("single", "screen"):
            style = layouts.Style(paper)
            for start, n, step, years in cases:
                with self.subTest(start=start, style=paper):
                    t0 = datetime.datetime.fromisoformat(start)
                    times = [t0 + datetime.timedelta(minutes=step * k) for k in range(n)]
                    fig = plt.figure(figsize=(3.4 if paper == "single" else 8.0, 1.5))
                    ax = fig.add_axes([0.1, 0.35, 0.85, 0.6])
                    ax.plot(times, np.arange(n))
                    plot_series.time_axis(ax, times, style)
                    fig.canvas.draw()
                    lo, hi = ax.get_xlim()
                    ticks = [(t.get_loc(), t.label1.get_text()) for t in ax.xaxis.get_major_ticks()
                             if lo <= t.get_loc() <= hi]
                    plt.close(fig)
                    labels = [text for _loc, text in ticks]
                    self.assertGreaterEqual(len(ticks), 3, labels)
                    want = [mdates.num2date(loc).replace(tzinfo=None, microsecond=0)
                            for loc, _text in ticks]
                    self.assertEqual(read_tick_dates(labels), want, labels)
                    self.assertEqual(ax.xaxis.get_offset_text().get_text(), "")
                    self.assertEqual({y for y in years if any(y in t for t in labels)}, years,
                                     labels)

    def test_series_tell_north_from_south_in_grey(self):
        # Each curve drawn alone, the figure converted to grey: the north's and the
        # south's curves of a quantity differ in grey level as well as in line style
        # and marker fill.
        import matplotlib.pyplot as plt
        from PIL import Image
        style = layouts.Style("single")
        t0 = datetime.datetime(2001, 7, 14)
        times = [t0 + datetime.timedelta(hours=h) for h in range(24)]
        ramp = np.linspace(0.0, 1.0, 24)
        kinds = {
            "cusp": {"cusp_n": np.radians(10 * ramp), "cusp_s": np.radians(-10 * ramp),
                     "cross_n": 50 + 30 * ramp, "cross_s": 40 + 20 * ramp},
            "power": {"power_n": 20 + 10 * ramp, "power_s": 10 + 5 * ramp},
        }
        for kind, series in kinds.items():
            fig = plt.figure(figsize=(3.4, 1.8), dpi=100)
            ax = fig.add_axes([0.2, 0.25, 0.6, 0.5])
            cursor = plot_series.draw_series(ax, times, series, 0, style)
            cursor.set_visible(False)
            lines = {ln.get_label(): ln for a in fig.axes for ln in a.get_lines()
                     if ln is not cursor}

            def grey(visible):
                for ln in lines.values():
                    ln.set_visible(ln in visible)
                fig.canvas.draw()
                rgba = np.asarray(fig.canvas.buffer_rgba())
                return np.asarray(Image.fromarray(rgba).convert("L"), dtype=float)
            blank = grey([])
            level = {}
            for label, ln in lines.items():
                image = grey([ln])
                drawn = np.abs(image - blank) > 30
                self.assertGreater(drawn.sum(), 50, label)
                level[label] = float(np.median(image[drawn]))
            plt.close(fig)
            for key in plot_series.SERIES_KEYS[kind]:
                if not key.endswith("_n"):
                    continue
                north = lines[style.series_label(key)]
                south = lines[style.series_label(key[:-1] + "s")]
                with self.subTest(kind=kind, curve=key):
                    self.assertGreater(abs(level[north.get_label()] - level[south.get_label()]),
                                       60, level)
                    self.assertNotEqual(north.get_linestyle(), south.get_linestyle())
                    self.assertNotEqual(north.get_marker(), "None")
                    self.assertNotEqual(north.get_markerfacecolor(), south.get_markerfacecolor())

    def test_journal_figures_fit_a_page(self):
        # Every journal layout is at most 230 mm high: reflowed with smaller dials
        # (18 mm at least) where that fits, else refused with its height and the
        # layouts that fit, each of which does fit.
        parser = plot_args.build_parser()

        def fit(opts):
            a = parser.parse_args([self.nc, *opts])
            plot_args.check_args(parser, a)
            hemis = ("north", "south") if a.hemisphere == "both" else (a.hemisphere,)
            err = io.StringIO()
            try:
                with contextlib.redirect_stderr(err):
                    return layouts.fitting_layout(a, hemis, a.panels, False,
                                                    "vekovol.nc: record 1 of 12"), ""
            except SystemExit as e:
                self.assertEqual(e.code, 2)
                return None, err.getvalue()
        refused = []
        for paper, hemi, geo, series in itertools.product(
                ("single", "double"), ("both", "south"), ([], ["--geo"]), ([], ["--series"])):
            opts = ["--paper", paper, "--hemisphere", hemi, *geo, *series]
            with self.subTest(opts=opts):
                layout, err = fit(opts)
                if layout is not None:
                    self.assertLessEqual(layout.height_mm, 230.0 + 0.1)
                    self.assertGreaterEqual(layout.dial_in * 25.4, 17.5)
                    self.assertAlmostEqual(layout.w_in * 25.4, 88 if paper == "single" else 180,
                                           delta=1.0)
                    continue
                refused.append(opts)
                m = re.search(r"would be (\d+) mm high, more than a page \(230 mm\) even with "
                              r"smaller dials; layouts that fit: (.+)$", err.strip())
                self.assertTrue(m, err)
                self.assertGreater(int(m.group(1)), 230)
                for alternative in m.group(2).split("; "):
                    changed = list(opts)
                    if alternative == "--paper double":
                        changed[1] = "double"
                    elif alternative.startswith("--hemisphere"):
                        changed[3] = "north"
                    elif alternative == "without the series":
                        changed.remove("--series")
                    else:
                        changed.remove("--geo")
                    self.assertIsNotNone(fit(changed)[0], (alternative, err))
        # The example of a single column with the maps and the series is refused; two
        # columns take it, reflowed.
        self.assertIn(["--paper", "single", "--hemisphere", "both", "--geo", "--series"], refused)
        self.assertNotIn(["--paper", "double", "--hemisphere", "both", "--geo", "--series"],
                         refused)

    @pytest.mark.cost(8)
    def test_labels_keep_off_the_markers_and_the_oval(self):
        # At print size, on every record: no contour label or ring label covers a
        # marker (maximum, minimum, cusp, flux or energy maximum), and the ring labels
        # of the flux and energy dials stand where the field is weak on their ring.
        for paper in ("single", "double"):
            with self.picture("--paper", paper, "--dpi", "100") as (ctx, fig, pic, _t):
                renderer = fig.canvas.get_renderer()
                for k in range(0, RECORDS, 2 if paper == "double" else 1):
                    pic.scales = plot_picture.record_scales(ctx, [k])
                    pic.paint(k)
                    ut = 2.0 * k
                    for (hemi, panel), ax in pic.axes.items():
                        markers = [ln.get_window_extent(renderer) for ln in ax.lines
                                   if ln.get_marker() in ("+", "_", "*", "o")]
                        texts = [t for t in ax.texts if t.get_visible() and t.get_text()]
                        rings = [t for t in texts if t.get_text().endswith("\u00b0")
                                 and t.get_bbox_patch() is not None]
                        contour = [t for t in texts if t.get_text()[:1] in "+" + MINUS
                                   and not t.get_text().endswith("\u00b0")]
                        with self.subTest(paper=paper, record=k + 1, hemi=hemi, panel=panel):
                            self.assertEqual(len(markers), 3 if panel == "poten" else 1)
                            # A potential dial's ring may stay unlabelled where contours
                            # leave no room; a flux or energy dial labels every ring.
                            self.assertLessEqual(len(rings), 4)
                            if panel != "poten":
                                self.assertEqual(len(rings), 4)
                            for t in rings + contour:
                                box = t.get_window_extent(renderer)
                                self.assertFalse(any(boxes_overlap(box, m) for m in markers),
                                                 f"{t.get_text()} on a marker")
                            if panel == "poten":
                                continue
                            values = self.eflx if panel == "eflx" else self.ekev
                            cells = np.ma.filled(ctx.points[hemi].dial(values[k], ut), np.nan)
                            for t in rings:
                                mlt = t.get_position()[0] * 24.0 / (2 * np.pi)
                                colat = t.get_position()[1]
                                row = min(int(colat / quantities.COLAT_CELL), len(cells) - 1)
                                col = int((mlt % 24.0) / quantities.MLT_CELL)
                                # Off the bright part of its ring, unless faint anyway.
                                weak = max(np.nanpercentile(cells[row], 75),
                                           0.1 * np.nanmax(cells))
                                self.assertLessEqual(cells[row, col], weak,
                                                     f"ring label {t.get_text()} on the oval")

    def test_shared_scales_log_flux_and_colour_maps(self):
        import matplotlib.colors as mcolors
        parser = plot_args.build_parser()

        def scales(*opts, k=0):
            a = parser.parse_args([self.nc, *opts])
            plot_args.check_args(parser, a)
            ds, dating = inputs.open_input(a.file)
            with ds:
                return plot_picture.record_scales(plot_picture.Context(a, ds, dating), [k])
        own = [scales(k=k) for k in (0, 5)]
        self.assertNotEqual(own[0].levels, own[1].levels)      # each its record's
        auto = [scales("--scale", "auto", k=k) for k in (0, 5)]
        shown = np.abs(common.reference_mlat()) >= 50.0
        lo, hi = self.poten[:, shown, :].min() / 1000.0, self.poten[:, shown, :].max() / 1000.0
        for s in auto:       # the whole file's: the same in both figures
            self.assertEqual(s.levels, auto[0].levels)
            self.assertLessEqual(s.edges[0], lo)
            self.assertGreaterEqual(s.edges[-1], hi)
            self.assertAlmostEqual(s.values["eflx"].vmax, self.eflx.max() * 1000.0)
            self.assertAlmostEqual(s.values["ekev"].vmax, self.ekev.max())
        other = scales("--scale", f"poten={self.cf_copy()}", k=5)
        self.assertEqual(other.levels, auto[0].levels)
        self.assertEqual(other.values["eflx"].vmax, own[1].values["eflx"].vmax)
        fixed = scales("--scale", "poten=-30:30", "--scale", "eflx=0.1:20", "--log-flux")
        self.assertEqual((fixed.edges[0], fixed.edges[-1]), (-30.0, 30.0))
        self.assertIsInstance(fixed.values["eflx"], mcolors.LogNorm)
        self.assertEqual((fixed.values["eflx"].vmin, fixed.values["eflx"].vmax), (0.1, 20.0))
        log = scales("--log-flux").values["eflx"]
        self.assertAlmostEqual(log.vmin, log.vmax / 1000.0)
        # As drawn: the colour maps asked for and a logarithmic flux bar.
        with self.picture("--log-flux", "--cmap", "eflx=magma", "--cmap", "poten=PuOr",
                          "--panels", "poten,eflx", "--hemisphere", "north", *SMALL) as \
                (_ctx, _fig, pic, _t):
            mesh = pic.axes[("north", "eflx")].collections[0]
            self.assertEqual(mesh.get_cmap().name, "magma")
            self.assertIsInstance(mesh.norm, mcolors.LogNorm)
            self.assertFalse(np.ma.is_masked(mesh.get_array()))     # no blank where flux is 0
            self.assertEqual(pic.colorbars["eflx"][0].ax.get_yscale(), "log")
            self.assertEqual(pic.contours["north"]["bands"].get_cmap().name, "PuOr")

    def test_geographic_maps_face_as_seen_from_above_each_pole(self):
        # North from above the north pole (0 deg at the bottom), south from above the
        # south pole (0 deg at the top), 90E on the right in both; --through-earth
        # shows the south as the north is shown.
        cases = [([], {"north": -1, "south": 1}), (["--through-earth"], {"north": -1, "south": -1})]
        for opts, zero_side in cases:
            with self.picture("--panels", "eflx-geo", *SMALL, *opts) as (_ctx, fig, pic, _t):
                fig.canvas.draw()
                renderer = fig.canvas.get_renderer()
                for hemi, up in zero_side.items():
                    ax = pic.axes[(hemi, "eflx-geo")]
                    cx, cy = ax.transData.transform((0.0, 0.0))
                    where = {t.get_text(): t.get_window_extent(renderer)
                             for t in ax.get_xticklabels() if t.get_text()}
                    with self.subTest(opts=opts, hemi=hemi):
                        self.assertGreater((where["90\u00b0E"].x0 + where["90\u00b0E"].x1) / 2, cx)
                        self.assertLess((where["90\u00b0W"].x0 + where["90\u00b0W"].x1) / 2, cx)
                        self.assertGreater(up * ((where["0\u00b0"].y0 + where["0\u00b0"].y1) / 2
                                                 - cy), 0)
                note = [t.get_text() for t in fig.texts if "south maps" in t.get_text().lower()][0]
                self.assertIn("through the Earth" if opts else "from above the south pole",
                              note.replace("\n", " "))

    def test_hemispheric_power_series(self):
        # --series power draws each hemisphere's power, the CF copy's hpn and hps
        # (which vekocf's tests sum by hand).
        with netCDF4.Dataset(self.cf_copy()) as d:
            want = {"N": np.asarray(d["hpn"][:]), "S": np.asarray(d["hps"][:])}
        with self.picture("--series", "power", "--year", "2001", *SMALL, *ONE_DIAL) as \
                (_ctx, fig, pic, _t):
            curves = {ln.get_label()[0]: np.asarray(ln.get_ydata(), dtype=float)
                      for ln in pic.series_ax.get_lines() if "power" in ln.get_label()}
            self.assertEqual(sorted(curves), ["N", "S"])
            for hemi, values in curves.items():
                np.testing.assert_allclose(values, want[hemi], rtol=1e-12)
            self.assertEqual(pic.series_ax.get_ylabel(), "hemispheric power (GW)")

    def test_help(self):
        status, out, _err = common.run([VEKOPLOT, "--help"])
        self.assertEqual(status, 0)
        self.assertIn("noon at", out)
        for option in ("--series", "--movie", "--every", "--coord", "--geo", "--paper", "--panels",
                       "--hemisphere", "--south-above-pole", "--time", "--from", "--to",
                       "--title", "--letters", "--scale", "--log-flux", "--cmap", "--through-earth",
                       "--report"):
            self.assertIn(option, out)


if __name__ == "__main__":
    common.main()
