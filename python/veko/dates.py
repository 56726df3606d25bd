"""The dating of vekovol.nc records.

`ftime` is the fractional day of year of each record, 1.0 being 1 January
00:00 UT, computed from whole minutes. The converter counts every year divisible
by 4 as a leap year. A series is dated from the year of its first record; a
decrease of `ftime` from 31 December to 1 January starts the following year,
and any other decrease is refused unless allowed. A converter's report (or
convert-days' joined one) gives every record's full date instead.
"""

from __future__ import annotations

import argparse
import datetime
import json
import math
from typing import TYPE_CHECKING, Any, Optional, Sequence, Union

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt
# numpy is imported where it is used: convert-days, which dates no records, starts
# without it (it costs more than the rest of the start).

from .errors import reason

# ---------------------------------------------------------------- time

Date = tuple[int, int, int, int, int]    # year, month, day, hour, minute
# ftime values: a list, or a column read from a file.
Ftimes = Union[Sequence[float], "npt.NDArray[Any]"]


def is_gregorian_leap(year: int) -> bool:
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def converter_year_days(year: int) -> int:
    """Days in a year as the converter counts them: 366 in every fourth year."""
    return 366 if year % 4 == 0 else 365


def fday(year: int, month: int, day: int, hour: int, minute: int) -> float:
    """Fractional day of year, computed by the converter's own code."""
    from . import _engine     # here: convert-days, which dates no records, runs without it
    return float(_engine.fday(year, month, day, hour, minute))


def split_ftime(ftime: float) -> tuple[int, int]:
    """(day of year, minute of day) of a fractional day of year, to the nearest minute."""
    day = math.floor(ftime)
    minute = round((ftime - day) * 1440.0)
    if minute == 1440:      # a value a hair below the next midnight
        day, minute = day + 1, 0
    return int(day), int(minute)


class DatingError(ValueError):
    pass


def is_year_end(before: float, after: float, year: int) -> bool:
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

    year0: int
    minutes: npt.NDArray[np.int64]
    years: npt.NDArray[np.int64]
    rollovers: list[int]
    irregular: list[int]

    def __init__(self, ftimes: Ftimes, year: int, allow_rollover: bool = False) -> None:
        if not 1 <= year <= 9999:
            raise DatingError(f"year {year} is out of range 1..9999")
        import numpy as np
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
    def from_dates(cls, dates: Sequence[Date],
                   ftimes: Optional[Ftimes] = None) -> "Dating":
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
        import numpy as np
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

    def _text(self, k: int) -> str:
        """Date and time of record k, which is already dated."""
        return f"{self.epoch + datetime.timedelta(minutes=int(self.minutes[k])):%Y-%m-%d %H:%M}"

    @property
    def epoch(self) -> datetime.datetime:
        return datetime.datetime(self.year0, 1, 1)

    def datetimes(self) -> list[datetime.datetime]:
        """The times as datetime.datetime values (UT, naive)."""
        e = self.epoch
        return [e + datetime.timedelta(minutes=int(m)) for m in self.minutes]

    def datetime64(self) -> npt.NDArray[np.datetime64]:
        import numpy as np
        return np.datetime64(f"{self.year0:04d}-01-01T00:00", "m") + \
            self.minutes.astype("timedelta64[m]")


def rollover_warnings(dating: Dating, ftimes: Ftimes) -> list[str]:
    """The warnings of a series dated with allow_rollover: one line per decrease
    of ftime that was not a year end and was taken as the next year. Each tool
    prints them as "PROG: warning: LINE"."""
    return [f"record {k + 1} goes back from day {ftimes[k - 1]:.4f} ({dating._text(k - 1)}) "
            f"to day {ftimes[k]:.4f}, which is not a new year; taken as {dating._text(k)} "
            "(--allow-rollover)" for k in dating.irregular]


def add_rollover_option(parser: argparse.ArgumentParser) -> None:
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


def first_record_head(path: str) -> Date:
    """(year, month, day, hour, minute) of the first record of a hemisphere file,
    or of the first record echoed in a converter log. Reads only the lines up to
    that head, never the whole file."""
    def head_fields(line: str) -> list[int]:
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
                    return _date(head_fields(line[1:])[1:])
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
                    return _date(head_fields(line)[1:])
                except ValueError:
                    raise not_input
    raise not_input


def _date(fields: Sequence[int]) -> Date:
    year, month, day, hour, minute = fields
    return year, month, day, hour, minute


def logged_record_dates(path: str) -> list[Date]:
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
        return [_date([int(x) for x in line.split()[1:6]]) for line in heads[0::2]]
    except ValueError:
        raise YearError(f"{path} holds a record head that is not numbers")


class ReportError(ValueError):
    pass


def report_dates(path: str) -> list[Date]:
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


def report_dating(path: str, ftimes: Ftimes, data_path: str) -> Dating:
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


def ut_hours(ftime: float) -> float:
    """Universal time of a fractional day of year, to the nearest minute."""
    return split_ftime(ftime)[1] / 60.0


def mlt_hours(ut: Union[float, npt.NDArray[np.float64]], mlon_deg: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Magnetic local time at a magnetic longitude for a universal time, as the
    converter rotates its fields: MLT = UT + (magnetic longitude - 70 deg)/15 deg."""
    import numpy as np
    return np.mod(ut + (np.asarray(mlon_deg) - 70.0) / 15.0, 24.0)
