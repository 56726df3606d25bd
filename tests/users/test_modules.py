#!/usr/bin/python3
"""The tools' shared module: the dating of a series from ftime across year ends,
century years and leap days, the decreases it refuses or, allowed, warns about,
and the first record head read from the start of a file only."""

import calendar
import datetime
import json
import math
import os
import re
import resource
import subprocess
import sys
import unittest

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

from veko import __version__, _cli, grids  # noqa: E402
from veko import dates as vdates  # noqa: E402


def converter_ftime(text):
    """ftime of a date as the converter computes it, written out here on its own:
    day of year from 1, one day more from March on in every year divisible by 4."""
    t = datetime.datetime.fromisoformat(text)
    day = (t.date() - datetime.date(t.year, 1, 1)).days + 1
    if t.year % 4 == 0 and t.month > 2 and not calendar.isleap(t.year):
        day += 1        # 1900, 2100: the converter's 29 February the calendar lacks
    return day + (t.hour + t.minute / 60.0) / 24.0


def dated(dating):
    return [f"{t:%Y-%m-%dT%H:%M}" for t in dating.datetimes()]


class DatingTest(unittest.TestCase):
    def test_series_are_dated_to_the_minute(self):
        # Each row: the year given and the dates of the records; their ftimes are
        # what the converter writes, and dating them must give the dates back.
        rows = [
            (1900, ["1900-12-31T23:00", "1901-01-01T00:00", "1901-01-01T01:00"]),
            (1900, ["1900-02-28T12:00", "1900-03-01T00:00", "1900-12-31T12:00"]),
            (2099, ["2099-12-31T23:55", "2100-01-01T00:00", "2100-01-01T00:05"]),
            (2100, ["2100-02-28T23:00", "2100-03-01T00:00"]),
            (2100, ["2100-12-31T00:00", "2100-12-31T23:59", "2101-01-01T00:00",
                    "2101-03-01T00:00"]),
            (2000, ["2000-02-28T23:00", "2000-02-29T00:00", "2000-03-01T00:00",
                    "2000-12-31T23:00", "2001-01-01T00:00"]),
            (2003, ["2003-12-31T23:50", "2004-01-01T00:00", "2004-02-29T12:00",
                    "2004-12-31T23:59", "2005-01-01T23:59"]),
            (1904, ["1904-12-31T00:00", "1905-01-01T23:59"]),
            (9999, ["9999-12-31T23:59"]),
            (2001, []),
        ]
        for year, dates in rows:
            with self.subTest(first=dates[:1], year=year):
                ftimes = [converter_ftime(d) for d in dates]
                d = vdates.Dating(ftimes, year)
                self.assertEqual(dated(d), dates)
                self.assertEqual(list(d.years), [int(x[:4]) for x in dates])
                self.assertEqual(d.irregular, [])
                self.assertEqual(vdates.rollover_warnings(d, ftimes), [])
                # The same dates given as dates instead of ftimes.
                full = vdates.Dating.from_dates([datetime.datetime.fromisoformat(x).timetuple()[:5]
                                             for x in dates])
                self.assertEqual(dated(full), dates)
                self.assertEqual(list(full.minutes), list(d.minutes))
                self.assertEqual(full.rollovers, d.rollovers)

    def test_decreases_that_are_not_a_year_end(self):
        # Each row: the year given, the record dates (their ftimes as the converter
        # writes them, in that year or the next), the record that goes back and the
        # date taken for it when the rollover is allowed.
        rows = [
            # Two days joined out of order: a step back within a year.
            (2001, ["2001-07-14T00:00", "2001-07-14T01:00", "2001-07-01T00:00"], 3,
             "2002-07-01T00:00"),
            # A step back on 1 January, after a year end.
            (2001, ["2001-12-31T23:00", "2002-01-01T01:00", "2002-01-01T00:30"], 3,
             "2003-01-01T00:30"),
            # A year end with a gap: the next time later than 1 January 23:59.
            (2003, ["2003-12-31T23:50", "2004-01-02T00:00"], 2, "2004-01-02T00:00"),
            # The time before earlier than 31 December 00:00.
            (2003, ["2003-12-30T23:59", "2004-01-01T00:00"], 2, "2004-01-01T00:00"),
            # --year one too high: 2004 has its 31 December on day 366, so the
            # converter's day 365 of 2003 is 30 December 2004.
            (2004, ["2003-12-31T23:50", "2004-01-01T00:10"], 2, "2005-01-01T00:10"),
        ]
        for year, dates, record, taken in rows:
            ftimes = [converter_ftime(d) for d in dates]
            with self.subTest(dates=dates, year=year):
                with self.assertRaises(vdates.DatingError) as caught:
                    vdates.Dating(ftimes, year)
                text = str(caught.exception)
                self.assertIn(f"record {record} goes back from day {ftimes[record - 2]:.4f}",
                              text)
                self.assertIn("--allow-rollover", text)
                d = vdates.Dating(ftimes, year, allow_rollover=True)
                self.assertEqual(d.irregular, [record - 1])
                self.assertEqual(dated(d)[record - 1], taken)
                warnings = vdates.rollover_warnings(d, ftimes)
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn(f"record {record} goes back", warnings[0])
                self.assertIn(f"taken as {taken.replace('T', ' ')}", warnings[0])

    def test_fday_is_the_converters(self):
        # Dates across leap days, century years and year ends: fday (the engine's)
        # against the rule written out here.
        for text in ("2001-01-01T00:00", "2001-12-31T23:59", "2004-02-29T12:30",
                     "2004-03-01T00:00", "1900-03-01T06:15", "2000-03-01T00:00",
                     "2100-12-31T23:59", "1999-07-14T18:45"):
            with self.subTest(date=text):
                t = datetime.datetime.fromisoformat(text)
                self.assertAlmostEqual(vdates.fday(t.year, t.month, t.day, t.hour, t.minute),
                                       converter_ftime(text), places=12)

    def test_other_refusals(self):

        rows = [  # year, ftimes, words of the error
            (2001, [366.5], "day 366, which 2001 does not have"),
            (2001, [10.0, float("nan")], "record 2 has no valid ftime"),
            (0, [1.0], "year 0 is out of range"),
            (9999, [365.5, 1.0], "runs past the year 9999"),
        ]
        for year, ftimes, words in rows:
            with self.subTest(year=year, ftimes=ftimes):
                with self.assertRaises(vdates.DatingError) as caught:
                    vdates.Dating(ftimes, year, allow_rollover=True)
                self.assertIn(words, str(caught.exception))

    def test_the_option(self):
        p = _cli.Parser(prog="t")
        vdates.add_rollover_option(p)
        self.assertFalse(p.parse_args([]).allow_rollover)
        self.assertTrue(p.parse_args(["--allow-rollover"]).allow_rollover)


