"""Datasets of the veko package: a pair as vekovol.nc holds it, and one hemisphere
file on its solution grid. Values come from the compiled engine; each variable is
either a numpy array (open_pair, open_hemisphere) or a lazy array that reads the
records asked for (the xarray backend).
"""

import os
import warnings
from typing import Any, Callable, Dict, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import xarray as xr

from . import _engine
from .errors import VekoError
from .grids import POWER_FORMULA, hemispheric_power
from .variables import CF_POWER, COORD_FILE, DIMENSIONS, PAIR_VARIABLES

CUSPS = ("cuspnclt", "cuspnlon", "cuspsclt", "cuspslon")
GRIDS = {name: dims[1:] for name, dims in DIMENSIONS.items() if len(dims) == 3}

# Per-record parameters with a known name: their timval slot, as the engine names them.
PARAMETER_SLOTS = dict(_engine.parameter_slots)


EPOCH = "minutes since 1970-01-01 00:00:00"

PathLike = Union[str, "os.PathLike[str]"]
# What an open read of its files: arrays and facts by name (index, damage...).
Index = Mapping[str, Any]
# A numpy array, or xarray's lazy array of the backend.
Values = Any


def _variable(dims: Union[str, Tuple[str, ...]], data: Values, attrs: Optional[Dict[str, Any]] = None) -> xr.Variable:
    return xr.Variable(dims, data, attrs)  # type: ignore[no-untyped-call]


def _encoded_time(dates: npt.NDArray[Any], path: str, heads: Optional[npt.NDArray[Any]]) -> npt.NDArray[np.int64]:
    """Minutes since 1970 of (year, month, day, hour, minute) rows, as the time
    variable stores them before decoding; a date that does not exist raises
    VekoError naming the file and the line of the record head (`heads`)."""
    out = np.empty(len(dates), dtype=np.int64)
    for k, (y, mo, d, h, mi) in enumerate(dates):
        try:
            out[k] = np.datetime64(f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}", "m").astype(np.int64)
        except ValueError:
            line = int(heads[k]) if heads is not None and k < len(heads) else 0
            where = f"{path} line {line}" if line else f"{path}"
            raise VekoError(f"a date that does not exist: {where} (record {k + 1})", kind="date", file=path,
                            line=line, unit=50,
                            message=f"{y:04d}-{mo:02d}-{d:02d} {h:02d}:{mi:02d}") from None
    return out


def _degree_coords(mag_latitudes: npt.ArrayLike) -> Dict[str, xr.Variable]:
    nglat, nglon = _engine.GEO_SHAPE
    nmlat, nmlon = _engine.MAG_SHAPE
    glon = _variable("glon", -180.0 + 5.0 * np.arange(nglon), {
        "standard_name": "longitude", "long_name": "geographic longitude", "units": "degrees_east",
        "axis": "X", "comment": "assumed grid: first -180, step 5 degrees"})
    glat = _variable("glat", -87.5 + 5.0 * np.arange(nglat), {
        "standard_name": "latitude", "long_name": "geographic latitude", "units": "degrees_north",
        "axis": "Y", "comment": "assumed grid: first -87.5, step 5 degrees"})
    # Magnetic coordinates take plain "degrees" so that tools do not take them for geographic ones.
    mlon = _variable("mlon", np.array([-180.0 + k * 360.0 / (nmlon - 1) for k in range(nmlon)]),
                       {"long_name": "magnetic longitude", "units": "degrees"})
    mlat = _variable("mlat", np.degrees(np.asarray(mag_latitudes)),
                       {"long_name": "magnetic latitude", "units": "degrees"})
    return {"glon": glon, "glat": glat, "mlon": mlon, "mlat": mlat}


def _time_variable(values: Values) -> xr.Variable:
    return _variable("time", values, {"standard_name": "time", "long_name": "time", "axis": "T",
                                        "units": EPOCH, "calendar": "proleptic_gregorian"})


def _hemisphere_name(label: str) -> str:
    """"north", "south" or "unknown" from a header's label ("VEKO NH", "VEKO SH")."""
    words = label.upper().split()
    if "NH" in words:
        return "north"
    if "SH" in words:
        return "south"
    return "unknown"


def check_hemispheres(nh: str, sh: str, labels: Sequence[str], stacklevel: int = 3) -> None:
    """Warns when the NH file says south or the SH file says north; the converter
    takes such a pair, so it is not refused."""
    said = [_hemisphere_name(label) for label in labels]
    if said[0] == "south" or said[1] == "north":
        warnings.warn(f"the NH file {nh} says {said[0]} and the SH file {sh} says {said[1]}: "
                      "are the two files swapped?", UserWarning, stacklevel=stacklevel)


