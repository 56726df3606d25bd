#!/usr/bin/python3
"""convert-days --slurm on a real Slurm cluster of one node.

The test starts munged, slurmctld and slurmd from a temporary directory (its
own munge key and socket, its own slurm.conf and ports, a MaxArraySize of 3;
the node is this machine with its real CPU count and memory), submits four
generated days, one with a broken SH file, from a data directory outside the
source tree at paths of over 150 characters, with a converter that is deleted
while the jobs wait. It checks the split into two arrays and one join after
both, the refusal of other runs while they are queued, the join's report, the
kept days and the missing series. Then it repairs the day, submits the same
command again and checks that only that day ran, that the series is byte for
byte what convert-days makes locally, and that a local run on the same working
area keeps every day. The converter comes from the build directory the test is
given. The daemons are stopped by process id on every way out; they also get
SIGTERM should this process die (parent-death signal).
"""

import json
import os
import re
import shutil
import sys
import time
import unittest

import netCDF4

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import common  # noqa: E402
from slurm_cluster import Cluster, stop_on_signals  # noqa: E402

CONVERT_DAYS = os.path.join(common.SCRIPTS, "convert-days")
# Four days over a new year and a leap day, listed out of time order.
DAYS = [("d0101", "2004-01-01T00:00"), ("d1231", "2003-12-31T00:00"),
        ("d0229", "2004-02-29T00:00"), ("d0228", "2004-02-28T00:00")]
BROKEN = "d1231"         # task 2
TIMES, CADENCE = 3, 60


def source_files():
    """Every file of the source tree outside the build directories and .git."""
    found = set()
    for root, dirs, files in os.walk(common.SOURCE_DIR):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))
                   and os.path.join(root, d) != common.BUILD_DIR]
        found.update(os.path.join(root, f) for f in files)
    return found


class SlurmClusterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = common.Scratch()
        self.cluster = Cluster(self.tmp("cluster"), max_array_size=3)
        os.makedirs(self.cluster.base)
        self.addCleanup(self.tmp.close)
        self.addCleanup(self.cluster.stop)   # runs first: daemons end before their directory
        t0 = time.monotonic()
        self.cluster.start()
        print(f"cluster of {self.cluster.cpus} CPUs up in {time.monotonic() - t0:.1f} s",
              file=sys.stderr)

    def make_days(self):
        # Deep enough that every input's path is over 150 characters: the jobs'
        # converter takes them whole.
        top = self.tmp("t" * 70)
        data = self.data = os.path.join(top, "data" + "a" * 60)
        os.makedirs(data)
        self.assertGreater(len(os.path.join(data, f"{DAYS[0][0]}_nh.dat")), 150)
        self.coord = os.path.join(top, "coord.nc")
        common.make_coord(self.coord)
        for n, (name, start) in enumerate(DAYS):
            self.write_day(name, start, n + 1)
        with open(os.path.join(data, "pairs.txt"), "w") as f:
            for name, _ in DAYS:
                f.write(f"{name}_nh.dat {name}_sh.dat\n")
        return data

    def write_day(self, name, start, seed):
        common.make_day(os.path.join(self.data, f"{name}_nh.dat"), os.path.join(self.data, f"{name}_sh.dat"),
                        start, TIMES, CADENCE, seed)

    def converter_copy(self):
        """A converter of its own for a submission, to be deleted while the jobs wait."""
        path = self.tmp("converter", "veko2quorl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(common.built("veko2quorl"), path)
        return path

    def submit(self, data, *extra):
        """Submits pairs.txt; returns [(array id, tasks, offset)], the join's id, the output."""
        status, out, err = self.cluster.run(
            [CONVERT_DAYS, "--slurm", "-j", "2", "--day-time", "5", "--day-mem", "100M",
             "--join-time", "10", "--join-mem", "200M", "--converter", self.converter_copy(),
             "--job-setup", f"echo \"$SLURM_JOB_ID\" >> {self.tmp('setup-ran')}", *extra,
             "-c", "../coord.nc", "-o", "series.nc", "pairs.txt"], cwd=data)
        self.assertEqual(status, 0, out + err)
        arrays = [(a, t, int(k or 0)) for a, t, k in re.findall(
            r"as job array (\d+) \(tasks ([0-9,-]+), at most 2 at a time"
            r"(?:; array index = task - (\d+))?\)", out)]
        self.assertTrue(arrays, out)
        ids = [a for a, _t, _k in arrays]
        after = (f"after job array {ids[0]} ends" if len(ids) == 1 else
                 f"after job arrays {', '.join(ids)} end")
        join = re.search(rf"join: job (\d+), {after} \(time 10, memory 200M\)", out)
        self.assertIsNotNone(join, out)
        work = os.path.join(data, "series.days")
        self.assertIn(f"jobs run {work}/bin/veko2quorl, a copy of the converter made now", out)
        shutil.rmtree(self.tmp("converter"))   # as a rebuild would
        return arrays, join.group(1), out

    def test_broken_day_then_resubmission(self):
        t0 = time.monotonic()
        before = source_files()
        data = self.make_days()
        work = os.path.join(data, "series.days")
        series = os.path.join(data, "series.nc")

        # The SH file of the day of task 2 ends inside its header.
        broken_sh = os.path.join(data, f"{BROKEN}_sh.dat")
        with open(broken_sh, "r+b") as f:
            f.truncate(1000)

        # Held at first, so that the jobs are surely queued when other runs come.
        # MaxArraySize 3 allows indices 0 to 2: tasks 1-2, then 3-4 as indices 0-1.
        arrays, join, out = self.submit(data, "--sbatch=--hold")
        self.assertEqual([(t, k) for _a, t, k in arrays], [("1-2", 0), ("3-4", 3)], out)
        self.assertIn("the cluster's MaxArraySize is 3: 4 days go in 2 arrays", out)
        (first, _t, _k), (second, _t2, _k2) = arrays
        # Every run is given the converter of the build under test: wherever the
        # build directory is, convert-days' own search would not find it.
        converter = ["--converter", common.built("veko2quorl")]
        for cmd in ([CONVERT_DAYS, "--slurm", *converter], [CONVERT_DAYS, *converter]):
            status, out, err = self.cluster.run(cmd + ["-c", "../coord.nc", "-o", "series.nc",
                                                       "pairs.txt"], cwd=data)
            self.assertEqual((status, out), (1, ""), err)
            self.assertIn(f"jobs {first}, {second}, {join} of an earlier submission from the "
                          f"working area {work} are still queued or running", err)
        a, a2, j = self.cluster.job(first), self.cluster.job(second), self.cluster.job(join)
        self.assertEqual((a.get("ArrayTaskThrottle"), a2.get("ArrayTaskThrottle")), ("2", "2"), a)
        self.assertEqual((a["TimeLimit"], a["MinMemoryNode"]), ("00:05:00", "100M"))
        self.assertEqual((j["TimeLimit"], j["MinMemoryNode"]), ("00:10:00", "200M"))
        self.assertEqual(a2["Dependency"], f"afterany:{first}_*(unfulfilled)")
        self.assertRegex(j["Dependency"], rf"^afterany:{first}_\*\(unfulfilled\),"
                         rf"afterany:{second}_\*\(unfulfilled\)$")
        self.assertEqual(j["WorkDir"], work)
        self.cluster.run(["scontrol", "release", first, second, join])
        self.cluster.wait_idle()
        print(f"first submission done at {time.monotonic() - t0:.1f} s", file=sys.stderr)

        with open(os.path.join(work, "logs", f"join-{join}.out")) as f:
            report = f.read()
        self.assertIn(f"FAILED day {BROKEN}_nh (task 2): veko2quorl exit status 127", report)
        # The read that met the end of the file is on the line after its last (partial) one.
        with open(broken_sh) as f:
            end_line = f.read().count("\n") + 2
        self.assertIn(f"broken file: SH {broken_sh} (line {end_line})\n", report)
        self.assertIn("4 days: 3 good, 1 failed", report)
        self.assertIn("no joined file written", report)
        self.assertEqual(len(re.findall("FAILED", report)), 1, report)
        self.assertFalse(os.path.exists(series))
        self.assertEqual(self.cluster.job(join).get("ExitCode"), "1:0")
        with open(os.path.join(work, "logs", f"day-{first}_2.out")) as f:
            self.assertIn(f"FAILED day {BROKEN}_nh (task 2)", f.read())
        kept = {}
        for name, _ in DAYS:
            with open(os.path.join(work, "days", f"{name}_nh", "status")) as f:
                self.assertEqual(json.load(f)["rc"], 127 if name == BROKEN else 0, name)
            if name != BROKEN:
                kept[name] = os.stat(os.path.join(work, "days", f"{name}_nh",
                                                  "vekovol.nc")).st_mtime_ns
        with open(self.tmp("setup-ran")) as f:   # the hook ran in all five jobs
            self.assertEqual(len(f.read().split()), 5)

        # Repaired: the same command submits task 2 only, then the join.
        self.write_day(BROKEN, dict(DAYS)[BROKEN], 2)
        arrays2, join2, _ = self.submit(data)
        self.assertEqual([(t, k) for _a, t, k in arrays2], [("2", 0)])
        array2 = arrays2[0][0]
        self.cluster.wait_idle()
        print(f"resubmission done at {time.monotonic() - t0:.1f} s", file=sys.stderr)
        with open(os.path.join(work, "logs", f"join-{join2}.out")) as f:
            report = f.read()
        self.assertIn("4 days: 4 good, 0 failed; 12 records from 2003-12-31 00:00 to "
                      "2004-02-29 02:00", report)
        self.assertIn(f"wrote {series}", report)
        self.assertEqual(self.cluster.job(join2).get("ExitCode"), "0:0")
        for name, stamp in kept.items():
            result = os.path.join(work, "days", f"{name}_nh", "vekovol.nc")
            self.assertEqual(os.stat(result).st_mtime_ns, stamp, f"{name} was converted again")
        self.assertEqual(sorted(os.listdir(os.path.join(work, "logs"))),
                         sorted([f"day-{first}_{i}.out" for i in (1, 2)] +
                                [f"day-{second}_{i}.out" for i in (0, 1)] +
                                [f"day-{array2}_2.out", f"join-{join}.out", f"join-{join2}.out"]))

        # The same list converted here, without Slurm: the same bytes; and a
        # local run on the Slurm run's working area keeps every day.
        status, out, err = common.run([CONVERT_DAYS, "--converter", common.built("veko2quorl"),
                                       "-c", self.coord, "-o", self.tmp("local.nc"),
                                       os.path.join(data, "pairs.txt")])
        self.assertEqual(status, 0, out + err)
        with open(series, "rb") as f, open(self.tmp("local.nc"), "rb") as g:
            self.assertTrue(f.read() == g.read(), "the series differs from the local one")
        status, out, err = self.cluster.run([CONVERT_DAYS, "--converter", common.built("veko2quorl"),
                                             "-c", "../coord.nc", "-o", "series.nc", "pairs.txt"],
                                            cwd=data)
        self.assertEqual(status, 0, out + err)
        self.assertIn("all 4 days were converted before", out)
        with open(series, "rb") as f, open(self.tmp("local.nc"), "rb") as g:
            self.assertTrue(f.read() == g.read(), "the rejoined series differs")
        with netCDF4.Dataset(series) as d:   # in time order over the new year and leap day
            self.assertEqual(d["ftime"][::TIMES].tolist(), [365.0, 1.0, 59.0, 60.0])
        self.assertEqual(source_files() - before, set(), "files written into the source tree")
        print(f"test done in {time.monotonic() - t0:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    stop_on_signals()
    common.main()
