"""Checks that every #include "..." of the sources, tests, fuzz targets and
benchmark points at the file's own library or one below it. The libraries are
the folders of src/; what each links is read from its CMakeLists.txt
(veko_library(NAME LINKS ...)), so the folders and the build are the only map.
tests/<folder>/ belongs to the library of src/<folder>; a fuzz target or a
benchmark to the libraries its CMakeLists.txt links it with; tests/support/,
tests/tools/ and the other files of fuzz/ and bench/ to no library. Prints each
include that points upward; exits 1 if any."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1])
SUPPORT = "support"  # code beside the libraries, which may include none of them


def veko_links(words):
    return [w[len("veko_"):] for w in words.split() if w.startswith("veko_")]


# Each library (folder of src/) and the libraries it links directly.
links = {SUPPORT: []}
for cmake in sorted((root / "src").glob("*/CMakeLists.txt")):
    m = re.search(r"veko_library\(\s*(\w+)([^)]*)\)", cmake.read_text())
    if not m or m.group(1) != cmake.parent.name:
        sys.exit(f"{cmake.relative_to(root)}: no veko_library({cmake.parent.name} ...)")
    links[m.group(1)] = veko_links(m.group(2).replace("LINKS", ""))

# Fuzz targets and benchmarks: set(<target>_links ...) or target_link_libraries(<target> ...).
program_links = {}
for d in ("fuzz", "bench"):
    cmake = root / d / "CMakeLists.txt"
    text = cmake.read_text() if cmake.exists() else ""
    for m in re.finditer(r"set\((\w+)_links\s+([^)]*)\)|target_link_libraries\((\w+)\s+([^)$]*)\)", text):
        target, words = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
        program_links[f"{d}/{target}"] = veko_links(words)


def owners(rel):
    """The libraries whose layer the file at rel (below the root) is in."""
    parts = rel.split("/")
    if parts[0] in ("src", "tests") and len(parts) > 2 and parts[1] in links:
        return [parts[1]]
    if parts[0] == "tests" and parts[1] in ("support", "tools"):
        return [SUPPORT]
    if parts[0] in ("fuzz", "bench"):
        return program_links.get(f"{parts[0]}/{Path(rel).stem}", [SUPPORT])
    return None


def reachable(libs):
    seen, todo = {SUPPORT}, list(libs)
    while todo:
        x = todo.pop()
        if x not in seen:
            seen.add(x)
            todo.extend(links.get(x, []))
    return seen


bad = []
for lib, below in links.items():
    bad.extend(f"src/{lib}/CMakeLists.txt: links veko_{x}, which is no folder of src/" for x in below if x not in links)
files = [p for d in ("src", "tests", "fuzz", "bench") for p in (root / d).rglob("*") if p.suffix in (".cpp", ".hpp")]
for path in sorted(files):
    rel = path.relative_to(root).as_posix()
    libs = owners(rel)
    if libs is None:
        bad.append(f"{rel}: belongs to no library (a folder of src/, or tests/ beside one)")
        continue
    allowed = reachable(libs)
    for n, line in enumerate(path.read_text().splitlines(), 1):
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if not m:
            continue
        inc = m.group(1)
        target = next((f"{d}/{inc}" for d in ("src", "tests", "fuzz") if (root / d / inc).exists()), None)
        if target is None:
            continue  # beside the file (fuzz/source_location_compat.hpp and the like)
        to = owners(target)
        if to is None or not set(to) <= allowed:
            bad.append(f"{rel}:{n}: includes {inc} ({'/'.join(to or ['no library'])}) from {'/'.join(libs)}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
