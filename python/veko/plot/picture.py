"""vekoplot's picture: the context of a run, the scales and one record drawn.
"""

import datetime
import math
import os
import argparse
import warnings
from typing import Any, Callable, Iterable, Optional, Sequence

import numpy as np

from .. import __version__, _cli, cf, dates, errors, files, grids, variables, vekovol
from .quantities import (DIALS, Extremes, GEO_MARGIN, HEMIS, MAX_LEVELS, MINUS, MagneticPoints,
    PROG, QUANTITIES, band_edges, contour_levels, cross_polar_series, edge_ticks,
    fmt_kv, hemisphere_rows, label_text, nice_step, output_mlat_deg, output_mlon_deg,
    power_series, quantity_text, ut_hours)
from .inputs import CFDating, ftimes_of, open_input
from .args import fail, warn
from .dials import (cells_lookup, dial_frame, dial_sense, draw_potential_dial, draw_value_dial,
    potential_grid, potential_lookup, ring_colats, ring_label_positions)
from .geo import draw_map, geo_frame, geo_view
from .series import draw_series
from .layouts import LINE, POTENTIAL_ALPHA, PT, fit_title, fitting_layout, panel_title, text_width
from .quantities import Array
from .dials import RingPlace

# ------------------------------------------------------------ the picture

