"""The xarray backend "veko": xr.open_dataset("nh.dat", engine="veko") opens a
hemisphere file, and with sh= (and coord=) a pair as vekovol.nc holds it. For
open_mfdataset over many pairs, sh may be a function or a dict that gives the
SH file of each NH file.

The first open of a file reads every record once, without its grids, and keeps
where each starts with the dates, parameters, cusps and damage in an index on
disk (veko.index); later opens read that index and the header only. The gridded
arrays are read on demand: a range of records is parsed once into every variable
of the dataset and the others are handed out from a small cache, bounded in bytes
for the whole process, which spills to disk where the dask workers of the machine
take what another one decoded. The open file travels to dask workers by pickling: a
worker reopens it and reads at the indexed places, through one engine and one
cache per file in that worker. close() releases the engines, their files and the
cache; a read after it raises.
"""

import atexit
import collections
import hashlib
import os
import shutil
import stat
import sys
import tempfile
import threading
from typing import IO, Any, Callable, Dict, Iterable, Mapping, Optional, Sequence, Set, Tuple, Union

import numpy as np
import numpy.typing as npt
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _engine
from . import index as disk_index
from .grids import hemispheric_power
from .processes import alive
from .datasets import (GRIDS, check_hemispheres, decode, default_coord, hemisphere_dataset, pair_dataset)

# Engines open at once in a process (each holds its files and a few MB); the bytes
# of decoded ranges kept in memory for the variables not yet handed out; and the
# bytes those ranges may take in a temporary file once memory is full.
OPEN_ENGINES = 4
CACHE_BYTES = int(os.environ.get("VEKO_CACHE_BYTES", 16 << 20))
SPILL_BYTES = int(os.environ.get("VEKO_SPILL_BYTES", 512 << 20))
# The text bytes of the files that one preferred chunk of records spans.
CHUNK_TEXT_BYTES = 32 << 20

# Bytes that hold the first header line of a hemisphere file with room to spare.
_HEADER_PROBE = 256
_COMPRESSED = (".gz", ".zst")


def set_cache_bytes(n: int, spill: Optional[int] = None) -> None:
    """Sets the bounds of the decoded-range cache of this process: `n` bytes in
    memory and `spill` bytes in a temporary file (VEKO_CACHE_BYTES and
    VEKO_SPILL_BYTES set them at start, for dask workers too). The range being
    read is kept in memory even when larger, until its variables have taken it."""
    global CACHE_BYTES, SPILL_BYTES
    CACHE_BYTES = int(n)
    if spill is not None:
        SPILL_BYTES = int(spill)
    with _lock:
        _trim()


class _Range:
    """The variables of one decoded range of records that are not yet taken: in
    memory, or, once memory is full, in the spill folder. `key` names the range in
    that folder for every process of the machine."""

    def __init__(self, arrays: Dict[str, npt.NDArray[Any]], rest: Set[str], key: Optional[str]) -> None:
        self.arrays = arrays  # those of `rest`
        self.rest = rest
        self.key = key
        self.nbytes = sum(a.nbytes for a in arrays.values())
        # name -> its file in this process's spill folder
        self.spilled: Dict[str, str] = {}
        self.on_disk = False  # counted in _Spill.live


class _Spill:
    """The spill folder: decoded variables that wait on disk once memory is full,
    and, in a dask worker, at once, so that the other workers of the machine take
    them instead of parsing the records again (dask hands the variables of one
    range to different workers). Each variable of a range is a .npy file in this
    process's folder, veko-<uid>/<host>-<pid> under VEKO_SPILL_DIR or the temporary
    folder; any process of the user takes a variable by reading and deleting it.
    This process's files take at most SPILL_BYTES. The folder goes at exit, and
    those of ended processes when the next one makes its own. Its methods run with
    _lock held, but `part` and `take`, which only read and delete files."""

    def __init__(self) -> None:
        self.root: Optional[str] = None
        self.dir: Optional[str] = None  # made on first use
        self.unusable = False
        self.bytes = 0  # of this process's files
        self.live = 0  # ranges with variables in the folder
        self.host = os.uname().nodename.replace("/", "_")

    def _root(self, make: bool = True) -> Optional[str]:
        """The user's spill folder, when it is the user's own and no one else's;
        made if `make`."""
        if self.root is None and not self.unusable:
            root = os.path.join(os.environ.get("VEKO_SPILL_DIR") or tempfile.gettempdir(), f"veko-{os.getuid()}")
            try:
                if make:
                    os.mkdir(root, 0o700)
            except FileExistsError:
                pass
            except OSError:
                self.unusable = True
                return None
            try:
                st = os.lstat(root)
            except OSError:
                return None  # not made yet: nothing to take
            # A folder another user made or opened to others is never written to nor read.
            if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
                self.unusable = True
                return None
            self.root = root
        return self.root

    def _dir(self) -> Optional[str]:
        if self.dir is None:
            root = self._root()
            if root is None:
                return None
            for entry in os.listdir(root):
                host, _, pid = entry.rpartition("-")
                if host == self.host and pid.isdigit() and not alive(int(pid)):
                    shutil.rmtree(os.path.join(root, entry), ignore_errors=True)
            d = os.path.join(root, f"{self.host}-{os.getpid()}")
            shutil.rmtree(d, ignore_errors=True)  # of an ended process whose pid this one has
            try:
                os.mkdir(d, 0o700)
            except OSError:
                self.unusable = True
                return None
            self.dir = d
        return self.dir

    def _used(self) -> int:
        """The bytes of this process's files, counted again: other processes may have
        taken some."""
        try:
            self.bytes = sum(e.stat().st_size for e in os.scandir(self.dir) if e.is_file()) if self.dir else 0
        except OSError:
            pass
        return self.bytes

    def put(self, r: _Range) -> bool:
        """Moves the range's untaken variables from memory to files, if the bound
        leaves room."""
        names = [n for n in r.rest if n in r.arrays]
        if not names or r.key is None:
            return False  # a range whose variables were all taken meanwhile has nothing to keep
        if self.bytes + r.nbytes > SPILL_BYTES and self._used() + r.nbytes > SPILL_BYTES:
            return False
        where = {}
        try:
            d = self._dir()
            if d is None:
                return False
            for name in names:
                path = os.path.join(d, f"{r.key}.{name}.npy")
                part = path + ".part"  # renamed once whole: others never see half a file
                with open(part, "wb") as f:
                    np.save(f, r.arrays[name], allow_pickle=False)
                os.replace(part, path)
                where[name] = path
                self.bytes += r.arrays[name].nbytes
        except OSError:
            for path in where.values():
                _unlink(path)
            return False  # a full or missing temporary folder: the range is parsed again when asked
        # Readers look at `arrays` first: `spilled` is filled before it is emptied.
        r.spilled = where
        r.arrays = {}
        r.on_disk = True
        self.live += 1
        return True

    def part(self, r: _Range, name: str, first: int, last: int) -> Optional[npt.NDArray[Any]]:
        """Records first..last - 1 (of the range's own) of a spilled variable, or
        None when the range went meanwhile (closed, or taken by another process)."""
        return _mapped(r.spilled.get(name), first, last)

    def take(self, key: str, name: str) -> Optional[npt.NDArray[Any]]:
        """Variable `name` of the range `key` when a process of the machine, this one
        or another, spilled it: read, and deleted, since each range of a variable is
        asked once."""
        root = self._root(make=False)
        if root is None:
            return None
        try:
            folders = os.listdir(root)
        except OSError:
            return None
        for folder in folders:
            path = os.path.join(root, folder, f"{key}.{name}.npy")
            a = _mapped(path, 0, None)
            if a is not None:
                _unlink(path)
                return a
        return None

    def gone(self, r: _Range) -> None:
        """A range leaves the cache: its files are deleted."""
        for path in r.spilled.values():
            _unlink(path)
        r.spilled = {}
        if r.on_disk:
            r.on_disk = False
            self.live -= 1
            if self.live == 0:
                self.bytes = 0

    def close(self) -> None:
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


def _mapped(path: Optional[str], first: int, last: Optional[int]) -> Optional[npt.NDArray[Any]]:
    """Rows first..last - 1 of a spilled variable, mapped copy-on-write: writable
    like any array read, without a copy in memory, and valid after the file is
    deleted. None when the file is gone."""
    if path is None:
        return None
    try:
        return np.asarray(np.load(path, mmap_mode="c", allow_pickle=False)[first:last])
    except (OSError, ValueError):
        return None


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


