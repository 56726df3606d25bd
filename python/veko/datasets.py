"""Datasets of the veko package: a pair as vekovol.nc holds it, and one hemisphere
file on its solution grid. Values come from the compiled engine; each variable is
either a numpy array (open_pair, open_hemisphere) or a lazy array that reads the
records asked for (the xarray backend).
"""

import os

import numpy as np
import xarray as xr

from . import _engine

COORD_FILE = "QWAN.data.magdat.nc"

# vekovol.nc's variables: long_name as the converter writes it; units and notes as vekocf adds them.
PAIR_VARIABLES = {
    "ftime": ("time in fraction day-of-year", "1", "fractional day of year: 1.0 is 1 January 00:00 UT"),
    "cuspnclt": ("N cusp colatitude (radians)", "radian", "angle from the north magnetic pole"),
    "cuspnlon": ("N cusp longitude (radians)", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "cuspsclt": ("S cusp colatitude (radians)", "radian", "angle from the south magnetic pole"),
    "cuspslon": ("S cusp longitude (radians)", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "eflx": ("VEKO electron flux (W/m^2)", "W m-2", None),
    "ekev": ("VEKO electron energy (keV)", "keV", None),
    "poten": ("VEKO potential (V)", "V", None),
}
CUSPS = ("cuspnclt", "cuspnlon", "cuspsclt", "cuspslon")
GRIDS = {"eflx": ("glat", "glon"), "ekev": ("glat", "glon"), "poten": ("mlat", "mlon")}

# Per-record parameters with a known name: their timval slot, as the engine names them.
PARAMETER_SLOTS = dict(_engine.parameter_slots)


def _time_coordinate(dates, path):
    """datetime64 values of (year, month, day, hour, minute) rows; a date that does
    not exist raises VekoError naming the file and record."""
    out = np.empty(len(dates), dtype="datetime64[ns]")
    for k, (y, mo, d, h, mi) in enumerate(dates):
        try:
            out[k] = np.datetime64(f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}", "m")
        except ValueError:
            raise _engine.VekoError(
                f"{path}: record {k + 1} has the date {y:04d}-{mo:02d}-{d:02d} {h:02d}:{mi:02d}, "
                "which does not exist") from None
    return out


def _degree_coords(mag_latitudes):
    nglat, nglon = _engine.GEO_SHAPE
    nmlat, nmlon = _engine.MAG_SHAPE
    glon = xr.Variable("glon", -180.0 + 5.0 * np.arange(nglon), {
        "standard_name": "longitude", "long_name": "geographic longitude", "units": "degrees_east",
        "axis": "X", "comment": "assumed grid: first -180, step 5 degrees"})
    glat = xr.Variable("glat", -87.5 + 5.0 * np.arange(nglat), {
        "standard_name": "latitude", "long_name": "geographic latitude", "units": "degrees_north",
        "axis": "Y", "comment": "assumed grid: first -87.5, step 5 degrees"})
    # Magnetic coordinates take plain "degrees" so that tools do not take them for geographic ones.
    mlon = xr.Variable("mlon", np.array([-180.0 + k * 360.0 / (nmlon - 1) for k in range(nmlon)]),
                       {"long_name": "magnetic longitude", "units": "degrees"})
    mlat = xr.Variable("mlat", np.degrees(np.asarray(mag_latitudes)),
                       {"long_name": "magnetic latitude", "units": "degrees"})
    return {"glon": glon, "glat": glat, "mlon": mlon, "mlat": mlat}


def _time_variable(values):
    return xr.Variable("time", values, {"standard_name": "time", "long_name": "time", "axis": "T"})


def default_coord(nh):
    """The coordinate file beside the NH file."""
    return os.path.join(os.path.dirname(os.fspath(nh)), COORD_FILE)


def _damage_attrs(index):
    """Global attributes for the input damage a whole pass met: the converter's
    `damaged input` line (only when there was some) and the count of each kind."""
    damage = index.get("damage")
    if damage is None:
        return {}
    attrs = {f"veko_damage_{kind}": int(n) for kind, n in damage["counts"].items()}
    if damage["line"]:
        attrs["veko_damage"] = damage["line"]
    return attrs


def pair_dataset(nh, sh, coord, index, grids, mag_latitudes):
    """The Dataset of a pair from its index read (dates, ftime, cusps) and its grids
    (name -> numpy or lazy array)."""
    variables = {"time": _time_variable(_time_coordinate(index["date"], nh))}
    variables.update(_degree_coords(mag_latitudes))
    for name, (long_name, units, note) in PAIR_VARIABLES.items():
        attrs = {"long_name": long_name, "units": units}
        if note:
            attrs["comment"] = note
        if name == "ftime":
            variables[name] = xr.Variable("time", index["ftime"], attrs)
        elif name in CUSPS:
            variables[name] = xr.Variable("time", index["cusps"][:, CUSPS.index(name)], attrs)
        else:
            variables[name] = xr.Variable(("time",) + GRIDS[name], grids[name], attrs)
    attrs = {
        "Conventions": "CF-1.8",
        "title": "VEKO high-latitude ionospheric analysis",
        "source": f"veko2quorl conversion of VEKO analysis files ({os.path.basename(os.fspath(nh))}, "
                  f"{os.path.basename(os.fspath(sh))})",
        "comment": "Potential on the output magnetic grid (mlat, mlon); electron energy flux and "
                   "mean energy on the geographic grid (glat, glon). Magnetic local time = UT + "
                   "(magnetic longitude - 70 deg)/15 deg.",
        "nh_file": os.fspath(nh), "sh_file": os.fspath(sh), "coord_file": os.fspath(coord),
    }
    attrs.update(_damage_attrs(index))
    coords = ("time", "glon", "glat", "mlon", "mlat")
    ds = xr.Dataset({k: v for k, v in variables.items() if k not in coords},
                    coords={k: variables[k] for k in coords}, attrs=attrs)
    return ds


def hemisphere_dataset(path, header, index, fields):
    """The Dataset of one file from its header, its index read (dates, ntime, isw,
    timval) and its fields (name -> numpy or lazy array of (time, row, column))."""
    rows, cols = _engine.GRID_ROWS, _engine.GRID_COLUMNS
    data = {}
    for name in _engine.FIELD_NAMES:
        attrs = {"long_name": f"{name} of the solution grid, rows 0..{rows - 1}"}
        if name == "calc09":
            attrs["long_name"] = "electric potential (clpot, calc array 9)"
            attrs["units"] = "V"
        elif name == "pfekev":
            attrs["long_name"] = "electron mean energy (parflux array 1)"
            attrs["units"] = "keV"
        elif name == "pfeflx":
            attrs["long_name"] = "electron energy flux (parflux array 2)"
            attrs["units"] = "W m-2"
        data[name] = xr.Variable(("time", "row", "column"), fields[name], attrs)
    timval = index["timval"]
    named = {slot: name for name, slot in PARAMETER_SLOTS.items()}
    for slot in range(1, _engine.TIMVAL_SLOTS + 1):
        name = named.get(slot, f"timval{slot:02d}")
        data[name] = xr.Variable("time", timval[:, slot - 1], {"timval_slot": slot})
    data["isw"] = xr.Variable("time", index["isw"])
    data["ntime"] = xr.Variable("time", index["ntime"], {"long_name": "time entry of the record"})
    coords = {
        "time": _time_variable(_time_coordinate(index["date"], path)),
        "colat": xr.Variable("row", np.arange(rows) * (90.0 / 54.0),
                             {"long_name": "magnetic colatitude", "units": "degrees"}),
        "mlt": xr.Variable("column", np.arange(cols) * (2.0 / 3.0),
                           {"long_name": "magnetic local time", "units": "hours"}),
    }
    attrs = dict(header)
    attrs.update({"mcoef": 244, "ithtrns": rows - 1, "lonmx": cols - 1, "source_file": os.fspath(path)})
    attrs.update(_damage_attrs(index))
    return xr.Dataset(data, coords=coords, attrs=attrs)


def open_pair(nh, sh, coord=None):
    """What vekovol.nc holds for the pair `nh`, `sh`, read at once. `coord` defaults
    to QWAN.data.magdat.nc beside the NH file."""
    coord = default_coord(nh) if coord is None else coord
    f = _engine.PairFile(os.fspath(nh), os.fspath(sh), os.fspath(coord))
    d = f.read(0, f.numtot)
    return pair_dataset(nh, sh, coord, d, d, f.mag_latitudes())


def open_hemisphere(path):
    """One hemisphere file on its own solution grid, read at once."""
    f = _engine.HemisphereFile(os.fspath(path))
    d = f.read(0, f.header["numtot"])
    fields = {name: d["fields"][:, k] for k, name in enumerate(_engine.FIELD_NAMES)}
    return hemisphere_dataset(path, f.header, d, fields)
