#!/usr/bin/python3
"""The veko package at archive scale: structured errors, the index on disk, one
parse per record range, close(), xarray's keywords, hemispheres named, and flat
memory over a year of days. Costs are measured in bytes read and in RSS."""

import os
import pickle
import subprocess
import sys
import unittest
import warnings

import numpy as np
import pytest
import xarray as xr

import pycommon as pc

import veko
from veko import backend, index


def open_fds():
    return len(os.listdir("/proc/self/fd"))


class Errors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = pc.day_scratch("2001-07-14T06:30", 3, 5)
        with open(cls.d("nh.txt"), "w") as f:
            f.write("a table of other numbers\n1 2 3\n")
        os.mkdir(cls.d("adir"))
        pc.make_day(cls.d("late_nh.dat"), cls.d("late_sh.dat"), "2001-07-14T08:30", 3, 5)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_each_failure_is_a_veko_error_with_its_facts(self):
        d = self.d
        # (what, opening, class, kind, file, line, unit, plain words)
        cases = [
            ("missing", lambda: veko.open_hemisphere(d("none.dat")), FileNotFoundError, "missing",
             d("none.dat"), 0, 50, f"no such file: {d('none.dat')}"),
            ("missing SH", lambda: veko.open_pair(d("nh.dat"), d("none.dat")), FileNotFoundError, "missing",
             d("none.dat"), 0, 51, f"no such file: {d('none.dat')}"),
            ("directory", lambda: veko.open_hemisphere(d("adir")), PermissionError, "unreadable", d("adir"), 0, 50,
             f"cannot open for reading: {d('adir')}"),
            ("not a hemisphere file", lambda: veko.open_hemisphere(d("nh.txt")), None, "io", d("nh.txt"), 1, 50,
             f"not a hemisphere file: {d('nh.txt')} line 1"),
            ("SH not a hemisphere file", lambda: veko.open_pair(d("nh.dat"), d("nh.txt")), None, "io",
             d("nh.txt"), 1, 51, f"not a hemisphere file: {d('nh.txt')} line 1"),
            ("times differ", lambda: veko.open_pair(d("nh.dat"), d("late_sh.dat")), None, "stop", d("nh.dat"),
             None, 50, "NH and SH times differ: "),
        ]
        if os.geteuid() != 0:  # root reads any file
            with open(d("secret.dat"), "w") as f:
                f.write("x\n")
            os.chmod(d("secret.dat"), 0)
            cases.append(("no permission", lambda: veko.open_hemisphere(d("secret.dat")), PermissionError,
                          "unreadable", d("secret.dat"), 0, 50, f"cannot open for reading: {d('secret.dat')}"))
        for name, opening, cls, kind, file, line, unit, what in cases:
            with self.subTest(name):
                with self.assertRaises(veko.VekoError) as caught:
                    opening()
                e = caught.exception
                if cls is not None:
                    self.assertIsInstance(e, cls)
                    self.assertEqual(e.filename, file)
                else:
                    self.assertNotIsInstance(e, OSError)
                self.assertEqual((e.kind, e.file, e.unit), (kind, file, unit))
                if line is not None:
                    self.assertEqual(e.line, line)
                self.assertTrue(e.what.startswith(what), e.what)
                # The plain words first, then the converter's own text.
                self.assertEqual(str(e), f"{e.what}: {e.message}")
                self.assertTrue(e.message.startswith(("veko2quorl-F-", " ")) or "\n" in e.message, e.message)
                # It travels from a dask worker with its class and facts.
                back = pickle.loads(pickle.dumps(e))
                self.assertEqual((type(back), str(back), back.kind, back.line), (type(e), str(e), e.kind, e.line))
        # The failed statement's report names the same unit and line as the facts.
        with self.assertRaises(veko.VekoError) as caught:
            veko.open_hemisphere(d("nh.txt"))
        self.assertIn("/unit=50/", caught.exception.message)
        self.assertIn("record = 1", caught.exception.message)
        # Times that differ: the place of both record heads.
        with self.assertRaises(veko.VekoError) as caught:
            veko.open_pair(d("nh.dat"), d("late_sh.dat"))
        self.assertRegex(caught.exception.what, r"line \d+ and .*late_sh.dat line \d+ \(time 1 of 3\)$")
        self.assertIn("NH ftime != SH ftime", caught.exception.message)
        # A record that stops the reading: only what the failing time wrote is kept.
        row_line = pc.write_row_out_of_step(d("sh.dat"), d("bad.dat"))
        with self.assertRaises(veko.VekoError) as caught:
            veko.open_pair(d("nh.dat"), d("bad.dat"))
        e = caught.exception
        self.assertEqual((e.kind, e.file, e.line, e.unit), ("stop", d("bad.dat"), row_line, 51))
        self.assertEqual(e.what, f"damaged record: {d('bad.dat')} line {row_line} (time 2 of 3)")
        self.assertIn(" ith .ne. jth - stop  5  6", e.message)
        self.assertIn("    2 2001  7 14  6 35", e.message)
        self.assertNotIn("    1 2001  7 14  6 30", e.message)
        # Through the backend too, and a missing file there is also a FileNotFoundError.
        with self.assertRaises(FileNotFoundError):
            xr.open_dataset(d("none.dat"), engine="veko")


