"""vekoplot's constants and the quantities it draws: extremes, cross-polar potential,
power series, contour levels and the values at magnetic points.
"""

import math
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

from .. import cf, dates, grids

PROG = "vekoplot"
NMLON, NMLAT = grids.NMLON, grids.NMLAT
HEMIS = ("north", "south")
Array = npt.NDArray[Any]
MINUS = "\u2212"
MAX_LEVELS = 120       # contour levels allowed per picture
MLT_CELL = 0.25        # hours: MLT resolution of the flux and energy dials
COLAT_CELL = 0.5       # degrees: colatitude resolution of the flux and energy dials
GEO_MARGIN = 10.0      # degrees: the geographic maps reach this much below --lat-min

# Panels: the dials, the geographic maps and the series, in drawing order.
DIALS = ("poten", "eflx", "ekev")
MAPS = ("eflx-geo", "ekev-geo")
PANELS = DIALS + MAPS + ("series",)

# Keys of the figure's provenance in PNG text chunks and PDF metadata. The
# coordinate file's keys (its name and SHA-256) are the global attributes a CF
# copy records.
PROVENANCE_KEYS = ("veko_input_file", "veko_input_source", cf.COORD_NAME_ATTR,
                   cf.COORD_SHA256_ATTR, "Software")

# Re-exported for the tests and for readers of this script.
output_mlat_deg = grids.output_mlat_deg
output_mlon_deg = grids.output_mlon_deg
ut_hours = dates.ut_hours
mlt_hours = dates.mlt_hours


def hemisphere_rows(mlat: Array, hemi: str, lat_min: float) -> Array:
    """Indices of the rows a dial shows: |mlat| >= lat_min on the hemisphere's side."""
    if hemi == "north":
        return np.nonzero(mlat >= lat_min)[0]
    return np.nonzero(mlat <= -lat_min)[0]


class Extremes:
    """Minimum, maximum and cross-polar potential of one hemisphere and record."""

    def __init__(self, pot: Array, mlat: Array, mlon: Array, ut: float, hemi: str,
                 lat_min: float) -> None:
        rows = hemisphere_rows(mlat, hemi, lat_min)
        sub = pot[rows, :] / 1000.0
        kmin = np.unravel_index(np.argmin(sub), sub.shape)
        kmax = np.unravel_index(np.argmax(sub), sub.shape)
        self.vmin = float(sub[kmin])
        self.vmax = float(sub[kmax])
        self.cross = self.vmax - self.vmin
        self.min_at = (float(mlt_hours(ut, mlon[kmin[1]])), float(mlat[rows[kmin[0]]]))
        self.max_at = (float(mlt_hours(ut, mlon[kmax[1]])), float(mlat[rows[kmax[0]]]))


def cross_polar_series(var: Any, mlat: Array, lat_min: float, k0: int, k1: int,
                       chunk: int = 512) -> tuple[Array, Array]:
    """Cross-polar potential (kV) of records k0..k1-1, north and south, read in chunks."""
    n = k1 - k0
    north, south = np.empty(n), np.empty(n)
    rn = hemisphere_rows(mlat, "north", lat_min)
    rs = hemisphere_rows(mlat, "south", lat_min)
    for a in range(k0, k1, chunk):
        block = np.asarray(var[a:min(k1, a + chunk)], dtype=float) / 1000.0
        for rows, out in ((rn, north), (rs, south)):
            sub = block[:, rows, :]
            out[a - k0:a - k0 + len(block)] = sub.max(axis=(1, 2)) - sub.min(axis=(1, 2))
    return north, south


def power_series(var: Any, glat_grid: tuple[float, float], glon_grid: tuple[float, float], k0: int,
                 k1: int, chunk: int = 512) -> tuple[Array, Array]:
    """Hemispheric power (GW) of records k0..k1-1, north and south, read in chunks
    (veko.grids.hemispheric_power over the geographic grid given)."""
    glat = grids.grid_from(glat_grid, var.shape[1])
    glon = grids.grid_from(glon_grid, var.shape[2])
    north, south = np.empty(k1 - k0), np.empty(k1 - k0)
    for a in range(k0, k1, chunk):
        b = min(k1, a + chunk)
        north[a - k0:b - k0], south[a - k0:b - k0] = grids.hemispheric_power(
            np.asarray(var[a:b], dtype=float), glat, glon)
    return north, south


def fmt_num(v: float, digits: int = 1) -> str:
    return f"{v:.{digits}f}".replace("-", MINUS)


def fmt_kv(v: float) -> str:
    return fmt_num(v, 1)


def label_text(ex: Extremes) -> str:
    """The figures drawn under a potential dial, also written to stdout and the PNG."""
    return (f"min {fmt_kv(ex.vmin)} kV, max {fmt_kv(ex.vmax)} kV, "
            f"cross-polar {ex.cross:.1f} kV")


