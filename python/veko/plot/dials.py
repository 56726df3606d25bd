"""vekoplot's dials: the potential, energy flux and mean energy in magnetic latitude and MLT.
"""

from typing import TYPE_CHECKING, Any, Callable, Iterable, Optional, Sequence, Union


import numpy as np

from .quantities import (COLAT_CELL, MINUS, MLT_CELL, NMLON, QUANTITIES, fmt_kv, hemisphere_rows,
    label_text, mlt_hours, quantity_text)
from .layouts import LINE, POTENTIAL_ALPHA

if TYPE_CHECKING:
    from .layouts import Style
    from .quantities import Array, Extremes, MagneticPoints

# A dial's potential grid: (MLT hours, colatitudes, kV), as potential_grid makes it.
Grid = tuple[Any, Any, Any]
# Where a ring label goes: (colatitude, MLT or None, font size or None).
RingPlace = tuple[float, Optional[float], Optional[float]]
# A lookup of a field at points (MLT, colatitude).
Lookup = Callable[[Any, Any], Any]

# ------------------------------------------------------------ dials

def _filled(values: Any, fill: float) -> Any:
    """`values` with its masked and invalid (NaN, infinite) points set to `fill`."""
    return np.ma.filled(np.ma.masked_invalid(values), fill)  # type: ignore[no-untyped-call]



def dial_sense(hemi: str, south_above_pole: bool) -> float:
    """1 when MLT runs counter-clockwise on the dial (06 MLT right), -1 clockwise."""
    return -1.0 if hemi == "south" and south_above_pole else 1.0


def dial_frame(ax: Any, lat_min: float, sense: float, fonts: dict[str, Any]) -> None:
    """MLT spokes with noon up and midnight down, 06 MLT right (sense 1) or left (-1);
    latitude rings (labelled separately)."""
    ax.set_theta_zero_location("S")   # midnight at the bottom
    ax.set_theta_direction(1 if sense > 0 else -1)
    rmax = 90.0 - lat_min
    ax.set_ylim(0, rmax)
    hours = range(0, 24, fonts["mlt_every"])
    ax.set_xticks(np.array(hours) * (2 * np.pi / 24.0))
    ax.set_xticklabels([f"{h:02d}" for h in hours], fontsize=fonts["tick"])
    ax.tick_params(axis="x", pad=1)
    ax.set_yticks(ring_colats(lat_min))
    ax.set_yticklabels([])
    dial_grid(ax)


def dial_grid(ax: Any) -> None:
    ax.grid(True, color="0.55", linewidth=0.5, alpha=0.7)
    ax.set_axisbelow(False)   # rings and spokes over the colours


def ring_colats(lat_min: float) -> "Array":
    rmax = 90.0 - lat_min
    step = 10.0 if rmax <= 60 else 20.0
    return np.arange(step, rmax + 1e-9, step)


