#!/usr/bin/python3
"""The xarray backend: found by name from the build tree and after cmake --install,
lazy reads that parse only the records asked for, and parsing without the GIL."""

import os
import pathlib
import pickle
import subprocess
import sys
import threading
import time
import unittest
import unittest.mock

import numpy as np
import xarray as xr
from xarray.core import indexing

import pycommon as pc

import veko
from veko import _engine


class Backend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = pc.day_scratch("2001-07-14T00:00", 24, 5)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_found_by_name_here_and_after_install(self):
        self.assertIn("veko", xr.backends.list_engines())
        ds = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        self.assertEqual(ds.poten.shape, (24, 97, 81))
        # Installed: a Python that sees only the installed package finds the engine by name.
        prefix = self.d("prefix")
        pc.run(["cmake", "--install", pc.common.BUILD_DIR, "--prefix", prefix], check=True)
        site = os.path.join(prefix, "lib", "python3", "dist-packages")
        script = ("import sys, xarray as xr, veko; "
                  "assert veko.__file__.startswith(sys.argv[3]), veko.__file__; "
                  "ds = xr.open_dataset(sys.argv[1], engine='veko', sh=sys.argv[2]); "
                  "print(ds.poten.shape, float(ds.poten[3].sum()))")
        env = dict(os.environ, PYTHONPATH=site)
        status, out, err = pc.run(["/usr/bin/python3", "-c", script, self.d("nh.dat"), self.d("sh.dat"), site],
                                  env=env)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.strip(), f"(24, 97, 81) {float(ds.poten[3].sum())}")

    def test_files_are_claimed_by_their_header_not_their_name(self):
        with open(self.d("nh.dat"), "rb") as f:
            nh = f.read()
        first_end = nh.index(b"\n")
        made = {
            "nh.txt": nh,                                                        # a hemisphere file
            "table.dat": b"  1  2  3\n  4  5  6\n",                             # text of another kind
            "image.dat": bytes(range(256)) * 4,                                  # binary
            "grid36.dat": nh[:first_end - 2] + b"35" + nh[first_end:],           # lonmx 35: another grid
        }
        for name, data in made.items():
            with open(self.d(name), "wb") as f:
                f.write(data)
        entry = xr.backends.list_engines()["veko"]
        cases = [("nh.dat", True), ("nh.txt", True), ("table.dat", False), ("image.dat", False),
                 ("grid36.dat", False), ("missing.dat", True), ("missing.nc", False)]
        for name, claimed in cases:
            with self.subTest(name=name):
                self.assertEqual(entry.guess_can_open(self.d(name)), claimed)
        # Without engine=, xarray picks this backend by the header.
        ds = xr.open_dataset(self.d("nh.txt"))
        self.assertTrue(np.array_equal(ds.calc09[5].values, veko.open_hemisphere(self.d("nh.dat")).calc09[5].values))
        # A .dat name that is not there fails with the converter's text.
        with self.assertRaisesRegex(veko.VekoError, "does not exist"):
            xr.open_dataset(self.d("missing.dat"))

    def test_a_dict_of_sh_files_is_matched_by_file_not_by_spelling(self):
        cwd = os.getcwd()
        self.addCleanup(os.chdir, cwd)
        os.chdir(self.d.path)
        want = veko.open_pair("nh.dat", "sh.dat").poten[4].values
        for keys in ({self.d("nh.dat"): "sh.dat"}, {pathlib.Path("./nh.dat"): "sh.dat"}, {"nh.dat": "sh.dat"}):
            with self.subTest(keys=keys):
                ds = xr.open_dataset("nh.dat", engine="veko", sh=keys)
                self.assertTrue(np.array_equal(ds.poten[4].values, want))
        with self.assertRaisesRegex(ValueError, "^sh= gives no SH file for the NH file nh.dat$"):
            xr.open_dataset("nh.dat", engine="veko", sh={"other/nh.dat": "sh.dat"})

    def test_a_record_is_read_without_reading_the_file(self):
        size = os.path.getsize(self.d("nh.dat"))
        per_record = size / 24
        # A cache of indexes of its own: the first open indexes, the second reads the index.
        os.environ["VEKO_INDEX_DIR"] = self.d("indexes")
        self.addCleanup(os.environ.pop, "VEKO_INDEX_DIR")
        cases = [("pair", lambda: xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat")),
                  lambda ds: ds.poten[17].values, 2),
                 ("hemisphere", lambda: xr.open_dataset(self.d("nh.dat"), engine="veko"),
                  lambda ds: ds.calc09[17].values, 1)]
        for kind, open_it, load_one, files in cases:
            with self.subTest(kind=kind):
                before = pc.read_bytes()
                ds = open_it()
                indexed = pc.read_bytes() - before
                # The first pass reads the whole of every file once.
                self.assertGreaterEqual(indexed, files * size)
                self.assertLess(indexed, files * size * 1.1)
                # A later open reads the index and the header: at most 5 % of the files.
                before = pc.read_bytes()
                ds = open_it()
                reopened = pc.read_bytes() - before
                self.assertLess(reopened, files * size * 0.05, reopened)
                before = pc.read_bytes()
                one = load_one(ds)
                taken = pc.read_bytes() - before
                # One record of each file, and at most one read buffer (256 KiB) beyond it
                # and one for the header, which the engine reads when it opens the file.
                self.assertLess(taken, files * (per_record + 2 * (1 << 18)) * 1.05, taken)
                self.assertGreaterEqual(taken, files * per_record * 0.9, taken)
                want = (veko.open_pair(self.d("nh.dat"), self.d("sh.dat")).poten[17].values if kind == "pair"
                        else veko.open_hemisphere(self.d("nh.dat")).calc09[17].values)
                self.assertTrue(np.array_equal(one, want))
                print(f"{kind}: index pass read {indexed} bytes, open with the index {reopened} bytes, "
                      f"one record {taken} bytes "
                      f"(a record is {per_record:.0f} bytes of each file)", file=sys.stderr)

    def test_selections_and_pickled_arrays_read_the_right_records(self):
        ds = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        want = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        keys = [slice(None), slice(3, 9), slice(20, 5, -3), slice(22, 2), -1, [1, 7, 3]]
        for key in keys:
            with self.subTest(key=key):
                self.assertTrue(np.array_equal(ds.eflx[key].values, want.eflx[key].values))
        # What a dask worker gets: the array pickled, reopened in a new object.
        lazy = ds.ekev.variable._data
        while not isinstance(lazy, indexing.LazilyIndexedArray):
            lazy = lazy.array
        arr = pickle.loads(pickle.dumps(lazy.array))
        key = indexing.BasicIndexer((slice(5, 7), slice(None), slice(None)))
        self.assertTrue(np.array_equal(arr[key], want.ekev[5:7].values))

    def test_hemispheric_power_read_lazily_equals_the_eager_pair(self):
        from veko.grids import hemispheric_power
        want = veko.open_pair(self.d("nh.dat"), self.d("sh.dat"))
        north, south = hemispheric_power(want.eflx.values, want.glat.values, want.glon.values)
        np.testing.assert_array_equal(want.hpn.values, north)
        np.testing.assert_array_equal(want.hps.values, south)
        self.assertEqual(want.hpn.attrs["units"], "GW")
        self.assertTrue(np.all(north > 0) and np.all(south > 0))
        ds = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"))
        self.addCleanup(ds.close)
        for key in (slice(None), slice(3, 20, 4), slice(None, None, -5), 7):
            np.testing.assert_array_equal(ds.hps[key].values, want.hps[key].values, str(key))
            np.testing.assert_array_equal(ds.hpn[key].values, want.hpn[key].values, str(key))
        # Without eflx there is nothing to integrate.
        dropped = xr.open_dataset(self.d("nh.dat"), engine="veko", sh=self.d("sh.dat"), drop_variables="eflx")
        self.addCleanup(dropped.close)
        self.assertNotIn("hpn", dropped)

    def test_parsing_lets_other_threads_run(self):
        # While one thread parses a pair, this thread keeps running: the longest
        # pause between its steps stays far below the time of the parse.
        f = _engine.PairFile(self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc"))
        span = {}

        def parse():
            span["start"] = time.perf_counter()
            f.read(0, f.numtot)
            span["end"] = time.perf_counter()

        t = threading.Thread(target=parse)
        stamps = []
        t.start()
        while t.is_alive():
            stamps.append(time.perf_counter())
        t.join()
        inside = [s for s in stamps if span["start"] <= s <= span["end"]]
        parse_time = span["end"] - span["start"]
        gaps = np.diff([span["start"]] + inside + [span["end"]])
        self.assertGreater(len(inside), 100)
        self.assertLess(gaps.max(), parse_time / 2, (gaps.max(), parse_time))


    def test_pairs_opened_in_many_threads_at_once(self):
        # The headers and the coordinate file are read without the GIL; the netCDF
        # library under the coordinate file must still see one caller at a time.
        paths = (self.d("nh.dat"), self.d("sh.dat"), self.d("QWAN.data.magdat.nc"))
        failures = []

        def opens():
            try:
                for _ in range(25):
                    f = _engine.PairFile(*paths)
                    if f.numtot != 24:
                        failures.append(f.numtot)
                    f.close()
            except Exception as e:  # noqa: BLE001 - every failure is reported below
                failures.append(repr(e))

        threads = [threading.Thread(target=opens) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])

    def test_the_spill_folder_is_shared_by_the_users_processes_only(self):
        from veko import backend
        d = pc.Scratch()
        self.addCleanup(d.close)
        root = os.path.join(d("spill"), f"veko-{os.getuid()}")
        os.makedirs(root, 0o700)
        ended = subprocess.Popen(["true"])
        ended.wait()
        spill = backend._Spill()
        living = os.path.join(root, f"{spill.host}-1")  # pid 1 outlives the test
        gone = os.path.join(root, f"{spill.host}-{ended.pid}")
        other_host = os.path.join(root, f"elsewhere-{ended.pid}")
        for folder in (living, gone, other_host):
            os.mkdir(folder, 0o700)
        grid = np.arange(24.0).reshape(2, 3, 4)
        np.save(os.path.join(living, "k-0-2.eflx.npy"), grid)
        with unittest.mock.patch.dict(os.environ, {"VEKO_SPILL_DIR": d("spill")}):
            # A variable another process decoded is taken once.
            np.testing.assert_array_equal(spill.take("k-0-2", "eflx"), grid)
            self.assertIsNone(spill.take("k-0-2", "eflx"))
            self.assertIsNone(spill.take("k-0-2", "poten"))
            # This process's folder is made with the first range kept, and the folder
            # of an ended process of this machine goes then.
            r = backend._Range({"poten": grid, "ekev": -grid}, {"poten", "ekev"}, "k-2-4")
            self.assertTrue(spill.put(r))
            self.assertEqual(sorted(os.listdir(root)), sorted(os.path.basename(f) for f in
                                                              (living, other_host, spill.dir)))
            self.assertEqual(os.stat(spill.dir).st_mode & 0o777, 0o700)
            np.testing.assert_array_equal(spill.part(r, "ekev", 1, 2), -grid[1:2])
            np.testing.assert_array_equal(spill.take("k-2-4", "poten"), grid)
            spill.gone(r)
            self.assertEqual((os.listdir(spill.dir), spill.live), ([], 0))
            spill.close()
            self.assertFalse(os.path.exists(os.path.join(root, f"{spill.host}-{os.getpid()}")))
            # A folder that others may write to is neither read nor written.
            np.save(os.path.join(living, "k-0-2.eflx.npy"), grid)
            os.chmod(root, 0o755)
            opened = backend._Spill()
            self.assertIsNone(opened.take("k-0-2", "eflx"))
            self.assertFalse(opened.put(backend._Range({"poten": grid}, {"poten"}, "k-4-6")))
            self.assertTrue(os.path.exists(os.path.join(living, "k-0-2.eflx.npy")))


if __name__ == "__main__":
    pc.main()