class HemisphericPowerTest(unittest.TestCase):
    """The energy flux integrated over the cells of the geographic grid, against
    integrals worked out by hand: over the whole hemisphere of a sphere of radius R,
    2 pi R^2 F; over a cap poleward of latitude a, 2 pi R^2 (1 - sin a) F."""

    GLAT = -87.5 + 5.0 * np.arange(36)
    GLON = -180.0 + 5.0 * np.arange(73)
    R = (6371.2 + 110.0) * 1000.0

    def test_known_fields(self):
        lat = self.GLAT[:, None] + 0.0 * self.GLON[None, :]
        two_pi_r2 = 2.0 * math.pi * self.R ** 2
        rows = [  # field in W m-2, north and south in GW
            (np.full((36, 73), 1e-3), two_pi_r2 * 1e-3 / 1e9, two_pi_r2 * 1e-3 / 1e9),
            # 2 mW m-2 poleward of 60 N (the cells from 60 to 90), nothing in the south
            (np.where(lat >= 62.0, 2e-3, 0.0),
             two_pi_r2 * (1.0 - math.sin(math.radians(60.0))) * 2e-3 / 1e9, 0.0),
            # the last column repeats the first: a value there alone counts nothing
            (np.where((np.arange(73) == 72)[None, :] & (lat < 0), 5.0, 0.0), 0.0, 0.0),
        ]
        for n, (field, north, south) in enumerate(rows):
            with self.subTest(row=n):
                got = grids.hemispheric_power(field, self.GLAT, self.GLON)
                self.assertAlmostEqual(got[0], north, delta=1e-9 * max(north, 1.0))
                self.assertAlmostEqual(got[1], south, delta=1e-9 * max(south, 1.0))
        # Records along the first axis give one power per record.
        stack = np.stack([rows[0][0], 3.0 * rows[0][0]])
        north, south = grids.hemispheric_power(stack, self.GLAT, self.GLON)
        np.testing.assert_allclose(north, [rows[0][1], 3.0 * rows[0][1]], rtol=1e-12)
        self.assertIn("R^2", grids.POWER_FORMULA)


class ReportDatesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = common.Scratch()
        self.addCleanup(self.tmp.close)

    def write(self, name, doc):
        path = self.tmp(name)
        with open(path, "w") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))
        return path

    def test_dates_in_record_order_and_refusals(self):
        dates = ["2003-12-31T23:55", "2004-01-01T00:00", "2004-01-01T00:05"]
        records = [{"index": n + 1, "ftime": converter_ftime(d), "nh": {"date": d, "line": 1},
                    "sh": {"date": d, "line": 1}} for n, d in enumerate(dates)]
        good = self.write("good.json", {"version": 1, "records": records})
        self.assertEqual(vdates.report_dates(good), [(2003, 12, 31, 23, 55), (2004, 1, 1, 0, 0),
                                                 (2004, 1, 1, 0, 5)])
        dating = vdates.report_dating(good, [converter_ftime(d) for d in dates], "v.nc")
        self.assertEqual(dated(dating), dates)
        cases = [  # document, words of the refusal
            ({"version": 2, "records": records}, "not a converter report of version 1"),
            ({"version": 1}, "has no list of records"),
            ({"version": 1, "records": [records[1], records[0]]}, "not in order"),
            ({"version": 1, "records": [{"index": 1, "nh": {"date": "2004-01-01 00:00"}}]},
             "record entry 1 has no date YYYY-MM-DDTHH:MM"),
            ("[1, 2", "is not a JSON report"),
        ]
        for n, (doc, words) in enumerate(cases):
            with self.subTest(case=n):
                with self.assertRaises(vdates.ReportError) as caught:
                    vdates.report_dates(self.write(f"r{n}.json", doc))
                self.assertIn(words, str(caught.exception))
        with self.assertRaises(vdates.ReportError) as caught:
            vdates.report_dating(good, [1.0, 2.0], "v.nc")
        self.assertIn("holds 3 records, but v.nc holds 2", str(caught.exception))


class VersionTest(unittest.TestCase):
    def test_the_tools_carry_the_project_version(self):
        with open(os.path.join(common.SOURCE_DIR, "CMakeLists.txt")) as f:
            m = re.search(r"project\(veko2quorl VERSION (\S+)", f.read())
        self.assertEqual(__version__, m.group(1))
        for tool in (os.path.join(common.TOOLS, "vekoplot"), os.path.join(common.TOOLS, "vekocf"),
                     os.path.join(common.SCRIPTS, "convert-days")):
            with self.subTest(tool=tool):
                status, out, err = common.run([tool, "--version"])
                self.assertEqual((status, out), (0, f"{os.path.basename(tool)} {m.group(1)}\n"), err)


class FirstRecordHeadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        # The day converted for the session, with the converter's log (see conftest.py).
        cls.day = cls.converted_days("2003-12-31T23:50", 2, 10)
        os.symlink(cls.day, cls.tmp("day"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def test_heads_of_input_files_and_logs(self):
        with open(os.path.join(self.day, "nh.dat"), newline="") as f:
            crlf = f.read().replace("\n", "\r\n")
        with open(self.tmp("crlf.dat"), "w", newline="") as f:
            f.write(crlf)
        for name in ("day/nh.dat", "day/sh.dat", "day/veko2quorl.log", "crlf.dat"):
            with self.subTest(name=name):
                self.assertEqual(vdates.first_record_head(self.tmp(name)), (2003, 12, 31, 23, 50))

    def test_reads_only_the_start_of_a_file(self):
        # The head of a real file followed by 4 GiB of holes, read with 1 GiB of
        # address space: reading the whole file would fail.
        with open(os.path.join(self.day, "nh.dat")) as f:
            head = "".join(f.readline() for _ in range(60))
        big = self.tmp("big.dat")
        with open(big, "w") as f:
            f.write(head)
            f.truncate(4 << 30)
        code = (f"import sys; sys.path.insert(0, {common.PYTHON_DIR!r}); from veko import dates; "
                f"print(dates.first_record_head({big!r}))")
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=60, preexec_fn=lambda: resource.setrlimit(
                               resource.RLIMIT_AS, (1 << 30, 1 << 30)))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, "(2003, 12, 31, 23, 50)\n")

    def test_record_dates_of_a_log(self):
        import netCDF4
        dates = vdates.logged_record_dates(os.path.join(self.day, "veko2quorl.log"))
        self.assertEqual(dates, [(2003, 12, 31, 23, 50), (2004, 1, 1, 0, 0)])
        with netCDF4.Dataset(os.path.join(self.day, "vekovol.nc")) as nc:
            ftimes = list(nc["ftime"][:])
        d = vdates.Dating.from_dates(dates, ftimes)
        self.assertEqual(dated(d), ["2003-12-31T23:50", "2004-01-01T00:00"])
        # Dates paired with the wrong records are refused.
        for wrong, words in (([ftimes[1], ftimes[0]], "record 1 has ftime 1.0000, but its date "
                              "2003-12-31 23:50 is day 365.9931"),
                             (ftimes[:1], "2 dates for 1 records")):
            with self.subTest(ftimes=wrong):
                with self.assertRaises(vdates.DatingError) as caught:
                    vdates.Dating.from_dates(dates, wrong)
                self.assertIn(words, str(caught.exception))

    def test_the_packages_tables_are_the_files(self):
        # The variables, their dimensions and long names, and the grid sizes that the
        # package takes from the engine are those of the converted file; every ftime
        # is the package's fday of its record's date.
        import netCDF4
        from veko import variables
        with netCDF4.Dataset(os.path.join(self.day, "vekovol.nc")) as nc:
            self.assertEqual(tuple(nc.variables), variables.VEKOVOL_VARIABLES)
            for name, v in nc.variables.items():
                with self.subTest(variable=name):
                    self.assertEqual(v.long_name, variables.VARIABLES[name][0])
                    self.assertEqual(v.dimensions, variables.DIMENSIONS[name])
            self.assertEqual({k: len(d) for k, d in nc.dimensions.items() if k != "time"},
                             {"glon": grids.NGLON, "glat": grids.NGLAT, "mlon": grids.NMLON,
                              "mlat": grids.NMLAT})
            ftimes = list(nc["ftime"][:])
        dates = vdates.logged_record_dates(os.path.join(self.day, "veko2quorl.log"))
        self.assertEqual(ftimes, [vdates.fday(*d) for d in dates])
        # The magnetic grid, against its formula computed here.
        np.testing.assert_allclose(grids.output_mlat_deg(), common.reference_mlat(), atol=1e-9)
        np.testing.assert_allclose(grids.output_mlon_deg(), np.linspace(-180.0, 180.0, 81),
                                   atol=1e-9)

    def test_files_without_a_head(self):
        cases = {
            "text.txt": "not an input file\n",
            "short.dat": "VEKO NH\n",
            "nul.bin": "\0" * 200000,
            "badlog.txt": " x ntime iyear imo ida ihr imin\n",
        }
        for name, text in cases.items():
            with self.subTest(name=name):
                with open(self.tmp(name), "w") as f:
                    f.write(text)
                with self.assertRaises(vdates.YearError) as caught:
                    vdates.first_record_head(self.tmp(name))
                self.assertIn("no record head found", str(caught.exception))
        with self.assertRaises(vdates.YearError) as caught:
            vdates.first_record_head(self.tmp("absent.dat"))
        self.assertIn("cannot read", str(caught.exception))


if __name__ == "__main__":
    common.main()
