"""The record index kept on disk: where every record of a file starts, with what
an open needs (dates, counts, parameters, damage), so that a later open of the
same file reads the index and the file's header only.

Indexes live in $VEKO_INDEX_DIR, else $XDG_CACHE_HOME/veko, else ~/.cache/veko,
named by a key of the file's size, mtime and first bytes: a file moved, or copied
with its times, finds its index there. `indexpath=` names a file instead (a
template with {path}, the data file's absolute path), and "" keeps no index.

An index is checked before it is used: its format version, and for every file
its size, mtime and a hash of its header, of the head of its last record and of
its last bytes. One that is corrupt, foreign or stale is rebuilt, never trusted.
It is written under a temporary name and then renamed, so readers see a whole
index or none; a place where it cannot be written gets none, without a word.
A compressed file is indexed the same way, but its records are read from the
start whenever a read begins before the place the reading is at.
"""

import hashlib
import io
import json
import os
import tempfile
from typing import IO, Any, Dict, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

# What an open keeps of its files: facts (JSON) and arrays.
Meta = Dict[str, Any]
Arrays = Dict[str, npt.NDArray[Any]]

VERSION = 1
WINDOW = 4096  # bytes hashed at each place of a file
SUFFIX = ".vkidx"


def cache_dir() -> str:
    d = os.environ.get("VEKO_INDEX_DIR")
    if d:
        return d
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "veko")


def _read_at(f: IO[bytes], offset: int, n: int) -> bytes:
    f.seek(max(offset, 0))
    return f.read(n)


class FileId:
    """What identifies a file's content cheaply: size, mtime and its first bytes."""

    def __init__(self, path: str) -> None:
        st = os.stat(path)
        self.path, self.size, self.mtime_ns = path, st.st_size, st.st_mtime_ns
        with open(path, "rb") as f:
            self.first = hashlib.sha256(f.read(WINDOW)).hexdigest()

    def key(self) -> str:
        return f"{self.size}:{self.mtime_ns}:{self.first}"

    def check(self, header_end: int, last_offset: int) -> str:
        """A hash of the header (and the start of the first record), of the head of
        the last record and of the last bytes."""
        h = hashlib.sha256()
        with open(self.path, "rb") as f:
            h.update(_read_at(f, 0, max(int(header_end), 0) + WINDOW))
            h.update(_read_at(f, int(last_offset), WINDOW))
            h.update(_read_at(f, self.size - WINDOW, WINDOW))
        return h.hexdigest()

    def facts(self, header_end: int, last_offset: int) -> Dict[str, Any]:
        return {"size": self.size, "mtime_ns": self.mtime_ns, "first": self.first,
                "check": self.check(header_end, last_offset)}


def index_path(kind: str, ids: Sequence[FileId], indexpath: Union[str, "os.PathLike[str]", None]) -> Optional[str]:
    """Where the index of these files lives, or None for none."""
    if indexpath == "":
        return None
    if indexpath is not None:
        p = os.fspath(indexpath).format(path=ids[0].path)
        return p + ".pair" if kind == "pair" else p
    key = hashlib.sha256("|".join([f"veko-index-{VERSION}", kind] + [i.key() for i in ids]).encode()).hexdigest()
    return os.path.join(cache_dir(), key[:40] + SUFFIX)


def _places(starts: npt.NDArray[Any], k: int) -> Tuple[int, int]:
    """Offsets of the first and last record of file k (columns 2k and 2k + 1 hold
    offset and lines), or 0 when the file has no record."""
    if len(starts) == 0:
        return 0, 0
    return int(starts[0, 2 * k]), int(starts[-1, 2 * k])


def load(path: Optional[str], kind: str, ids: Optional[Sequence[FileId]],
         extra: Optional[str] = None) -> Optional[Tuple[Meta, Arrays]]:
    """The arrays and facts of a valid index at `path`, or None."""
    if path is None or ids is None:
        return None
    try:
        with np.load(path, allow_pickle=False) as z:
            meta = json.loads(bytes(z["meta"]).decode())
            if meta.get("version") != VERSION or meta.get("kind") != kind or meta.get("extra") != extra:
                return None
            files = meta["files"]
            if len(files) != len(ids):
                return None
            arrays = {name: z[name] for name in z.files if name != "meta"}
        starts = arrays["starts"]
        for k, (i, facts) in enumerate(zip(ids, files)):
            first, last = _places(starts, k)
            if (facts["size"], facts["mtime_ns"], facts["first"]) != (i.size, i.mtime_ns, i.first):
                return None
            if facts["check"] != i.check(first, last):
                return None
        return meta, arrays
    except Exception:  # corrupt or foreign: rebuilt
        return None


def save(path: Optional[str], kind: str, ids: Optional[Sequence[FileId]], meta: Meta, arrays: Arrays,
         extra: Optional[str] = None) -> None:
    """Writes the index atomically; a place that cannot be written gets none."""
    if path is None or ids is None:
        return
    starts = arrays["starts"]
    meta = dict(meta, version=VERSION, kind=kind, extra=extra,
                files=[i.facts(*_places(starts, k)) for k, i in enumerate(ids)])
    tmp = None
    try:
        d = os.path.dirname(path) or "."
        os.makedirs(d, exist_ok=True)
        buf = io.BytesIO()
        np.savez(buf, meta=np.frombuffer(json.dumps(meta).encode(), dtype=np.uint8), **arrays)
        fd, tmp = tempfile.mkstemp(dir=d, prefix=".veko-index-", suffix=".tmp")
        with os.fdopen(fd, "wb") as f:
            f.write(buf.getvalue())
            os.fchmod(f.fileno(), 0o644)  # readable by a group sharing VEKO_INDEX_DIR
        os.replace(tmp, path)
        tmp = None
    except OSError:
        pass
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass
