#!/usr/bin/python3
"""vekocf on converted days: xarray decodes the times of the copy to the exact
minute, across a year end and over a leap day, and its coordinates; the data
are the original's, compressed losslessly; ncdump reads it, ncrcat joins copies
also across a year; files that are not converter output are refused."""

import datetime
import hashlib
import json
import math
import os
import shutil
import sys
import unittest

import netCDF4
import numpy as np
import xarray as xr

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402
from veko import cf  # noqa: E402

VEKOCF = os.path.join(common.TOOLS, "vekocf")


def times_of(start, times, cadence):
    t0 = datetime.datetime.fromisoformat(start)
    return np.array([t0 + datetime.timedelta(minutes=cadence * k) for k in range(times)],
                    dtype="datetime64[ns]")


def assert_times(testcase, got, want):
    # Times are whole minutes: they must decode exactly, not to within a rounding.
    testcase.assertEqual(got.dtype, np.dtype("datetime64[ns]"))
    np.testing.assert_array_equal(got, want)


class VekocfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        cls.day1 = cls.converted_day("2001-12-31T21:00", 3, 60)
        cls.day2 = cls.converted_day("2002-01-01T00:00", 3, 60)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    @classmethod
    def converted_day(cls, start, times, cadence):
        """The directory of the day converted for the session (see conftest.py)."""
        return cls.converted_days(start, times, cadence)

    def cf(self, day, *args):
        """vekocf's main run in this process in the day's directory."""
        return common.run_main(cf.main, args, cwd=day)

    def test_year_sources_give_the_same_decoded_times(self):
        want = times_of("2001-12-31T21:00", 3, 60)
        for args in (["--year", "2001"], ["--year-from", "nh.dat"], ["--year-from", "sh.dat"],
                     ["--year-from", "veko2quorl.log"]):
            with self.subTest(args=args):
                out = f"cf-{args[1].replace('.', '_')}.nc"
                status, stdout, err = self.cf(self.day1, "vekovol.nc", "-o", out, *args)
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "")
                self.assertIn(f"wrote {out} (3 records, 2001-12-31 21:00 to 2001-12-31 23:00 UT, "
                              "time origin 2001-01-01 00:00, netCDF-4, compressed, "
                              "coordinate file QWAN.data.magdat.nc)", stdout)
                with xr.open_dataset(os.path.join(self.day1, out)) as ds:
                    assert_times(self, ds["time"].values, want)

    def test_coordinates_units_and_data(self):
        status, _out, err = self.cf(self.day2, "--year-from", "nh.dat")
        self.assertEqual(status, 0, err)
        path = os.path.join(self.day2, "vekovol-cf.nc")   # the default name
        with xr.open_dataset(path) as ds, xr.open_dataset(
                os.path.join(self.day2, "vekovol.nc"), decode_times=False) as orig:
            assert_times(self, ds["time"].values, times_of("2002-01-01T00:00", 3, 60))
            mlat = ds["mlat"].values
            self.assertEqual(mlat.shape, (97,))
            for index, deg in common.DOCUMENTED_MLAT.items():
                self.assertAlmostEqual(mlat[index - 1], deg, places=4)
                self.assertAlmostEqual(mlat[97 - index], -deg, places=4)
            np.testing.assert_allclose(mlat, common.reference_mlat(), atol=1e-9)
            np.testing.assert_allclose(ds["mlon"].values, np.arange(-180.0, 180.01, 4.5))
            np.testing.assert_allclose(ds["glon"].values, np.arange(-180.0, 180.01, 5.0))
            np.testing.assert_allclose(ds["glat"].values, np.arange(-87.5, 87.51, 5.0))
            self.assertEqual(ds["poten"].dims, ("time", "mlat", "mlon"))
            self.assertEqual(ds["eflx"].dims, ("time", "glat", "glon"))
            # The data are the original's; the long names name the quantity, without units.
            long_names = {"eflx": "downward electron energy flux", "poten": "electric potential",
                          "ekev": "mean energy of the precipitating electrons",
                          "cuspnlon": "northern cusp magnetic longitude from noon"}
            for name in orig.data_vars:
                np.testing.assert_array_equal(ds[name].values, orig[name].values)
                self.assertIn("(", orig[name].attrs["long_name"] + "(")
                self.assertNotRegex(ds[name].attrs["long_name"], r"\(|radian|W/m|keV|\bV\b")
                if name in long_names:
                    self.assertEqual(ds[name].attrs["long_name"], long_names[name])
            # The magnetic coordinates name the system the coordinate file defines, and
            # the magnetic local time of the grid follows each record's UT.
            for name in ("mlat", "mlon"):
                self.assertIn("as the coordinate file QWAN.data.magdat.nc (sha256 ",
                              ds[name].attrs["comment"])
                self.assertIn("ALATM", ds[name].attrs["comment"])
            self.assertEqual(ds["mlt"].dims, ("time", "mlon"))
            self.assertEqual(ds["mlt"].attrs["units"], "h")
            self.assertEqual(ds["poten"].attrs.get("coordinates") or
                             ds["poten"].encoding.get("coordinates"), "mlt")
            for k, hour in enumerate((0, 1, 2)):
                mlon = ds["mlon"].values
                np.testing.assert_allclose(ds["mlt"].values[k],
                                           (hour + (mlon - 70.0) / 15.0) % 24.0)
            # Magnetic longitude 0 is at noon at 16:40 UT, so at 19:20 MLT at 00:00 UT.
            self.assertAlmostEqual(ds["mlt"].values[0][list(mlon).index(0.0)], 19.0 + 1.0 / 3.0)
            for name in list(ds.data_vars) + list(ds.coords):
                self.assertIn("long_name", ds[name].attrs, name)
                if name != "time":   # decoded: xarray moves its units into encoding
                    self.assertIn("units", ds[name].attrs, name)
            self.assertEqual(ds["time"].encoding["units"], "minutes since 2002-01-01 00:00:00")
            self.assertEqual(ds["time"].encoding["dtype"], np.dtype("int32"))
            self.assertEqual(ds["poten"].attrs["units"], "V")
            self.assertEqual(ds["glat"].attrs["units"], "degrees_north")
            self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
            self.assertIn("veko2quorl", ds.attrs["source"])
            self.assertIn("vekocf --year-from nh.dat", ds.attrs["history"])
        with netCDF4.Dataset(path) as nc:
            self.assertEqual(nc.data_model, "NETCDF4")
            self.assertTrue(nc.dimensions["time"].isunlimited())
            for name in ("poten", "eflx", "ekev"):
                var = nc[name]
                self.assertEqual(var.dtype, np.dtype("float64"))
                self.assertEqual(var.filters()["zlib"], True, name)
                self.assertEqual(var.filters()["shuffle"], True, name)
                self.assertEqual(var.chunking(), [1] + list(var.shape[1:]), name)

    def test_provenance(self):
        # The coordinate file recorded is the one beside the input, or --coord;
        # without either the copy records none and says so.
        d = self.tmp("prov")
        os.makedirs(d)
        shutil.copy(os.path.join(self.day2, "vekovol.nc"), d)
        common.run([common.built("mkmagdat"), "--out", os.path.join(d, "tilted.nc"),
                    "--pole-lat", "70"], check=True)
        beside = os.path.join(self.day2, "QWAN.data.magdat.nc")
        cases = [  # directory, arguments, coordinate file recorded or None
            (self.day2, ["--year", "2002"], beside),
            (self.day2, ["--year", "2002", "--coord", os.path.join(d, "tilted.nc")],
             os.path.join(d, "tilted.nc")),
            (d, ["--year", "2002"], None),
        ]
        digests = set()
        for day, args, coord in cases:
            with self.subTest(args=args, day=day):
                status, out, err = self.cf(day, "vekovol.nc", *args, "-o", "p.nc")
                self.assertEqual(status, 0, err)
                with xr.open_dataset(os.path.join(day, "p.nc")) as ds:
                    attrs = dict(ds.attrs)
                self.assertIn(f"vekocf {' '.join(['vekovol.nc', *args, '-o', 'p.nc'])}",
                              attrs["history"])
                self.assertEqual(attrs["source"], "veko2quorl conversion of VEKO analysis files "
                                 "(vekovol.nc); CF copy by vekocf 1.0.0")
                if coord is None:
                    self.assertNotIn("veko_coordinate_file", attrs)
                    self.assertNotIn("veko_coordinate_file_sha256", attrs)
                    self.assertIn("no coordinate file recorded", out)
                else:
                    with open(coord, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    self.assertEqual(attrs["veko_coordinate_file"], os.path.basename(coord))
                    self.assertEqual(attrs["veko_coordinate_file_sha256"], digest)
                    self.assertIn(f"coordinate file {os.path.basename(coord)})", out)
                    digests.add(digest)
        self.assertEqual(len(digests), 2)     # the two coordinate files are told apart

    def test_classic_form_and_ncdump(self):
        status, out, err = self.cf(self.day2, "--year", "2002", "--classic", "-o", "classic.nc")
        self.assertEqual(status, 0, err)
        self.assertIn("netCDF classic", out)
        status, out4, err = self.cf(self.day2, "--year", "2002", "-o", "nc4.nc")
        self.assertEqual(status, 0, err)
        with netCDF4.Dataset(os.path.join(self.day2, "classic.nc")) as nc:
            self.assertEqual(nc.data_model, "NETCDF3_CLASSIC")
        # Both forms list the same header and the same values (history apart).
        dumps = []
        for name in ("classic.nc", "nc4.nc"):
            status, text, err = common.run(["ncdump", "-v", "time,ftime", name], cwd=self.day2)
            self.assertEqual(status, 0, err)
            lines = text.splitlines()[1:]     # after "netcdf <name> {"
            dumps.append([ln for ln in lines if ":history" not in ln])
            self.assertIn('time:units = "minutes since 2002-01-01 00:00:00"', text)
            self.assertIn("time = 0, 60, 120 ;", text)
        self.assertEqual(dumps[0], dumps[1])

    def test_other_geographic_grid(self):
        status, _out, err = self.cf(self.day2, "--year", "2002", "-o", "g.nc",
                                    "--glon", "0,5", "--glat=-85,5")
        self.assertEqual(status, 0, err)
        with xr.open_dataset(os.path.join(self.day2, "g.nc")) as ds:
            self.assertEqual(ds["glon"].values[0], 0.0)
            self.assertEqual(ds["glon"].values[-1], 360.0)
            self.assertEqual(ds["glat"].values[-1], 90.0)

    def test_ncrcat_joins_two_copies(self):
        # Copies of the same year join as they are; across the new year the
        # copies carry different time units and ncrcat rebases the second.
        extra = self.converted_day("2002-01-02T06:00", 2, 30)
        over = self.converted_day("2001-12-31T23:00", 3, 60)
        cases = [
            ([(self.day2, "2002"), (extra, "2002")],
             np.concatenate((times_of("2002-01-01T00:00", 3, 60), times_of("2002-01-02T06:00", 2, 30)))),
            ([(self.day1, "2001"), (self.day2, "2002")],
             np.concatenate((times_of("2001-12-31T21:00", 3, 60), times_of("2002-01-01T00:00", 3, 60)))),
            ([(over, "2001"), (extra, "2002")],
             np.concatenate((times_of("2001-12-31T23:00", 3, 60), times_of("2002-01-02T06:00", 2, 30)))),
        ]
        for n, (parts, want) in enumerate(cases):
            with self.subTest(case=n):
                copies = []
                for k, (day, year) in enumerate(parts):
                    out = self.tmp(f"join{n}_{k}.nc")
                    status, _o, err = self.cf(day, "--year", year, "-o", out)
                    self.assertEqual(status, 0, err)
                    copies.append(out)
                joined = self.tmp(f"joined{n}.nc")
                status, _o, err = common.run(["ncrcat", "-O", *copies, joined])
                self.assertEqual(status, 0, err)
                with netCDF4.Dataset(joined) as nc:
                    self.assertEqual(nc.data_model, "NETCDF4")
                with xr.open_dataset(joined) as ds:
                    assert_times(self, ds["time"].values, want)
                    self.assertEqual(ds["poten"].shape, (len(want), 97, 81))
                    np.testing.assert_allclose(ds["mlat"].values, common.reference_mlat(), atol=1e-9)
                    with xr.open_dataset(copies[1]) as second:
                        tail = ds["poten"].values[-second.sizes["time"]:]
                        np.testing.assert_array_equal(tail, second["poten"].values)

    def test_series_over_a_year_end_and_leap_days(self):
        # One file per series; each decrease of ftime starts the next year and the
        # converter's leap rule (every fourth year) meets the calendar's in 2100.
        cases = [  # start, records, cadence in minutes
            ("2000-12-31T22:00", 5, 60),     # into 2001; day 366 of a leap year
            ("2000-02-28T23:00", 4, 720),    # over 29 February 2000
            ("2100-02-28T12:00", 3, 720),    # 2100 has no 29 February
            ("2099-12-31T23:00", 3, 60),     # into 2100
            ("2003-12-31T23:30", 3, 30),     # into the leap year 2004
            ("2004-02-29T06:00", 1, 5),
            ("2100-12-31T12:00", 1, 5),
        ]
        for start, times, cadence in cases:
            with self.subTest(start=start):
                day = self.converted_day(start, times, cadence)
                status, _out, err = self.cf(day, "--year-from", "nh.dat", "-o", "c.nc")
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "")
                with xr.open_dataset(os.path.join(day, "c.nc")) as ds:
                    assert_times(self, ds["time"].values, times_of(start, times, cadence))
                    self.assertTrue((np.diff(ds["time"].values) > np.timedelta64(0)).all())

    def test_every_record_of_a_day_decodes_to_its_minute(self):
        day = self.converted_day("2001-07-14T00:00", 288, 5)
        status, _out, err = self.cf(day, "--year", "2001", "-o", "c.nc")
        self.assertEqual(status, 0, err)
        with xr.open_dataset(os.path.join(day, "c.nc")) as ds:
            assert_times(self, ds["time"].values, times_of("2001-07-14T00:00", 288, 5))
            # Decoded times are whole minutes: no sub-minute residue at all.
            ns = ds["time"].values.astype(np.int64)
            self.assertTrue((ns % 60_000_000_000 == 0).all())

    def test_refusals(self):
        with open(self.tmp("text.txt"), "w") as f:
            f.write("not an input file\n")
        yearend = self.converted_day("2000-12-31T23:00", 2, 60)
        status, _out, err = self.cf(self.day1, "--year", "2001", "-o", self.tmp("copy.nc"))
        self.assertEqual(status, 0, err)
        cases = [  # directory, arguments, exit status, words of the message
            (self.day1, ["vekovol.nc"], 2, "--year"),
            (self.day1, ["vekovol.nc", "--year", "2001", "--year-from", "nh.dat"], 2, "not allowed"),
            (self.day1, ["vekovol.nc", "--year", "0"], 2, "--year wants a value in [1, 9999]"),
            (self.day1, ["vekovol.nc", "--year-from", self.tmp("text.txt")], 1,
             "no record head found"),
            (self.day1, ["vekovol.nc", "--year", "2001", "-o", "vekovol.nc"], 2,
             "replace its own input"),
            (self.day1, ["QWAN.data.magdat.nc", "--year", "2001", "-o", "q.nc"], 2,
             "has no variable ftime: not a vekovol.nc file"),
            (self.day1, [self.tmp("copy.nc"), "--year", "2001", "-o", "q.nc"], 2,
             "is already a CF copy"),
            (self.day1, [self.tmp("text.txt"), "--year", "2001", "-o", "q.nc"], 2,
             "is not a netCDF file"),
            (self.day1, ["absent.nc", "--year", "2001", "-o", "q.nc"], 2, "absent.nc does not exist"),
            (self.day1, ["vekovol.nc", "--year", "2001", "--glat", "1,0"], 2, "non-zero step"),
            (self.day1, ["vekovol.nc", "--year", "2001", "--coord", "vekovol.nc", "-o", "q.nc"], 1,
             "vekovol.nc has no variable ALATM: not a magnetic coordinate file"),
            (self.day1, ["vekovol.nc", "--year", "2001", "--coord", "absent.nc", "-o", "q.nc"], 1,
             "cannot open the coordinate file absent.nc"),
            (yearend, ["vekovol.nc", "--year", "2001", "-o", "q.nc"], 1,
             "day 366, which 2001 does not have"),
        ]
        for day, args, want_status, words in cases:
            with self.subTest(args=args):
                status, _out, err = self.cf(day, *args)
                self.assertEqual(status, want_status, err)
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1, err)   # one line, no traceback
                self.assertFalse(os.path.exists(os.path.join(day, "q.nc")))
        with netCDF4.Dataset(os.path.join(self.day1, "vekovol.nc")) as nc:
            self.assertEqual(len(nc.ncattrs()), 0)   # the original is untouched

    def test_warnings(self):
        status, _out, err = self.cf(self.day1, "--year-from", os.path.join(self.day2, "nh.dat"),
                                    "-o", "w.nc")
        self.assertEqual(status, 0)
        self.assertIn("warning: the first record of", err)

    def test_hemispheric_power_against_a_hand_sum(self):
        # Each record's power is the energy flux summed here cell by cell, each cell
        # 5 x 5 degrees around its point, on a sphere 110 km above the Earth's radius.
        status, _out, err = self.cf(self.day2, "--year", "2002", "-o", "hp.nc")
        self.assertEqual(status, 0, err)
        radius = (6371.2 + 110.0) * 1000.0
        with netCDF4.Dataset(os.path.join(self.day2, "hp.nc")) as nc:
            eflx = np.asarray(nc["eflx"][:], dtype=float)
            got = {name: np.asarray(nc[name][:]) for name in ("hpn", "hps")}
            for name in ("hpn", "hps"):
                self.assertEqual(nc[name].units, "GW")
                self.assertIn("R^2", nc[name].comment)
                self.assertIn("hemispheric power", nc[name].long_name)
        for k in range(eflx.shape[0]):
            north = south = 0.0
            for j in range(36):
                lat = -87.5 + 5.0 * j
                band = math.sin(math.radians(lat + 2.5)) - math.sin(math.radians(lat - 2.5))
                for i in range(72):      # the 73rd longitude repeats the first
                    watts = eflx[k, j, i] * radius ** 2 * math.radians(5.0) * band
                    if lat > 0:
                        north += watts
                    else:
                        south += watts
            with self.subTest(record=k + 1):
                self.assertGreater(north, 1e9)      # a real oval: more than a gigawatt
                self.assertAlmostEqual(got["hpn"][k], north / 1e9, delta=1e-9 * north / 1e9)
                self.assertAlmostEqual(got["hps"][k], south / 1e9, delta=1e-9 * south / 1e9)

    def test_dates_from_a_report(self):
        # The converter's JSON report dates every record; a joined report has the
        # same shape. Its count must be the file's, and each date its record's ftime.
        def report(path, dates):
            with open(path, "w") as f:
                json.dump({"version": 1, "records": [
                    {"index": n + 1, "ftime": 0.0, "nh": {"date": d, "file": "nh.dat", "line": 1},
                     "sh": {"date": d, "file": "sh.dat", "line": 1}}
                    for n, d in enumerate(dates)]}, f)
        good = ["2001-12-31T21:00", "2001-12-31T22:00", "2001-12-31T23:00"]
        report(self.tmp("good.json"), good)
        report(self.tmp("short.json"), good[:2])
        report(self.tmp("shifted.json"), ["2001-12-31T21:00", "2001-12-31T22:00",
                                          "2001-12-31T23:30"])
        with open(self.tmp("bad.json"), "w") as f:
            f.write("{not json")
        cases = [  # report, exit status, words
            ("good.json", 0, "time origin 2001-01-01 00:00"),
            ("short.json", 1, "holds 2 records, but vekovol.nc holds 3"),
            ("shifted.json", 1, "record 3 has ftime 365.9583, but its date 2001-12-31 23:30"),
            ("bad.json", 1, "is not a JSON report"),
            ("absent.json", 1, "cannot read the report"),
        ]
        for name, want_status, words in cases:
            with self.subTest(report=name):
                out_nc = f"r-{name}.nc"
                status, out, err = self.cf(self.day1, "vekovol.nc", "--report", self.tmp(name),
                                           "-o", out_nc)
                self.assertEqual(status, want_status, err)
                self.assertIn(words, out + err)
                self.assertEqual(os.path.exists(os.path.join(self.day1, out_nc)), status == 0)
        with xr.open_dataset(os.path.join(self.day1, "r-good.json.nc")) as ds:
            assert_times(self, ds["time"].values, np.array(good, dtype="datetime64[ns]"))
        status, _out, err = self.cf(self.day1, "vekovol.nc", "--report", self.tmp("good.json"),
                                    "--year", "2001")
        self.assertEqual(status, 2)
        self.assertIn("not allowed with argument", err)

    def test_rollovers_refused_or_allowed(self):
        # Two pairs converted in one run, the second earlier in the year: a step
        # back that is no year end is refused, and taken as the next year only
        # with --allow-rollover, with a warning.
        d = self.tmp("back")
        os.makedirs(d)
        common.make_coord(os.path.join(d, "QWAN.data.magdat.nc"))
        common.make_day(os.path.join(d, "a_nh.dat"), os.path.join(d, "a_sh.dat"),
                        "2001-07-14T00:00", 2, 60)
        common.make_day(os.path.join(d, "b_nh.dat"), os.path.join(d, "b_sh.dat"),
                        "2001-07-01T00:00", 1, 60)
        status, out, err = common.run([common.built("veko2quorl")], cwd=d,
                                      stdin="2\n'a_nh.dat'\n'a_sh.dat'\n'b_nh.dat'\n'b_sh.dat'\n")
        self.assertEqual(status, 0, err)
        back = "record 3 goes back from day 195.0417 (2001-07-14 01:00) to day 182.0000"
        # A year end read with a year one too high: day 365 of 2004 is 30 December.
        wrong_year = self.converted_day("2003-12-31T23:00", 3, 30)
        cases = [  # directory, arguments, exit status, standard error
            (d, ["--year", "2001"], 1,
             f"vekocf: vekovol.nc: {back}, which is not a new year (31 December to 1 January): "
             "records out of order, or is 2001 not the year of the first record? "
             "--allow-rollover takes it as the next year\n"),
            (d, ["--year", "2001", "--allow-rollover"], 0,
             f"vekocf: warning: {back}, which is not a new year; taken as 2002-07-01 00:00 "
             "(--allow-rollover)\n"),
            (wrong_year, ["--year", "2004"], 1, "record 3 goes back from day 365.9792 "
             "(2004-12-30 23:30) to day 1.0000, which is not a new year"),
            (wrong_year, ["--year", "2003"], 0, ""),
        ]
        for day, args, want_status, want_err in cases:
            with self.subTest(args=args):
                status, _out, err = self.cf(day, *args, "-o", "c.nc")
                self.assertEqual(status, want_status, err)
                self.assertEqual(os.path.exists(os.path.join(day, "c.nc")), status == 0)
                if want_err.endswith("\n") or not want_err:
                    self.assertEqual(err, want_err)
                else:
                    self.assertIn(want_err, err)
                    self.assertEqual(err.count("\n"), 1, err)
                if status == 0:
                    with xr.open_dataset(os.path.join(day, "c.nc")) as ds:
                        self.assertEqual(str(ds["time"].values[2])[:16],
                                         "2002-07-01T00:00" if day == d else "2004-01-01T00:00")
                    os.remove(os.path.join(day, "c.nc"))

    def test_series_from_convert_days(self):
        # convert-days --cf writes the CF copy of the joined series with the
        # records' own dates: across a year end with days missing (which ftime
        # alone could not date) and out of 2100, exact to the minute, holding the
        # data of the days converted one by one.
        for first, second in (("2001-12-30T22:00", "2002-01-02T00:00"),
                              ("2100-12-31T23:00", "2101-01-01T00:30")):
            with self.subTest(first=first):
                days = [self.converted_day(start, 3, 30)
                        for n, start in enumerate((first, second))]
                d = days[0]
                coord = os.path.join(d, "QWAN.data.magdat.nc")
                with open(os.path.join(d, "days.txt"), "w") as f:
                    for day in reversed(days):       # listed out of order
                        f.write(f"{day}/nh.dat {day}/sh.dat\n")
                status, out, err = common.run(
                    [os.path.join(common.SCRIPTS, "convert-days"), "--converter",
                     common.built("veko2quorl"), "-c", coord, "-o", "cf.nc", "--cf", "days.txt"],
                    cwd=d)
                self.assertEqual(status, 0, out + err)
                self.assertIn(f"6 records from {first.replace('T', ' ')}", out)
                want = np.concatenate((times_of(first, 3, 30), times_of(second, 3, 30)))
                with xr.open_dataset(os.path.join(d, "cf.nc")) as ds:
                    assert_times(self, ds["time"].values, want)
                    self.assertEqual(ds["time"].encoding["units"],
                                     f"minutes since {first[:4]}-01-01 00:00:00")
                    for name in ("ftime", "cuspnlon", "poten", "eflx"):
                        parts = []
                        for day in days:
                            with xr.open_dataset(os.path.join(day, "vekovol.nc"),
                                                 decode_times=False) as one:
                                parts.append(one[name].values)
                        np.testing.assert_array_equal(ds[name].values, np.concatenate(parts))
                    with open(coord, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    self.assertEqual(ds.attrs["veko_coordinate_file"], "QWAN.data.magdat.nc")
                    self.assertEqual(ds.attrs["veko_coordinate_file_sha256"], digest)
                    self.assertIn("convert-days 1.0.0", ds.attrs["source"])
                    self.assertIn("--cf", ds.attrs["history"])
                    self.assertEqual(ds.attrs["Conventions"], "CF-1.8")

    def test_help(self):
        status, out, _err = common.run([VEKOCF, "--help"])
        self.assertEqual(status, 0)
        self.assertIn("--year-from", out)
        self.assertIn("-87.5..87.5", out)

    def test_the_command_exits_as_its_main_returns(self):
        # The other tests call main in this process: the command passes on its status
        # and messages, for a copy made and for a refusal.
        out = os.path.join(self.day2, "cmd.nc")
        for args, want_status, want_err in ((["--year", "2002"], 0, ""),
                                            (["--year", "0"], 2, "--year wants a value in [1, 9999]")):
            with self.subTest(args=args):
                if os.path.exists(out):
                    os.remove(out)
                status, _out, err = common.run([VEKOCF, "vekovol.nc", "-o", out, *args], cwd=self.day2)
                self.assertEqual(status, want_status, err)
                self.assertIn(want_err, err)
                self.assertEqual(os.path.exists(out), status == 0)

    def test_year_from_a_file_with_the_optional_header_line(self):
        # A header with iflgmg = 1 has one line more before its first record.
        d = self.tmp("optional_line")
        os.makedirs(d)
        common.make_coord(os.path.join(d, "QWAN.data.magdat.nc"))
        common.run([common.built("mkvekoin"), "--nh", os.path.join(d, "nh.dat"), "--sh",
                    os.path.join(d, "sh.dat"), "--start", "2003-06-30T22:00", "--times", "3",
                    "--cadence", "60", "--iflgmg", "1"], check=True)
        with open(os.path.join(d, "nh.dat")) as f:
            self.assertEqual(f.read().split("\n")[11][:3], "  1")   # the flag is set
        common.convert(d, "nh.dat", "sh.dat")
        for source in ("nh.dat", "sh.dat"):
            with self.subTest(source=source):
                out = f"cf-{source[:2]}.nc"
                status, stdout, err = self.cf(d, "vekovol.nc", "-o", out, "--year-from", source)
                self.assertEqual((status, err), (0, ""), stdout)
                self.assertIn("time origin 2003-01-01 00:00", stdout)
                with xr.open_dataset(os.path.join(d, out)) as ds:
                    assert_times(self, ds["time"].values, times_of("2003-06-30T22:00", 3, 60))


if __name__ == "__main__":
    common.main()
