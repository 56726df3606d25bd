"""vekoplot's layouts: the panels' places, the fonts and the titles.
"""

import argparse
import functools
from typing import Any, Optional, Sequence, cast

from .quantities import DIALS, MAPS, QUANTITIES
from .args import fail
from .series import SERIES_STYLE

# ------------------------------------------------------------ layouts

LINE = 1.25             # line height in font sizes
POTENTIAL_ALPHA = 0.55  # the potential's bands over white, so that the rings show through
PT = 1.0 / 72.0         # inches per point
MIN_DIAL = 1.0          # inches: the smallest dial of a journal figure
MAX_DIAL = 1.6          # inches: the largest one (a column of three stays on a page)
REFLOW_DIAL = 0.7       # inches: the smallest dial a figure is reflowed to (18 mm, as in
                        # a single column with both hemispheres and the maps)
MM = 1.0 / 25.4         # inches per millimetre
PAGE_MM = 230.0         # the tallest figure a journal page takes
TITLE_MIN = 7.0         # points: a title is wrapped rather than set smaller


@functools.lru_cache(maxsize=4096)
def text_width(text: str, size: float) -> float:
    """Inches that a one-line text takes at `size` points in the figure's font."""
    from matplotlib.font_manager import FontProperties, findfont, get_font
    font = get_font(findfont(FontProperties()))
    font.set_size(size, 72.0)
    font.set_text(text, 0.0)
    return float(font.get_width_height()[0] / 64.0 * PT)


def wrap_text(text: str, size: float, width: float) -> list[str]:
    """Lines of `text` no wider than `width` inches at `size` points, broken between
    words, or inside a word that is wider than the line on its own."""
    lines: list[str] = []
    line = ""
    for word in text.split():
        while text_width(word, size) > width and len(word) > 1:
            cut = len(word) - 1
            while cut > 1 and text_width(word[:cut], size) > width:
                cut -= 1
            if line:
                lines.append(line)
                line = ""
            lines.append(word[:cut])
            word = word[cut:]
        trial = f"{line} {word}" if line else word
        if line and text_width(trial, size) > width:
            lines.append(line)
            line = word
        else:
            line = trial
    if line:
        lines.append(line)
    return lines


def fit_title(text: str, width: float, size: float, max_lines: int) -> tuple[list[str], float]:
    """(lines, size) of a title within `width` inches: at `size` points in at most
    `max_lines` lines if it can, else smaller down to TITLE_MIN (or `size` when that
    is smaller), and at that size in as many lines as it needs: never clipped."""
    least = min(size, TITLE_MIN)
    sz = size
    while True:
        lines = wrap_text(text, sz, width)
        if len(lines) <= max_lines or sz <= least:
            return lines, sz
        sz = max(least, sz - 0.5)


class Style:
    """Fonts (points), line widths and sizes (inches) of a layout: the screen's, or a
    journal column's (one, about 88 mm, or two, about 180 mm), where labels are at
    least 6 pt and axis labels and titles at least 7 pt at print size."""

    width: Optional[float]
    cell: Optional[float]
    fonts: dict[str, Any]

    def __init__(self, kind: str) -> None:
        self.kind = kind
        self.compact = kind != "screen"
        if kind == "screen":
            self.fonts = dict(title=12, panel=10, text=9, note=8, tick=8, clabel=6.5,
                              ring=(7, 6, 5), legend=7.5, axis=9, cbar=8, cbar_tick=7,
                              mlt_every=3)
            self.width, self.cell, self.dpi = None, 5.2, 100
            self.line, self.marker = 0.9, 13.0
            self.margin, self.gap, self.bar, self.bar_gap = 0.2, 0.3, 0.18, 0.15
            self.series_in, self.legend_cols, self.series_legend_cols = 3.6, 6, 4
        else:
            self.fonts = dict(title=8, panel=7, text=6, note=6, tick=6, clabel=6, ring=(6,),
                              legend=6, axis=7, cbar=7, cbar_tick=6, mlt_every=6)
            self.width = (88.0 if kind == "single" else 180.0) * MM
            self.cell, self.dpi = None, 300
            self.line, self.marker = 0.6, 6.0
            self.margin, self.gap, self.bar, self.bar_gap = 0.03, 0.05, 0.07, 0.05
            self.series_in = 1.7
            self.legend_cols = 3 if kind == "single" else 6
            self.series_legend_cols = 2
        f = self.fonts
        # A dial's MLT labels stand about 9 pt off its rim.
        self.tick_h = f["tick"] * LINE * PT + 9 * PT
        self.tick_w = f["tick"] * 1.3 * PT + 9 * PT + 0.02      # "18" beside a dial
        # "90\u00b0W" beside a map, half of it on each side of its two-neighbour gap
        self.map_tick_w = text_width("90\u00b0W", f["tick"]) + 6 * PT + 0.03
        self.bar_zone = self.bar_gap + self.bar + f["cbar_tick"] * 0.62 * 4 * PT + 0.08 + \
            f["cbar"] * LINE * PT
        self.dial_overhead = 2 * self.tick_w + self.gap + self.bar_zone
        self.dial_in = 1.0        # set by the layout
        self.under_gap = 0.1

    def columns(self, panels: int) -> int:
        """Dials per row in a column's width: as many as keep each at least
        MIN_DIAL wide (about 1.6 inches for three in two columns)."""
        assert self.width is not None       # a journal column's style
        for n in range(panels, 1, -1):
            if self.width - 2 * self.margin - n * self.dial_overhead >= n * MIN_DIAL:
                return n
        return 1

    def legend_labels(self) -> tuple[str, ...]:
        if self.compact:
            return ("positive (kV)", "negative (kV)", "maximum", "minimum", "cusp",
                    "flux/energy max")
        return ("positive potential (kV)", "negative potential (kV)", "maximum", "minimum",
                "cusp", "flux / energy maximum")

    def series_label(self, key: str) -> str:
        label, _colour, _style, _marker, side = SERIES_STYLE[key]
        if key.startswith("power"):
            return label.replace(" hemispheric", "") if self.compact else label + " (GW)"
        unit = "\u00b0" if side == "left" else "kV"
        if self.compact:
            short = label.replace(" longitude", " lon.").replace(" potential", "")
            return f"{short} ({unit}, {side})"
        return f"{label} ({unit}, {side} axis)"


