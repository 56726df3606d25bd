"""veko.cf (the command vekocf): writes a CF-1.8 annotated copy of a vekovol.nc file.

vekovol.nc itself carries no coordinate variables, no units and no global
attributes, because its readers depend on its exact layout. The copy keeps
every variable and dimension of the original and adds:

- `time(time)`: whole minutes, "minutes since YEAR-01-01 00:00:00" (standard
  calendar, 32-bit integers, so every record decodes to its exact minute), YEAR
  being the year of the first record (the time origin). With --report the dates
  are the converter's report's, each checked against its record's ftime. A
  decrease of `ftime` from 31 December to 1 January starts the following year;
  any other decrease is refused unless --allow-rollover takes it as the next
  year, with a warning. The converter
  counts every year divisible by 4 as a leap year; in 1900, 2100 and the like
  it counts one day too many from 1 March on, and the copy takes that day off.
- `mlat(mlat)`, `mlon(mlon)`: the output magnetic grid in degrees, with a comment
  naming the magnetic coordinates as the coordinate file defines them;
  `mlt(time, mlon)`: the magnetic local time of each magnetic longitude.
- `hpn(time)`, `hps(time)`: the hemispheric power in GW, the energy flux
  integrated over the geographic grid's cells of each hemisphere (its formula in
  their comment; vekotools.hemispheric_power).
- `glat(glat)`, `glon(glon)`: the geographic grid of eflx and ekev (assumed
  unless given with --glon and --glat).
- long names naming each quantity without units, `units` on every variable,
  and global Conventions, title, source (the tool and its version), history,
  and the name and SHA-256 of the magnetic coordinate file (--coord, by
  default the one beside the input) in veko_coordinate_file and
  veko_coordinate_file_sha256.

By default the copy is netCDF-4: zlib level 4 with the shuffle filter, one
record per chunk for the gridded variables, values kept as doubles (lossless).
--classic writes the uncompressed netCDF classic form instead.

The module holds the writer of the copy too (write_cf_copy), which convert-days
--cf uses; the writer of the CF copy of a vekovol.nc file, with the provenance it records.
"""

import argparse
import datetime
import os
import sys

from typing import Any, NoReturn, Optional, Sequence, cast

import numpy as np

from .grids import (GLAT_DEFAULT, GLON_DEFAULT, POWER_FORMULA, grid_from, hemispheric_power,
    output_mlat_deg, output_mlon_deg, read_magnetic_coords)
from .dates import mlt_hours
from . import __version__
from . import _cli, dates, grids, variables, vekovol
from .errors import reason
from .files import file_sha256
from .variables import CF_POWER, CF_VARIABLES, COORD_FILE

# ---------------------------------------------------------------- the CF copy

CF_CHUNK = 1024       # records copied at a time, and the chunk of the one-value-per-record variables
CF_DEFLATE_LEVEL = 4

# Global attributes naming the magnetic coordinate file a copy was made with.
COORD_NAME_ATTR = "veko_coordinate_file"
COORD_SHA256_ATTR = "veko_coordinate_file_sha256"


class CopyError(Exception):
    """A CF copy that could not be written; the text is one sentence."""


def coordinate_provenance(path: str) -> dict[str, str]:
    """The global attributes recording a coordinate file: its name and the SHA-256
    of its contents. Checks first that it is a magnetic coordinate file; raises
    ValueError with a sentence when it is not."""
    read_magnetic_coords(path)
    try:
        digest = file_sha256(path)
    except OSError as e:
        raise ValueError(f"cannot read the coordinate file {path}: {reason(e)}")
    return {COORD_NAME_ATTR: os.path.basename(path), COORD_SHA256_ATTR: digest}


# Global attributes of a coordinate file that may name its magnetic coordinate system.
COORD_DESCRIBING_ATTRS = ("title", "description", "comment", "source")


def magnetic_system_comment(provenance: dict[str, Any], coord_path: Optional[str] = None) -> str:
    """The `comment` of mlat and mlon: the magnetic coordinate system is the one the
    coordinate file defines by the magnetic latitude (ALATM) and longitude (ALONM)
    it gives every geographic grid point; its own description follows when it has one."""
    name = provenance.get(COORD_NAME_ATTR)
    if not name:
        return ("magnetic coordinates of the conversion's coordinate file (ALATM, ALONM of "
                f"{COORD_FILE}), which this copy does not record")
    text = (f"magnetic coordinates as the coordinate file {name} (sha256 "
            f"{provenance.get(COORD_SHA256_ATTR, '?')}) defines them: the magnetic latitude "
            "ALATM and longitude ALONM of every geographic grid point")
    if coord_path:
        import netCDF4
        try:
            with netCDF4.Dataset(coord_path) as ds:
                said: list[str] = [f"{a}: {str(getattr(ds, a)).strip()}" for a in COORD_DESCRIBING_ATTRS
                        if str(getattr(ds, a, "")).strip()]
        except (OSError, RuntimeError):
            said = []
        if said:
            text += "; the file says " + "; ".join(said)
    return text


