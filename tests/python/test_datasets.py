#!/usr/bin/python3
"""veko.open_pair and veko.open_hemisphere: values against the converter's
vekovol.nc and the generator's text, the time coordinate, and failures."""

import os
import re
import shutil
import unittest

import numpy as np
import xarray as xr

import pycommon as pc

import veko

PAIR_VARIABLES = ("ftime", "cuspnclt", "cuspnlon", "cuspsclt", "cuspslon", "eflx", "ekev", "poten")


def damage(path, record, row, block):
    """A letter on the fourth line of a gridded block: the converter zeroes that row
    of that field and goes on."""
    with open(path) as f:
        lines = f.read().split("\n")
    heads = pc.record_heads(lines)
    end = heads[record + 1] if record + 1 < len(heads) else len(lines) - 1  # the grids end the record
    k = end - pc.GRID_LINES + 8 + row * 189 + 1 + 4 * block + 3
    lines[k] = lines[k][:4] + "X" + lines[k][5:]
    with open(path, "w") as f:
        f.write("\n".join(lines))


class OpenPair(unittest.TestCase):
    def setUp(self):
        self.d = pc.Scratch()
        self.addCleanup(self.d.close)
        pc.make_coord(self.d("QWAN.data.magdat.nc"))

    def test_values_and_times_are_the_converters(self):
        # (start, times, cadence, damaged): a year end, a leap day, a damaged day.
        cases = [("2003-12-31T23:40", 5, 5, False), ("2004-02-28T23:50", 4, 10, False),
                 ("2001-07-14T06:30", 3, 5, True)]
        for start, times, cadence, damaged in cases:
            with self.subTest(start=start, damaged=damaged):
                pc.make_day(self.d("nh.dat"), self.d("sh.dat"), start, times, cadence)
                if damaged:
                    damage(self.d("nh.dat"), record=1, row=5, block=12)
                pc.convert(self.d.path, "nh.dat", "sh.dat")
                ref = xr.open_dataset(self.d("vekovol.nc"), decode_times=False)
                eager = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
                lazy = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
                for ds in (eager, lazy):
                    for name in PAIR_VARIABLES:
                        self.assertEqual(ds[name].dims, ref[name].dims)
                        got, want = ds[name].values, ref[name].values
                        # Bit for bit: the same doubles, compared as integers.
                        self.assertTrue(np.array_equal(got.view(np.int64), want.view(np.int64)), name)
                    want_t = np.datetime64(start) + np.arange(times) * np.timedelta64(cadence, "m")
                    self.assertTrue(np.array_equal(ds.time.values, want_t.astype("datetime64[ns]")))
                if damaged:
                    # The damaged row made the energy flux differ from a clean conversion.
                    pc.make_day(self.d("c_nh.dat"), self.d("c_sh.dat"), start, times, cadence)
                    clean = veko.open_pair(self.d("c_nh.dat"), self.d("c_sh.dat"), coord=self.d("QWAN.data.magdat.nc"))
                    self.assertFalse(np.array_equal(clean.eflx[1].values, eager.eflx[1].values))
                    self.assertTrue(np.array_equal(clean.eflx[0].values, eager.eflx[0].values))
                ref.close()

    def test_damage_is_in_the_attributes_as_the_converter_reports_it(self):
        pc.make_day(self.d("nh.dat"), self.d("sh.dat"), "2001-07-14T06:30", 3, 5)
        clean = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        self.assertEqual(clean.encoding["veko_damage"], "")
        self.assertEqual(int(clean.damage.sum()), 0)
        damage(self.d("nh.dat"), record=1, row=5, block=12)
        status, _, err = pc.run([pc.built("veko2quorl")], cwd=self.d.path, stdin="1\n'nh.dat'\n'sh.dat'\n")
        self.assertEqual(status, 0)
        line = [l for l in err.splitlines() if l.startswith("veko2quorl: damaged input:")]
        self.assertEqual(len(line), 1, err)
        # The converter names the files as given; the module as opened, with their directory.
        want = line[0].replace("nh.dat", self.d("nh.dat"))
        eager = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        lazy = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        hemi = veko.open_hemisphere(self.d("nh.dat"))
        for ds in (eager, lazy, hemi):
            # Per record and kind: the damaged row is in the second record.
            self.assertEqual(ds.damage.sel(damage_kind="gridded_rows_zeroed").values.tolist(), [0, 1, 0])
            self.assertEqual(int(ds.damage.sum()), 1)
            self.assertNotIn("veko_damage", ds.attrs)
        for ds in (eager, lazy):
            self.assertEqual(ds.encoding["veko_damage"], want)
        self.assertIn("1 gridded row set to zero (first: " + self.d("nh.dat"), hemi.encoding["veko_damage"])
        # A second whole pass over the same open files counts their damage once, not twice.
        f = veko._engine.PairFile(self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc"))
        for _ in range(2):
            self.assertEqual(f.read(0, f.numtot, grids=False)["damage"]["line"], want)

    def test_cf_metadata_and_coordinates(self):
        pc.make_day(self.d("nh.dat"), self.d("sh.dat"), "2001-07-14T06:30", 2, 5)
        ds = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
        self.assertEqual(ds.poten.dims, ("time", "mlat", "mlon"))
        self.assertEqual(ds.eflx.dims, ("time", "glat", "glon"))
        self.assertEqual((ds.poten.units, ds.eflx.units, ds.ekev.units), ("V", "W m-2", "keV"))
        self.assertEqual(ds.poten.long_name, "VEKO potential (V)")
        self.assertEqual(ds.glat.units, "degrees_north")
        np.testing.assert_allclose(ds.mlat.values, pc.reference_mlat(), atol=1e-9)
        self.assertEqual((ds.glon.values[0], ds.glon.values[-1], ds.glat.values[0]), (-180.0, 180.0, -87.5))
        # Selection by date and by degrees.
        one = ds.sel(time="2001-07-14T06:35", mlat=60, method="nearest")
        self.assertEqual(one.poten.dims, ("mlon",))


class OpenHemisphere(unittest.TestCase):
    def test_fields_dates_and_parameters_are_the_files(self):
        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_day(d("nh.dat"), d("sh.dat"), "2004-02-29T23:50", 3, 5, seed=7)
        want = pc.text_fields(d("nh.dat"))
        for ds in (veko.open_hemisphere(d("nh.dat")), xr.open_dataset(d("nh.dat"), engine="veko")):
            self.assertEqual(sorted(n for n in ds.data_vars if ds[n].dims == ("time", "colat", "mlt")),
                             sorted(pc.BLOCK_FIELDS))
            for name in pc.BLOCK_FIELDS:
                self.assertTrue(np.array_equal(ds[name].values, want[name]), name)
            self.assertEqual([str(t)[:16] for t in ds.time.values],
                             ["2004-02-29T23:50", "2004-02-29T23:55", "2004-03-01T00:00"])
            self.assertEqual(list(ds.ntime.values), [1, 2, 3])
            self.assertEqual((ds.attrs["numtot"], ds.attrs["mcoef"], ds.attrs["lonmx"]), (3, 244, 36))
            # The first value of a record's first parameter line is the solar wind speed.
            with open(d("nh.dat")) as f:
                lines = f.read().split("\n")
            heads = pc.record_heads(lines)
            self.assertEqual(list(ds.vsw.values), [float(lines[h + 7][:6]) for h in heads])
            # Every timval slot is a variable: the named parameters by name, the others by number.
            named = {"bx": 1, "by": 2, "bz": 3, "sa": 4, "dst": 5, "potdif": 12, "hp": 15, "cdmn5": 19,
                     "cdmn6": 20, "sqj": 30, "eqb0": 51, "vsw": 52}
            slots = {n: ds[n].attrs["timval_slot"] for n in ds.data_vars if "timval_slot" in ds[n].attrs}
            self.assertEqual(slots, {**named, **{f"timval{k:02d}": k for k in range(1, 57) if k not in named.values()}})
            self.assertEqual(ds.mlt.values[3], 2.0)


class Failures(unittest.TestCase):
    def test_errors_carry_the_converters_text_and_spare_other_files(self):
        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_coord(d("QWAN.data.magdat.nc"))
        pc.make_day(d("nh.dat"), d("sh.dat"), "2001-07-14T06:30", 3, 5)
        row_line = pc.write_row_out_of_step(d("sh.dat"), d("bad.dat"))
        good = xr.open_dataset(d("nh.dat"), engine="veko", sh=d("sh.dat"))
        os.mkdir(d("nocoord"))
        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        # (directory, NH, SH, the text when it is not the converter's last line and
        # standard error: the reports of a missing coordinate file)
        cases = [(d.path, "nh.dat", "bad.dat", None), (d.path, "nh.dat", "missing.dat", None),
                 (d("nocoord"), "../nh.dat", "../sh.dat",
                  ">>> Error from netcdf library:\n"
                  "Error return from nf_open for netcdf file QWAN.data.magdat.nc status=OLD\n"
                  "istat=    2\nNo such file or directory\n"
                  ">>> nc_rdmag: error opening netcdf mag data file QWAN.data.magdat.nc\nnc_rdmag")]
        for where, nh, sh, reports in cases:
            with self.subTest(sh=sh, where=where):
                status, out, err = pc.run([pc.built("veko2quorl")], cwd=where, stdin=f"1\n'{nh}'\n'{sh}'\n")
                self.assertNotEqual(status, 0)
                text = err.rstrip("\n")
                if status == 1 and out.strip():
                    text = out.rstrip("\n").split("\n")[-1] + "\n" + text
                if reports is not None:
                    printed = strip_lines(out + err).split("\n")
                    self.assertTrue(all(line in printed for line in reports.split("\n")), out + err)
                    text = reports
                os.chdir(where)
                with self.assertRaises(veko.VekoError) as e:
                    veko.open_pair(nh, sh, coord="QWAN.data.magdat.nc")
                # The converter's text follows the plain words. The module names files
                # by their absolute paths; the converter pads a name to the 120
                # characters of its variable.
                named = "QWAN.data.magdat.nc" if reports else sh
                text = re.sub(r"(?<![\w/.])" + re.escape(named) + r" *(?=\n|$| )",
                              os.path.abspath(os.path.join(where, named)), strip_lines(text))
                message = strip_lines(e.exception.message)
                self.assertEqual(str(e.exception), e.exception.what + ": " + e.exception.message)
                lines = message.split("\n")
                self.assertTrue(all(line in lines for line in text.split("\n")), (message, text))
                self.assertEqual(lines[-1], text.split("\n")[-1])
                with self.assertRaises(veko.VekoError):
                    xr.open_dataset(nh, engine="veko", sh=sh, coord="QWAN.data.magdat.nc")
                os.chdir(cwd)
                if sh == "bad.dat":
                    self.assertTrue(text.startswith(" ith .ne. jth - stop  5  6"), text)
                    self.assertIn(f" while reading {d('bad.dat')} at line {row_line} (time 2 of 3)", text)
        # The good pair opened before the failures still reads, and reads right.
        want = veko.open_pair(d("nh.dat"), d("sh.dat"))
        self.assertTrue(np.array_equal(good.poten[2].values, want.poten[2].values))
        self.assertTrue(np.array_equal(good.eflx.values, want.eflx.values))

    def test_a_coordinate_file_of_another_layout_is_named_with_the_libraries_reasons(self):
        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_day(d("nh.dat"), d("sh.dat"), "2001-07-14T06:30", 2, 5)
        netcdf_report = (">>> Error from netcdf library:\nnc_rdmag: error getting {} zjmx\n"
                         "istat=  -46\nNetCDF: Invalid dimension ID or name\n")
        cases = [(["--omit-dim", "zjmx"], netcdf_report.format("dim id for") +
                  netcdf_report.format("length of dimension") + "nc_rdmag"),
                 (["--zjmx", "35"],
                  ">>> nc_rdmag: unexpected length for dimension zjmx\n  length read =  35 should be =  36\nnc_rdmag")]
        for options, want in cases:
            with self.subTest(options=options):
                coord = d("_".join(options) + ".nc")
                pc.run([pc.built("mkmagdat"), "--out", coord] + options, check=True)
                with self.assertRaises(veko.VekoError) as e:
                    veko.open_pair(d("nh.dat"), d("sh.dat"), coord=coord)
                lines = strip_lines(e.exception.message).split("\n")
                self.assertTrue(all(line in lines for line in want.split("\n")), e.exception.message)
                self.assertEqual(lines[-1], "nc_rdmag")
                self.assertEqual(str(e.exception), f"not a usable coordinate file: {coord}: {e.exception.message}")
                self.assertEqual((e.exception.kind, e.exception.file, e.exception.unit), ("stop", coord, 0))
                # The same lines as the converter's, which prints them among others.
                os.makedirs(d(options[0][2:]))
                shutil.copy(coord, d(options[0][2:], "QWAN.data.magdat.nc"))
                status, out, err = pc.run([pc.built("veko2quorl")], cwd=d(options[0][2:]),
                                          stdin="1\n'../nh.dat'\n'../sh.dat'\n")
                self.assertEqual(status, 1)
                printed = strip_lines(out + err).split("\n")
                for line in want.split("\n"):
                    self.assertIn(line, printed)


def strip_lines(text):
    return "\n".join(line.rstrip() for line in text.split("\n"))


if __name__ == "__main__":
    pc.main()
