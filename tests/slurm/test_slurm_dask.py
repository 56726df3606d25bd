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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import pycommon as pc  # noqa: E402  (it brings the user tools' helpers, common)
import common  # noqa: E402
from slurm_cluster import Cluster, stop_on_signals  # noqa: E402

import xarray as xr  # noqa: E402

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

    def test_workers_in_a_job_give_the_converters_time_means(self):
        from dask.distributed import Client

        # Workers that fail (a task they cannot unpickle, say) leave the computation
        # waiting for new ones: end the test instead.
        signal.alarm(300)
        self.addCleanup(signal.alarm, 0)
        nh_files = pc.converted_series(self.converted_days)
        ref = pc.converter_series(nh_files)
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
            # The SH files as a dict: a function would travel to the workers by
            # reference to a test module they cannot import.
            sh = {nh: pc.sh_of(nh) for nh in nh_files}
            # One chunk per day, as the converter's files give, so that the sums
            # run in the same order.
            ds = xr.open_mfdataset(nh_files, engine="veko", sh=sh, parallel=True, combine="by_coords",
                                   chunks={"time": pc.SERIES_TIMES})
            got = ds[["poten", "eflx"]].mean("time").compute()
            times = ds.time.values
            # Both workers run inside the job and opened files there.
            jobs = client.run(lambda: os.environ.get("SLURM_JOB_ID"))
            opened = client.run(lambda: len(__import__("veko.backend").backend._shared))
        finally:
            client.shutdown()
            client.close()
        self.assertEqual(sorted(jobs.values()), [job, job])
        self.assertEqual(len(opened), 2)
        self.assertTrue(all(n > 0 for n in opened.values()), opened)
        self.cluster.wait_idle(60)   # the shutdown ended the job

        pc.check_series_means(self, times, got, want)


if __name__ == "__main__":
    stop_on_signals()
    common.main()
