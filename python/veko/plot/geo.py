"""vekoplot's geographic maps of the energy flux and mean energy.
"""

import math
from typing import TYPE_CHECKING, Any, Optional

import numpy as np

from .quantities import MINUS, QUANTITIES, fmt_num
from .dials import dial_grid, on_scale, under_dial
from .layouts import PT

if TYPE_CHECKING:
    from .layouts import Style
    from .quantities import Array

# ------------------------------------------------------------ geographic maps

def geo_view(hemi: str, through_earth: bool) -> tuple[str, float]:
    """(where 0 deg longitude is, 1 when east runs counter-clockwise or -1) of a map:
    the north seen from above the north pole, 0 deg at the bottom; the south from
    above the south pole, 0 deg at the top, as Antarctic maps show it (90E on the right
    in both), or, through_earth, seen from the north like the north (mirrored)."""
    if hemi == "south" and not through_earth:
        return "N", -1.0
    return "S", 1.0


def geo_frame(ax: Any, hemi: str, lat_min: float, view: tuple[str, float], fonts: dict[str, Any],
              dial_in: Optional[float] = None) -> None:
    """A polar map around the geographic pole of a hemisphere as `view` (geo_view)
    orients it: longitude spokes every 30 degrees, 0, 90E, 180 and 90W labelled
    outside the rim, and latitude rings every 10 degrees down to lat_min, labelled
    along the 135E meridian; every other one (or fewer) when the map of `dial_in`
    inches is too small for their labels to stand apart."""
    zero, sense = view
    ax.set_theta_zero_location(zero)
    ax.set_theta_direction(1 if sense > 0 else -1)
    ax.set_ylim(0, 90.0 - lat_min)
    ax.set_xticks(np.radians(np.arange(0, 360, 30)))
    names = {0: "0\u00b0", 90: "90\u00b0E", 180: "180\u00b0", 270: "90\u00b0W"}
    ax.set_xticklabels([names.get(d, "") for d in range(0, 360, 30)], fontsize=fonts["tick"])
    ax.tick_params(axis="x", pad=1)
    rings = np.arange(10.0, 90.0 - lat_min + 1e-9, 10.0)
    ax.set_yticks(rings)
    ax.set_yticklabels([])
    dial_grid(ax)
    sign = "" if hemi == "north" else MINUS
    size = fonts["ring"][0]
    every = 1
    if dial_in:
        # Along a diagonal two labels stand apart when their centres are a box
        # height apart vertically: ring spacing / sqrt 2.
        spacing = 10.0 * dial_in / 2 / (90.0 - lat_min)
        height = size * PT * 1.6
        every = max(1, math.ceil(height * math.sqrt(2) / spacing))
    for colat in rings[::every]:
        ax.text(np.radians(135.0), colat, f"{sign}{90 - colat:.0f}\u00b0",
                fontsize=size, ha="center", va="center", color="0.15", zorder=6,
                bbox=dict(boxstyle="round,pad=0.1", fc="white", ec="none", alpha=0.8))


def draw_map(ax: Any, values: "Array", glon: "Array", glat: "Array", name: str, hemi: str,
             lat_min: float, norm: Any, style: "Style", cmap: Optional[str] = None) -> Any:

    """One quantity on the geographic grid around the hemisphere's geographic pole."""
    _title, _label, unit, scale, default_cmap = QUANTITIES[name]
    cmap = cmap or default_cmap
    dlon = glon[1] - glon[0] if len(glon) > 1 else 5.0
    dlat = glat[1] - glat[0] if len(glat) > 1 else 5.0
    # The last column (180 degrees) repeats the first (-180) when the grid closes.
    cols = len(glon) - 1 if abs(glon[-1] - glon[0] - 360.0) < 1e-6 else len(glon)
    lon_edges = np.concatenate((glon[:cols] - dlon / 2, [glon[cols - 1] + dlon / 2]))
    lat_edges = np.concatenate((glat - dlat / 2, [glat[-1] + dlat / 2]))
    colat_edges = 90.0 - lat_edges if hemi == "north" else 90.0 + lat_edges
    z = values[:, :cols] * scale
    ax.grid(False)
    mesh = ax.pcolormesh(np.radians(lon_edges), np.clip(colat_edges, 0.0, 180.0),
                         on_scale(z, norm), cmap=cmap,
                         norm=norm, shading="flat", zorder=0.5, rasterized=True)
    dial_grid(ax)
    ax.set_ylim(0, 90.0 - lat_min)
    shown = (glat >= lat_min) if hemi == "north" else (glat <= -lat_min)
    if shown.any():
        sub = np.where(shown[:, None], z, -np.inf)
        j, i = np.unravel_index(int(np.argmax(sub)), sub.shape)
        ax.plot(np.radians(glon[i]), 90.0 - abs(glat[j]), marker="o", mfc="none", mec="cyan",
                markersize=style.marker * 0.8, mew=style.marker / 8, linestyle="none", zorder=7)
        text = (f"max {z[j, i]:.3g} {unit} at {fmt_num(glat[j], 1)}\u00b0, "
                f"{fmt_num(glon[i], 1)}\u00b0")
        if style.compact:
            head, _, tail = text.partition(" at ")
            under_dial(ax, [(head, "k"), ("at " + tail, "k")], style)
        else:
            under_dial(ax, [(text + " (geographic)", "k")], style)
    return mesh
