"""Helpers of the veko package tests: those of the user tool tests (build tree,
generated days, conversion), and an independent reading of a hemisphere file's
gridded fields from its text."""

import atexit
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
from common import *  # noqa: E402,F401,F403
import common  # noqa: E402

import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402

# Indexes go to a cache of the tests' own, never into the user's home or the data's folders.
_CACHE = tempfile.mkdtemp(prefix="veko_cache_")
atexit.register(shutil.rmtree, _CACHE, True)
os.environ["XDG_CACHE_HOME"] = _CACHE
os.environ.pop("VEKO_INDEX_DIR", None)

GRID_LINES = 8 + 31 * (1 + 47 * 4)  # the gridded part of a record
# The grid each of the 47 blocks of a row fills, in file order.
BLOCK_FIELDS = (
    "calc19 calc20 calc15 calc16 calc05 calc06 calc23 calc28 conduc3 conduc1 conduc4 conduc2 "
    "pfeflx pfekev calc17 calc37 calc38 calc18 calc07 calc08 calc09 calc01 calc25 calc02 calc26 "
    "calc27 calc04 calc24 calc10 conduc5 conduc6 calc21 calc22 conduc7 calc11 err calc12 calc30 "
    "calc29 calc32 calc34 calc31 calc33 calc13 calc36 calc35 calc14").split()


def record_heads(lines):
    """Indices of the record head lines of a generated file."""
    heads, n = [], 1
    for k in range(len(lines)):
        if len(lines[k]) == 41 and lines[k][:4] == f"{n:4d}":
            heads.append(k)
            n += 1
    return heads


def read_bytes():
    """Bytes this process has read through read() so far."""
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/self/io")


def write_row_out_of_step(src, dst):
    """A copy of src whose third record has a gridded row index out of step (row 5
    says 6), which stops the reading there; returns that line's number."""
    with open(src) as f:
        lines = f.read().split("\n")
    heads = record_heads(lines)
    row5 = heads[2] - GRID_LINES + 8 + 5 * 189
    lines[row5] = "  6" + lines[row5][3:]
    with open(dst, "w") as f:
        f.write("\n".join(lines))
    return row5 + 1


def day_scratch(start, times, cadence):
    """A scratch directory with the coordinate file and a day nh.dat, sh.dat."""
    d = Scratch()
    make_coord(d("QWAN.data.magdat.nc"))
    make_day(d("nh.dat"), d("sh.dat"), start, times, cadence)
    return d


def text_fields(path):
    """{field: array (records, 31, 37)} read from the file's text with float()."""
    with open(path) as f:
        lines = f.read().split("\n")
    heads = record_heads(lines)
    ends = heads[1:] + [len(lines) - 1]  # the text ends in a line feed
    out = {name: np.zeros((len(heads), 31, 37)) for name in BLOCK_FIELDS}
    for r, end in enumerate(ends):
        grid = lines[end - GRID_LINES:end]
        for ith in range(31):
            row = 8 + ith * 189
            assert int(grid[row][:3]) == ith, (path, r, ith, grid[row])
            for b, name in enumerate(BLOCK_FIELDS):
                text = "".join(line.ljust(120) for line in grid[row + 1 + 4 * b:row + 5 + 4 * b])
                out[name][r, ith] = [float(text[12 * i:12 * i + 12]) for i in range(37)]
    return out


def main():
    common.main()


# A series of generated days for the distributed tests: four in random order, one
# over the year end, one with a leap day.
SERIES_DAYS = ["2003-12-31T23:20", "2004-02-29T12:00", "2004-01-02T00:00", "2004-03-01T06:00"]
SERIES_TIMES, SERIES_CADENCE = 12, 5


def converted_series(converted_days):
    """The series' days, each converted in a directory of its own by the session's
    converted_days (see conftest.py); returns the NH files in the order of SERIES_DAYS."""
    return [os.path.join(converted_days(start, SERIES_TIMES, SERIES_CADENCE, seed=k + 1), "nh.dat")
            for k, start in enumerate(SERIES_DAYS)]


def sh_of(nh):
    return os.path.join(os.path.dirname(nh), "sh.dat")


def converter_series(nh_files):
    """The converter's outputs of the series' days, joined in time order lazily,
    with one chunk per day (close it after use)."""
    in_time_order = [nh_files[k] for k in np.argsort([np.datetime64(s) for s in SERIES_DAYS])]
    return xr.open_mfdataset([os.path.join(os.path.dirname(p), "vekovol.nc") for p in in_time_order],
                             combine="nested", concat_dim="time", decode_times=False)


def check_series_means(case, times, got, want):
    """The series' times to the minute, and time means of poten and eflx bit for bit."""
    expected = np.concatenate([np.datetime64(s) + np.arange(SERIES_TIMES) * np.timedelta64(SERIES_CADENCE, "m")
                               for s in sorted(SERIES_DAYS)]).astype("datetime64[ns]")
    case.assertTrue(np.array_equal(times, expected))
    for name in ("poten", "eflx"):
        case.assertTrue(np.array_equal(got[name].values.view(np.int64), want[name].values.view(np.int64)), name)