def ring_label_positions(z_of: Lookup, rings: Iterable[float], levels: Sequence[float],
                         avoid: Sequence[tuple[float, float]], px_per_deg: float, dpi: float,
                         hemi: str, fonts: Sequence[float] = (7, 6, 5), sense: float = 1.0,
                         clear: float = 8.0, weakest: bool = False) -> list[RingPlace]:
    """For each ring (colatitude), where its label goes: (colat, MLT, font size), or
    (colat, None, None) when no place on the ring keeps the label off the contours.

    z_of(mlt, colat) gives the potential in kV; the dial has px_per_deg pixels per
    degree. The potential is sampled over the label's box, and no contour level
    may lie between its smallest and largest value (zero has no line). The label
    keeps `clear` pixels from the markers in `avoid` (MLT, colatitude). Among
    the clear places the one farthest from any level wins, the forenoon first; a
    smaller font of `fonts` is tried when the larger finds no place. `sense` is 1
    when MLT runs counter-clockwise on the dial (06 MLT on the right), -1 when it
    runs clockwise.

    With `weakest`, z_of gives a flux or energy instead, no level is avoided, and the
    place where the largest value under the label is smallest wins: the label stays
    off the bright oval."""
    lv = np.array(sorted(levels))
    out: dict[float, RingPlace] = {}
    placed: list[tuple[float, float, float, float]] = []       # (x, y, w, h) in pixels of the labels placed so far
    order = list(rings)
    if weakest:
        # The brightest ring (the one across the oval) picks its place first; the
        # rings of a faint, even polar cap fit in wherever room is left.
        around = np.arange(0.0, 24.0, 0.25)
        order.sort(key=lambda c: -float(np.nanmedian(
            _filled(z_of(around, np.full_like(around, c)), 0.0))))
    for colat in order:
        text = ring_label_text(hemi, colat)
        where: RingPlace = (colat, None, None)
        for size in fonts:
            w, h = ring_label_box(text, size, dpi)
            dx, dy = np.meshgrid(np.linspace(-w / 2, w / 2, 9), np.linspace(-h / 2, h / 2, 3))
            dx, dy = dx.ravel(), dy.ravel()
            best: Optional[float] = None
            best_score = -np.inf
            for centre in np.arange(0.0, 24.0, 0.25):
                phi = centre * 2 * np.pi / 24.0
                # midnight at the bottom, MLT increasing counter-clockwise
                x = sense * colat * px_per_deg * np.sin(phi) + dx
                y = -colat * px_per_deg * np.cos(phi) + dy
                if any(np.min(np.hypot(x - sense * c * px_per_deg * np.sin(m * np.pi / 12),
                                       y + c * px_per_deg * np.cos(m * np.pi / 12))) < clear
                       for m, c in avoid):
                    continue
                cx, cy = sense * colat * px_per_deg * np.sin(phi), -colat * px_per_deg * np.cos(phi)
                if any(abs(cx - px) < (w + pw) / 2 and abs(cy - py) < (h + ph) / 2
                       for px, py, pw, ph in placed):
                    continue      # on the label of a neighbouring ring
                mlt = np.mod(np.arctan2(sense * x, -y) * 24.0 / (2 * np.pi), 24.0)
                z = z_of(mlt, np.hypot(x, y) / px_per_deg)
                # prefer the morning side between the 09 and 12 spokes on a tie
                morning = abs(((centre - 10.5 + 12) % 24) - 12)
                if weakest:
                    score = -float(np.nanmax(_filled(z, 0.0))) \
                        - 1e-9 * morning
                else:
                    lo, hi = float(np.min(z)), float(np.max(z))
                    if np.any((lv >= lo) & (lv <= hi)):
                        continue
                    gap = float(min(np.min(np.abs(lv - lo)), np.min(np.abs(lv - hi)))) \
                        if len(lv) else 1.0
                    score = min(gap, 1.0) - 1e-3 * morning
                if score > best_score:
                    best, best_score = float(centre), score
            if best is not None:
                phi = best * 2 * np.pi / 24.0
                placed.append((sense * colat * px_per_deg * np.sin(phi),
                               -colat * px_per_deg * np.cos(phi), w, h))
                where = (colat, best, size)
                break
        out[colat] = where
    return [out[colat] for colat in rings]


def ring_label_text(hemi: str, colat: float) -> str:
    return f"{'' if hemi == 'north' else MINUS}{90 - colat:.0f}\u00b0"


def ring_label_box(text: str, size: float, dpi: float) -> tuple[float, float]:
    """Pixels (width, height) that a ring label covers, its white pad and a margin."""
    from matplotlib.textpath import TextPath
    px = size * dpi / 72.0
    ext = TextPath((0, 0), text, size=px).get_extents()
    pad = 2 * 0.15 * px + 3
    return float(ext.width + pad), float(max(ext.height, 0.8 * px) + pad)


def draw_ring_labels(ax: Any, hemi: str, positions: Sequence[RingPlace]) -> None:
    """Ring labels at the places ring_label_positions found, on a white pad."""
    for colat, mlt, size in positions:
        if mlt is None:
            continue
        ax.text(mlt * 2 * np.pi / 24.0, colat, ring_label_text(hemi, colat), fontsize=size,
                ha="center", va="center", color="0.15", zorder=6,
                bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.85))


def potential_grid(pot: "Array", mlat: "Array", mlon: "Array", ut: float, hemi: str,
                   lat_min: float) -> Grid:
    """(theta, colatitude, kV) meshes of a hemisphere, one row beyond the rim and the
    first meridian repeated at +24 h so that contours close."""
    rows = hemisphere_rows(mlat, hemi, lat_min)
    if hemi == "north":
        extra = rows[0] - 1
        rows = np.concatenate((np.array([extra]), rows)) if extra >= 0 else rows
        colat = 90.0 - mlat[rows]
    else:
        extra = rows[-1] + 1
        rows = np.concatenate((rows, np.array([extra]))) if extra < len(mlat) else rows
        colat = 90.0 + mlat[rows]
    cols = np.arange(NMLON - 1)  # the last column repeats the first meridian
    mlt = mlt_hours(ut, mlon[cols])
    order = np.argsort(mlt)
    cols, mlt = cols[order], mlt[order]
    hours = np.append(mlt, mlt[0] + 24.0)
    z = pot[np.ix_(rows, np.append(cols, cols[0]))] / 1000.0

    return hours, colat, z