def history_line(prog: str, argv: Sequence[str]) -> str:
    """A `history` entry: the UTC time and the command line."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return " ".join([now, prog, *argv])


def write_cf_copy(src: Any, out: str, dating: dates.Dating, *, history: str, source: str,
                  provenance: Optional[dict[str, Any]] = None, classic: bool = False,
                  glon: tuple[float, float] = GLON_DEFAULT, glat: tuple[float, float] = GLAT_DEFAULT,
                  tmp: Optional[str] = None, coord_path: Optional[str] = None) -> None:
    """Writes the CF-1.8 copy of the open converter output `src` to `out`, through
    `tmp` (by default `out`.tmp), which replaces `out` only when complete.
    `dating` gives every record's time (Dating); `provenance` holds further
    global attributes (those of coordinate_provenance), and `coord_path` is the
    coordinate file whose own description the magnetic coordinates quote.
    Besides the converter's variables the copy holds the magnetic local time of
    the magnetic grid and the hemispheric power of every record. Raises CopyError."""
    import netCDF4
    if len(dating.minutes) and dating.minutes[-1] > np.iinfo(np.int32).max:
        raise CopyError("the series spans more minutes than a 32-bit time holds")
    if len(dating.minutes) != len(src.dimensions["time"]):
        raise CopyError(f"{len(dating.minutes)} times for {len(src.dimensions['time'])} records")
    tmp = tmp or out + ".tmp"
    fmt = "NETCDF3_CLASSIC" if classic else "NETCDF4"
    try:
        dst = netCDF4.Dataset(tmp, "w", format=fmt)
    except (OSError, RuntimeError) as e:
        raise CopyError(f"cannot create {tmp}: {reason(e)}")
    try:
        with dst:
            _fill_cf_copy(src, dst, dating, history, source, provenance or {}, classic,
                          glon, glat, coord_path)
    except (OSError, RuntimeError) as e:
        os.unlink(tmp)
        raise CopyError(f"cannot write {tmp}: {reason(e)}")
    os.replace(tmp, out)


def _cf_var_options(classic: bool, dims: Sequence[Optional[int]], timed: bool) -> dict[str, Any]:
    """Compression and chunking of a variable in the netCDF-4 copy."""
    if classic:
        return {}
    opts: dict[str, Any] = {"zlib": True, "complevel": CF_DEFLATE_LEVEL, "shuffle": True}
    if timed:
        # One record per chunk for a grid; blocks of records for one value per record.
        opts["chunksizes"] = [1] + list(dims[1:]) if len(dims) > 1 else [CF_CHUNK]
    return opts


def _fill_cf_copy(src: Any, dst: Any, dating: dates.Dating, history: str, source: str,
                  provenance: dict[str, Any], classic: bool, glon_grid: tuple[float, float],
                  glat_grid: tuple[float, float], coord_path: Optional[str]) -> None:
    for name, d in src.dimensions.items():
        dst.createDimension(name, None if d.isunlimited() else len(d))

    dst.Conventions = "CF-1.8"
    dst.title = "VEKO high-latitude ionospheric analysis"
    dst.source = source
    old = getattr(src, "history", None)
    dst.history = f"{history}\n{old}" if old else history
    for name, value in provenance.items():
        dst.setncattr(name, value)
    dst.comment = ("Potential on the output magnetic grid (mlat, mlon); electron energy flux and "
                   "mean energy on the geographic grid (glat, glon). Magnetic local time = UT + "
                   "(magnetic longitude - 70 deg)/15 deg (mlt). Hemispheric power (hpn, hps): "
                   "the energy flux integrated over each hemisphere.")

    t = dst.createVariable("time", "i4", ("time",), **_cf_var_options(classic, [None], True))
    t.standard_name = "time"
    t.long_name = "time"
    t.units = f"minutes since {dating.year0:04d}-01-01 00:00:00"
    t.calendar = "standard"
    t.axis = "T"

    glon = dst.createVariable("glon", "f8", ("glon",))
    glon.standard_name = "longitude"
    glon.long_name = "geographic longitude"
    glon.units = "degrees_east"
    glon.axis = "X"
    glon.comment = f"assumed grid: first {glon_grid[0]:g}, step {glon_grid[1]:g} degrees"
    glon[:] = grid_from(glon_grid, len(src.dimensions["glon"]))

    glat = dst.createVariable("glat", "f8", ("glat",))
    glat.standard_name = "latitude"
    glat.long_name = "geographic latitude"
    glat.units = "degrees_north"
    glat.axis = "Y"
    glat.comment = f"assumed grid: first {glat_grid[0]:g}, step {glat_grid[1]:g} degrees"
    glat[:] = grid_from(glat_grid, len(src.dimensions["glat"]))

    # Magnetic coordinates take plain "degrees" so that tools do not take them for
    # geographic latitude and longitude.
    system = magnetic_system_comment(provenance, coord_path)
    mlon = dst.createVariable("mlon", "f8", ("mlon",))
    mlon.long_name = "magnetic longitude"
    mlon.units = "degrees"
    mlon.comment = system
    mlon_deg = output_mlon_deg()
    mlon[:] = mlon_deg

    mlat = dst.createVariable("mlat", "f8", ("mlat",))
    mlat.long_name = "magnetic latitude"
    mlat.units = "degrees"
    mlat.comment = system
    mlat[:] = output_mlat_deg()

    mlt = dst.createVariable("mlt", "f8", ("time", "mlon"),
                             **_cf_var_options(classic, [None, len(mlon_deg)], True))
    mlt.long_name = "magnetic local time"
    # "h", not "hours": readers would decode "hours" as a time span, not a time of day.
    mlt.units = "h"
    mlt.comment = ("magnetic local time of each magnetic longitude at the record's UT: "
                   "(UT + (mlon - 70 deg)/15 deg) modulo 24 h")

    for name, var in src.variables.items():
        timed = "time" in var.dimensions
        out = dst.createVariable(name, var.dtype, var.dimensions,
                                 **_cf_var_options(classic, var.shape, timed))
        for attr in var.ncattrs():
            out.setncattr(attr, var.getncattr(attr))
        if name in CF_VARIABLES:
            long_name, units, note = CF_VARIABLES[name]
            out.long_name = long_name
            out.units = units
            if note:
                out.comment = note
        if not hasattr(out, "long_name"):
            out.long_name = name
        if "mlon" in var.dimensions and timed:
            out.coordinates = "mlt"

    power: dict[str, Any] = {}
    for name, (long_name, _hemi) in CF_POWER.items():
        v = power[name] = dst.createVariable(name, "f8", ("time",),
                                             **_cf_var_options(classic, [None], True))
        v.long_name = long_name
        v.units = "GW"
        v.comment = "energy flux eflx integrated over the hemisphere: " + POWER_FORMULA

    glat_deg = grid_from(glat_grid, len(src.dimensions["glat"]))
    glon_deg = grid_from(glon_grid, len(src.dimensions["glon"]))
    n = len(dating.minutes)
    for k0 in range(0, n, CF_CHUNK):
        k1 = min(n, k0 + CF_CHUNK)
        t[k0:k1] = dating.minutes[k0:k1].astype(np.int32)
        ut = (dating.minutes[k0:k1] % 1440) / 60.0
        mlt[k0:k1] = mlt_hours(ut[:, None], mlon_deg[None, :])
        for name, var in src.variables.items():
            if "time" in var.dimensions:
                block = var[k0:k1]
                dst[name][k0:k1] = block
                if name == "eflx":
                    north, south = hemispheric_power(block, glat_deg, glon_deg)
                    power["hpn"][k0:k1] = north
                    power["hps"][k0:k1] = south
    for name, var in src.variables.items():
        if "time" not in var.dimensions:
            dst[name][:] = var[:]


PROG = "vekocf"



def build_parser() -> argparse.ArgumentParser:
    p = _cli.Parser(
        prog=PROG,
        description="Writes a CF-1.8 annotated copy of a vekovol.nc file: a time coordinate "
        "(whole minutes since the start of the first record's year), magnetic (mlat, mlon) and "
        "geographic (glat, glon) coordinates in degrees, units on every variable and global "
        "Conventions, source and history, the name and SHA-256 of the magnetic coordinate "
        "file, magnetic local time (mlt) and the hemispheric power of each record in GW "
        "(hpn, hps). The copy is netCDF-4, zlib-compressed and lossless, "
        "unless --classic is given. The original file is not changed.",
        epilog="Time: a decrease of ftime from 31 December to 1 January starts the following "
        "year; any other decrease (records out of order, a wrong --year) is refused unless "
        "--allow-rollover is given. Magnetic grid: mlon -180..180 every 4.5 deg; mlat 97 latitudes stretched toward "
        "the poles (the converter's own formula). Geographic grid assumed unless given: "
        "glon -180..180 every 5 deg (73), glat -87.5..87.5 every 5 deg (36). "
        "Exit status: 0 written, 1 failed (a refused decrease of ftime included), 2 usage error or an input that is not a "
        "converter output (or is already a CF copy). "
        "Examples: vekocf vekovol.nc --year-from vekonh.dat -o vekovol-cf.nc; "
        "vekocf vekovol.nc --report run.json")
    _cli.add_version(p)
    p.add_argument("file", nargs="?", default="vekovol.nc",
                   help="the converter's output file (default: vekovol.nc)")
    p.add_argument("-o", "--out", help="copy to write (default: <file stem>-cf.nc)")
    _cli.add_year_options(p, required=True)
    dates.add_rollover_option(p)
    p.add_argument("--coord", metavar="FILE",
                   help="the magnetic coordinate file of the conversion, whose name and SHA-256 "
                   f"the copy records (default: {variables.COORD_FILE} beside the input, when there is "
                   "one)")
    p.add_argument("--classic", action="store_true",
                   help="write the netCDF classic format, uncompressed (about 30 MB a day)")
    p.add_argument("--glon", type=lambda s: _cli.parse_pair(s, "--glon"), default=grids.GLON_DEFAULT,
                   metavar="FIRST,STEP", help="geographic longitudes (default -180,5)")
    p.add_argument("--glat", type=lambda s: _cli.parse_pair(s, "--glat"), default=grids.GLAT_DEFAULT,
                   metavar="FIRST,STEP",
                   help="geographic latitudes (default -87.5,5; write --glat=-85,5 when FIRST "
                   "is negative)")
    return p


def fail(msg: str, status: int = 1) -> NoReturn:
    _cli.fail(PROG, msg, status)


def coordinate_file(args: argparse.Namespace) -> Optional[str]:
    """The coordinate file to record: --coord, or the default one beside the input;
    None when neither is there."""
    if args.coord:
        return str(args.coord)
    beside = os.path.join(os.path.dirname(os.path.abspath(args.file)), variables.COORD_FILE)
    return beside if os.path.isfile(beside) else None


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    args = build_parser().parse_args(argv)

    out = args.out or f"{os.path.splitext(os.path.basename(args.file))[0]}-cf.nc"
    if os.path.exists(out) and os.path.exists(args.file) and os.path.samefile(out, args.file):
        fail("the copy would replace its own input; give another --out", 2)
    try:
        src = vekovol.open_vekovol(args.file)
    except vekovol.NotVekovol as e:
        fail(str(e), 2)
    with src:
        ftime = np.asarray(src["ftime"][:], dtype=float)
        if args.report:
            try:
                dating = dates.report_dating(args.report, ftime, args.file)
            except dates.ReportError as e:
                fail(str(e))
        else:
            year, head = _cli.year_of(args, PROG)
            if head is not None and len(ftime) and abs(dates.fday(*head) - ftime[0]) >= 0.01:
                print(f"{PROG}: warning: the first record of {args.year_from} (day "
                      f"{dates.fday(*head):.4f}) is not the first of {args.file} (day "
                      f"{ftime[0]:.4f})", file=sys.stderr)
            try:
                # One of --year, --year-from and --report is required: a year here.
                dating = dates.Dating(ftime, cast(int, year), allow_rollover=args.allow_rollover)

            except dates.DatingError as e:
                fail(f"{args.file}: {e}")
            for line in dates.rollover_warnings(dating, ftime):
                print(f"{PROG}: warning: {line}", file=sys.stderr)
        coord = coordinate_file(args)
        provenance: dict[str, str] = {}

        if coord:
            try:
                provenance = coordinate_provenance(coord)
            except ValueError as e:
                fail(str(e))
        source = (f"veko2quorl conversion of VEKO analysis files "
                  f"({os.path.basename(args.file)}); CF copy by {PROG} {__version__}")
        try:
            write_cf_copy(src, out, dating, history=history_line(PROG, argv), source=source,
                             provenance=provenance, classic=args.classic, glon=args.glon,
                             glat=args.glat, coord_path=coord)
        except CopyError as e:
            fail(str(e))
    form = "netCDF classic" if args.classic else "netCDF-4, compressed"
    recorded = f", coordinate file {os.path.basename(coord)}" if coord else \
        ", no coordinate file recorded"
    times = dating.datetimes()
    span = f"{times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M} UT, " if times else ""
    print(f"wrote {out} ({len(ftime)} records, {span}time origin {dating.year0:04d}-01-01 "
          f"00:00, {form}{recorded})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