class _Shared:
    """The engine and decoded ranges of one file (or pair) in this process, and the
    variables asked of it so far."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.engine: Any = None
        self.ranges: "collections.OrderedDict[Tuple[int, int], _Range]" = collections.OrderedDict()
        self.asked: Set[str] = set()
        self.users = 0  # reads under way, which keep it in the table


_lock = threading.Lock()
_shared: "collections.OrderedDict[Any, _Shared]" = collections.OrderedDict()  # the most recently used last
_spill = _Spill()
atexit.register(_spill.close)


def _cached_bytes() -> int:
    return sum(r.nbytes for s in _shared.values() for r in s.ranges.values() if r.arrays)


def _trim(keep: Optional[Tuple[_Shared, Optional[Tuple[int, int]]]] = None) -> None:
    """Keeps at most OPEN_ENGINES engines, the most recently used. Then moves the
    oldest ranges beyond CACHE_BYTES of memory to the spill file, or drops them when
    the spill bound is reached; never `keep` (shared, range)."""
    engines = [s for s in _shared.values() if s.engine is not None]
    for s in engines[:max(len(engines) - OPEN_ENGINES, 0)]:
        if keep is not None and s is keep[0]:
            continue
        s.engine = None  # closed when no read holds it any more
    total = _cached_bytes()
    for s in list(_shared.values()):
        for key, r in list(s.ranges.items()):
            if total <= CACHE_BYTES:
                break
            if (s, key) == keep or not r.arrays:
                continue
            total -= r.nbytes
            if not _spill.put(r):
                s.ranges.pop(key)
    # A file with neither engine nor ranges is forgotten, so that the table stays small.
    for ident in [i for i, s in _shared.items() if s.engine is None and not s.ranges and s.users == 0
                  and (keep is None or s is not keep[0])]:
        del _shared[ident]


class _Source:
    """A file or pair of the engine as a Dataset opened it: its paths, where its
    records start, and the grid variables it holds."""

    def __init__(self, kind: str, paths: Sequence[str], starts: npt.NDArray[Any], names: Iterable[str]) -> None:
        self.kind, self.paths = kind, tuple(paths)
        self.starts = starts
        self.names = frozenset(names)
        self.closed = False
        self.ident = (kind, self.paths)
        # The name of these files as they are now, decoded by this engine, among the
        # processes of the machine, for the ranges they share through the spill folder.
        try:
            stats = [(st.st_size, st.st_mtime_ns, st.st_ino) for st in map(os.stat, self.paths + (_engine.__file__,))]
            self.share: Optional[str] = hashlib.blake2b(repr((self.ident, stats)).encode(), digest_size=16).hexdigest()
        except OSError:
            self.share = None

    def __getstate__(self) -> Dict[str, Any]:
        return {"kind": self.kind, "paths": self.paths, "starts": self.starts, "names": self.names}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        _Source.__init__(self, state["kind"], state["paths"], state["starts"], state["names"])

    def _shared(self) -> _Shared:
        with _lock:
            s = _shared.get(self.ident)
            if s is None:
                s = _shared[self.ident] = _Shared()
            _shared.move_to_end(self.ident)
            s.users += 1
            return s

    def _engine(self, s: _Shared) -> Any:
        if s.engine is None:
            f = _open_engine(self.kind, self.paths)
            f.set_index(np.require(self.starts, np.int64, ["C", "A"]))
            s.engine = f
            with _lock:
                _trim(keep=(s, None))
            return f
        return s.engine

    def read(self, name: str, first: int, last: int) -> npt.NDArray[Any]:
        """Variable `name` of records first..last - 1. The whole range is parsed once
        for every variable; each takes its part from the cache."""
        if self.closed:
            raise ValueError("read of a closed veko Dataset")
        s = self._shared()
        try:
            return self._read(s, name, first, last)
        finally:
            with _lock:
                s.users -= 1

    def _read(self, s: _Shared, name: str, first: int, last: int) -> npt.NDArray[Any]:
        with s.lock:
            # Another thread may trim the ranges meanwhile: look at a copy.
            for (f0, l0), r in list(s.ranges.items()):
                if not (f0 <= first and last <= l0):
                    continue
                # Spilling fills `spilled` before it empties `arrays`.
                arrays, spilled = r.arrays, r.spilled
                out: Optional[npt.NDArray[Any]] = None
                if name in arrays:
                    out = arrays[name][first - f0:last - f0]
                elif name in spilled:
                    out = _spill.part(r, name, first - f0, last - f0)
                if out is None:
                    continue
                if (f0, l0) == (first, last):
                    r.rest.discard(name)
                    with _lock:
                        if name in r.spilled:
                            _unlink(r.spilled.pop(name))
                        if not r.rest and s.ranges.get((f0, l0)) is r:
                            del s.ranges[(f0, l0)]
                            _spill.gone(r)
                return out
            key = None if self.share is None else f"{self.share}-{first}-{last}"
            if key is not None:
                # Another worker of this machine may have decoded these records.
                out = _spill.take(key, name)
                if out is not None:
                    s.asked.add(name)
                    return out
            f = self._engine(s)
            try:
                d = f.read(first, last)
            except IndexError:
                # A file that cannot seek (compressed) is past `first`: read it from the start.
                f.close()
                s.engine = None
                d = self._engine(s).read(first, last)
            decoded = _variables(self.kind, d)
            s.asked.add(name)
            # The other variables: those asked of this file before, or, while only this
            # one has been, all of them.
            guess = len(s.asked) == 1
            rest = (set(self.names) if guess else s.asked & self.names) - {name}
            # A pair's grids own their memory; a file's fields are views of one block of
            # all fields: what is kept or handed out of it is copied out, so that the
            # block goes now.
            kept = {k: (v if self.kind == "pair" or v.base is None else np.array(v)) for k, v in decoded.items()
                    if k in rest or k == name}
            if rest:
                r = _Range({k: kept[k] for k in rest}, rest, key)
                with _lock:
                    # A range of the same records read again replaces the one kept.
                    old = s.ranges.pop((first, last), None)
                    if old is not None:
                        _spill.gone(old)
                    s.ranges[(first, last)] = r
                    # Variables kept on the chance that they are asked go straight to the
                    # spill folder: when only one is read, memory holds nothing for the
                    # rest. In a dask worker all go there, for the other workers to take.
                    if not ((guess or _in_worker()) and _spill.put(r)):
                        _trim(keep=(s, (first, last)))
            return kept[name]

    def close(self) -> None:
        """Releases this file's engine, its open files and its cached ranges."""
        self.closed = True
        with _lock:
            s = _shared.pop(self.ident, None)
            if s is not None:
                for r in s.ranges.values():
                    _spill.gone(r)
                s.ranges.clear()
        if s is not None:
            with s.lock:
                if s.engine is not None:
                    s.engine.close()
                s.engine = None


