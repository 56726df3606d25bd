"""Checks that every #include "..." of the sources, tests, fuzz targets and
benchmark points at the file's own library or one below it, as the libraries
link in CMakeLists.txt. Prints each include that points upward; exits 1 if any."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1])

# Each library and the libraries it links directly.
links = {
    "fio": [],
    "readers": ["fio"],
    "netcdf": ["fio"],
    "grid_layout": [],
    "grids": ["grid_layout", "netcdf", "fio"],
    "output": ["grid_layout", "netcdf", "fio"],
    "driver": ["readers", "grids", "output", "fio"],
    "support": [],  # tests/support, shared by every test program
}

# First match wins: (path prefix below the root, library).
owners = [
    ("src/input/fio", "fio"),
    ("src/input/rdveko", "readers"),
    ("src/input/veko_groups", "readers"),
    ("src/output/netcdf_module", "netcdf"),
    ("src/output/output_", "output"),
    ("src/grids/grid_layout", "grid_layout"),
    ("src/grids/", "grids"),
    ("src/driver/", "driver"),
    ("tests/input/fio_", "fio"),
    ("tests/input/rdveko", "readers"),
    ("tests/output/netcdf_module", "netcdf"),
    ("tests/output/output_", "output"),
    ("tests/grids/", "grids"),
    ("tests/driver/", "driver"),
    ("tests/support/converter_dir", "driver"),
    ("tests/support/", "support"),
    ("tests/tools/", "support"),
    ("fuzz/fuzz_rdveko", "readers"),
    ("fuzz/fuzz_read.cpp", "readers"),
    ("fuzz/", "fio"),
    ("bench/", "fio"),
]


def owner(rel):
    for prefix, lib in owners:
        if rel.startswith(prefix):
            return lib
    return None


def reachable(lib):
    seen, todo = set(), [lib]
    while todo:
        x = todo.pop()
        if x not in seen:
            seen.add(x)
            todo.extend(links[x])
    return seen | {"support"} if lib != "support" else seen


bad = []
files = [p for d in ("src", "tests", "fuzz", "bench") for p in (root / d).rglob("*") if p.suffix in (".cpp", ".hpp")]
for path in sorted(files):
    rel = path.relative_to(root).as_posix()
    lib = owner(rel)
    if lib is None:
        bad.append(f"{rel}: belongs to no library in tests/layers/check_layers.py")
        continue
    for n, line in enumerate(path.read_text().splitlines(), 1):
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if not m:
            continue
        inc = m.group(1)
        target = next((f"{d}/{inc}" for d in ("src", "tests", "fuzz") if (root / d / inc).exists()), None)
        if target is None:
            continue  # beside the file (fuzz/source_location_compat.hpp and the like)
        to = owner(target)
        if to is None or to not in reachable(lib):
            bad.append(f"{rel}:{n}: includes {inc} ({to}) from {lib}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
