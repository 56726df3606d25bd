#!/usr/bin/python3
"""A year's path at small scale: open_mfdataset over generated days on a
dask.distributed LocalCluster of two worker processes, whose time means of poten
and eflx equal those of the converter's outputs exactly."""

import os
import random
import unittest

import numpy as np
import xarray as xr

import pycommon as pc

# Four days in random order: one crosses the year end, one holds a leap day.
DAYS = ["2003-12-31T23:20", "2004-02-29T12:00", "2004-01-02T00:00", "2004-03-01T06:00"]
TIMES, CADENCE = 12, 5


def sh_of(nh):
    return os.path.join(os.path.dirname(nh), "sh.dat")


class Distributed(unittest.TestCase):
    def test_two_workers_give_the_converters_time_means(self):
        from dask.distributed import Client, LocalCluster

        d = pc.Scratch()
        self.addCleanup(d.close)
        pc.make_coord(d("QWAN.data.magdat.nc"))
        nh_files = []
        for k, start in enumerate(DAYS):
            day = d(f"day{k}")
            os.mkdir(day)
            os.symlink(d("QWAN.data.magdat.nc"), os.path.join(day, "QWAN.data.magdat.nc"))
            pc.make_day(os.path.join(day, "nh.dat"), os.path.join(day, "sh.dat"), start, TIMES, CADENCE, seed=k + 1)
            pc.convert(day, "nh.dat", "sh.dat")
            nh_files.append(os.path.join(day, "nh.dat"))
        in_time_order = [nh_files[k] for k in np.argsort([np.datetime64(s) for s in DAYS])]
        shuffled = list(nh_files)
        random.Random(3).shuffle(shuffled)

        # The same means from the converter's files, with the same chunks (one per day).
        ref = xr.open_mfdataset([os.path.join(os.path.dirname(p), "vekovol.nc") for p in in_time_order],
                                combine="nested", concat_dim="time", decode_times=False)
        want = ref[["poten", "eflx"]].mean("time").compute(scheduler="synchronous")

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          local_directory=d("dask")) as cluster, Client(cluster) as client:
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            ds = xr.open_mfdataset(shuffled, engine="veko", sh=sh_of, parallel=True, combine="by_coords")
            self.assertEqual(ds.poten.data.numblocks[0], len(DAYS))
            got = ds[["poten", "eflx"]].mean("time").compute()
            # Each worker opened files: the engine ran in both processes.
            opened = client.run(lambda: len(__import__("veko.backend").backend._open))
            self.assertEqual(len(opened), 2)
            self.assertTrue(all(n > 0 for n in opened.values()), opened)
            times = ds.time.values
        ref.close()

        expected_times = np.concatenate([np.datetime64(s) + np.arange(TIMES) * np.timedelta64(CADENCE, "m")
                                         for s in sorted(DAYS)]).astype("datetime64[ns]")
        self.assertTrue(np.array_equal(times, expected_times))
        for name in ("poten", "eflx"):
            self.assertTrue(np.array_equal(got[name].values.view(np.int64), want[name].values.view(np.int64)),
                            name)
            # And what numpy makes of all records at once, to rounding (a sum in another order).
            np.testing.assert_allclose(got[name].values, ref[name].values.mean(axis=0), rtol=1e-9, atol=1e-9 * np.abs(got[name].values).max())


if __name__ == "__main__":
    pc.main()
