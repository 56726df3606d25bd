"""convert-days' checks before any work: the converter, the coordinate file, the space.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from typing import TYPE_CHECKING, Any, Optional, Sequence

from .common import BYTES_PER_RECORD, HERE, PROG, die
from .days import header_records
from .report import free_bytes, size_text

if TYPE_CHECKING:
    from .days import DayState


# ------------------------------------------------------------------ checks before any work

def find_converter(given: Optional[str]) -> str:
    """--converter, else veko2quorl beside this command (an installed one), else
    build/veko2quorl or build/example/veko2quorl (scripts/example.sh's build) of this
    source tree, else veko2quorl on PATH."""
    path: Optional[str]
    if given:
        path = given
    else:
        path = None
        for candidate in (os.path.join(HERE, "veko2quorl"),
                          os.path.join(HERE, "..", "build", "veko2quorl"),
                          os.path.join(HERE, "..", "build", "example", "veko2quorl")):
            if os.path.isfile(candidate):
                path = candidate
                break
        path = path or shutil.which("veko2quorl")
        if not path:
            die("cannot find veko2quorl; build it (scripts/example.sh) or give --converter")
    path = os.path.abspath(path)
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        die(f"{path} is not an executable converter")
    return path


def check_coord(converter: str, coord: str) -> None:
    """The converter itself reads the coordinate file, in a run of no pairs in a
    temporary directory; when it refuses, its own words and status 2."""
    with tempfile.TemporaryDirectory(prefix="convert-days-coord-") as d:
        try:
            p = subprocess.run([converter, "-c", coord, "-o", os.path.join(d, "vekovol.nc"), "-q"],
                               input="0\n", capture_output=True, text=True, cwd=d, timeout=300)
        except OSError as e:
            die(f"cannot run {converter}: {e.strerror}")
    if p.returncode == 0:
        return
    if p.returncode == 2:   # a usage error: a converter without the options given
        die(f"{converter} does not take the options -c, -o, -q and --report: it is older than "
            "this convert-days; build the converter again or give another with --converter")
    out = [ln.rstrip() for ln in p.stdout.splitlines()]
    start = next((n for n, ln in enumerate(out) if ln.lstrip().startswith(">>>")), len(out) - 6)
    words = [ln for ln in out[max(start, 0):] + p.stderr.splitlines() if ln.strip()
             and not set(ln.strip()) <= set("-")]
    print(f"{PROG}: the converter refuses the coordinate file {coord} (status {p.returncode}); "
          "nothing was converted:", file=sys.stderr)
    for line in words:
        print(f"    | {line}", file=sys.stderr)
    sys.exit(2)


def existing_parent(path: str) -> str:
    while not os.path.exists(path):
        path = os.path.dirname(path)
    return path


def check_space(work: str, out: str, states: Sequence["DayState"]) -> None:
    """The days to convert need about BYTES_PER_RECORD per record in the working
    area, the series as much again beside the output; status 2 when a file
    system has less free."""
    convert = sum(max(header_records(s.day.nh), header_records(s.day.sh))
                  for s in states if not s.good)
    kept = sum(len(s.date_texts) for s in states if s.good)
    places: dict[int, list[Any]] = {}

    for path, records in ((work, convert), (os.path.dirname(out), convert + kept)):
        where = existing_parent(path)
        entry = places.setdefault(os.stat(where).st_dev, [where, 0])
        entry[1] += records * BYTES_PER_RECORD
    for where, needed in places.values():
        free = free_bytes(where)
        if needed > free:
            die(f"not enough free space in {where}: about {size_text(needed)} needed for the "
                f"days' results and the series, {size_text(free)} free; free some, or give "
                "--no-space-check to go on anyway")
