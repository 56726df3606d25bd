"""veko: VEKO hemisphere analysis files in Python, read by the converter's own engine.

- open_pair(nh, sh, coord=None): what vekovol.nc holds for a pair, as an xarray
  Dataset with CF metadata, a datetime64 time and degree coordinates.
- open_hemisphere(path): one file's 47 gridded fields on its solution grid, its
  per-record parameters and dates.
- xarray.open_dataset(path, engine="veko") opens the same lazily (sh= and coord=
  for a pair); xarray.open_mfdataset(..., engine="veko") joins many days.

Failures raise VekoError with the converter's text.

The tools: veko.plot (vekoplot), veko.cf (vekocf), veko.batch (convert-days);
veko.dates dates the records of vekovol.nc, veko.grids gives its grids.
"""

from typing import Any

from ._project import project_version
from .errors import VekoError

__version__ = project_version()

__all__ = ["VekoError", "open_hemisphere", "open_pair"]


def __getattr__(name: str) -> Any:
    # The readers need the engine; the tools (veko.plot, veko.cf, veko.batch)
    # do not, and run from the source tree without a build.
    if name in ("open_hemisphere", "open_pair"):
        from . import datasets
        return getattr(datasets, name)
    raise AttributeError(f"module 'veko' has no attribute '{name}'")