def nice_step(span: float) -> float:
    """A contour step of 1, 2 or 5 times a power of ten giving about 6 levels per sign,
    so that the contours leave room for the latitude labels."""
    if not span > 0:
        return 1.0
    raw = span / 12.0
    p = 10.0 ** math.floor(math.log10(raw))
    for m in (1.0, 2.0, 5.0, 10.0):
        if m * p >= raw:
            return m * p
    return 10.0 * p


def contour_levels(step: float, lo: float, hi: float) -> list[float]:
    top = math.ceil(max(abs(lo), abs(hi)) / step)
    return [k * step for k in range(-top, top + 1) if k != 0]


def band_edges(levels: Sequence[float], step: float) -> list[float]:
    """Edges of the potential's colour bands: the contour levels and zero, so that
    every contour line is the border of two bands."""
    top = max(abs(levels[0]), abs(levels[-1])) if levels else step
    n = int(round(top / step))
    return [k * step for k in range(-n, n + 1)]


def edge_ticks(edges: Sequence[float]) -> list[float]:
    """Colour bar ticks: every band edge, or every other one (zero included) when
    there are too many to label."""
    if len(edges) <= 9:
        return list(edges)
    mid = len(edges) // 2
    return [v for i, v in enumerate(edges) if (i - mid) % 2 == 0]


# ------------------------------------------------------------ quantities on the geographic grid

# name, title, colour-bar label, unit in text, scale from the file's unit, colour map
QUANTITIES = {
    "eflx": ("energy flux", "energy flux (mW m\u207b\u00b2)", "mW m\u207b\u00b2", 1000.0,
             "inferno"),
    "ekev": ("mean energy", "mean energy (keV)", "keV", 1.0, "viridis"),
}


class MagneticPoints:
    """The geographic grid points placed at their magnetic positions, for one hemisphere.

    The triangulation is made once, in a frame fixed to magnetic longitude; each
    record then only rotates the dial's MLT cells into that frame."""

    def __init__(self, alat: Array, alon: Array, hemi: str, lat_min: float) -> None:
        import matplotlib.tri as mtri
        # The last geographic column (180 degrees) repeats the first (-180).
        lat, lon = alat[:, :-1], alon[:, :-1]
        sign = 1.0 if hemi == "north" else -1.0
        self.cols = lat.shape[1]
        self.shown = sign * lat >= lat_min          # the points whose maximum is reported
        near = sign * lat >= max(lat_min - 8.0, -90.0)   # a margin so values reach the rim
        self.index = np.nonzero(near.ravel())[0]
        colat = 90.0 - sign * lat.ravel()[self.index]
        ang = np.radians(lon.ravel()[self.index])
        self.lat, self.lon = lat, lon
        self.tri = mtri.Triangulation(colat * np.cos(ang), colat * np.sin(ang))
        self.finder = self.tri.get_trifinder()
        rmax = 90.0 - lat_min
        self.mlt_edges = np.arange(0.0, 24.0 + 1e-9, MLT_CELL)
        self.colat_edges = np.arange(0.0, rmax + 1e-9, COLAT_CELL)
        if self.colat_edges[-1] < rmax:
            self.colat_edges = np.append(self.colat_edges, rmax)
        mc = (self.mlt_edges[:-1] + self.mlt_edges[1:]) / 2
        cc = (self.colat_edges[:-1] + self.colat_edges[1:]) / 2
        self.mlt_c, self.colat_c = np.meshgrid(mc, cc)
        self.hemi = hemi
        self.lat_min = lat_min

    def dial(self, values: Array, ut: float) -> Any:
        """Values (glat, glon) interpolated onto the dial cells (colatitude, MLT) at UT."""
        import matplotlib.tri as mtri
        z = values[:, :self.cols].ravel()[self.index]
        interp = mtri.LinearTriInterpolator(self.tri, z, trifinder=self.finder)
        ang = np.radians((self.mlt_c - ut) * 15.0 + 70.0)
        return interp(self.colat_c * np.cos(ang), self.colat_c * np.sin(ang))

    def maximum(self, values: Array, ut: float) -> tuple[float, float, float]:
        """(value, MLT, magnetic latitude) of the largest value among the points shown."""
        flat = np.where(self.shown, values[:, :self.cols], -np.inf).ravel()
        k = int(np.argmax(flat))
        j, i = divmod(k, self.cols)
        return float(flat[k]), float(mlt_hours(ut, self.lon[j, i])), float(self.lat[j, i])


def quantity_text(name: str, value: float, mlt: float, lat: float) -> str:

    _title, _label, unit, _scale, _cmap = QUANTITIES[name]
    return f"max {value:.3g} {unit} at {mlt:.2f} MLT, {fmt_num(lat, 1)}\u00b0"