class Index(unittest.TestCase):
    def setUp(self):
        self.d = pc.Scratch()
        self.addCleanup(self.d.close)
        pc.make_coord(self.d("QWAN.data.magdat.nc"))
        pc.make_day(self.d("nh.dat"), self.d("sh.dat"), "2001-07-14T06:30", 8, 5)
        os.environ["VEKO_INDEX_DIR"] = self.d("cache")
        self.addCleanup(os.environ.pop, "VEKO_INDEX_DIR")
        self.size = os.path.getsize(self.d("nh.dat"))

    def opened(self, nh="nh.dat", **kw):
        """Bytes read by an open of the pair, and the Dataset."""
        before = pc.read_bytes()
        ds = xr.open_dataset(self.d(nh), engine="veko", sh=self.d("sh.dat"), **kw)
        return pc.read_bytes() - before, ds

    def indexes(self):
        d = self.d("cache")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def test_kept_in_the_cache_checked_and_rebuilt(self):
        want = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        data_dir = sorted(os.listdir(self.d.path))
        first, ds = self.opened()
        self.assertGreaterEqual(first, 2 * self.size)
        self.assertEqual(len(self.indexes()), 1)
        self.assertEqual(sorted(os.listdir(self.d.path)), sorted(data_dir + ["cache"]))  # nothing beside the data
        later, ds = self.opened()
        self.assertLess(later, 0.05 * 2 * self.size)
        self.assertTrue(np.array_equal(ds.poten.values, want.poten.values))
        self.assertTrue(ds.time.equals(want.time))
        # Moved: the index still serves.
        os.rename(self.d("nh.dat"), self.d("moved.dat"))
        moved, ds = self.opened("moved.dat")
        self.assertLess(moved, 0.05 * 2 * self.size)
        os.rename(self.d("moved.dat"), self.d("nh.dat"))
        path = os.path.join(self.d("cache"), self.indexes()[0])
        # Corrupt, foreign (another file's), and of another format version: rebuilt.
        pc.make_day(self.d("o_nh.dat"), self.d("o_sh.dat"), "2002-01-01T00:00", 4, 5)
        xr.open_dataset(self.d("o_nh.dat"), engine="veko", sh=self.d("o_sh.dat"))
        other = [p for p in self.indexes() if os.path.join(self.d("cache"), p) != path][0]
        with open(os.path.join(self.d("cache"), other), "rb") as f:
            foreign = f.read()
        with open(path, "rb") as f:
            good = f.read()
        for name, content in (("corrupt", good[:len(good) // 2]), ("foreign", foreign), ("garbage", b"x" * 100)):
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(content)
                n, ds = self.opened()
                self.assertGreaterEqual(n, 2 * self.size)
                self.assertTrue(ds.time.equals(want.time))
                self.assertTrue(np.array_equal(ds.cuspnclt.values, want.cuspnclt.values))
        version = index.VERSION
        self.addCleanup(setattr, index, "VERSION", version)
        index.VERSION = version + 1
        n, _ = self.opened()
        self.assertGreaterEqual(n, 2 * self.size)
        index.VERSION = version

    def test_a_changed_file_never_matches(self):
        xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        # The same size and first bytes: a value changed in the last record, with a new mtime.
        with open(self.d("sh.dat"), "r+b") as f:
            data = bytearray(f.read())
            k = data.rindex(b"E+0", 0, len(data) - 10)
            data[k - 3] = ord("9") if data[k - 3] != ord("9") else ord("8")
            f.seek(0)
            f.write(data)
        st = os.stat(self.d("sh.dat"))
        os.utime(self.d("sh.dat"), ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
        n, ds = self.opened()
        self.assertGreaterEqual(n, 2 * self.size)
        # Only the mtime changed: rebuilt too (a file's content is not trusted past its mtime).
        os.utime(self.d("sh.dat"), ns=(st.st_atime_ns, st.st_mtime_ns + 2 * 10**9))
        n, ds = self.opened()
        self.assertGreaterEqual(n, 2 * self.size)

    def test_indexpath_and_places_that_cannot_be_written(self):
        # A template beside the data, and "" for none.
        n, ds = self.opened(indexpath="{path}.idx")
        self.assertTrue(os.path.exists(self.d("nh.dat.idx.pair")))
        n, ds = self.opened(indexpath="{path}.idx")
        self.assertLess(n, 0.05 * 2 * self.size)
        before = set(os.listdir(self.d.path))
        for _ in range(2):
            n, ds = self.opened(indexpath="")
            self.assertGreaterEqual(n, 2 * self.size)
        self.assertEqual(set(os.listdir(self.d.path)), before)
        # A cache that cannot be made (a file stands where its folder would be): no index, no error.
        with open(self.d("afile"), "w") as f:
            f.write("x")
        os.environ["VEKO_INDEX_DIR"] = self.d("afile", "cache")
        n, ds = self.opened()
        self.assertEqual(ds.poten.shape[0], 8)
        # XDG_CACHE_HOME when VEKO_INDEX_DIR is not set.
        os.environ.pop("VEKO_INDEX_DIR")
        os.environ["XDG_CACHE_HOME"], xdg = self.d("xdg"), os.environ["XDG_CACHE_HOME"]
        self.addCleanup(os.environ.__setitem__, "XDG_CACHE_HOME", xdg)
        self.opened()
        self.assertEqual(len(os.listdir(self.d("xdg", "veko"))), 1)
        os.environ["VEKO_INDEX_DIR"] = self.d("cache")


class Reading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = pc.day_scratch("2001-07-14T00:00", 24, 5)
        cls.want = veko.open_pair(cls.d("nh.dat"), cls.d("sh.dat"))

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_chunked_reads_parse_each_record_once(self):
        size = 2 * os.path.getsize(self.d("nh.dat"))
        cases = [("pair", dict(sh=self.d("sh.dat")), ["poten", "eflx", "ekev"]),
                 ("hemisphere", {}, ["calc09", "pfeflx", "pfekev", "err"])]
        for kind, kw, names in cases:
            with self.subTest(kind):
                files = size if kind == "pair" else size / 2
                xr.open_dataset(self.d("nh.dat"), engine="veko", **kw).close()  # indexed
                before = pc.read_bytes()
                ds = xr.open_dataset(self.d("nh.dat"), engine="veko", chunks={"time": 6}, **kw)
                means = ds[names].mean("time").compute(scheduler="threads")
                taken = pc.read_bytes() - before
                self.assertLess(taken, 1.3 * files, (taken, files))
                if kind == "pair":
                    for name in names:
                        np.testing.assert_allclose(means[name].values, self.want[name].values.mean(axis=0),
                                                   rtol=1e-12)
                ds.close()

    def test_several_days_and_variables_parse_each_record_once(self):
        # dask reduces one variable over all days before the next: the ranges it
        # decoded wait for the other variables in memory, then in the spill file.
        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_coord(d("QWAN.data.magdat.nc"))
        files = []
        for k, start in enumerate(["2001-07-14T00:00", "2001-07-15T00:00", "2001-07-16T00:00"]):
            nh, sh = d(f"{k}_nh.dat"), d(f"{k}_sh.dat")
            pc.make_day(nh, sh, start, 12, 5, seed=k + 1)
            files.append(nh)
        size = sum(os.path.getsize(f) + os.path.getsize(f.replace("_nh", "_sh")) for f in files)
        want = {n: np.concatenate([veko.open_pair(f, f.replace("_nh", "_sh"), coord=d("QWAN.data.magdat.nc"))[n].values
                                   for f in files]).mean(axis=0) for n in ("poten", "eflx")}
        record = 97 * 81 * 8 + 2 * 36 * 73 * 8  # poten, eflx and ekev of one record
        self.addCleanup(backend.set_cache_bytes, backend.CACHE_BYTES, backend.SPILL_BYTES)
        # (memory bound, spill bound, parsed once)
        cases = [("default bounds", backend.CACHE_BYTES, backend.SPILL_BYTES, True),
                 ("memory for two ranges, the rest spilled", 8 * record, backend.SPILL_BYTES, True),
                 ("memory for two ranges, nothing spilled", 8 * record, 0, False)]
        # Preferred chunks of 4 records.
        self.addCleanup(setattr, backend, "CHUNK_TEXT_BYTES", backend.CHUNK_TEXT_BYTES)
        backend.CHUNK_TEXT_BYTES = -(-(os.path.getsize(files[0]) + os.path.getsize(d("0_sh.dat"))) * 4 // 12)

        def opened():
            ds = xr.open_mfdataset(files, engine="veko", sh=lambda p: p.replace("_nh", "_sh"), combine="nested",
                                   concat_dim="time", chunks={})
            self.assertEqual(ds.poten.chunks[0], (4,) * 9)
            return ds

        opened().close()  # indexed
        for name, memory, spill, once in cases:
            with self.subTest(name):
                backend.set_cache_bytes(memory, spill)
                before = pc.read_bytes()
                ds = opened()
                means = ds[["poten", "eflx"]].mean("time").compute(scheduler="threads")
                taken = pc.read_bytes() - before
                if once:
                    self.assertLess(taken, 1.3 * size, (taken, size))
                else:
                    self.assertGreater(taken, 1.3 * size, (taken, size))
                for n in want:
                    np.testing.assert_allclose(means[n].values, want[n], rtol=1e-12)
                ds.close()
                # close() drops these files' ranges, and the spill file counts those left.
                self.assertFalse([i for i in backend._shared if i[1][0] in files])
                self.assertEqual(backend._spill.live, sum(1 for s in backend._shared.values()
                                                          for r in s.ranges.values() if r.spilled))

    def test_close_releases_files_and_later_reads_raise(self):
        ds = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        ds.poten[0].values
        self.assertIn(("pair", (self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc"))),
                      backend._shared)
        fds = open_fds()
        for _ in range(30):
            with xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat")) as one:
                one.eflx[3].values
        self.assertLessEqual(open_fds(), fds)
        ds.close()
        self.assertLess(open_fds(), fds)
        ident = ("pair", (self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc")))
        self.assertNotIn(ident, backend._shared)
        with self.assertRaisesRegex(ValueError, "closed"):
            ds.ekev[5].values

    def test_xarrays_keywords(self):
        p, sh = self.d("nh.dat"), self.d("sh.dat")
        raw = xr.open_dataset(p, engine="veko", sh=sh, decode_times=False)
        self.assertEqual(raw.time.dtype, np.int64)
        self.assertEqual(raw.time.attrs["units"], "minutes since 1970-01-01 00:00:00")
        self.assertTrue(np.array_equal(raw.time.values.astype("datetime64[m]"), self.want.time.values))
        self.assertEqual(xr.open_dataset(p, engine="veko", sh=sh, decode_cf=False).time.dtype, np.int64)
        cf = xr.open_dataset(p, engine="veko", sh=sh, use_cftime=True)
        self.assertEqual(type(cf.time.values[0]).__module__.split(".")[0], "cftime")
        plain = xr.open_dataset(p, engine="veko", sh=sh, mask_and_scale=False, decode_coords=False)
        self.assertTrue(np.array_equal(plain.poten[2].values, self.want.poten[2].values))
        # Dropped variables are not read: a load of the rest reads no grids.
        ds = xr.open_dataset(p, engine="veko", sh=sh, drop_variables=["poten", "eflx", "ekev"])
        before = pc.read_bytes()
        ds.load()
        self.assertLess(pc.read_bytes() - before, 4096)
        self.assertNotIn("poten", ds)
        ds = xr.open_dataset(p, engine="veko", sh=sh, drop_variables="eflx")
        self.assertEqual(sorted(n for n in ds.data_vars if ds[n].ndim == 3), ["ekev", "poten"])
        self.assertTrue(np.array_equal(ds.ekev.values, self.want.ekev.values))
        # Preferred chunks span about CHUNK_TEXT_BYTES of the files' text: the whole of
        # this small day by default, fewer records when the bound is smaller.
        self.assertEqual(ds.poten.encoding["preferred_chunks"], {"time": 24})
        text = os.path.getsize(p) + os.path.getsize(sh)
        self.addCleanup(setattr, backend, "CHUNK_TEXT_BYTES", backend.CHUNK_TEXT_BYTES)
        for records, blocks in [(1, 24), (5, 5), (24, 1)]:
            with self.subTest(records=records):
                backend.CHUNK_TEXT_BYTES = -(-text * records // 24)
                auto = xr.open_dataset(p, engine="veko", sh=sh, chunks={})
                self.assertEqual(auto.poten.encoding["preferred_chunks"], {"time": records})
                self.assertEqual(auto.poten.data.numblocks[0], blocks)
                self.assertEqual(auto.eflx.data.chunks[0][0], records)

    def test_hemispheres_named_and_coordinates_round_trip(self):
        self.assertEqual(veko.open_hemisphere(self.d("nh.dat")).attrs["hemisphere"], "north")
        self.assertEqual(xr.open_dataset(self.d("sh.dat"), engine="veko").attrs["hemisphere"], "south")
        with open(self.d("sh.dat"), "rb") as f:
            data = f.read()
        with open(self.d("other.dat"), "wb") as f:
            f.write(b"VEKO XX" + data[7:])
        self.assertEqual(veko.open_hemisphere(self.d("other.dat")).attrs["hemisphere"], "unknown")
        for opening in (lambda a, b: veko.open_pair(a, b, coord=self.d("QWAN.data.magdat.nc")),
                        lambda a, b: xr.open_dataset(a, engine="veko", sh=b, coord=self.d("QWAN.data.magdat.nc"))):
            with warnings.catch_warnings(record=True) as w:
                warnings.simplefilter("always")
                opening(self.d("nh.dat"), self.d("sh.dat"))
                self.assertEqual([x for x in w if issubclass(x.category, UserWarning)], [])
                swapped = opening(self.d("sh.dat"), self.d("nh.dat"))
                said = [str(x.message) for x in w if issubclass(x.category, UserWarning)]
            self.assertEqual(len(said), 1, said)
            self.assertIn("says south", said[0])
            self.assertEqual(swapped.poten.shape[0], 24)  # taken, as the converter takes it
        # mlt and colat: index coordinates that come back from a netCDF file as the same float hours.
        hemi = veko.open_hemisphere(self.d("nh.dat"))
        self.assertEqual(hemi.calc09.sel(colat=20, method="nearest").dims, ("time", "mlt"))
        self.assertEqual(hemi.calc09.sel(mlt=12.0).dims, ("time", "colat"))
        hemi[["calc09", "damage"]].to_netcdf(self.d("hemi.nc"))
        back = xr.open_dataset(self.d("hemi.nc"))
        self.assertEqual(back.mlt.dtype, np.float64)
        self.assertTrue(np.array_equal(back.mlt.values, hemi.mlt.values))
        self.assertTrue(back.time.equals(hemi.time))
        back.close()

    def test_files_that_cannot_seek_are_read_from_the_start(self):
        # What compressed input gets: the engine reads on to a later record, and a
        # read before its place fails so that the package starts the file again.
        f = veko._engine.PairFile(self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc"), seekable=False)
        self.assertTrue(np.array_equal(f.read(5, 7)["poten"], self.want.poten[5:7].values))
        self.assertTrue(np.array_equal(f.read(9, 10)["eflx"], self.want.eflx[9:10].values))
        with self.assertRaises(IndexError):
            f.read(2, 3)
        f.close()
        gz = self.d("gz")
        os.mkdir(gz)
        for name in ("nh.dat", "sh.dat"):
            with open(self.d(name), "rb") as src, __import__("gzip").open(os.path.join(gz, name + ".gz"), "wb") as out:
                out.write(src.read())
        try:
            veko._engine.HemisphereFile(os.path.join(gz, "nh.dat.gz")).close()
        except veko.VekoError:
            self.skipTest("this engine does not read compressed files")
        ds = xr.open_dataset(os.path.join(gz, "nh.dat.gz"), engine="veko", sh=os.path.join(gz, "sh.dat.gz"),
                             coord=self.d("QWAN.data.magdat.nc"))
        for k in (7, 3, 20, 0):
            self.assertTrue(np.array_equal(ds.poten[k].values, self.want.poten[k].values), k)
        again = xr.open_dataset(os.path.join(gz, "nh.dat.gz"), engine="veko", sh=os.path.join(gz, "sh.dat.gz"),
                                coord=self.d("QWAN.data.magdat.nc"))
        self.assertTrue(again.time.equals(self.want.time))

    def test_paths_are_taken_at_open(self):
        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        os.chdir(self.d.path)
        ds = xr.open_dataset("nh.dat", engine="veko", sh="sh.dat", coord="QWAN.data.magdat.nc")
        os.chdir("/")
        self.assertTrue(np.array_equal(ds.poten[7].values, self.want.poten[7].values))
        self.assertEqual(ds.encoding["source_files"]["sh"], self.d("sh.dat"))

    def test_damage_per_record_survives_open_mfdataset(self):
        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_coord(d("QWAN.data.magdat.nc"))
        files = []
        for k, start in enumerate(["2001-07-14T00:00", "2001-07-15T00:00", "2001-07-16T00:00"]):
            nh, sh = d(f"nh{k}.dat"), d(f"sh{k}.dat")
            pc.make_day(nh, sh, start, 3, 5, seed=k + 1)
            files.append(nh)
        with open(files[1]) as f:
            lines = f.read().split("\n")
        heads = pc.record_heads(lines)
        k = heads[2] - pc.GRID_LINES + 8 + 5 * 189 + 1 + 4 * 12 + 3  # a letter in record 2, row 5, block 12
        lines[k] = lines[k][:4] + "X" + lines[k][5:]
        with open(files[1], "w") as f:
            f.write("\n".join(lines))
        ds = xr.open_mfdataset(files, engine="veko", sh=lambda p: p.replace("nh", "sh"),
                               coord=d("QWAN.data.magdat.nc"), combine="by_coords")
        rows = ds.damage.sel(damage_kind="gridded_rows_zeroed").values.tolist()
        self.assertEqual(rows, [0, 0, 0, 0, 1, 0, 0, 0, 0])
        self.assertNotIn("nh_file", ds.attrs)
        ds.close()


# Runs in a new process: open_mfdataset over the days, a time mean of poten,
# and the peak RSS above what the process held before the open.
YEAR = r'''
import json, sys
import numpy as np, xarray as xr, veko, veko.backend, dask.array  # code loaded before the count

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key + ":"))

files = sys.argv[1:]
# The imports' own peak would hide what the open adds: the peak is reset to the
# resident size now (clear_refs 5), so that it counts from here.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmRSS")
ds = xr.open_mfdataset(files, engine="veko", sh=lambda p: p[:-6] + "sh.dat", combine="nested", concat_dim="time")
m = ds.poten.mean("time").compute()
chunk = max(v.data.chunksize and int(np.prod(v.data.chunksize)) * 8 for v in ds.data_vars.values() if v.chunks)
print(json.dumps({"grew": status("VmHWM") - base, "chunk": chunk,
                  "times": ds.sizes["time"], "finite": bool(np.isfinite(m.values).all())}))
'''


def year_column(text):
    """Where the year of the one record of a generated file's text is."""
    lines = text.decode("ascii").split("\n")
    heads = pc.record_heads(lines)
    assert len(heads) == 1, heads
    return sum(len(line) + 1 for line in lines[:heads[0]]) + 5


def dated(text, at, day):
    """The text with the record's date (year, month, day at the column at) set to day's."""
    year, month, date = (int(x) for x in str(day)[:10].split("-"))
    return text[:at] + f"{year:4d} {month:2d} {date:2d}".encode() + text[at + 10:]


@pytest.mark.cost(33)
class Year(unittest.TestCase):
    def test_a_year_of_days_in_flat_memory(self):
        if "libasan" in os.environ.get("LD_PRELOAD", ""):
            self.skipTest("the address sanitizer holds freed memory back: RSS says nothing under it")
        d = pc.Scratch()
        self.addCleanup(d.close)
        coord = d("QWAN.data.magdat.nc")
        pc.make_coord(coord)
        days = np.datetime64("2003-01-01T00:00") + np.arange(365) * np.timedelta64(1, "D")
        # A generated day of one time differs from another of its seed only in the
        # record's date: each seed's day is generated once, the others are its copies
        # with their own dates (checked against the generator's own for one day).
        first = {}
        files = []
        for k, day in enumerate(days):
            folder = d(f"{k:03d}")
            os.mkdir(folder)
            os.symlink(coord, os.path.join(folder, "QWAN.data.magdat.nc"))
            nh, sh = os.path.join(folder, "nh.dat"), os.path.join(folder, "sh.dat")
            if k % 7 not in first:
                pc.make_day(nh, sh, str(day)[:16], 1, 5, seed=k % 7 + 1)
                first[k % 7] = []
                for path in (nh, sh):
                    with open(path, "rb") as f:
                        text = f.read()
                    first[k % 7].append((text, year_column(text)))
            else:
                for (text, at), path in zip(first[k % 7], (nh, sh)):
                    with open(path, "wb") as f:
                        f.write(dated(text, at, day))
            files.append(nh)
        pc.make_day(d("check_nh.dat"), d("check_sh.dat"), str(days[-1])[:16], 1, 5, seed=364 % 7 + 1)
        for made, copied in (("check_nh.dat", files[-1]), ("check_sh.dat", pc.sh_of(files[-1]))):
            with open(d(made), "rb") as f, open(copied, "rb") as g:
                self.assertTrue(f.read() == g.read(), f"{copied} differs from the generator's {made}")
        env = dict(os.environ)
        for label in ("indexing", "indexed"):
            out = subprocess.run([sys.executable, "-c", YEAR] + files, capture_output=True, text=True, env=env,
                                 check=True).stdout
            r = __import__("json").loads(out.strip().split("\n")[-1])
            print(f"year of 365 one-time days, {label}: peak RSS grew {r['grew'] / 2**20:.1f} MiB, "
                  f"a chunk is {r['chunk'] / 2**20:.2f} MiB", file=sys.stderr)
            self.assertEqual(r["times"], 365)
            self.assertTrue(r["finite"])
            self.assertLess(r["grew"], (64 << 20) + r["chunk"], label)


if __name__ == "__main__":
    pc.main()
