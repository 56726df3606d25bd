"""Helpers of the user tool tests: the build and source trees, generated days,
conversion, PNG chunks and an independent computation of the grids.

The build directory is VEKO_BUILD_DIR (CTest sets it), or ./build. Run as a
program, a test file runs its tests under pytest and takes the build directory
as its first argument.
"""

import contextlib
import io
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(SOURCE_DIR, "tools")
SCRIPTS = os.path.join(SOURCE_DIR, "scripts")
# The package veko of the source tree, whose tools' modules need no engine, unless
# PYTHONPATH gives one (the build tree's, which the Python package's tests use).
PYTHON_DIR = os.path.join(SOURCE_DIR, "python")
if not any(os.path.isdir(os.path.join(d, "veko"))
           for d in os.environ.get("PYTHONPATH", "").split(os.pathsep) if d):
    sys.path.insert(0, PYTHON_DIR)
BUILD_DIR = os.path.abspath(os.environ.get("VEKO_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))


def missing_programs():
    """The message when the build lacks a program the tests run, else None."""
    for prog in ("veko2quorl", "mkvekoin", "mkmagdat"):
        if not os.access(built(prog), os.X_OK):
            return f"{built(prog)} is missing: build the project first"
    return None


def main():
    """Runs the tests of the calling file under pytest; argv[1] is the build directory,
    further arguments go to pytest."""
    import pytest
    global BUILD_DIR
    args = sys.argv[1:]
    if args and not args[0].startswith("-"):
        BUILD_DIR = os.environ["VEKO_BUILD_DIR"] = os.path.abspath(args.pop(0))
    tests = os.path.join(SOURCE_DIR, "tests")
    sys.exit(pytest.main(["-c", os.path.join(tests, "pytest.ini"), "--rootdir", tests,
                          os.path.abspath(sys.argv[0]), *args]))


def built(name):
    return os.path.join(BUILD_DIR, name)


def run(cmd, cwd=None, stdin=None, env=None, check=False):
    """Runs a command; returns (status, stdout, stderr) as text."""
    p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True, env=env,
                       timeout=120)
    if check and p.returncode != 0:
        raise AssertionError(f"{cmd} ended with {p.returncode}:\n{p.stdout}\n{p.stderr}")
    return p.returncode, p.stdout, p.stderr


def run_main(main, argv, cwd=None):
    """Runs a tool's main(argv) in this process, in cwd: (status, stdout, stderr) as
    run() gives them for the tool's command."""
    out, err = io.StringIO(), io.StringIO()
    here = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = main(list(argv))
            except SystemExit as e:
                status = e.code if isinstance(e.code, int) or e.code is None else 1
                if not isinstance(e.code, int) and e.code is not None:
                    print(e.code, file=err)
    finally:
        os.chdir(here)
    return status or 0, out.getvalue(), err.getvalue()


class Scratch:
    """A temporary directory removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="veko_users_")

    def __call__(self, *parts):
        return os.path.join(self.path, *parts)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def make_coord(path):
    run([built("mkmagdat"), "--out", path], check=True)


def make_day(nh, sh, start, times, cadence, seed=1):
    run([built("mkvekoin"), "--nh", nh, "--sh", sh, "--start", start, "--times", str(times),
         "--cadence", str(cadence), "--seed", str(seed)], check=True)


def convert(workdir, nh, sh):
    """Converts one pair in workdir (which must hold the coordinate file); returns its log."""
    status, out, err = run([built("veko2quorl")], cwd=workdir, stdin=f"1\n'{nh}'\n'{sh}'\n")
    if status != 0:
        raise AssertionError(f"veko2quorl ended with {status}:\n{out[-2000:]}\n{err}")
    return out


def png_info(path):
    """(width, height, {key: text}) of a PNG, from its IHDR, tEXt and iTXt chunks."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    pos, width, height, texts = 8, None, None, {}
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"tEXt":
            key, _, value = body.partition(b"\0")
            texts[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == b"iTXt":
            key, _, rest = body.partition(b"\0")
            if rest[0] != 0:
                raise AssertionError("compressed iTXt chunk")
            _lang, _, rest = rest[2:].partition(b"\0")
            _tkey, _, value = rest.partition(b"\0")
            texts[key.decode("latin-1")] = value.decode("utf-8")
    return width, height, texts


# Latitudes of the output magnetic grid, listed for the converter (index from 1: degrees).
DOCUMENTED_MLAT = {1: -90.0, 2: -88.1238, 3: -86.2386, 11: -69.6682, 21: -41.9163,
                   31: -15.1973, 41: -4.1172, 45: -2.6714, 48: -1.3269, 49: 0.0}


def reference_mlat():
    """The 97 output magnetic latitudes in degrees, computed here with numpy."""
    import numpy as np
    y0 = np.linspace(-math.pi / 2, math.pi / 2, 97)
    t = np.abs(np.tan(y0[1:-1]))
    lat = np.degrees(np.arctan(np.sqrt(t ** 5.336 / (t * t + 1.0) ** 1.668 + 0.016387955 * t)))
    lat = np.where(y0[1:-1] >= 0, lat, -lat)
    return np.concatenate(([-90.0], lat, [90.0]))