def _damage_variable(rows: npt.ArrayLike) -> xr.Variable:
    """Input damage passed over, per record and kind: a count, 0 when clean."""
    return _variable(("time", "damage_kind"), np.asarray(rows, dtype=np.int32), {
        "long_name": "input damage passed over in the record, by kind", "units": "1"})


def _damage_kind() -> xr.Variable:
    return _variable("damage_kind", np.array(_engine.DAMAGE_KINDS, dtype=object),
                       {"long_name": "kind of input damage"})


def _file_encoding(index: Index, files: Dict[str, str]) -> Dict[str, Any]:
    """What describes one file: its names, and the converter's damage line for a
    whole pass over it. Kept in encoding, which open_mfdataset does not merge."""
    enc: Dict[str, Any] = {"source": files[next(iter(files))], "source_files": dict(files)}
    damage = index.get("damage")
    if damage is not None:
        enc["veko_damage"] = damage["line"]
    return enc


def decode(ds: xr.Dataset, decode_cf: bool = True, mask_and_scale: bool = True, decode_times: bool = True,
           use_cftime: Optional[bool] = None, decode_coords: bool = True,
           decode_timedelta: Optional[bool] = None) -> xr.Dataset:
    """The Dataset as xarray decodes it with these keywords (all of them left alone
    with decode_cf=False)."""
    if not decode_cf:
        return ds
    encoding = ds.encoding
    out = xr.decode_cf(ds, mask_and_scale=mask_and_scale, decode_times=decode_times, use_cftime=use_cftime,
                       decode_coords=decode_coords, decode_timedelta=decode_timedelta)
    out.encoding = encoding
    return out


def default_coord(nh: PathLike) -> str:
    """The coordinate file beside the NH file."""
    return os.path.join(os.path.dirname(os.fspath(nh)), COORD_FILE)


def _heads(index: Index, column: int) -> Optional[npt.NDArray[Any]]:
    starts = index.get("starts")
    return None if starts is None else np.asarray(starts)[:, column] + 1


def pair_dataset(nh: str, sh: str, coord: str, index: Index, grids: Mapping[str, Values], mag_latitudes: npt.ArrayLike,
                 labels: Sequence[str],
                 power: Optional[Callable[[npt.NDArray[Any], npt.NDArray[Any]], Mapping[str, Values]]] = None
                 ) -> xr.Dataset:
    """The Dataset of a pair, its time not decoded, from its index read (dates,
    ftime, cusps, damage per time) and its grids (name -> numpy or lazy array;
    a name left out is not in the Dataset). The hemispheric power comes with eflx:
    computed here from a numpy eflx, or given by power(glat, glon) as arrays by name
    for a lazy one."""
    variables = {"time": _time_variable(_encoded_time(index["date"], nh, _heads(index, 1)))}
    variables.update(_degree_coords(mag_latitudes))
    if "eflx" in grids:
        glat, glon = variables["glat"].values, variables["glon"].values
        if power is None:
            north, south = hemispheric_power(grids["eflx"], glat, glon)
            arrays: Mapping[str, Values] = {"hpn": north, "hps": south}
        else:
            arrays = power(glat, glon)
        for name, (long_name, _hemisphere) in CF_POWER.items():
            variables[name] = _variable("time", arrays[name], {
                "long_name": long_name, "units": "GW",
                "comment": "energy flux eflx integrated over the hemisphere: " + POWER_FORMULA})
    for name, (long_name, units, note) in PAIR_VARIABLES.items():
        attrs = {"long_name": long_name, "units": units}
        if note:
            attrs["comment"] = note
        if name == "ftime":
            variables[name] = _variable("time", index["ftime"], attrs)
        elif name in CUSPS:
            variables[name] = _variable("time", index["cusps"][:, CUSPS.index(name)], attrs)
        elif name in grids:
            variables[name] = _variable(("time",) + GRIDS[name], grids[name], attrs)
    variables["damage"] = _damage_variable(index["damage_rows"])
    variables["damage_kind"] = _damage_kind()
    attrs = {
        "Conventions": "CF-1.8",
        "title": "VEKO high-latitude ionospheric analysis",
        "source": "veko2quorl conversion of VEKO analysis files",
        "comment": "Potential on the output magnetic grid (mlat, mlon); electron energy flux and "
                   "mean energy on the geographic grid (glat, glon). Magnetic local time = UT + "
                   "(magnetic longitude - 70 deg)/15 deg.",
        "hemisphere": "both",
    }
    coords = ("time", "glon", "glat", "mlon", "mlat", "damage_kind")
    ds = xr.Dataset({k: v for k, v in variables.items() if k not in coords},
                    coords={k: variables[k] for k in coords}, attrs=attrs)
    ds.encoding = _file_encoding(index, {"nh": os.fspath(nh), "sh": os.fspath(sh), "coord": os.fspath(coord)})
    ds.encoding["hemispheres"] = tuple(_hemisphere_name(label) for label in labels)
    return ds


