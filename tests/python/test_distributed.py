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


class Distributed(unittest.TestCase):
    def test_two_workers_give_the_converters_time_means(self):
        from dask.distributed import Client, LocalCluster

        d = pc.Scratch()
        self.addCleanup(d.close)
        nh_files = pc.converted_series(self.converted_days)
        shuffled = list(nh_files)
        random.Random(3).shuffle(shuffled)

        # The same means from the converter's files, with the same chunks (one per day).
        ref = pc.converter_series(nh_files)
        want = ref[["poten", "eflx"]].mean("time").compute(scheduler="synchronous")

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          local_directory=d("dask")) as cluster, Client(cluster) as client:
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            # A task knows it runs in a worker (which then parses a pair with one thread).
            from veko import backend
            self.assertEqual((client.submit(backend._in_worker, pure=False).result(), backend._in_worker()),
                             (True, False))
            # Chunks of the variables' preferred size by default (a whole small day), or as asked.
            ds = xr.open_mfdataset(shuffled, engine="veko", sh=pc.sh_of, parallel=True, combine="by_coords")
            self.assertEqual(ds.poten.data.numblocks[0], len(pc.SERIES_DAYS))
            halves = xr.open_mfdataset(shuffled, engine="veko", sh=pc.sh_of, parallel=True, combine="by_coords",
                                       chunks={"time": pc.SERIES_TIMES // 2})
            self.assertEqual(halves.poten.data.numblocks[0], 2 * len(pc.SERIES_DAYS))
            halves.close()
            def rchar():
                with open("/proc/self/io") as f:
                    return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
            before = client.run(rchar)
            got = ds[["poten", "eflx"]].mean("time").compute()
            # dask hands poten and eflx of one day to either worker: the one that
            # parses the day leaves the other variables in the spill folder, where the
            # other takes them, so the workers read the files about once in all.
            taken = sum(client.run(rchar)[w] - before[w] for w in before)
            files = sum(os.path.getsize(p) + os.path.getsize(pc.sh_of(p)) for p in nh_files)
            self.assertLess(taken, 1.3 * files, (taken, files))
            # Each worker opened files: the engine ran in both processes.
            opened = client.run(lambda: len(__import__("veko.backend").backend._shared))
            self.assertEqual(len(opened), 2)
            self.assertTrue(all(n > 0 for n in opened.values()), opened)
            times = ds.time.values
        ref.close()

        pc.check_series_means(self, times, got, want)
        for name in ("poten", "eflx"):
            # And what numpy makes of all records at once, to rounding (a sum in another order).
            np.testing.assert_allclose(got[name].values, ref[name].values.mean(axis=0), rtol=1e-9, atol=1e-9 * np.abs(got[name].values).max())


if __name__ == "__main__":
    pc.main()
