"""Shared helpers of the user tools vekoplot, vekocf and convert-days: the grids
of vekovol.nc, the dating of its records, its variables, the writer of its CF
copy with the provenance it records, and the argument helpers.

Grids of the converter's output:
- magnetic grid (poten): 81 longitudes from -180 to 180 every 4.5 degrees and
  97 latitudes, evenly spaced values y0 from -90 to 90 stretched toward the
  poles: t = |tan y0|, r2 = t**5.336 / (t*t + 1)**1.668 + 0.016387955 * t,
  lat = +-atan(sqrt(r2)) with the sign of y0, the poles kept as they are;
- geographic grid (eflx, ekev): assumed 73 longitudes from -180 every 5 degrees
  and 36 latitudes from -87.5 every 5 degrees, the rows the converter keeps of
  the coordinate file (whose 38 rows run -90, -87.5 .. 87.5, 90).

Time: `ftime` is the fractional day of year of each record, 1.0 being
1 January 00:00 UT, computed from whole minutes. The converter counts every
year divisible by 4 as a leap year. A series is dated from the year of its
first record; a decrease of `ftime` from 31 December to 1 January starts the
following year, and any other decrease is refused unless allowed. A converter's
report (or convert-days' joined one) gives every record's full date instead.

Hemispheric power: the energy flux integrated over the cells of the geographic
grid of each hemisphere (see hemispheric_power).
"""

import argparse
import datetime
import hashlib
import json
import math
import os
import sys

import numpy as np

NMLON, NMLAT = 81, 97
NGLON, NGLAT = 73, 36
GLON_DEFAULT = (-180.0, 5.0)
GLAT_DEFAULT = (-87.5, 5.0)
COORD_FILE = "QWAN.data.magdat.nc"
# The project's version (project() in CMakeLists.txt), recorded in what the tools write.
VERSION = "1.0.0"

# The converter's variables, in the order it defines them.
VEKOVOL_VARIABLES = ("ftime", "cuspnclt", "cuspnlon", "cuspsclt", "cuspslon", "eflx", "ekev",
                     "poten")


# ---------------------------------------------------------------- grids

def output_mlat_deg(nlat=NMLAT):
    """Latitudes of the output magnetic grid in degrees, south to north."""
    pi = 4.0 * math.atan(1.0)
    dy = pi / (nlat - 1)
    out = []
    for k in range(nlat):
        y0 = k * dy - pi / 2
        if k in (0, nlat - 1):
            y = y0
        else:
            t = abs(math.tan(y0))
            r2 = t ** 5.336 / (t * t + 1.0) ** 1.668 + 0.016387955 * t
            y = math.atan(math.sqrt(r2))
            if y0 < 0.0:
                y = -y
        out.append(math.degrees(y))
    return np.array(out)


def output_mlon_deg(nlon=NMLON):
    """Longitudes of the output magnetic grid in degrees, -180 to 180."""
    return np.array([-180.0 + k * 360.0 / (nlon - 1) for k in range(nlon)])


def grid_from(first_step, n):
    first, step = first_step
    return first + step * np.arange(n)


def read_magnetic_coords(path):
    """Magnetic latitude and longitude in degrees of the geographic grid points of
    eflx and ekev, as (36, 73) arrays [glat, glon]: the rows 1..36 of ALATM and
    ALONM (radians) that the converter keeps. Raises ValueError with a sentence."""
    import netCDF4
    try:
        ds = netCDF4.Dataset(path)
    except (OSError, RuntimeError) as e:
        raise ValueError(f"cannot open the coordinate file {path}: {reason(e)}")
    with ds:
        ds.set_auto_mask(False)
        out = []
        for name in ("ALATM", "ALONM"):
            if name not in ds.variables:
                raise ValueError(f"{path} has no variable {name}: not a magnetic coordinate file")
            v = np.asarray(ds[name][:], dtype=float)
            if v.ndim != 2 or v.shape[0] < NGLAT + 2 or v.shape[1] < NGLON:
                raise ValueError(f"{name} of {path} has shape {v.shape}, "
                                 f"not at least {NGLAT + 2} x {NGLON}")
            out.append(np.degrees(v[1:NGLAT + 1, :NGLON]))
    return out[0], out[1]


# ---------------------------------------------------------------- hemispheric power