def hemisphere_dataset(path: str, header: Mapping[str, Any], index: Index, fields: Mapping[str, Values],
                       label: str) -> xr.Dataset:
    """The Dataset of one file, its time not decoded, from its header, its index
    read (dates, ntime, isw, timval, damage per record) and its fields (name ->
    numpy or lazy array of (time, colat, mlt); a name left out is not in the Dataset)."""
    rows, cols = _engine.GRID_ROWS, _engine.GRID_COLUMNS
    data: Dict[str, xr.Variable] = {}
    for name in _engine.FIELD_NAMES:
        if name not in fields:
            continue
        attrs: Dict[str, Any] = {"long_name": f"{name} of the solution grid, rows 0..{rows - 1}"}
        if name == "calc09":
            attrs["long_name"] = "electric potential (clpot, calc array 9)"
            attrs["units"] = "V"
        elif name == "pfekev":
            attrs["long_name"] = "electron mean energy (parflux array 1)"
            attrs["units"] = "keV"
        elif name == "pfeflx":
            attrs["long_name"] = "electron energy flux (parflux array 2)"
            attrs["units"] = "W m-2"
        data[name] = _variable(("time", "colat", "mlt"), fields[name], attrs)
    timval = index["timval"]
    named = {slot: name for name, slot in PARAMETER_SLOTS.items()}
    for slot in range(1, _engine.TIMVAL_SLOTS + 1):
        name = named.get(slot, f"timval{slot:02d}")
        data[name] = _variable("time", timval[:, slot - 1], {"timval_slot": slot})
    data["isw"] = _variable("time", index["isw"])
    data["ntime"] = _variable("time", index["ntime"], {"long_name": "time entry of the record"})
    data["damage"] = _damage_variable(index["damage_rows"])
    # Units that xarray leaves alone: "hours" would make mlt a timedelta on decoding.
    coords = {
        "time": _time_variable(_encoded_time(index["date"], path, _heads(index, 1))),
        "colat": _variable("colat", np.arange(rows) * (90.0 / 54.0),
                             {"long_name": "magnetic colatitude", "units": "degrees"}),
        "mlt": _variable("mlt", np.arange(cols) * (2.0 / 3.0),
                           {"long_name": "magnetic local time (hours)", "units": "h"}),
        "damage_kind": _damage_kind(),
    }
    attrs = dict(header)
    attrs.update({"mcoef": 244, "ithtrns": rows - 1, "lonmx": cols - 1, "hemisphere": _hemisphere_name(label)})
    ds = xr.Dataset(data, coords=coords, attrs=attrs)
    ds.encoding = _file_encoding(index, {"file": os.fspath(path)})
    return ds


def open_pair(nh: PathLike, sh: PathLike, coord: Optional[PathLike] = None) -> xr.Dataset:
    """What vekovol.nc holds for the pair `nh`, `sh`, read at once. `coord` defaults
    to QWAN.data.magdat.nc beside the NH file."""
    nh, sh = os.path.abspath(nh), os.path.abspath(sh)
    coord = default_coord(nh) if coord is None else os.path.abspath(coord)
    f = _engine.PairFile(nh, sh, coord)
    try:
        check_hemispheres(nh, sh, f.labels)
        d = f.read(0, f.numtot)
        return decode(pair_dataset(nh, sh, coord, d, d, f.mag_latitudes(), f.labels))
    finally:
        f.close()


def open_hemisphere(path: PathLike) -> xr.Dataset:
    """One hemisphere file on its own solution grid, read at once."""
    path = os.path.abspath(path)
    f = _engine.HemisphereFile(path)
    try:
        d = f.read(0, f.header["numtot"])
        fields = {name: d["fields"][:, k] for k, name in enumerate(_engine.FIELD_NAMES)}
        return decode(hemisphere_dataset(path, f.header, d, fields, f.label))
    finally:
        f.close()