class Context:
    """What every picture of a file needs, read once."""

    def __init__(self, args: argparse.Namespace, ds: Any, cf_dating: Optional[CFDating] = None,
                 parser: Optional[argparse.ArgumentParser] = None) -> None:
        self.args = args
        self.ds = ds
        self.cf = cf_dating is not None
        self.hemis: tuple[str, ...] = HEMIS if args.hemisphere == "both" else (args.hemisphere,)
        self.mlat, self.mlon = output_mlat_deg(), output_mlon_deg()
        # The records' dates (a Dating), or None where the input has none.
        self.dating: Any = cf_dating
        self.ftimes = ftimes_of(ds, cf_dating)
        self.n = len(self.ftimes)
        if self.cf:
            if args.year is not None or args.year_from is not None or args.report is not None:
                fail(f"{args.file} is a CF copy and carries the date of every record: "
                     "drop --year, --year-from and --report", 2)
        elif args.report is not None:
            try:
                self.dating = dates.report_dating(args.report, self.ftimes, args.file)
            except dates.ReportError as e:
                fail(str(e))
        else:
            year, _head = _cli.year_of(args, PROG)
            if year is not None and self.n:
                self.dating = rebuilt_dating(args, self.ftimes, year)
        if self.dating is None:
            for flag, name in ((args.series, "--series"), (args.time, "--time"),
                               (args.t_from, "--from"), (args.t_to, "--to")):
                if flag:
                    fail(f"{name} needs the date of every record: give --year or --year-from "
                         "(the year of the first record) or --report, or draw from the CF "
                         "copy", 2)
        self.window = self.select_window()
        coord = args.coord or default_coordinate_file(args.file, ds)
        try:
            alat, alon = grids.read_magnetic_coords(coord)
        except ValueError as e:
            fail(f"{e} (give the coordinate file of the conversion with --coord)")
        self.provenance = self.provenance_of(coord)
        self.points = {h: MagneticPoints(alat, alon, h, args.lat_min) for h in self.hemis}
        sample = max((self.title_of(k) for k in (self.window[0], self.window[1] - 1)), key=len) \
            if self.n else args.title
        self.layout = fitting_layout(args, self.hemis, args.panels, bool(args.movie), sample)
        self.width, self.height, self.dpi = self.layout.width, self.layout.height, self.layout.dpi
        self.series: Optional[dict[str, Any]] = None
        if self.layout.series:
            k0, k1 = self.window
            if args.series_kind == "power":
                pn, ps = power_series(ds["eflx"], args.glat, args.glon, k0, k1)
                self.series = {"power_n": pn, "power_s": ps}
            else:
                cn, cs = cross_polar_series(ds["poten"], self.mlat, args.lat_min, k0, k1)
                self.series = {"cusp_n": np.asarray(ds["cuspnlon"][k0:k1], dtype=float),
                               "cusp_s": np.asarray(ds["cuspslon"][k0:k1], dtype=float),
                               "cross_n": cn, "cross_s": cs}
            self.times = self.dating.datetimes()[k0:k1]

    def select_window(self) -> tuple[int, int]:
        """Records (k0, k1) of --from/--to: all records without them."""
        args = self.args
        if args.t_from is None and args.t_to is None:
            return 0, self.n
        m = self.dating.minutes
        one = datetime.timedelta(minutes=1)
        k0 = 0 if args.t_from is None else \
            int(np.searchsorted(m, (args.t_from - self.dating.epoch) / one - 1e-9, "left"))
        k1 = self.n if args.t_to is None else \
            int(np.searchsorted(m, (args.t_to - self.dating.epoch) / one + 1e-9, "right"))
        if k0 >= k1:
            times = self.dating.datetimes()
            lo = f"{args.t_from:%Y-%m-%d %H:%M}" if args.t_from else "the start"
            hi = f"{args.t_to:%Y-%m-%d %H:%M}" if args.t_to else "the end"
            fail(f"no record between {lo} and {hi} (the file holds "
                 f"{times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M})")
        return k0, k1

    def provenance_of(self, coord: str) -> dict[str, str]:
        """The figure's provenance; warns when a CF copy records another coordinate file."""
        digest = files.file_sha256(coord)
        out = {"veko_input_file": os.path.abspath(self.args.file),
               cf.COORD_NAME_ATTR: os.path.basename(coord),
               cf.COORD_SHA256_ATTR: digest,
               "Software": f"{PROG} {__version__}"}
        source = getattr(self.ds, "source", None)
        if source:
            out["veko_input_source"] = str(source)
        recorded = str(getattr(self.ds, cf.COORD_SHA256_ATTR, "")).strip().lower()
        if recorded and recorded != digest:
            name = getattr(self.ds, cf.COORD_NAME_ATTR, "another file")
            warn(f"the coordinate file {coord} (sha256 {digest[:16]}...) is not the one "
                 f"{self.args.file} was converted with ({name}, sha256 {recorded[:16]}...): "
                 "the flux and energy dials may be placed wrongly; give that file with --coord")
        return out

    def when(self, k: int) -> str:
        ftime = self.ftimes[k]
        day, minute = dates.split_ftime(ftime)
        hhmm = f"{minute // 60:02d}:{minute % 60:02d} UT"
        if self.dating is not None:
            t = self.dating.epoch + datetime.timedelta(minutes=int(self.dating.minutes[k]))
            return f"{t:%Y-%m-%d} {t:%H:%M} UT (day {day})"
        return f"day {day}, {hhmm}"

    def record_text(self, k: int) -> str:
        return f"record {k + 1} of {self.n}, {self.when(k)}"

    def title_of(self, k: int) -> str:
        """The figure's title for record k: --title, or the file and the record."""
        if self.args.title is not None:
            return str(self.args.title)
        return f"{os.path.basename(self.args.file)}: {self.record_text(k)}"


# A global attribute that may give the coordinate file's full path.
COORD_PATH_ATTR = "veko_coordinate_file_path"


def default_coordinate_file(path: str, ds: Any) -> str:
    """The coordinate file of an input without --coord: QWAN.data.magdat.nc beside it,
    or else the file the input records (its full path, or its name beside the input),
    as a joined series or a CF copy records it; whether it is the right one is told by
    the SHA-256 the input records (provenance_of)."""
    folder = os.path.dirname(os.path.abspath(path))
    beside = os.path.join(folder, variables.COORD_FILE)
    if os.path.isfile(beside):
        return beside
    for attr in (COORD_PATH_ATTR, cf.COORD_NAME_ATTR):
        recorded = str(getattr(ds, attr, "")).strip()
        if recorded:
            where = os.path.join(folder, recorded)     # an absolute path stays as it is
            if os.path.isfile(where):
                return where
    return beside


