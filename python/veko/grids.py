"""The grids of vekovol.nc and the hemispheric power over its geographic grid.
The sizes and the magnetic grid come from the engine, which the converter shares.

- magnetic grid (poten): 81 longitudes from -180 to 180 every 4.5 degrees and
  97 latitudes, evenly spaced values y0 from -90 to 90 stretched toward the
  poles: t = |tan y0|, r2 = t**5.336 / (t*t + 1)**1.668 + 0.016387955 * t,
  lat = +-atan(sqrt(r2)) with the sign of y0, the poles kept as they are;
- geographic grid (eflx, ekev): assumed 73 longitudes from -180 every 5 degrees
  and 36 latitudes from -87.5 every 5 degrees, the rows the converter keeps of
  the coordinate file (whose 38 rows run -90, -87.5 .. 87.5, 90).

Hemispheric power: the energy flux integrated over the cells of the geographic
grid of each hemisphere (see hemispheric_power).
"""

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine
from .errors import reason

# The grid sizes and the magnetic grid are the engine's, the converter's own.
NMLAT, NMLON = _engine.MAG_SHAPE
NGLAT, NGLON = _engine.GEO_SHAPE
GLON_DEFAULT = (-180.0, 5.0)
GLAT_DEFAULT = (-87.5, 5.0)

FloatArray = NDArray[np.float64]

# ---------------------------------------------------------------- grids

def output_mlat_deg() -> FloatArray:
    """Latitudes of the output magnetic grid in degrees, south to north."""
    return np.degrees(np.array(_engine.mag_latitudes(), dtype=np.float64))


def output_mlon_deg() -> FloatArray:
    """Longitudes of the output magnetic grid in degrees, -180 to 180."""
    return np.degrees(np.array(_engine.mag_longitudes(), dtype=np.float64))


def grid_from(first_step: tuple[float, float], n: int) -> FloatArray:
    first, step = first_step
    return first + step * np.arange(n)


def read_magnetic_coords(path: str) -> tuple[FloatArray, FloatArray]:
    """Magnetic latitude and longitude in degrees of the geographic grid points of
    eflx and ekev, as (36, 73) arrays [glat, glon]: the rows 1..36 of ALATM and
    ALONM (radians) that the converter keeps. Raises ValueError with a sentence."""
    import netCDF4
    try:
        ds = netCDF4.Dataset(path)
    except (OSError, RuntimeError) as e:
        raise ValueError(f"cannot open the coordinate file {path}: {reason(e)}")
    with ds:
        ds.set_auto_mask(False)
        out = []
        for name in ("ALATM", "ALONM"):
            if name not in ds.variables:
                raise ValueError(f"{path} has no variable {name}: not a magnetic coordinate file")
            v = np.asarray(ds[name][:], dtype=float)
            if v.ndim != 2 or v.shape[0] < NGLAT + 2 or v.shape[1] < NGLON:
                raise ValueError(f"{name} of {path} has shape {v.shape}, "
                                 f"not at least {NGLAT + 2} x {NGLON}")
            out.append(np.degrees(v[1:NGLAT + 1, :NGLON]))
    return out[0], out[1]


# ---------------------------------------------------------------- hemispheric power

# The sphere the energy flux is integrated over: the Earth's mean radius plus the
# height where precipitating electrons deposit their energy.
EARTH_RADIUS_KM = 6371.2
DEPOSITION_HEIGHT_KM = 110.0
POWER_RADIUS_M = (EARTH_RADIUS_KM + DEPOSITION_HEIGHT_KM) * 1000.0

POWER_FORMULA = (
    "P = sum over the cells of the geographic grid of eflx * R^2 * dlon * "
    "(sin(lat_top) - sin(lat_bottom)) / 1e9, in GW: each cell centred on a grid point, "
    "dlon its width in radians, its latitude edges halfway to the next points and clipped "
    "to the hemisphere (and to +-90 deg), a last longitude repeating the first left out, "
    f"R = {EARTH_RADIUS_KM:g} km + {DEPOSITION_HEIGHT_KM:g} km")


def power_cell_areas(glat: ArrayLike, glon: ArrayLike,
                     radius: float = POWER_RADIUS_M) -> tuple[FloatArray, FloatArray]:
    """(north, south): the area in m^2 of each cell (glat, glon) of the geographic
    grid that lies in each hemisphere. A cell is centred on its point; its edges lie
    halfway to the neighbouring points (half a step beyond the first and the last),
    latitudes clipped to +-90 degrees. A last longitude 360 degrees from the first
    repeats it and gets no area. Area of a cell between latitudes a < b and
    longitudes c < d on a sphere of radius R: R^2 (d - c) (sin b - sin a)."""
    lat = np.asarray(glat, dtype=float)
    lon = np.asarray(glon, dtype=float)

    def edges(x: FloatArray) -> NDArray[Any]:
        if len(x) == 1:
            return np.array([x[0] - 2.5, x[0] + 2.5])
        mid = (x[:-1] + x[1:]) / 2
        return np.concatenate((np.array([x[0] - (mid[0] - x[0])]), mid,
                               np.array([x[-1] + (x[-1] - mid[-1])])))


    lat_e = np.radians(np.clip(edges(lat), -90.0, 90.0))
    lon_e = np.radians(edges(lon))
    dlon = np.abs(np.diff(lon_e))
    if len(lon) > 1 and abs(lon[-1] - lon[0] - 360.0) < 1e-6:
        dlon[-1] = 0.0
    bottom, top = np.minimum(lat_e[:-1], lat_e[1:]), np.maximum(lat_e[:-1], lat_e[1:])
    north = np.sin(np.maximum(top, 0.0)) - np.sin(np.maximum(bottom, 0.0))
    south = np.sin(np.minimum(top, 0.0)) - np.sin(np.minimum(bottom, 0.0))
    r2 = radius * radius
    return r2 * np.outer(north, dlon), r2 * np.outer(south, dlon)


def hemispheric_power(eflx: ArrayLike, glat: ArrayLike, glon: ArrayLike) -> tuple[Any, Any]:

    """Hemispheric power in GW, (north, south), of energy flux grids in W m-2
    shaped [..., glat, glon] (one record, or records along the first axis):

        P = sum over cells (eflx * area) / 1e9,  area = R^2 dlon (sin lat_top - sin lat_bottom)

    with the cells of power_cell_areas and R = POWER_RADIUS_M (the Earth's radius
    plus the deposition height)."""
    north, south = power_cell_areas(glat, glon)
    e = np.asarray(eflx, dtype=float)
    return (np.einsum("...ij,ij->...", e, north) / 1e9,
            np.einsum("...ij,ij->...", e, south) / 1e9)
