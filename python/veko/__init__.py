"""veko: VEKO hemisphere analysis files in Python, read by the converter's own engine.

- open_pair(nh, sh, coord=None): what vekovol.nc holds for a pair, as an xarray
  Dataset with CF metadata, a datetime64 time and degree coordinates.
- open_hemisphere(path): one file's 47 gridded fields on its solution grid, its
  per-record parameters and dates.
- xarray.open_dataset(path, engine="veko") opens the same lazily (sh= and coord=
  for a pair); xarray.open_mfdataset(..., engine="veko") joins many days.

Failures raise VekoError with the converter's text.
"""

from ._version import __version__
from .errors import VekoError
from .datasets import open_hemisphere, open_pair

__all__ = ["VekoError", "open_hemisphere", "open_pair"]