# The sphere the energy flux is integrated over: the Earth's mean radius plus the
# height where precipitating electrons deposit their energy.
EARTH_RADIUS_KM = 6371.2
DEPOSITION_HEIGHT_KM = 110.0
POWER_RADIUS_M = (EARTH_RADIUS_KM + DEPOSITION_HEIGHT_KM) * 1000.0

POWER_FORMULA = (
    "P = sum over the cells of the geographic grid of eflx * R^2 * dlon * "
    "(sin(lat_top) - sin(lat_bottom)) / 1e9, in GW: each cell centred on a grid point, "
    "dlon its width in radians, its latitude edges halfway to the next points and clipped "
    "to the hemisphere (and to +-90 deg), a last longitude repeating the first left out, "
    f"R = {EARTH_RADIUS_KM:g} km + {DEPOSITION_HEIGHT_KM:g} km")


def power_cell_areas(glat, glon, radius=POWER_RADIUS_M):
    """(north, south): the area in m^2 of each cell (glat, glon) of the geographic
    grid that lies in each hemisphere. A cell is centred on its point; its edges lie
    halfway to the neighbouring points (half a step beyond the first and the last),
    latitudes clipped to +-90 degrees. A last longitude 360 degrees from the first
    repeats it and gets no area. Area of a cell between latitudes a < b and
    longitudes c < d on a sphere of radius R: R^2 (d - c) (sin b - sin a)."""
    glat = np.asarray(glat, dtype=float)
    glon = np.asarray(glon, dtype=float)

    def edges(x):
        if len(x) == 1:
            return np.array([x[0] - 2.5, x[0] + 2.5])
        mid = (x[:-1] + x[1:]) / 2
        return np.concatenate(([x[0] - (mid[0] - x[0])], mid, [x[-1] + (x[-1] - mid[-1])]))

    lat_e = np.radians(np.clip(edges(glat), -90.0, 90.0))
    lon_e = np.radians(edges(glon))
    dlon = np.abs(np.diff(lon_e))
    if len(glon) > 1 and abs(glon[-1] - glon[0] - 360.0) < 1e-6:
        dlon[-1] = 0.0
    bottom, top = np.minimum(lat_e[:-1], lat_e[1:]), np.maximum(lat_e[:-1], lat_e[1:])
    north = np.sin(np.maximum(top, 0.0)) - np.sin(np.maximum(bottom, 0.0))
    south = np.sin(np.minimum(top, 0.0)) - np.sin(np.minimum(bottom, 0.0))
    r2 = radius * radius
    return r2 * np.outer(north, dlon), r2 * np.outer(south, dlon)


def hemispheric_power(eflx, glat, glon):
    """Hemispheric power in GW, (north, south), of energy flux grids in W m-2
    shaped [..., glat, glon] (one record, or records along the first axis):

        P = sum over cells (eflx * area) / 1e9,  area = R^2 dlon (sin lat_top - sin lat_bottom)

    with the cells of power_cell_areas and R = POWER_RADIUS_M (the Earth's radius
    plus the deposition height)."""
    north, south = power_cell_areas(glat, glon)
    e = np.asarray(eflx, dtype=float)
    return (np.einsum("...ij,ij->...", e, north) / 1e9,
            np.einsum("...ij,ij->...", e, south) / 1e9)


# ---------------------------------------------------------------- time

def is_gregorian_leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def converter_year_days(year):
    """Days in a year as the converter counts them: 366 in every fourth year."""
    return 366 if year % 4 == 0 else 365


def fday(year, month, day, hour, minute):
    """Fractional day of year the way the converter computes it."""
    lengths = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
    leap = 1 if month > 2 and year % 4 == 0 else 0
    return day + sum(lengths[:month - 1]) + leap + (hour + minute / 60.0) / 24.0


def split_ftime(ftime):
    """(day of year, minute of day) of a fractional day of year, to the nearest minute."""
    day = math.floor(ftime)
    minute = round((ftime - day) * 1440.0)
    if minute == 1440:      # a value a hair below the next midnight
        day, minute = day + 1, 0
    return int(day), int(minute)


class DatingError(ValueError):
    pass


def is_year_end(before, after, year):
    """Whether a decrease of ftime from `before` (in `year`) to `after` is a new
    year: the time before it on 31 December, the one after it on 1 January."""
    return (split_ftime(before)[0] >= converter_year_days(year)
            and split_ftime(after)[0] == 1)


