"""vekoplot's input files: a vekovol.nc or its CF copy, and the dating of its records.
"""

import datetime
import os
from typing import Any, Optional, cast


import numpy as np
import numpy.typing as npt


from .. import dates, errors, grids, variables, vekovol
from .quantities import NMLAT, NMLON

# ------------------------------------------------------------ input files

class CFDating(dates.Dating):
    """Exact times of the records of a CF copy, read from its time coordinate as
    minutes from 1 January 00:00 of the first record's year: the form of
    veko.dates.Dating, whose other methods it shares."""

    def __init__(self, path: str, var: Any) -> None:
        import netCDF4
        units = str(getattr(var, "units", ""))
        calendar = str(getattr(var, "calendar", "standard"))
        try:
            stamps = netCDF4.num2date(np.asarray(var[:]), units, calendar,
                                      only_use_cftime_datetimes=False,
                                      only_use_python_datetimes=True)
        except (ValueError, TypeError) as e:
            raise vekovol.NotVekovol(f"{path}: its time coordinate (units '{units}', calendar "
                                f"'{calendar}') cannot be read as dates: {errors.reason(e)}")
        stamps = [datetime.datetime(t.year, t.month, t.day, t.hour, t.minute, t.second)
                  for t in np.atleast_1d(stamps)]
        self.year0 = stamps[0].year if stamps else 1970
        epoch = self.epoch
        self.minutes = np.array([round((t - epoch).total_seconds() / 60.0) for t in stamps],
                                dtype=np.int64)
        back = np.nonzero(np.diff(self.minutes) < 0)[0]
        if len(back):
            k = int(back[0]) + 1
            raise vekovol.NotVekovol(f"{path}: record {k + 1} ({stamps[k]:%Y-%m-%d %H:%M}) is "
                                f"earlier than record {k} ({stamps[k - 1]:%Y-%m-%d %H:%M})")
        self.irregular = []



def is_cf_copy(ds: Any) -> bool:
    return "time" in ds.variables and "time" in getattr(ds["time"], "dimensions", ())


def open_input(path: str) -> tuple[Any, Optional[CFDating]]:
    """(dataset, CFDating or None): a converter output, or a CF copy of one with its
    dates. Raises vekovol.NotVekovol with one sentence when it is neither."""
    import netCDF4
    if not os.path.isfile(path):
        return vekovol.open_vekovol(path), None     # its words for a missing file or directory
    try:
        ds = netCDF4.Dataset(path)
    except (OSError, RuntimeError):
        return vekovol.open_vekovol(path), None
    if not is_cf_copy(ds):
        ds.close()
        return vekovol.open_vekovol(path), None
    try:
        for v in variables.VEKOVOL_VARIABLES:
            if v not in ds.variables and v != "ftime":
                raise vekovol.NotVekovol(f"{path} has no variable {v}: not a CF copy of a "
                                    "vekovol.nc file")
        dims = {name: len(d) for name, d in ds.dimensions.items()}
        for name, n in {"mlat": NMLAT, "mlon": NMLON, "glat": grids.NGLAT,
                        "glon": grids.NGLON}.items():
            if dims.get(name) != n:
                raise vekovol.NotVekovol(f"{path} has {name} {dims.get(name)}, not {n}: "
                                    "not a CF copy of a vekovol.nc file")
        ds.set_auto_mask(False)
        dating = CFDating(path, ds["time"])
    except vekovol.NotVekovol:
        ds.close()
        raise
    return ds, dating


def ftimes_of(ds: Any, dating: Optional[dates.Dating]) -> npt.NDArray[np.float64]:
    """ftime of every record: the file's own, or for a CF copy without it, the
    fractional day of year of its dates as the converter computes it."""
    if "ftime" in ds.variables:
        return np.asarray(ds["ftime"][:], dtype=float)
    return np.array([dates.fday(t.year, t.month, t.day, t.hour, t.minute)
                     for t in cast(dates.Dating, dating).datetimes()])   # a CF copy: dated
