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

import importlib.machinery
import os
import sys
from typing import Any

from ._project import project_version
from .errors import VekoError


def _engine_dirs() -> list[str]:
    """Where a package without a compiled engine of its own (the source tree's
    python/veko, which the tools' launchers run) finds one: in the build tree named by
    VEKO_BUILD_DIR, the source tree's build/, or a built package on Python's path."""
    build = os.environ.get("VEKO_BUILD_DIR")
    dirs = [os.path.join(build, "python", "veko")] if build else []
    dirs.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                             "python", "veko"))
    return dirs + [os.path.join(d or os.curdir, "veko") for d in sys.path]



def _has_engine(d: str) -> bool:
    """Whether `d` holds an engine this Python can load."""
    return any(os.path.isfile(os.path.join(d, "_engine" + suffix))
               for suffix in importlib.machinery.EXTENSION_SUFFIXES)


if not _has_engine(os.path.dirname(os.path.abspath(__file__))):
    for _d in _engine_dirs():
        if _has_engine(_d):
            # veko._engine (and the build's _version.py) are then taken from there.
            __path__.append(os.path.normpath(_d))
            break

__version__ = project_version()

__all__ = ["VekoError", "open_hemisphere", "open_pair"]


def __getattr__(name: str) -> Any:
    # The readers need xarray, which convert-days (veko.batch) does without.
    if name in ("open_hemisphere", "open_pair"):
        from . import datasets
        return getattr(datasets, name)
    raise AttributeError(f"module 'veko' has no attribute '{name}'")