def potential_lookup(hours: "Array", colat: "Array", z: "Array") -> Lookup:
    """z_of(mlt, colat): the potential grid interpolated bilinearly at any points."""
    order = np.argsort(colat)
    c_sorted, z_sorted = colat[order], z[order, :]

    def z_of(mlt: Any, col: Any) -> Any:
        mlt = np.asarray(mlt, dtype=float) % 24.0
        col = np.clip(np.asarray(col, dtype=float), c_sorted[0], c_sorted[-1])
        h = np.where(mlt < hours[0], mlt + 24.0, mlt)
        i = np.clip(np.searchsorted(c_sorted, col), 1, len(c_sorted) - 1)
        wi = (col - c_sorted[i - 1]) / (c_sorted[i] - c_sorted[i - 1])
        j = np.clip(np.searchsorted(hours, h), 1, len(hours) - 1)
        wj = (h - hours[j - 1]) / (hours[j] - hours[j - 1])
        top = (1 - wj) * z_sorted[i - 1, j - 1] + wj * z_sorted[i - 1, j]
        bottom = (1 - wj) * z_sorted[i, j - 1] + wj * z_sorted[i, j]
        return (1 - wi) * top + wi * bottom
    return z_of


def cells_lookup(points: "MagneticPoints", cells: Any) -> Lookup:
    """v_of(mlt, colat): the value of the flux or energy dial cell at any points
    (NaN outside the data)."""
    values = np.ma.filled(np.ma.masked_invalid(cells).astype(float), np.nan)  # type: ignore[no-untyped-call]
    nr, nc = values.shape

    def v_of(mlt: Any, col: Any) -> Any:
        i = np.clip((np.asarray(col, dtype=float) / COLAT_CELL).astype(int), 0, nr - 1)
        j = np.clip((np.mod(mlt, 24.0) / MLT_CELL).astype(int), 0, nc - 1)
        return values[i, j]
    return v_of


def place(mlt_h: float, lat: float) -> tuple[float, float]:
    """Polar coordinates (angle, colatitude) of an MLT and a latitude on a dial."""
    return mlt_h * 2 * np.pi / 24.0, 90.0 - abs(lat)


def draw_potential_dial(ax: Any, grid: Grid, hemi: str, lat_min: float, ex: "Extremes",
                        cusp: tuple[float, float], levels: Sequence[float], edges: Sequence[float],
                        norm: Any, rings: Sequence[RingPlace], style: "Style",
                        cmap: str = "RdBu_r") -> dict[str, Any]:
    """Bands between the band edges (the contour levels and zero), the labelled
    contour lines, the ring labels, the extremes and the cusp, and the figures.
    Returns the contour sets drawn: {"bands": filled, "lines": [positive, negative]}."""
    fonts = style.fonts
    hours, colat, z = grid
    th, rr = np.meshgrid(hours * (2 * np.pi / 24.0), colat)
    # The row beyond the rim may exceed the outer edges; it is only drawn up to the rim.
    mappable = ax.contourf(th, rr, np.clip(z, edges[0], edges[-1]), levels=edges,
                           cmap=cmap, norm=norm, alpha=POTENTIAL_ALPHA)
    pos = [v for v in levels if v > 0]
    neg = [v for v in levels if v < 0]
    lines: list[Any] = []
    for lv, colour, style_ in ((pos, "darkred", "solid"), (neg, "navy", "dashed")):
        if lv:
            cs = ax.contour(th, rr, z, levels=lv, colors=colour, linewidths=style.line,
                            linestyles=style_)
            lines.append(cs)
            ax.clabel(cs, fontsize=fonts["clabel"], inline=False,
                      fmt=lambda v: f"{v:+g}".replace("-", MINUS))
    ax.set_ylim(0, 90.0 - lat_min)
    draw_ring_labels(ax, hemi, rings)
    ms = style.marker
    markers = [
        ax.plot(*place(*ex.max_at), marker="+", color="darkred", markersize=ms, mew=ms / 6,
                linestyle="none", zorder=7)[0],
        ax.plot(*place(*ex.min_at), marker="_", color="navy", markersize=ms, mew=ms / 6,
                linestyle="none", zorder=7)[0]]
    cusp_mlt, cusp_colat = cusp
    markers += ax.plot(cusp_mlt * 2 * np.pi / 24.0, cusp_colat, marker="*", color="darkorange",
                       markersize=ms, markeredgecolor="k", mew=ms / 20, linestyle="none",
                       zorder=7)
    thin_contour_labels(ax, markers)
    step = levels_step(levels)
    if style.compact:
        texts = [(f"min {fmt_kv(ex.vmin)}, max {fmt_kv(ex.vmax)} kV", "k"),
                 (f"cross-polar {ex.cross:.1f} kV", "k")]
    else:
        texts = [(label_text(ex), "k"),
                 (f"contours every {step:g} kV; cusp {cusp_mlt:.2f} MLT, "
                  f"{90 - cusp_colat:.1f}\u00b0", "0.3")]
    under_dial(ax, texts, style)
    return {"bands": mappable, "lines": lines}


