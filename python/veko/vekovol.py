"""vekovol.nc itself: opening it as the converter wrote it.
"""

import os
from typing import Any

from .errors import reason
from .variables import VEKOVOL_VARIABLES
from .grids import NGLAT, NGLON, NMLAT, NMLON


# ---------------------------------------------------------------- files

class NotVekovol(Exception):
    """The file is not a converter output (or is a CF copy of one)."""


def open_vekovol(path: str) -> Any:

    """Opens a converter output read-only; raises NotVekovol with one sentence when
    the file is missing, not netCDF, a CF copy, or lacks the converter's variables."""
    import netCDF4
    if not os.path.exists(path):
        raise NotVekovol(f"{path} does not exist")
    if os.path.isdir(path):
        raise NotVekovol(f"{path} is a directory, not a vekovol.nc file")
    try:
        ds = netCDF4.Dataset(path)
    except (OSError, RuntimeError) as e:
        raise NotVekovol(f"{path} is not a netCDF file ({reason(e)}): not a vekovol.nc file")
    try:
        if "time" in ds.variables or str(getattr(ds, "Conventions", "")).startswith("CF"):
            raise NotVekovol(f"{path} is already a CF copy (it has a time variable or "
                             "Conventions): give the converter's vekovol.nc")
        for v in VEKOVOL_VARIABLES:
            if v not in ds.variables:
                raise NotVekovol(f"{path} has no variable {v}: not a vekovol.nc file")
        dims = {name: len(d) for name, d in ds.dimensions.items()}
        want = {"mlat": NMLAT, "mlon": NMLON, "glat": NGLAT, "glon": NGLON}
        for name, n in want.items():
            if dims.get(name) != n:
                raise NotVekovol(f"{path} has {name} {dims.get(name)}, not {n}: "
                                 "not a vekovol.nc file")
    except NotVekovol:
        ds.close()
        raise
    ds.set_auto_mask(False)
    return ds