def _can_seek(paths: Sequence[str]) -> bool:
    """A compressed file is read from its start, never at an offset."""
    return not any(p.endswith(_COMPRESSED) for p in paths)


def _in_worker() -> bool:
    """Whether this thread runs a task of a dask.distributed worker."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return False
    try:
        distributed.get_worker()
    except ValueError:
        return False
    return True


def _open_engine(kind: str, paths: Sequence[str]) -> Union[_engine.PairFile, _engine.HemisphereFile]:
    """A pair is parsed by one thread in a dask worker, which already runs as many
    tasks at once as it has threads (as it gives numerical libraries one thread
    each); elsewhere by the engine's default, a second thread for the SH file on a
    machine of two cores or more."""
    if kind == "pair":
        nh, sh, coord = paths
        return _engine.PairFile(nh, sh, coord, seekable=_can_seek(paths), threads=1 if _in_worker() else 0)
    return _engine.HemisphereFile(paths[0], seekable=_can_seek(paths))


def _variables(kind: str, d: Mapping[str, Any]) -> Dict[str, npt.NDArray[Any]]:
    if kind == "pair":
        return {name: d[name] for name in GRIDS}
    return {name: d["fields"][:, k] for k, name in enumerate(_engine.FIELD_NAMES)}


class _TimeArray(BackendArray):
    """A variable along time whose values _get makes from a basic key."""

    shape: Tuple[int, ...]

    def _get(self, key: Tuple[Any, ...]) -> npt.NDArray[Any]:
        raise NotImplementedError

    def __getitem__(self, key: Any) -> Any:
        # Basic keys (integers and slices of any step) go straight to _get: this
        # xarray's decomposition of a slice with a negative step loses records.
        if isinstance(key, indexing.BasicIndexer):
            return self._get(key.tuple)
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._get)


class _RecordArray(_TimeArray):
    """One gridded variable: (time, ...) read per record range on demand."""

    def __init__(self, source: _Source, name: str, shape: Sequence[int]) -> None:
        self.source, self.name = source, name
        self.shape = tuple(shape)
        self.dtype = np.dtype("float64")

    def _get(self, key: Tuple[Any, ...]) -> npt.NDArray[Any]:
        t, rest = key[0], tuple(key[1:])
        local: Union[int, slice]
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
        values = self.source.read(self.name, first, last)
        return np.asarray(values[(local,) + rest])


class _PowerArray(_TimeArray):
    """The hemispheric power of one hemisphere along time, from eflx read per
    record range on demand."""

    def __init__(self, eflx: _RecordArray, hemisphere: int, glat: npt.NDArray[Any], glon: npt.NDArray[Any]) -> None:
        self.eflx, self.hemisphere = eflx, hemisphere
        self.glat, self.glon = glat, glon
        self.shape = eflx.shape[:1]
        self.dtype = np.dtype("float64")

    def _get(self, key: Tuple[Any, ...]) -> npt.NDArray[Any]:
        flux = self.eflx._get((key[0], slice(None), slice(None)))
        return np.asarray(hemispheric_power(flux, self.glat, self.glon)[self.hemisphere])


SHOf = Union[None, str, "os.PathLike[str]", Callable[[str], Any], Mapping[Any, Any]]


def _lazy(array: _TimeArray) -> Any:
    return indexing.LazilyIndexedArray(array)  # type: ignore[no-untyped-call]


def _sh_of(path: str, sh: SHOf) -> Any:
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


def _index_read(kind: str, paths: Sequence[str], indexpath: Union[str, "os.PathLike[str]", None]
                ) -> Tuple[disk_index.Meta, Dict[str, Any]]:
    """What the open needs of the files: from their index on disk when it is valid,
    else from one pass over every record without the grids (and the index is written)."""
    ids: Optional[list[disk_index.FileId]]
    try:
        ids = [disk_index.FileId(p) for p in paths[:2 if kind == "pair" else 1]]
    except OSError:
        ids = None  # the engine says what is wrong with the file
    extra: Optional[str] = None
    if kind == "pair":
        try:
            st = os.stat(paths[2])
            extra = f"{st.st_size}:{st.st_mtime_ns}"
        except OSError:
            extra = None
    where = None if ids is None else disk_index.index_path(kind, ids, indexpath)
    found = disk_index.load(where, kind, ids, extra)
    if found is not None:
        d: Dict[str, Any] = dict(found[1])
        if "damage" in found[0]:
            d["damage"] = found[0]["damage"]
        return found[0], d
    f = _open_engine(kind, paths)
    meta: disk_index.Meta
    arrays: disk_index.Arrays
    keep: Tuple[str, ...]
    if isinstance(f, _engine.PairFile):
        n = f.numtot
        meta = {"numtot": n, "labels": list(f.labels)}
        arrays = {"mag_latitudes": np.asarray(f.mag_latitudes())}
        keep = ("date", "ftime", "cusps", "damage_rows", "starts")
    else:
        n = f.header["numtot"]
        meta = {"numtot": n, "label": f.label, "header": f.header}
        arrays = {}
        keep = ("date", "ntime", "isw", "timval", "damage_rows", "starts")
    try:
        d = f.read(0, n, grids=False)
    finally:
        f.close()
    arrays.update({k: d[k] for k in keep})
    if "damage" in d:
        meta["damage"] = d["damage"]
    disk_index.save(where, kind, ids, meta, arrays, extra)
    out: Dict[str, Any] = dict(arrays)
    if meta.get("damage") is not None:
        out["damage"] = meta["damage"]
    return meta, out


class VekoBackendEntrypoint(BackendEntrypoint):
    description = "VEKO hemisphere analysis files, and pairs of them as vekovol.nc holds them"
    url = "docs/python.md"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "decode_timedelta", "use_cftime", "decode_coords", "decode_cf", "sh", "coord",
                               "indexpath")

    def guess_can_open(self, filename_or_obj: Any) -> bool:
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
            return bool(os.path.splitext(path)[1] == ".dat")
        # The first line, the solution line, is short text: files of other kinds
        # (binary, or long lines) go no further than these bytes.
        end = start.find(b"\n")
        if end < 0 or not all(32 <= c < 127 for c in start[:end].rstrip(b"\r")):
            return False
        try:
            _engine.HemisphereFile(path).close()
        except Exception:
            return False
        return True

    def open_dataset(  # type: ignore[override]
            self, filename_or_obj: Union[str, "os.PathLike[str]"], *,
            drop_variables: Union[str, Iterable[str], None] = None, mask_and_scale: bool = True,
            decode_times: bool = True, decode_timedelta: Optional[bool] = None, use_cftime: Optional[bool] = None,
            decode_coords: bool = True, decode_cf: bool = True, sh: SHOf = None,
            coord: Union[str, "os.PathLike[str]", None] = None,
            indexpath: Union[str, "os.PathLike[str]", None] = None) -> xr.Dataset:
        path = os.fspath(filename_or_obj)
        sh_given = _sh_of(path, sh)
        path = os.path.abspath(path)
        dropped = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
        if sh_given is not None:
            sh_path = os.path.abspath(os.fspath(sh_given))
            coord_path = default_coord(path) if coord is None else os.path.abspath(os.fspath(coord))
            paths = (path, sh_path, coord_path)
            meta, d = _index_read("pair", paths, indexpath)
            check_hemispheres(path, sh_path, meta["labels"], stacklevel=4)
            names = [k for k in GRIDS if k not in dropped]
            source = _Source("pair", paths, d["starts"], names)
            n = meta["numtot"]
            nglat, nglon = _engine.GEO_SHAPE
            nmlat, nmlon = _engine.MAG_SHAPE
            shapes = {"ekev": (n, nglat, nglon), "eflx": (n, nglat, nglon), "poten": (n, nmlat, nmlon)}
            grids = {k: _lazy(_RecordArray(source, k, shapes[k])) for k in names}

            def power(glat: npt.NDArray[Any], glon: npt.NDArray[Any]) -> Dict[str, Any]:
                eflx = _RecordArray(source, "eflx", shapes["eflx"])
                return {name: _lazy(_PowerArray(eflx, k, glat, glon)) for k, name in enumerate(("hpn", "hps"))}

            ds = pair_dataset(path, sh_path, coord_path, d, grids, d["mag_latitudes"], meta["labels"], power)
        else:
            meta, d = _index_read("hemisphere", (path,), indexpath)
            names = [k for k in _engine.FIELD_NAMES if k not in dropped]
            source = _Source("hemisphere", (path,), d["starts"], names)
            shape = (meta["numtot"], _engine.GRID_ROWS, _engine.GRID_COLUMNS)
            fields = {k: _lazy(_RecordArray(source, k, shape)) for k in names}
            ds = hemisphere_dataset(path, meta["header"], d, fields, meta["label"])
        encoding = ds.encoding
        if dropped:
            ds = ds.drop_vars(dropped & set(ds.variables))
        ds = decode(ds, decode_cf=decode_cf, mask_and_scale=mask_and_scale, decode_times=decode_times,
                    use_cftime=use_cftime, decode_coords=decode_coords, decode_timedelta=decode_timedelta)
        ds.encoding = encoding
        # Chunks of about CHUNK_TEXT_BYTES of text: a task per record would cost dask
        # more than its parse, on a distributed cluster many times more.
        n = ds.sizes["time"]
        text = sum(os.path.getsize(p) for p in source.paths[:2 if source.kind == "pair" else 1])
        chunk = max(1, min(n, CHUNK_TEXT_BYTES * n // max(text, 1)))
        for name in names:
            if name in ds.variables:
                ds.variables[name].encoding["preferred_chunks"] = {"time": chunk}
        ds.set_close(source.close)
        return ds