def thin_contour_labels(ax: Any, markers: Sequence[Any] = ()) -> None:
    """Contour labels on a white pad over their line; a label that would cover
    another label (or a ring label) or a marker is left out, where contours crowd."""
    renderer = ax.figure.canvas.get_renderer()
    kept = [t.get_window_extent(renderer) for t in ax.texts if t.get_bbox_patch() is not None]
    kept += [m.get_window_extent(renderer) for m in markers]
    for t in [t for t in ax.texts if t.get_bbox_patch() is None]:
        t.set_bbox(dict(boxstyle="square,pad=0.05", fc="white", ec="none", alpha=0.75))
        box = t.get_window_extent(renderer)
        if any(box.overlaps(k) for k in kept):
            t.remove()
        else:
            kept.append(box)


def under_dial(ax: Any, lines: Sequence[tuple[str, str]], style: "Style") -> None:
    """The figures under a dial, one text per line, below its bottom tick label."""
    fonts = style.fonts
    y = -style.under_gap
    for n, (text, colour) in enumerate(lines):
        size = fonts["text"] if n == 0 else fonts["note"]
        ax.text(0.5, y, text, transform=ax.transAxes, ha="center", va="top", fontsize=size,
                color=colour)
        y -= size * LINE / 72.0 / style.dial_in


def on_scale(values: Any, norm: Any) -> Any:
    """Values as a colour scale shows them: on a logarithmic one, those at or below its
    lowest value (zero flux) take its lowest colour instead of none."""
    import matplotlib.colors as mcolors
    if isinstance(norm, mcolors.LogNorm):
        return np.ma.maximum(values, norm.vmin)
    return values


def draw_value_dial(ax: Any, points: "MagneticPoints", values: "Array", ut: float, name: str,
                    hemi: str, lat_min: float, norm: Any, grid: Grid, levels: Sequence[float],
                    rings: Union[Sequence[RingPlace], Callable[[Any], Sequence[RingPlace]]],
                    maximum: tuple[float, float, float], style: "Style",
                    cmap: Optional[str] = None) -> Any:
    _title, _label, _unit, scale, default_cmap = QUANTITIES[name]
    cmap = cmap or default_cmap
    cells = on_scale(points.dial(values * scale, ut), norm)
    ax.grid(False)    # pcolormesh wants the grid off while it draws; it comes back on top
    # Rasterized in a PDF or SVG: thousands of cells as paths would make it slow to show.
    mappable = ax.pcolormesh(points.mlt_edges * (2 * np.pi / 24.0), points.colat_edges, cells,
                             cmap=cmap, norm=norm, shading="flat", zorder=0.5, rasterized=True)
    dial_grid(ax)
    hours, colat, z = grid
    th, rr = np.meshgrid(hours * (2 * np.pi / 24.0), colat)
    # Every other potential level, faintly, to show where the oval lies in the convection.
    faint = levels[1::2] if len(levels) > 8 else levels
    if faint:
        ax.contour(th, rr, z, levels=faint, colors="white", linewidths=style.line / 2,
                   alpha=0.5, linestyles=["dashed" if v < 0 else "solid" for v in faint])
    ax.set_ylim(0, 90.0 - lat_min)
    if callable(rings):      # placed where this dial's field is weakest
        rings = rings(cells)
    draw_ring_labels(ax, hemi, rings)
    value, mlt, lat = maximum
    ax.plot(*place(mlt, lat), marker="o", mfc="none", mec="cyan", markersize=style.marker * 0.8,
            mew=style.marker / 8, linestyle="none", zorder=7)
    text = quantity_text(name, value * scale, mlt, lat)
    if style.compact:
        head, _, tail = text.partition(" at ")
        under_dial(ax, [(head, "k"), ("at " + tail, "k")], style)
    else:
        under_dial(ax, [(text, "k")], style)
    return mappable


def levels_step(levels: Sequence[float]) -> float:
    return levels[1] - levels[0] if len(levels) > 1 else (abs(levels[0]) if levels else 1.0)