class Dating:
    """Exact times of the records of a series whose first record lies in `year`.

    minutes[k] counts whole minutes from `year`-01-01 00:00 UT (int64);
    years[k] is the calendar year of record k; rollovers lists the record indices
    (from 0) at which a decrease of ftime started a new year, and irregular
    those of them that were not a year end (31 December to 1 January).

    A decrease that is not a year end, a step back within a year included,
    raises DatingError unless allow_rollover is true: records joined out of
    order or a wrong year would otherwise be dated a year off without a word.
    With allow_rollover it is taken as the next year (see rollover_warnings)."""

    def __init__(self, ftimes, year, allow_rollover=False):
        if not 1 <= year <= 9999:
            raise DatingError(f"year {year} is out of range 1..9999")
        self.year0 = year
        n = len(ftimes)
        self.minutes = np.zeros(n, dtype=np.int64)
        self.years = np.zeros(n, dtype=np.int64)
        self.rollovers = []
        self.irregular = []
        y = year
        base = 0          # days from year0-01-01 to y-01-01
        for k, ft in enumerate(ftimes):
            if not math.isfinite(ft):
                raise DatingError(f"record {k + 1} has no valid ftime ({ft})")
            if k > 0 and ft < ftimes[k - 1]:
                if not is_year_end(ftimes[k - 1], ft, y):
                    if not allow_rollover:
                        raise DatingError(
                            f"record {k + 1} goes back from day {ftimes[k - 1]:.4f} "
                            f"({self._text(k - 1)}) to day {ft:.4f}, which is not a new "
                            f"year (31 December to 1 January): records out of order, or "
                            f"is {self.year0} not the year of the first record? "
                            "--allow-rollover takes it as the next year")
                    self.irregular.append(k)
                if y == 9999:
                    raise DatingError("the series runs past the year 9999")
                base += (datetime.date(y + 1, 1, 1) - datetime.date(y, 1, 1)).days
                y += 1
                self.rollovers.append(k)
            day, minute = split_ftime(ft)
            if not 1 <= day <= converter_year_days(y):
                raise DatingError(f"record {k + 1} is on day {day}, which {y} does not have "
                                  f"(is {self.year0} the year of the first record?)")
            d = day - 1
            if y % 4 == 0 and not is_gregorian_leap(y) and d >= 60:
                # The converter's day 61 is 1 March in such a year; the calendar's is day 60.
                d -= 1
            self.minutes[k] = (base + d) * 1440 + minute
            self.years[k] = y

    @classmethod
    def from_dates(cls, dates, ftimes=None):
        """Times of records whose full dates are known: `dates` holds (year, month,
        day, hour, minute) per record, the first one's year being year0. With
        `ftimes`, each date must be its record's ftime (to 1.5 minutes), so that
        dates and records cannot be paired wrongly."""
        if ftimes is not None:
            if len(ftimes) != len(dates):
                raise DatingError(f"{len(dates)} dates for {len(ftimes)} records")
            for k, (d, ft) in enumerate(zip(dates, ftimes)):
                if not abs(fday(*d) - ft) < 0.001:
                    raise DatingError(f"record {k + 1} has ftime {ft:.4f}, but its date "
                                      f"{d[0]:04d}-{d[1]:02d}-{d[2]:02d} {d[3]:02d}:{d[4]:02d} "
                                      f"is day {fday(*d):.4f}")
        self = cls.__new__(cls)
        self.year0 = dates[0][0] if len(dates) else 1
        epoch = datetime.datetime(self.year0, 1, 1)
        stamps = [datetime.datetime(*d) for d in dates]
        self.minutes = np.array([(t - epoch) // datetime.timedelta(minutes=1) for t in stamps],
                                dtype=np.int64)
        self.years = np.array([t.year for t in stamps], dtype=np.int64)
        self.rollovers = [k for k in range(1, len(stamps)) if stamps[k].year > stamps[k - 1].year]
        self.irregular = []
        return self

    def _text(self, k):
        """Date and time of record k, which is already dated."""
        return f"{self.epoch + datetime.timedelta(minutes=int(self.minutes[k])):%Y-%m-%d %H:%M}"

    @property
    def epoch(self):
        return datetime.datetime(self.year0, 1, 1)

    def datetimes(self):
        """The times as datetime.datetime values (UT, naive)."""
        e = self.epoch
        return [e + datetime.timedelta(minutes=int(m)) for m in self.minutes]

    def datetime64(self):
        return np.datetime64(f"{self.year0:04d}-01-01T00:00", "m") + \
            self.minutes.astype("timedelta64[m]")


def rollover_warnings(dating, ftimes):
    """The warnings of a series dated with allow_rollover: one line per decrease
    of ftime that was not a year end and was taken as the next year. Each tool
    prints them as "PROG: warning: LINE"."""
    return [f"record {k + 1} goes back from day {ftimes[k - 1]:.4f} ({dating._text(k - 1)}) "
            f"to day {ftimes[k]:.4f}, which is not a new year; taken as {dating._text(k)} "
            "(--allow-rollover)" for k in dating.irregular]


def add_rollover_option(parser):
    """--allow-rollover: a decrease of ftime that is not a year end is taken as the
    next year, with a warning, instead of being refused."""
    parser.add_argument("--allow-rollover", action="store_true",
                        help="take a decrease of ftime that is not a year end (31 December "
                        "to 1 January), a step back within a year included, as the start "
                        "of the next year, with a warning, instead of refusing the series")


class YearError(Exception):
    pass


# Echo of a record head in a converter log; the hemisphere files' heads carry no words.
LOG_HEAD_MARK = "ntime iyear imo ida ihr imin"
# Lines read from a file that is neither a hemisphere file nor a log before giving up,
# and the longest line read (a hemisphere file's lines are about 100 characters).
HEAD_SEARCH_LINES = 10000
HEAD_LINE_LIMIT = 1 << 16


def first_record_head(path):
    """(year, month, day, hour, minute) of the first record of a hemisphere file,
    or of the first record echoed in a converter log. Reads only the lines up to
    that head, never the whole file."""
    def head_fields(line):
        # Record head "(I4,I5,4I3,...)": ntime, iyear, imo, ida, ihr, imin.
        cols = ((0, 4), (4, 9), (9, 12), (12, 15), (15, 18), (18, 21))
        return [int(line[a:b]) for a, b in cols]

    not_input = YearError(f"{path} is neither a hemisphere input file nor a converter log "
                          "(no record head found)")
    try:
        f = open(path, encoding="latin-1", newline="")
    except OSError as e:
        raise YearError(f"cannot read {path}: {e.strerror}")
    # A hemisphere file: 11 lines of sizes and tables, the list counts line,
    # an optional line, three entry lists and 24 text lines, then the first record.
    at = None           # index of the first record head of a hemisphere file
    with f:
        for n in range(HEAD_SEARCH_LINES):
            try:
                line = f.readline(HEAD_LINE_LIMIT)
            except OSError as e:
                raise YearError(f"cannot read {path}: {e.strerror}")
            if not line:
                break
            line = line.rstrip("\r\n")
            if LOG_HEAD_MARK in line:   # a converter log: its echo has a leading blank
                try:
                    return tuple(head_fields(line[1:])[1:])
                except ValueError:
                    raise not_input
            if n == 11:
                try:
                    iflgmg, nehem, ncsrc, njh = (int(line[a:a + 3] or 0) for a in (0, 3, 6, 9))
                    at = 12 + (1 if iflgmg == 1 else 0) + max(nehem, 0) + max(ncsrc, 0) + \
                        max(njh, 0) + 24
                except ValueError:
                    at = None     # not a hemisphere file; a log's echo may still come
            if at is not None and n == at:
                try:
                    return tuple(head_fields(line)[1:])
                except ValueError:
                    raise not_input
    raise not_input


def logged_record_dates(path):
    """(year, month, day, hour, minute) of every record a converter run wrote, from
    the record heads its log echoes: an NH and an SH head per record, the NH one
    first, and the record carries the NH time."""
    heads = []
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                if LOG_HEAD_MARK in line:
                    heads.append(line)
    except OSError as e:
        raise YearError(f"cannot read {path}: {e.strerror}")
    try:
        return [tuple(int(x) for x in line.split()[1:6]) for line in heads[0::2]]
    except ValueError:
        raise YearError(f"{path} holds a record head that is not numbers")


class ReportError(ValueError):
    pass


def report_dates(path):
    """(year, month, day, hour, minute) of every record of a converter's JSON report,
    or of convert-days' joined report, in record order: records[i].nh.date
    ("YYYY-MM-DDTHH:MM", the record's time). Raises ReportError with one sentence."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except OSError as e:
        raise ReportError(f"cannot read the report {path}: {reason(e)}")
    except (ValueError, UnicodeDecodeError) as e:
        raise ReportError(f"{path} is not a JSON report: {e}")
    if not isinstance(doc, dict) or doc.get("version") != 1:
        raise ReportError(f"{path} is not a converter report of version 1")
    records = doc.get("records")
    if not isinstance(records, list):
        raise ReportError(f"{path} has no list of records: not a converter report")
    dates = []
    last = None
    for n, rec in enumerate(records, start=1):
        try:
            text = rec["nh"]["date"]
            t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M")
        except (KeyError, TypeError, ValueError):
            raise ReportError(f"{path}: record entry {n} has no date YYYY-MM-DDTHH:MM "
                              "at nh.date")
        index = rec.get("index")
        if isinstance(index, int) and last is not None and index <= last:
            raise ReportError(f"{path}: record entry {n} has index {index}, not after {last}: "
                              "the records are not in order")
        last = index if isinstance(index, int) else last
        dates.append((t.year, t.month, t.day, t.hour, t.minute))
    return dates


def report_dating(path, ftimes, data_path):
    """Dating of the records of `data_path` from its report: the report must hold
    as many records as the file, each dated at its own ftime. Raises ReportError."""
    dates = report_dates(path)
    if len(dates) != len(ftimes):
        raise ReportError(f"the report {path} holds {len(dates)} records, but {data_path} "
                          f"holds {len(ftimes)}: not the report of this file")
    try:
        return Dating.from_dates(dates, ftimes)
    except DatingError as e:
        raise ReportError(f"the report {path} does not date {data_path}: {e}")


def ut_hours(ftime):
    """Universal time of a fractional day of year, to the nearest minute."""
    return split_ftime(ftime)[1] / 60.0


def mlt_hours(ut, mlon_deg):
    """Magnetic local time at a magnetic longitude for a universal time, as the
    converter rotates its fields: MLT = UT + (magnetic longitude - 70 deg)/15 deg."""
    return np.mod(ut + (np.asarray(mlon_deg) - 70.0) / 15.0, 24.0)


# ---------------------------------------------------------------- files

class NotVekovol(Exception):
    """The file is not a converter output (or is a CF copy of one)."""


def reason(e):
    """The system's or the library's words for an exception, without the Python frame."""
    return getattr(e, "strerror", None) or str(e) or e.__class__.__name__


def open_vekovol(path):
    """Opens a converter output read-only; raises NotVekovol with one sentence when
    the file is missing, not netCDF, a CF copy, or lacks the converter's variables."""
    import netCDF4
    if not os.path.exists(path):
        raise NotVekovol(f"{path} does not exist")
    if os.path.isdir(path):
        raise NotVekovol(f"{path} is a directory, not a vekovol.nc file")
    try:
        ds = netCDF4.Dataset(path)
    except (OSError, RuntimeError) as e:
        raise NotVekovol(f"{path} is not a netCDF file ({reason(e)}): not a vekovol.nc file")
    try:
        if "time" in ds.variables or str(getattr(ds, "Conventions", "")).startswith("CF"):
            raise NotVekovol(f"{path} is already a CF copy (it has a time variable or "
                             "Conventions): give the converter's vekovol.nc")
        for v in VEKOVOL_VARIABLES:
            if v not in ds.variables:
                raise NotVekovol(f"{path} has no variable {v}: not a vekovol.nc file")
        dims = {name: len(d) for name, d in ds.dimensions.items()}
        want = {"mlat": NMLAT, "mlon": NMLON, "glat": NGLAT, "glon": NGLON}
        for name, n in want.items():
            if dims.get(name) != n:
                raise NotVekovol(f"{path} has {name} {dims.get(name)}, not {n}: "
                                 "not a vekovol.nc file")
    except NotVekovol:
        ds.close()
        raise
    ds.set_auto_mask(False)
    return ds


# ---------------------------------------------------------------- the CF copy

CF_CHUNK = 1024       # records copied at a time, and the chunk of the one-value-per-record variables
CF_DEFLATE_LEVEL = 4

# Long names (the quantity, without units), units and notes of the converter's
# variables in the copy; the converter's own long names carry units and call the
# energy flux a flux of electrons.
CF_VARIABLES = {
    "ftime": ("fractional day of year", "1", "1.0 is 1 January 00:00 UT"),
    "cuspnclt": ("northern cusp magnetic colatitude", "radian",
                 "angle from the north magnetic pole"),
    "cuspnlon": ("northern cusp magnetic longitude from noon", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "cuspsclt": ("southern cusp magnetic colatitude", "radian",
                 "angle from the south magnetic pole"),
    "cuspslon": ("southern cusp magnetic longitude from noon", "radian",
                 "magnetic longitude from the noon meridian, positive toward dusk"),
    "eflx": ("downward electron energy flux", "W m-2", None),
    "ekev": ("mean energy of the precipitating electrons", "keV", None),
    "poten": ("electric potential", "V", None),
}
# The hemispheric power the copy adds, one variable per hemisphere.
CF_POWER = {
    "hpn": ("northern hemispheric power", "north"),
    "hps": ("southern hemispheric power", "south"),
}

# Global attributes naming the magnetic coordinate file a copy was made with.
COORD_NAME_ATTR = "veko_coordinate_file"
COORD_SHA256_ATTR = "veko_coordinate_file_sha256"


class CopyError(Exception):
    """A CF copy that could not be written; the text is one sentence."""


def file_sha256(path):
    """Hex SHA-256 digest of a file, read in blocks."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def coordinate_provenance(path):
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


def magnetic_system_comment(provenance, coord_path=None):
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
                said = [f"{a}: {str(getattr(ds, a)).strip()}" for a in COORD_DESCRIBING_ATTRS
                        if str(getattr(ds, a, "")).strip()]
        except (OSError, RuntimeError):
            said = []
        if said:
            text += "; the file says " + "; ".join(said)
    return text


def history_line(prog, argv):
    """A `history` entry: the UTC time and the command line."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return " ".join([now, prog, *argv])


def write_cf_copy(src, out, dating, *, history, source, provenance=None, classic=False,
                  glon=GLON_DEFAULT, glat=GLAT_DEFAULT, tmp=None, coord_path=None):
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


def _cf_var_options(classic, dims, timed):
    """Compression and chunking of a variable in the netCDF-4 copy."""
    if classic:
        return {}
    opts = {"zlib": True, "complevel": CF_DEFLATE_LEVEL, "shuffle": True}
    if timed:
        # One record per chunk for a grid; blocks of records for one value per record.
        opts["chunksizes"] = [1] + list(dims[1:]) if len(dims) > 1 else [CF_CHUNK]
    return opts


def _fill_cf_copy(src, dst, dating, history, source, provenance, classic, glon_grid, glat_grid,
                  coord_path):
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

    power = {}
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


# ---------------------------------------------------------------- arguments

class Parser(argparse.ArgumentParser):
    """An argument parser whose refusals are one line: "prog: error: ..." and status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def fail(prog, msg, status=1):
    print(f"{prog}: {msg}", file=sys.stderr)
    sys.exit(status)


def parse_pair(text, what):
    try:
        a, b = (float(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} wants FIRST,STEP in degrees, got '{text}'")
    if not (math.isfinite(a) and math.isfinite(b)) or b == 0.0:
        raise argparse.ArgumentTypeError(f"{what} wants finite values and a non-zero step")
    return a, b


def ranged(kind, lo, hi, what, lo_open=False):
    """An argparse type: a number of `kind` in lo..hi (lo excluded when lo_open)."""
    def convert(text):
        try:
            v = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} wants a number, got '{text}'")
        if not math.isfinite(v) or v > hi or v < lo or (lo_open and v == lo):
            left = "(" if lo_open else "["
            raise argparse.ArgumentTypeError(f"{what} wants a value in {left}{lo:g}, {hi:g}], "
                                             f"got {text}")
        return v
    return convert


def add_year_options(p, required):
    """--year / --year-from, mutually exclusive."""
    yr = p.add_mutually_exclusive_group(required=required)
    yr.add_argument("--year", type=ranged(int, 1, 9999, "--year"),
                    help="year of the first record")
    yr.add_argument("--year-from", metavar="INPUT",
                    help="take the year from the first record of an NH or SH input file "
                    "(or of a converter log)")
    yr.add_argument("--report", metavar="FILE",
                    help="take every record's date from the converter's JSON report of the "
                    "run (--report), or from convert-days' joined report")
    return yr


def year_of(args, prog):
    """(year, record head or None) from --year or --year-from; None, None without either
    (and with --report, whose dates report_dating gives)."""
    if args.year_from:
        try:
            head = first_record_head(args.year_from)
        except YearError as e:
            fail(prog, str(e))
        if not 1 <= head[0] <= 9999:
            fail(prog, f"year {head[0]} of {args.year_from} is out of range 1..9999")
        return head[0], head
    return args.year, None
