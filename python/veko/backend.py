"""The xarray backend "veko": xr.open_dataset("nh.dat", engine="veko") opens a
hemisphere file, and with sh= (and coord=) a pair as vekovol.nc holds it. For
open_mfdataset over many pairs, sh may be a function or a dict that gives the
SH file of each NH file.

Opening reads every record once to index where each starts (and to take the
dates, parameters and cusps); the gridded arrays are read on demand, only the
records a selection needs. The open file and its index travel to dask workers
by pickling: a worker reopens the file and reads at the indexed places.
"""

import collections
import os
import threading

import numpy as np
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _engine
from .datasets import default_coord, hemisphere_dataset, pair_dataset

# Engine file objects open in this process, by what opens them; a worker that
# unpickles many arrays of one file reads through one object.
_OPEN_LIMIT = 64
_open = collections.OrderedDict()
_open_lock = threading.Lock()

# Bytes that hold the first header line of a hemisphere file with room to spare.
_HEADER_PROBE = 256


class _Source:
    """A file (or pair) of the engine, its index and the last range of records read."""

    def __init__(self, kind, paths, index=None):
        self.kind, self.paths = kind, tuple(paths)
        self._index = index
        self._lock = threading.Lock()
        self._cached = None  # (first, last, arrays)

    def __getstate__(self):
        return {"kind": self.kind, "paths": self.paths, "index": self._index}

    def __setstate__(self, state):
        self.__init__(state["kind"], state["paths"], state["index"])

    def _key(self):
        # A file rewritten under the same name is another file.
        stats = [os.stat(p) for p in self.paths]
        return (self.kind, self.paths, tuple((st.st_ino, st.st_size, st.st_mtime_ns) for st in stats))

    def _new_engine(self):
        if self.kind == "pair":
            return _engine.PairFile(*self.paths)
        return _engine.HemisphereFile(*self.paths)

    def _remember(self, key, f):
        with _open_lock:
            _open[key] = f
            _open.move_to_end(key)
            while len(_open) > _OPEN_LIMIT:
                _open.popitem(last=False)

    def engine(self):
        try:
            key = self._key()
        except OSError:
            return self._new_engine()  # fails with the converter's text
        with _open_lock:
            f = _open.get(key)
            if f is not None:
                _open.move_to_end(key)
                return f
        f = self._new_engine()
        if self._index is not None:
            f.set_index(self._index)
        self._remember(key, f)
        return f

    def index_read(self):
        """Reads every record once without its grids; keeps where each starts."""
        f = self._new_engine()  # a missing file fails here, with the converter's text
        key = self._key()
        n = f.numtot if self.kind == "pair" else f.header["numtot"]
        d = f.read(0, n, grids=False)
        self._index = f.index()
        self._remember(key, f)
        return f, d

    def read(self, first, last):
        """The grids of records first..last - 1; the last range read is kept, so the
        variables of one selection parse their records once."""
        with self._lock:
            c = self._cached
            if c is not None and c[0] <= first and last <= c[1]:
                return {k: v[first - c[0]:last - c[0]] for k, v in c[2].items() if k != "damage"}
            d = self.engine().read(first, last)
            self._cached = (first, last, d)
            return d


class _RecordArray(BackendArray):
    """One gridded variable: (time, ...) read per record range on demand."""

    def __init__(self, source, name, shape, field=None):
        self.source, self.name, self.field = source, name, field
        self.shape = tuple(shape)
        self.dtype = np.dtype("float64")

    def __getitem__(self, key):
        # Basic keys (integers and slices of any step) go straight to _get: this
        # xarray's decomposition of a slice with a negative step loses records.
        if isinstance(key, indexing.BasicIndexer):
            return self._get(key.tuple)
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._get)

    def _get(self, key):
        t, rest = key[0], tuple(key[1:])
        n = self.shape[0]
        if isinstance(t, slice):
            ks = range(*t.indices(n))
            if len(ks) == 0:
                return np.empty((0,) + self.shape[1:], self.dtype)[(slice(None),) + rest]
            first, last = min(ks), max(ks) + 1
            local = slice(ks[0] - first, None if ks.stop - first < 0 else ks.stop - first, ks.step)
        else:
            first = int(t) % n
            last, local = first + 1, 0
        d = self.source.read(first, last)
        values = d["fields"][:, self.field] if self.field is not None else d[self.name]
        return np.asarray(values[(local,) + rest])


def _sh_of(path, sh):
    """The SH file of the NH file `path`: `sh` itself, or what it gives when it is a
    function or a dict (many pairs through open_mfdataset). A dict's keys may name
    the NH file another way: relative or absolute, as a Path, or through links."""
    if callable(sh):
        return sh(path)
    if not isinstance(sh, dict):
        return sh
    if path in sh:
        return sh[path]
    real = os.path.realpath(path)
    for nh, sh_file in sh.items():
        if os.path.realpath(os.fspath(nh)) == real:
            return sh_file
    raise ValueError(f"sh= gives no SH file for the NH file {path}")


class VekoBackendEntrypoint(BackendEntrypoint):
    description = "VEKO hemisphere analysis files, and pairs of them as vekovol.nc holds them"
    url = "docs/python.md"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "sh", "coord")

    def guess_can_open(self, filename_or_obj):
        """A file whose header the engine reads, whatever its name; and a .dat file
        that cannot be opened, so that its open fails with the converter's text."""
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        try:
            with open(path, "rb") as f:
                start = f.read(_HEADER_PROBE)
        except OSError:
            return os.path.splitext(path)[1] == ".dat"
        # The first line, the solution line, is short text: files of other kinds
        # (binary, or long lines) go no further than these bytes.
        end = start.find(b"\n")
        if end < 0 or not all(32 <= c < 127 for c in start[:end].rstrip(b"\r")):
            return False
        try:
            _engine.HemisphereFile(path)
        except _engine.VekoError:
            return False
        return True

    def open_dataset(self, filename_or_obj, *, drop_variables=None, sh=None, coord=None):
        path = os.fspath(filename_or_obj)
        sh = _sh_of(path, sh)
        if sh is not None:
            coord = default_coord(path) if coord is None else os.fspath(coord)
            source = _Source("pair", (path, os.fspath(sh), coord))
            f, d = source.index_read()
            n = f.numtot
            nglat, nglon = _engine.GEO_SHAPE
            nmlat, nmlon = _engine.MAG_SHAPE
            grids = {
                "ekev": _RecordArray(source, "ekev", (n, nglat, nglon)),
                "eflx": _RecordArray(source, "eflx", (n, nglat, nglon)),
                "poten": _RecordArray(source, "poten", (n, nmlat, nmlon)),
            }
            grids = {k: indexing.LazilyIndexedArray(v) for k, v in grids.items()}
            ds = pair_dataset(path, sh, coord, d, grids, f.mag_latitudes())
        else:
            source = _Source("hemisphere", (path,))
            f, d = source.index_read()
            shape = (f.header["numtot"], _engine.GRID_ROWS, _engine.GRID_COLUMNS)
            fields = {name: indexing.LazilyIndexedArray(_RecordArray(source, name, shape, k))
                      for k, name in enumerate(_engine.FIELD_NAMES)}
            ds = hemisphere_dataset(path, f.header, d, fields)
        if drop_variables:
            ds = ds.drop_vars(drop_variables)
        return ds