def south_note(args: argparse.Namespace, hemis: Sequence[str], dials: Sequence[str]) -> str:
    """The note at the foot of a figure with the south: how its dials and maps are seen."""
    if "south" not in hemis:
        return ""
    parts: list[str] = []
    if any(p in DIALS for p in dials):
        parts.append("South dials seen from above the south pole (06 MLT on the left)"
                     if args.south_above_pole else
                     "South dials seen from the north, through the Earth (06 MLT on the right "
                     "in both)")
    if any(p in MAPS for p in dials):
        parts.append("south maps seen from the north, through the Earth (0\u00b0 at the bottom)"
                     if args.through_earth else
                     "south maps seen from above the south pole (0\u00b0 at the top)")
    text = "; ".join(parts)
    return text[:1].upper() + text[1:]


def panel_title(hemi: str, panel: str, compact: bool) -> str:
    who = "North" if hemi == "north" else "South"
    if panel == "poten":
        return f"{who}: potential"
    name = panel.split("-")[0]
    what = QUANTITIES[name][0]
    if panel in MAPS:
        return f"{who}: {what.split()[-1 if compact else 0] if compact else what}, geographic"
    return f"{who}: {what}"


class Layout:
    """Where every panel, colour bar and text of a figure goes, in inches.

    The dials (and maps) stand in a grid: one row per hemisphere and one column per
    panel, wrapped at the style's column count; a single column with both
    hemispheres has a column per hemisphere and a row per panel instead. Every
    panel has a colour bar on the right of its column (or of its row). The title
    is wrapped (or set smaller) to the width; an empty title takes no room.

    `ncols` and `dial` force a column count and a dial size (a reflow to fit a page)."""

    def __init__(self, args: argparse.Namespace, hemis: Sequence[str], panels: Sequence[str],
                 movie: bool, title: Optional[str] = None, ncols: Optional[int] = None,
                 dial: Optional[float] = None) -> None:
        st = self.style = Style(args.paper or "screen")
        f = st.fonts
        dials = [p for p in panels if p != "series"]
        self.series = "series" in panels
        self.transposed = args.paper == "single" and len(hemis) == 2
        self.cells: dict[tuple[str, str], tuple[int, int]] = {}
        if self.transposed:
            for r, p in enumerate(dials):
                for c, h in enumerate(hemis):
                    self.cells[(h, p)] = (r, c)
            ncols, nrows = len(hemis), len(dials)
        else:
            if ncols is None:
                ncols = len(dials) if st.width is None else st.columns(len(dials))
            per = -(-len(dials) // ncols)
            for hi, h in enumerate(hemis):
                for i, p in enumerate(dials):
                    self.cells[(h, p)] = (hi * per + i // ncols, i % ncols)
            nrows = per * len(hemis)
        self.ncols, self.nrows = ncols, nrows
        # Colour bars: one per panel beside its cells when they stand together,
        # else one beside each cell.
        bars: list[Any] = []
        for p in dials:
            cs = sorted(self.cells[(h, p)] for h in hemis)
            rows = [r for r, _c in cs]
            if self.transposed or (len({c for _r, c in cs}) == 1
                                   and rows == list(range(rows[0], rows[0] + len(rows)))):
                bars.append((p, cs))
            else:
                bars += [(p, [c]) for c in cs]
        bar_cols = {max(c for _r, c in cs) for _p, cs in bars}

        tick_h, bar_zone = st.tick_h, st.bar_zone
        # A map's spoke labels ("90\u00b0W") are wider than a dial's hours.
        map_cols = {c for (_h, p), (_r, c) in self.cells.items() if p in MAPS}
        col_tick = [st.map_tick_w if c in map_cols else st.tick_w for c in range(ncols)]
        title_h = f["panel"] * LINE * PT + tick_h + 0.04
        under_gap = tick_h + 0.02
        under_h = under_gap + (f["text"] + f["note"]) * LINE * PT + 0.08
        legend_rows = -(-6 // st.legend_cols)
        series_h = st.series_in if self.series else 0.0
        col_fixed = [2 * col_tick[c] + st.gap + (bar_zone if c in bar_cols else 0.0)
                     for c in range(ncols)]
        fixed_w = 2 * st.margin + sum(col_fixed)
        row_h = title_h + under_h

        self.dpi = args.dpi or st.dpi
        if args.size:
            self.dpi = args.dpi or 100
            w_in = args.size[0] / self.dpi
        else:
            w_in = st.width if st.width else cast(float, st.cell) * ncols
        # The title: wrapped to the width, two lines at most at its size.
        self.title_size = f["title"]
        self.title_width = w_in - 2 * st.margin
        self.title_lines = 0
        if title:
            lines, self.title_size = fit_title(title, self.title_width, f["title"], 2)
            self.title_lines = len(lines)
        title_band = self.title_lines * self.title_size * LINE * PT + 0.06 if title else 0.04
        # The note saying how the south is seen, wrapped to the width.
        note = south_note(args, hemis, dials)
        note_lines = wrap_text(note, f["note"], w_in - 2 * st.margin) if note else []
        self.south_note = "\n".join(note_lines)
        footer = st.margin + (len(note_lines) * f["note"] * LINE * PT + 0.03 if note else 0.0)
        header = title_band + legend_rows * f["legend"] * 1.6 * PT + 0.08
        fixed_h = header + footer + series_h + nrows * row_h

        if args.size:
            self.width, self.height = args.size
            w_in, h_in = self.width / self.dpi, self.height / self.dpi
            d = min((w_in - fixed_w) / ncols, (h_in - fixed_h) / nrows)
            if d < 0.5:
                fail(f"--size {self.width}x{self.height} leaves no room for {ncols} x {nrows} "
                     "dials at this --dpi: give a larger size or a smaller --dpi", 2)
        else:
            d = (w_in - fixed_w) / ncols
            if st.width:
                d = min(d, MAX_DIAL if dial is None else dial)
            h_in = fixed_h + nrows * d
            if movie and not args.paper:
                # A movie is drawn as the picture is, at three quarters of the dots per inch.
                self.dpi = self.dpi * 3 / 4
            # Even pixel counts, as video encoders want them.
            self.width = 2 * int(round(w_in * self.dpi / 2))
            self.height = 2 * int(round(h_in * self.dpi / 2))
            w_in, h_in = self.width / self.dpi, self.height / self.dpi
        self.w_in, self.h_in = w_in, h_in
        self.fixed_h = fixed_h
        self.dial_in = d
        st.dial_in = d
        st.under_gap = under_gap / d
        self.col_tick = col_tick
        # Spare room (a given size) is shared out around the grid.
        spare_w = w_in - fixed_w - ncols * d
        spare_h = h_in - fixed_h - nrows * d
        x = st.margin + spare_w / 2
        col_x: list[float] = []
        for c in range(ncols):
            col_x.append(x + col_tick[c])
            x += col_fixed[c] + d
        top = h_in - header - spare_h / 2
        self.rects: dict[tuple[str, str], Any] = {}
        for key, (r, c) in self.cells.items():
            y0 = top - r * (row_h + d) - title_h - d
            self.rects[key] = (col_x[c], y0, d, d)
        self.bars: list[Any] = []
        for p, cs in bars:
            boxes = [self.rects[(h, p)] for h in hemis if self.cells[(h, p)] in cs]
            right = max(b[0] + b[2] for b in boxes) + col_tick[max(c for _r, c in cs)] + \
                st.bar_gap
            lo = min(b[1] for b in boxes)
            hi = max(b[1] + b[3] for b in boxes)
            length = (hi - lo) * (0.8 if len(boxes) > 1 else 0.9)
            mid = (hi + lo) / 2
            self.bars.append((p, [(h, p) for h in hemis if self.cells[(h, p)] in cs],
                              (right, mid - length / 2, st.bar, length)))
        self.title_y = h_in - 0.04
        self.legend_y = h_in - title_band
        self.footer_y = st.margin
        # (left, bottom, width, height) of the series panel, when there is one.
        self.series_rect: Any = None

        if self.series:
            legend_h = (2 if st.series_legend_cols < 4 else 1) * f["legend"] * 1.45 * PT
            # Below the panel: the time labels, their date line and "UT".
            bottom = footer + 2 * f["tick"] * LINE * PT + f["axis"] * LINE * PT + 0.1
            left = st.margin + 2 * f["axis"] * LINE * PT + f["tick"] * 0.62 * 4 * PT + 0.1
            right = st.margin + f["axis"] * LINE * PT + f["tick"] * 0.62 * 4 * PT + 0.1
            top_s = footer + series_h - legend_h - 0.1
            self.series_rect = (left, bottom, w_in - left - right, top_s - bottom)
            self.series_top = footer + series_h

    @property
    def height_mm(self) -> float:
        return float(self.h_in * 25.4)

    def reading_order(self) -> list[tuple[str, str]]:
        """The panels' keys (hemisphere, panel) row by row, left to right."""
        return sorted(self.cells, key=lambda key: self.cells[key])

    def frac(self, rect: Sequence[float]) -> list[float]:
        x, y, w, h = rect
        return [x / self.w_in, y / self.h_in, w / self.w_in, h / self.h_in]

    def px_per_deg(self, lat_min: float) -> float:
        return float(self.dial_in * self.dpi / 2 / (90.0 - lat_min))



def fitting_layout(args: argparse.Namespace, hemis: Sequence[str], panels: Sequence[str],
                   movie: bool, title: Optional[str]) -> Layout:
    """The figure's layout. A journal figure taller than a page (PAGE_MM) is reflowed:
    its dials made smaller, down to REFLOW_DIAL, with as many in a row as it takes.
    When no reflow fits, the run is refused with the height and the layouts that fit."""
    layout = Layout(args, hemis, panels, movie, title)
    if not args.paper or layout.height_mm <= PAGE_MM:
        return layout
    reflowed = reflow(args, hemis, panels, movie, title, layout)
    if reflowed is not None:
        return reflowed
    fits: list[str] = []
    for words, changed, h, p in layout_alternatives(args, hemis, panels):
        trial = Layout(changed, h, p, movie, title)
        if trial.height_mm <= PAGE_MM or reflow(changed, h, p, movie, title, trial):
            fits.append(words)
    fail(f"the figure would be {layout.height_mm:.0f} mm high, more than a page "
         f"({PAGE_MM:.0f} mm) even with smaller dials; "
         + (f"layouts that fit: {'; '.join(fits)}" if fits else "draw fewer panels"), 2)


def reflow(args: argparse.Namespace, hemis: Sequence[str], panels: Sequence[str], movie: bool,
           title: Optional[str], layout: Layout) -> Optional[Layout]:
    """A layout of a page's height at most, with smaller dials (and more per row
    where the layout allows), or None."""
    dials = [p for p in panels if p != "series"]
    counts: Sequence[int] = [layout.ncols] if layout.transposed else range(layout.ncols, len(dials) + 1)
    for n in counts:
        trial = Layout(args, hemis, panels, movie, title, ncols=n)
        d = min(trial.dial_in, (PAGE_MM * MM - trial.fixed_h) / trial.nrows - 0.01)
        if d >= REFLOW_DIAL:
            return Layout(args, hemis, panels, movie, title, ncols=n, dial=d)
    return None


def layout_alternatives(args: argparse.Namespace, hemis: Sequence[str], panels: Sequence[str]
                        ) -> list[tuple[str, argparse.Namespace, Sequence[str], Sequence[str]]]:
    """(words, args, hemispheres, panels) of the layouts a too tall figure could take
    instead: two columns, one hemisphere, no series, no maps."""
    import copy
    out: list[tuple[str, argparse.Namespace, Sequence[str], Sequence[str]]] = []

    if args.paper == "single":
        out.append(("--paper double", copy.copy(args), hemis, panels))
        out[-1][1].paper = "double"
    if len(hemis) == 2:
        out.append(("--hemisphere north or south", args, hemis[:1], panels))
    if "series" in panels:
        out.append(("without the series", args, hemis, [p for p in panels if p != "series"]))
    if any(p in MAPS for p in panels):
        out.append(("without the maps (--geo)", args, hemis,
                    [p for p in panels if p not in MAPS]))
    return [alt for alt in out if any(p != "series" for p in alt[3])]