def rebuilt_dating(args: argparse.Namespace, ftimes: Array, year: int) -> dates.Dating:
    """Dates rebuilt from ftime and the first record's year; a decrease of ftime that
    is not a year end fails unless --allow-rollover, which warns of each."""
    try:
        dating = dates.Dating(ftimes, year, allow_rollover=args.allow_rollover)
    except dates.DatingError as e:
        fail(f"{args.file}: {e}")
    for line in dates.rollover_warnings(dating, ftimes):
        warn(line)
    return dating


class Scales:
    """Contour levels, colour bands, colour scales and colour maps: of one record for a
    picture, of every frame for a movie, so that the frames compare, or as --scale
    fixes them per field (kV, mW m-2, keV), so that figures compare.

    `ranges` holds per field the (lowest, highest) value in those units."""

    def __init__(self, args: argparse.Namespace, ranges: dict[str, tuple[float, float]]) -> None:
        import matplotlib.colors as mcolors
        pot_lo, pot_hi = ranges["poten"]
        self.step = args.step if args.step else nice_step(pot_hi - pot_lo)
        self.levels = contour_levels(self.step, pot_lo, pot_hi)
        if len(self.levels) > MAX_LEVELS:
            fail(f"--step {self.step:g} kV gives {len(self.levels)} contour levels for "
                 f"{fmt_kv(pot_lo)}..{fmt_kv(pot_hi)} kV; take a step of at least "
                 f"{nice_step(pot_hi - pot_lo) / 4:g} kV")
        self.edges = band_edges(self.levels, self.step)
        top = self.edges[-1]
        self.pot = mcolors.TwoSlopeNorm(vcenter=0.0, vmin=-top, vmax=top)
        fixed = getattr(args, "scale", {}) or {}
        self.values: dict[str, Any] = {}
        for name in QUANTITIES:
            lo, hi = ranges[name]
            given = fixed.get(name, ("", None))[0] == "range"
            if name == "eflx" and getattr(args, "log_flux", False):
                hi = max(hi, 1e-9)
                lo = lo if given else hi / 1000.0
                self.values[name] = mcolors.LogNorm(vmin=lo, vmax=hi, clip=True)
            else:
                self.values[name] = mcolors.Normalize(vmin=lo if given else 0.0,
                                                      vmax=max(hi, lo + 1e-12))
        chosen = getattr(args, "cmap", {}) or {}
        self.cmaps = {"poten": chosen.get("poten", "RdBu_r"),
                      **{name: chosen.get(name, QUANTITIES[name][4]) for name in QUANTITIES}}


def data_ranges(ds: Any, records: Iterable[int], hemis: Sequence[str], mlat: Array,
                lat_min: float) -> dict[str, tuple[float, float]]:
    """Per field, (lowest, highest) over the records: the potential in kV over the
    hemispheres' dials, the flux (mW m-2) and energy (keV) over the grid. Read a block
    of records at a time."""
    lo, hi, vmax = 0.0, 0.0, {name: 0.0 for name in QUANTITIES}
    indices = np.asarray(records)
    for k0 in range(0, len(indices), 256):
        ks = indices[k0:k0 + 256]
        pot = np.asarray(ds["poten"][ks], dtype=float) / 1000.0
        for h in hemis:
            sub = pot[:, hemisphere_rows(mlat, h, lat_min), :]
            lo, hi = min(lo, float(sub.min())), max(hi, float(sub.max()))
        for name in QUANTITIES:
            vmax[name] = max(vmax[name], float(np.max(ds[name][ks])) * QUANTITIES[name][3])
    return {"poten": (lo, hi), **{name: (0.0, vmax[name]) for name in QUANTITIES}}


