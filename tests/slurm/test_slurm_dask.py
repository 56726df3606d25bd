#!/usr/bin/python3
"""The veko package on dask workers started in a Slurm job, as the README says.

The test starts a single-node Slurm cluster in a temporary directory, submits
one job that runs a dask scheduler and, through srun, two workers with the
build's package on their path, and connects to the scheduler from here through
its scheduler file. open_mfdataset over four generated days (one over the year
end, one with a leap day) then gives time means of poten and eflx equal to those
of the converter's outputs, computed by workers that run inside the job. The
client's shutdown ends the job; the daemons are stopped by process id on every
way out.
"""

import os
import signal
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import common  # noqa: E402
from slurm_cluster import Cluster  # noqa: E402

import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402

DAYS = ["2003-12-31T23:20", "2004-02-29T12:00", "2004-01-02T00:00", "2004-03-01T06:00"]
TIMES, CADENCE = 12, 5

JOB = """\
#!/bin/sh
# A dask scheduler and two workers, one per task of the job.
export PYTHONPATH={python}
export PYTHONDONTWRITEBYTECODE=1
dask-scheduler --scheduler-file {sched} --host 127.0.0.1 --port 0 --no-dashboard &
while [ ! -s {sched} ]; do sleep 0.2; done
srun --ntasks=2 dask-worker --scheduler-file {sched} --host 127.0.0.1 --nthreads 1 --no-dashboard \\
    --local-directory {scratch}
wait
"""


def sh_of(nh):
    return os.path.join(os.path.dirname(nh), "sh.dat")


class SlurmDask(unittest.TestCase):
    def setUp(self):
        # The client here, like the workers, imports the build's package.
        python = os.path.join(common.BUILD_DIR, "python")
        if python not in sys.path:
            sys.path.insert(0, python)
        self.tmp = common.Scratch()
        self.cluster = Cluster(self.tmp("cluster"))
        os.makedirs(self.cluster.base)
        self.addCleanup(self.tmp.close)
        self.addCleanup(self.cluster.stop)   # runs first: daemons end before their directory
        self.cluster.start()

    def make_days(self):
        coord = self.tmp("QWAN.data.magdat.nc")
        common.make_coord(coord)
        nh_files = []
        for k, start in enumerate(DAYS):
            day = self.tmp(f"day{k}")
            os.mkdir(day)
            os.symlink(coord, os.path.join(day, "QWAN.data.magdat.nc"))
            common.make_day(os.path.join(day, "nh.dat"), os.path.join(day, "sh.dat"), start, TIMES, CADENCE,
                            seed=k + 1)
            common.convert(day, "nh.dat", "sh.dat")
            nh_files.append(os.path.join(day, "nh.dat"))
        return nh_files

    def test_workers_in_a_job_give_the_converters_time_means(self):
        from dask.distributed import Client

        nh_files = self.make_days()
        in_time_order = [nh_files[k] for k in np.argsort([np.datetime64(s) for s in DAYS])]
        ref = xr.open_mfdataset([os.path.join(os.path.dirname(p), "vekovol.nc") for p in in_time_order],
                                combine="nested", concat_dim="time", decode_times=False)
        self.addCleanup(ref.close)
        want = ref[["poten", "eflx"]].mean("time").compute(scheduler="synchronous")

        sched = self.tmp("scheduler.json")
        script = self.tmp("dask.job")
        with open(script, "w") as f:
            f.write(JOB.format(python=os.path.join(common.BUILD_DIR, "python"), sched=sched,
                               scratch=self.tmp("dask")))
        status, out, err = self.cluster.run(["sbatch", "--parsable", "--ntasks=2", "--job-name=vekodask",
                                             f"--output={self.tmp('dask.log')}", script], cwd=self.tmp("."))
        self.assertEqual(status, 0, err)
        job = out.strip().split(";")[0]
        self.cluster.wait_for(lambda: os.path.exists(sched) and os.path.getsize(sched) > 0,
                              "the scheduler file", "slurmctld", 60)

        client = Client(scheduler_file=sched, timeout=60)
        try:
            client.wait_for_workers(2, timeout=60)
            ds = xr.open_mfdataset(nh_files, engine="veko", sh=sh_of, parallel=True, combine="by_coords")
            got = ds[["poten", "eflx"]].mean("time").compute()
            times = ds.time.values
            # Both workers run inside the job and opened files there.
            jobs = client.run(lambda: os.environ.get("SLURM_JOB_ID"))
            opened = client.run(lambda: len(__import__("veko.backend").backend._open))
        finally:
            client.shutdown()
            client.close()
        self.assertEqual(sorted(jobs.values()), [job, job])
        self.assertEqual(len(opened), 2)
        self.assertTrue(all(n > 0 for n in opened.values()), opened)
        self.cluster.wait_idle(60)   # the shutdown ended the job

        expected_times = np.concatenate([np.datetime64(s) + np.arange(TIMES) * np.timedelta64(CADENCE, "m")
                                         for s in sorted(DAYS)]).astype("datetime64[ns]")
        self.assertTrue(np.array_equal(times, expected_times))
        for name in ("poten", "eflx"):
            self.assertTrue(np.array_equal(got[name].values.view(np.int64), want[name].values.view(np.int64)),
                            name)


def on_signal(signum, _frame):
    raise SystemExit(f"stopped by signal {signum}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, on_signal)   # cleanups run on the way out
    signal.signal(signal.SIGINT, on_signal)
    common.main()