def record_scales(ctx: Context, records: Iterable[int]) -> Scales:
    """Scales covering the records and the hemispheres drawn, each field's replaced by
    the one --scale gives it: the whole input (auto), another file, or a range."""
    ranges = data_ranges(ctx.ds, records, ctx.hemis, ctx.mlat, ctx.args.lat_min)
    scanned: dict[Any, dict[str, tuple[float, float]]] = {}
    for field, (kind, value) in (getattr(ctx.args, "scale", {}) or {}).items():
        if kind == "range":
            ranges[field] = value
            continue
        if value not in scanned:
            if kind == "auto":
                scanned[value] = data_ranges(ctx.ds, range(ctx.n), ctx.hemis, ctx.mlat,
                                             ctx.args.lat_min)
            else:
                try:
                    other, _dating = open_input(value)
                except vekovol.NotVekovol as e:
                    fail(f"--scale: {e}", 2)
                with other:
                    n = len(other.dimensions["time"])
                    scanned[value] = data_ranges(other, range(n), ctx.hemis, ctx.mlat,
                                                 ctx.args.lat_min)
        ranges[field] = scanned[value][field]
    return Scales(ctx.args, ranges)


class Picture:
    """The figure's axes, frames, colour bars, legend and series panel, made once;
    paint() draws a record into them, replacing what the previous record drew."""

    def __init__(self, fig: Any, ctx: Context, scales: Scales) -> None:
        from matplotlib.lines import Line2D
        self.fig, self.ctx, self.scales = fig, ctx, scales
        args, layout = ctx.args, ctx.layout
        st = self.style = layout.style
        f = st.fonts
        self.axes: dict[tuple[str, str], Any] = {}
        for (h, p), rect in layout.rects.items():
            ax = fig.add_axes(layout.frac(rect), projection="polar")
            if p in DIALS:
                dial_frame(ax, args.lat_min, dial_sense(h, args.south_above_pole), f)
            else:
                geo_frame(ax, h, max(args.lat_min - GEO_MARGIN, 0.0),
                          geo_view(h, args.through_earth), f, layout.dial_in)
            ax.set_title(panel_title(h, p, st.compact), fontsize=f["panel"],
                         pad=f["tick"] * LINE + 3)
            self.axes[(h, p)] = ax
        self.make_colorbars(scales)
        handles = [
            Line2D([], [], color="darkred", linestyle="solid"),
            Line2D([], [], color="navy", linestyle="dashed"),
            Line2D([], [], color="darkred", marker="+", mew=2, markersize=st.marker * 0.75,
                   linestyle="none"),
            Line2D([], [], color="navy", marker="_", mew=2, markersize=st.marker * 0.75,
                   linestyle="none"),
            Line2D([], [], color="darkorange", marker="*", mec="k", mew=0.5,
                   markersize=st.marker * 0.75, linestyle="none"),
            Line2D([], [], color="cyan", marker="o", mfc="none", mew=1.2,
                   markersize=st.marker * 0.6, linestyle="none"),
        ]
        fig.legend(handles=handles, labels=st.legend_labels(), loc="upper left",
                   bbox_to_anchor=(st.margin / layout.w_in, layout.legend_y / layout.h_in),
                   fontsize=f["legend"], ncol=st.legend_cols, frameon=False,
                   borderaxespad=0.0, handlelength=2.0, columnspacing=1.0, borderpad=0.2)
        self.cursor: Any = None
        self.series_ax: Any = None
        if ctx.series is not None:
            self.series_ax = fig.add_axes(layout.frac(layout.series_rect))
            self.cursor = draw_series(self.series_ax, ctx.times, ctx.series, 0, st)
        self.title = fig.text(0.5, layout.title_y / layout.h_in, "", ha="center", va="top",
                              fontsize=layout.title_size, linespacing=LINE)
        if layout.south_note:
            fig.text(st.margin / layout.w_in, layout.footer_y / layout.h_in,
                     layout.south_note, ha="left", va="bottom", fontsize=f["note"], color="0.3",
                     linespacing=LINE)
        if args.letters:
            self.letter_panels()
        # What the frame holds before any record is drawn.
        self.base = {ax: (len(ax.collections), len(ax.lines), len(ax.texts))
                     for ax in self.axes.values()}

    def letter_panels(self) -> None:
        """(a), (b), ... on the panels in reading order, the series last: each at the
        top left of its panel's cell, on the line of the panel's title (the series'
        above its axis label, on the line of its legend)."""
        layout, f = self.ctx.layout, self.style.fonts
        keys = layout.reading_order()
        self.letters: list[Any] = []
        panels: list[Any] = [*keys, *(["series"] if self.series_ax is not None else [])]
        for n, key in enumerate(panels):
            letter = f"({chr(ord('a') + n)})"
            if key == "series":
                ax = self.series_ax
                x, y, _w, h = layout.series_rect
                top = (layout.series_top - y) / h
                self.letters.append(ax.text(
                    (self.style.margin - x) / layout.series_rect[2], top, letter,
                    transform=ax.transAxes, ha="left", va="top", fontsize=f["panel"],
                    fontweight="bold"))
                continue
            ax = self.axes[key]
            d = layout.dial_in
            left = -layout.col_tick[layout.cells[key][1]] / d
            # A left title stands on the line of the centred one, wherever the
            # polar axes move that line to clear their labels.
            t = ax.set_title(letter, loc="left", fontsize=f["panel"], fontweight="bold",
                             pad=f["tick"] * LINE + 3)
            t.set_x(left)
            self.letters.append(t)
            # The panel's title moves right, off the letter, where the dial is narrow.
            clear = left + (text_width(letter, f["panel"]) * 1.15 + 3 * PT) / d
            half = text_width(ax.get_title(), f["panel"]) / 2 / d
            if 0.5 - half < clear:
                ax.title.set_x(clear + half)

    def make_colorbars(self, scales: Scales) -> None:
        import matplotlib.cm as mcm
        import matplotlib.ticker as mticker
        fig, layout, f = self.fig, self.ctx.layout, self.style.fonts
        self.colorbars: dict[str, list[Any]] = {}
        for p, _keys, rect in layout.bars:
            cax = fig.add_axes(layout.frac(rect))
            if p == "poten":
                edges = scales.edges
                mids = [(a + b) / 2 for a, b in zip(edges[:-1], edges[1:])]
                cb = fig.colorbar(mcm.ScalarMappable(norm=scales.pot, cmap=scales.cmaps["poten"]),
                                  cax=cax,
                                  boundaries=edges, values=mids, ticks=edge_ticks(edges),
                                  alpha=POTENTIAL_ALPHA)
                cb.ax.yaxis.set_major_formatter(
                    mticker.FuncFormatter(lambda v, _pos: f"{v:g}".replace("-", MINUS)))
                label = "potential (kV)" if self.style.compact else \
                    "potential (kV): red positive, blue negative"
            else:
                name = p.split("-")[0]
                cb = fig.colorbar(mcm.ScalarMappable(norm=scales.values[name],
                                                     cmap=scales.cmaps[name]), cax=cax)
                label = QUANTITIES[name][1]
            cb.set_label(label, fontsize=f["cbar"])
            cb.ax.tick_params(labelsize=f["cbar_tick"], length=2.5, pad=1.5)
            self.colorbars.setdefault(p, []).append(cb)

    def clear_record(self) -> None:
        for ax, (nc, nl, nt) in self.base.items():
            for group, n in ((ax.collections, nc), (ax.lines, nl), (ax.texts, nt)):
                for artist in list(group[n:]):
                    artist.remove()

    def weakest_rings(self, hemi: str, maximum: tuple[float, float, float],
                      clear: float) -> Callable[[Any], list[RingPlace]]:
        """Ring label places on a flux or energy dial, from its cells: where the field is
        weakest, clear of its maximum's marker."""
        ctx, args = self.ctx, self.ctx.args
        avoid = [(maximum[1], 90.0 - abs(maximum[2]))]

        def positions(cells: Any) -> list[RingPlace]:
            return ring_label_positions(cells_lookup(ctx.points[hemi], cells),
                                        ring_colats(args.lat_min), [], avoid,
                                        ctx.layout.px_per_deg(args.lat_min), ctx.dpi, hemi,
                                        fonts=self.style.fonts["ring"],
                                        sense=dial_sense(hemi, args.south_above_pole),
                                        clear=clear, weakest=True)
        return positions

    def paint(self, k: int) -> tuple[dict[str, str], dict[str, Extremes],
                                     dict[str, tuple[float, float]],
                                     dict[tuple[str, str], tuple[float, float, float]]]:
        """Draws record k (from 0); returns the labelled texts, extremes, cusps, maxima."""
        ctx, args, ds, scales, st = self.ctx, self.ctx.args, self.ctx.ds, self.scales, self.style
        hemis, panels = ctx.hemis, args.panels
        self.clear_record()
        self.contours: dict[str, Any] = {}
        pot = np.asarray(ds["poten"][k], dtype=float)
        values = {name: np.asarray(ds[name][k], dtype=float) for name in QUANTITIES}
        ut = ut_hours(ctx.ftimes[k])
        ex = {h: Extremes(pot, ctx.mlat, ctx.mlon, ut, h, args.lat_min) for h in hemis}
        # Cusp: longitude from the noon meridian, positive toward dusk, gives its MLT.
        cusp = {h: (12.0 + math.degrees(float(ds[f"cusp{h[0]}lon"][k])) / 15.0,
                    math.degrees(float(ds[f"cusp{h[0]}clt"][k]))) for h in hemis}
        levels = scales.levels
        pot_grids = {h: potential_grid(pot, ctx.mlat, ctx.mlon, ut, h, args.lat_min) for h in hemis}
        maxima = {(h, name): ctx.points[h].maximum(values[name], ut)
                  for h in hemis for name in QUANTITIES}
        rings: dict[str, list[RingPlace]] = {}
        # Pixels a ring label keeps from a marker's centre: half the marker and a margin.
        clear = st.marker * ctx.dpi / 72.0 / 2 + 3.0
        for h in hemis:
            avoid = [ex[h].max_at, ex[h].min_at, (cusp[h][0], 90 - cusp[h][1])] + \
                    [(maxima[(h, n)][1], maxima[(h, n)][2]) for n in QUANTITIES]
            avoid = [(m, 90.0 - abs(lat)) for m, lat in avoid]
            rings[h] = ring_label_positions(potential_lookup(*pot_grids[h]),
                                            ring_colats(args.lat_min), levels, avoid,
                                            ctx.layout.px_per_deg(args.lat_min), ctx.dpi, h,
                                            fonts=st.fonts["ring"],
                                            sense=dial_sense(h, args.south_above_pole),
                                            clear=clear)
        record_text = ctx.record_text(k)
        layout = ctx.layout
        lines, size = fit_title(ctx.title_of(k), layout.title_width, layout.title_size,
                                max(1, layout.title_lines))
        self.title.set_text("\n".join(lines))
        self.title.set_fontsize(size)
        texts = {"record": record_text}
        for h in hemis:
            texts[h] = label_text(ex[h])
            if "poten" in panels:
                self.contours[h] = draw_potential_dial(
                    self.axes[(h, "poten")], pot_grids[h], h, args.lat_min, ex[h], cusp[h], levels,
                    scales.edges, scales.pot, rings[h], st, cmap=scales.cmaps["poten"])
            for name in QUANTITIES:
                value, mlt, lat = maxima[(h, name)]
                texts[f"{h} {name}"] = quantity_text(name, value * QUANTITIES[name][3], mlt, lat)
                if name in panels:
                    weakest = self.weakest_rings(h, maxima[(h, name)], clear)
                    draw_value_dial(self.axes[(h, name)], ctx.points[h], values[name], ut, name,
                                    h, args.lat_min, scales.values[name], pot_grids[h], levels,
                                    weakest, maxima[(h, name)], st, cmap=scales.cmaps[name])
                if f"{name}-geo" in panels:
                    glon = grids.grid_from(args.glon, values[name].shape[1])
                    glat = grids.grid_from(args.glat, values[name].shape[0])
                    draw_map(self.axes[(h, f"{name}-geo")], values[name], glon, glat, name, h,
                             max(args.lat_min - GEO_MARGIN, 0.0), scales.values[name], st,
                             cmap=scales.cmaps[name])
        if self.cursor is not None:
            t = ctx.dating.epoch + datetime.timedelta(minutes=int(ctx.dating.minutes[k]))
            self.cursor.set_xdata([t, t])
            texts["series"] = (f"{ctx.times[0]:%Y-%m-%d %H:%M} to "
                               f"{ctx.times[-1]:%Y-%m-%d %H:%M} UT, {len(ctx.times)} records")
        return texts, ex, cusp, maxima


def real_text() -> None:
    """Text as text: TrueType fonts in a PDF (no Type 3, which production checks
    reject), <text> elements in an SVG (not glyphs drawn as paths)."""
    import matplotlib
    matplotlib.rcParams["pdf.fonttype"] = 42
    matplotlib.rcParams["ps.fonttype"] = 42
    matplotlib.rcParams["svg.fonttype"] = "none"


def new_figure(ctx: Context) -> Any:
    import matplotlib.pyplot as plt
    real_text()
    # A hair over the pixel count, so that the canvas does not round a pixel away.
    return plt.figure(figsize=((ctx.width + 0.01) / ctx.dpi, (ctx.height + 0.01) / ctx.dpi),
                      dpi=ctx.dpi)


def metadata(fmt: str, ctx: Context, texts: dict[str, str]) -> dict[str, Any]:
    """The figure's texts and provenance in the form each format keeps them."""
    title = f"{os.path.basename(ctx.args.file)} {texts['record']}"
    prov = ctx.provenance
    if fmt == "png":
        return {"Title": title, **texts, **prov}
    if fmt == "pdf":
        return {"Title": title, "Subject": texts["record"], "Creator": prov["Software"],
                **{k: v for k, v in prov.items() if k != "Software"}}
    lines = [f"{k}: {v}" for k, v in {**texts, **prov}.items()]
    return {"Title": title, "Description": "\n".join(lines), "Source": prov["veko_input_file"],
            "Creator": prov["Software"]}


def still(ctx: Context, k: int) -> None:

    import matplotlib.pyplot as plt
    args = ctx.args
    if ctx.series is not None and not ctx.window[0] <= k < ctx.window[1]:
        fail(f"record {k + 1} ({ctx.when(k)}) lies outside --from/--to, the stretch of the "
             "series")
    fig = new_figure(ctx)
    picture = Picture(fig, ctx, record_scales(ctx, [k]))
    texts, ex, cusp, _maxima = picture.paint(k)
    out = args.out or f"{os.path.splitext(os.path.basename(args.file))[0]}-rec{k + 1:04d}.png"
    fmt = os.path.splitext(out)[1].lower().lstrip(".")
    try:
        with warnings.catch_warnings():
            # Provenance keys beyond the PDF standard's are kept, with a warning we do not want.
            warnings.simplefilter("ignore")
            fig.savefig(out, dpi=ctx.dpi, format=fmt, metadata=metadata(fmt, ctx, texts))
    except OSError as e:
        fail(f"cannot write {out}: {errors.reason(e)}")
    plt.close(fig)

    print(texts["record"])
    for h in ctx.hemis:
        x = ex[h]
        print(f"{h}: {label_text(x)}; max at {x.max_at[0]:.2f} MLT {x.max_at[1]:.2f} deg, "
              f"min at {x.min_at[0]:.2f} MLT {x.min_at[1]:.2f} deg; "

              f"cusp at {cusp[h][0]:.2f} MLT, colatitude {cusp[h][1]:.2f} deg")
        for name in QUANTITIES:
            print(f"{h} {QUANTITIES[name][0]}: {texts[f'{h} {name}']}")
    if "series" in texts:
        print(f"series: {texts['series']}")
    size = f"{ctx.width}x{ctx.height}" if fmt == "png" else \
        f"{ctx.width / ctx.dpi * 25.4:.0f} x {ctx.height / ctx.dpi * 25.4:.0f} mm"
    print(f"wrote {out} ({size})")
