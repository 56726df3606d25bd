#!/usr/bin/python3
"""convert-days end to end: three generated days, one broken, converted in
parallel; the report of the failed day and its file, the progress lines, the
kept good days, the rerun of only the failed, missing or changed ones, the join
in time order over a new year and a leap day; overlapping days refused and
gaps reported; the directory forms, one folder per day and files without a
partner; the checks before any work (programs, inputs, the coordinate file,
free space on a small tmpfs); inputs changed in place or replaced; Ctrl-C,
SIGTERM, a closed pipe, two runs at once, a killed run and a killed or full
join; the installed command and the Slurm job script's task and join steps run
by hand (tests/slurm runs it on a real cluster)."""

import ctypes
import hashlib
import json
import os
import sys
import re
import shlex
import shutil
import signal
import subprocess
import time
import unittest

import jsonschema
import netCDF4
import numpy as np
import pytest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

from veko.batch import days as batch_days  # noqa: E402

CONVERT_DAYS = os.path.join(common.SCRIPTS, "convert-days")
SLURM = os.path.join(common.SCRIPTS, "convert-days.slurm")

# Three days around a new year, listed out of time order; the join must follow
# the years too, not only the day of year.
DAYS = [("dec31", "2001-12-31T00:00"), ("jan01", "2002-01-01T00:00"), ("dec30", "2001-12-30T00:00")]
ORDER = ["dec30", "dec31", "jan01"]
TIMES, CADENCE = 3, 60

# A converter that passes the coordinate check (a run of no pairs) at once and
# otherwise runs until it is stopped, as the real one does on SIGTERM, writing
# its report then.
SLOW_CONVERTER = """#!/bin/bash
report=
while [ $# -gt 0 ]; do
  [ "$1" = --report ] && report=$2
  shift
done
read -t 1 n
[ "$n" = 0 ] && exit 0
sleep 600 &
message="veko2quorl: interrupted by signal 15 after 0 records written to vekovol.nc"
trap 'kill $!; echo "$message" >&2
cat > "$report" <<REPORT
{"version": 1, "converter_version": "slow", "command_line": [], "inputs": [], "records": [], "damage": {},
 "end": {"status": 143, "kind": "interrupted", "file": null, "line": null, "unit": null, "message": "$message"}}
REPORT
exit 143' TERM
# Said only once SIGTERM is handled: the test signals as soon as it reads this.
echo started
wait
"""


def ncdump_header(path):
    text = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True).stdout
    lines = text.splitlines()[1:]   # the first line names the file
    return [ln for ln in lines if "UNLIMITED" not in ln]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


with open(os.path.join(common.SOURCE_DIR, "docs", "report.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)


def read_series(path):
    with netCDF4.Dataset(path) as d:
        d.set_auto_mask(False)
        return {v: np.array(d[v][:]) for v in d.variables}


class Batch:
    """Generated inputs in tmp/data: a good day for every name, converted alone
    for reference (unless references is false: a test that joins no series). A
    test that breaks a day works on its own copy (copy_to)."""

    def __init__(self, tmp, data="data", days=DAYS, references=True):
        self.tmp, self.data, self.days = tmp, data, days
        os.makedirs(tmp(data), exist_ok=True)
        self.coord = tmp("coord.nc")
        if not os.path.exists(self.coord):
            common.make_coord(self.coord)
        for n, (name, start) in enumerate(days):
            self.write_day(name, start, seed=n + 1)
        # The reference: each day converted alone.
        self.reference = {}
        for name, _start in days if references else []:
            d = tmp("ref", name)
            os.makedirs(d)
            os.symlink(self.coord, os.path.join(d, "QWAN.data.magdat.nc"))
            common.convert(d, self.nh(name), self.sh(name))
            self.reference[name] = os.path.join(d, "vekovol.nc")

    def nh(self, name):
        return self.tmp(self.data, f"{name}_nh.dat")

    def sh(self, name):
        return self.tmp(self.data, f"{name}_sh.dat")

    def copy_to(self, data):
        """The same days in tmp/data, sharing the coordinate file and the references."""
        other = object.__new__(Batch)
        other.tmp, other.data, other.days = self.tmp, data, self.days
        other.coord, other.reference = self.coord, self.reference
        shutil.copytree(self.tmp(self.data), self.tmp(data))
        return other

    def write_day(self, name, start, seed):
        common.make_day(self.nh(name), self.sh(name), start, TIMES, CADENCE, seed)

    def break_day(self, name, start, seed):
        """The day's SH file starts an hour later than its NH file."""
        later = start[:11] + "01:00"
        common.make_day(self.tmp("spare_nh.dat"), self.sh(name), later, TIMES, CADENCE, seed)

    def write_list(self, path):
        with open(path, "w") as f:
            f.write("# NH file, SH file\n\n")
            for name, _start in self.days:
                f.write(f"{self.data}/{name}_nh.dat\t{self.data}/{name}_sh.dat\n")


class ConvertDaysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        cls.batch = Batch(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def run_tool(self, *args, cwd=None):
        return common.run([CONVERT_DAYS, "--converter", common.built("veko2quorl"), *args],
                          cwd=cwd or self.tmp.path)

    def assert_joined(self, path, batch=None, order=ORDER, ftimes=(364.0, 365.0, 1.0)):
        """The joined file: vekovol.nc's header, the days' records in time order."""
        batch = batch or self.batch
        # The converter's header, and the coordinate file the series was made with.
        header = ncdump_header(path)
        coord_lines = [f'\t\t:veko_coordinate_file = "{batch.coord}" ;',
                       f'\t\t:veko_coordinate_file_sha256 = "{sha256(batch.coord)}" ;']
        for line in coord_lines:
            self.assertIn(line, header)
        reference = ncdump_header(batch.reference[order[0]])
        rest = [ln for ln in header if ln not in coord_lines]
        if "// global attributes:" not in reference:   # the heading the two attributes brought
            rest = [ln for ln in rest if ln != "// global attributes:"]
        self.assertEqual([ln for ln in rest if ln], [ln for ln in reference if ln])
        got = read_series(path)
        want = [read_series(batch.reference[name]) for name in order]
        for var in got:
            np.testing.assert_array_equal(got[var], np.concatenate([w[var] for w in want]), var)
        np.testing.assert_allclose(got["ftime"][::TIMES], ftimes)

    @pytest.mark.cost(8)
    def test_batch_with_a_broken_day_then_the_rerun(self):
        b = self.batch.copy_to("batch_data")
        pairs = self.tmp("pairs.txt")
        b.write_list(pairs)
        out, work = self.tmp("series.nc"), self.tmp("series.days")
        with open(out, "w") as f:
            f.write("a joined file the user put there")
        b.break_day("jan01", "2002-01-01T00:00", seed=2)

        # A file at -o that convert-days did not write: refused before any work.
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, "-j", "2", pairs)
        self.assertEqual((status, stdout), (2, ""), err)
        self.assertIn(f"convert-days: {out} exists and was not written by convert-days", err)
        self.assertFalse(os.path.exists(work), "work began")
        os.remove(out)

        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, "-j", "2", pairs)
        self.assertEqual(status, 1, stdout + err)
        self.assertIn("converting 3 of 3 days, 2 at a time", stdout)
        # The failure report goes to standard error, the progress and summary to output.
        self.assertIn("FAILED day jan01_nh (task 2): veko2quorl exit status 1", err)
        self.assertNotIn("FAILED day jan01_nh (task 2): veko2quorl", stdout)
        self.assertIn("    |  NH ftime != SH ftime", err)
        # Both files are to blame when their times differ.
        self.assertIn(f"  broken file: NH {b.nh('jan01')} or SH {b.sh('jan01')} (the converter's "
                      "report does not say which)", err)
        self.assertIn("no joined file written", err)
        self.assertNotIn("FAILED day dec3", stdout + err)
        progress = re.findall(r"convert-days: (\d) of 3 days done, (\d) failed, 0:00:\d\d elapsed "
                              r"\(day (\w+) (converted|FAILED)\)", stdout)
        self.assertEqual(sorted(progress)[-1][:2], ("3", "1"), stdout)
        self.assertEqual(sorted((p[2], p[3]) for p in progress),
                         [("dec30_nh", "converted"), ("dec31_nh", "converted"),
                          ("jan01_nh", "FAILED")])
        self.assertIn("3 days: 2 good (2 converted now, 0 kept from earlier runs), 1 failed", stdout)
        self.assertFalse(os.path.exists(out), "a joined file next to a failed day")
        for name in ("dec30", "dec31"):
            kept = os.path.join(work, "days", f"{name}_nh", "vekovol.nc")
            self.assertEqual(read_series(kept)["ftime"].tolist(),
                             read_series(b.reference[name])["ftime"].tolist())
        good_file = os.path.join(work, "days", "dec30_nh", "vekovol.nc")
        good_stamp = os.stat(good_file).st_mtime_ns

        # The partial join, asked for, holds the good days and says what it lacks.
        status, stdout, _err = self.run_tool("-c", b.coord, "-o", out, "--partial", pairs)
        self.assertEqual(status, 1)
        self.assertIn("converting 1 of 3 days", stdout)
        partial = self.tmp("series.partial.nc")
        with netCDF4.Dataset(partial) as d:
            self.assertEqual(d.partial, "days missing: jan01_nh")
            np.testing.assert_allclose(d["ftime"][::TIMES], [364.0, 365.0])

        # Repaired, only the failed day runs again and the series is joined; the
        # copy a killed join left behind goes.
        b.write_day("jan01", "2002-01-01T00:00", seed=2)
        with open(out + ".tmp99999", "w") as f:
            f.write("left by a join that was killed")
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("converting 1 of 3 days", stdout)
        self.assertIn("3 days: 3 good (1 converted now, 2 kept from earlier runs), 0 failed", stdout)
        self.assertEqual(os.stat(good_file).st_mtime_ns, good_stamp)
        self.assertFalse(os.path.exists(partial))
        self.assertFalse(os.path.exists(out + ".tmp99999"))
        self.assert_joined(out)

        # Nothing to do, then a lost day and a day made from other files.
        status, stdout, _err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0)
        self.assertIn("all 3 days were converted before", stdout)
        os.remove(os.path.join(work, "days", "dec31_nh", "vekovol.nc"))
        status, stdout, _err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0)
        self.assertIn("converting 1 of 3 days", stdout)
        self.assert_joined(out)
        self.assertEqual(os.stat(good_file).st_mtime_ns, good_stamp)

        with open(work + "/joblog") as f:
            runs = [ln.split("\t") for ln in f.read().splitlines()[1:]]
        per_day = {}
        for r in runs:
            key = re.search(r"--run-day (\S+)", r[-1]).group(1)
            per_day[key] = per_day.get(key, 0) + 1
        self.assertEqual(per_day, {"dec31_nh": 2, "jan01_nh": 3, "dec30_nh": 1})

        # An input replaced under the same name, then a changed coordinate file.
        old = read_series(os.path.join(work, "days", "dec31_nh", "vekovol.nc"))
        b.write_day("dec31", "2001-12-31T00:00", seed=9)
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("converting 1 of 3 days", stdout)
        new = read_series(os.path.join(work, "days", "dec31_nh", "vekovol.nc"))
        self.assertFalse(np.array_equal(new["poten"], old["poten"]), "dec31 kept its old result")
        np.testing.assert_array_equal(read_series(out)["poten"][TIMES:2 * TIMES], new["poten"])
        st = os.stat(b.coord)
        os.utime(b.coord, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("converting 3 of 3 days", stdout)

    @pytest.mark.cost(5)
    def test_directory_forms_and_files_without_a_partner(self):
        b = self.batch
        # Flat, with an NH and an SH file that lack their partners.
        d = self.tmp("dir")
        os.makedirs(d)
        for name, _start in DAYS:
            os.symlink(b.nh(name), os.path.join(d, f"veko_{name}.N.dat"))
            os.symlink(b.sh(name), os.path.join(d, f"veko_{name}.S.dat"))
        os.symlink(b.nh("dec30"), os.path.join(d, "veko_lonely.N.dat"))
        os.symlink(b.sh("dec30"), os.path.join(d, "veko_alone.S.dat"))
        args = ["-c", b.coord, "-o", self.tmp("dir.nc"), "--dir", d, "--tokens", ".N.,.S."]
        status, stdout, err = self.run_tool(*args)
        self.assertEqual(status, 1, stdout + err)
        self.assertIn(f"NH file without its SH partner: {d}/veko_lonely.N.dat "
                      "(no veko_lonely.S.dat)", err)
        self.assertIn(f"SH file without its NH partner: {d}/veko_alone.S.dat", err)
        self.assertIn("2 files without a partner: add the missing files, or give --partial", err)
        self.assertFalse(os.path.exists(self.tmp("dir.days")), "work began")
        status, stdout, err = self.run_tool("--partial", *args)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("leaving out 2 files without a partner (--partial)", stdout)
        self.assertIn("converting 3 of 3 days", stdout)
        self.assert_joined(self.tmp("dir.nc"))
        status, stdout, _err = self.run_tool("--count", "--partial", *args)
        self.assertEqual((status, stdout.splitlines()[-1]), (0, "3"))

        # One folder per day, all files named alike: with --dir --recursive and
        # in a list, the days take their names from the folders.
        tree = self.tmp("tree")
        for name, _start in DAYS:
            os.makedirs(os.path.join(tree, name))
            os.symlink(b.nh(name), os.path.join(tree, name, "nh.dat"))
            os.symlink(b.sh(name), os.path.join(tree, name, "sh.dat"))
        with open(self.tmp("tree_list.txt"), "w") as f:
            f.writelines(f"tree/{name}/nh.dat tree/{name}/sh.dat\n" for name, _ in DAYS)
        for form in (["--dir", tree, "--recursive"], [self.tmp("tree_list.txt")]):
            with self.subTest(form=form[0]):
                out = self.tmp(f"tree{len(form)}.nc")
                status, stdout, err = self.run_tool("-c", b.coord, "-o", out, *form)
                self.assertEqual(status, 0, stdout + err)
                self.assertIn("3 days: 3 good", stdout)
                self.assertEqual(sorted(os.listdir(self.tmp(f"tree{len(form)}.days", "days"))),
                                 ["dec30_nh", "dec31_nh", "jan01_nh"])
                self.assert_joined(out)

    @pytest.mark.cost(3)
    def test_slurm_job_script_by_hand(self):
        # Run as Slurm would: one process per array task, then the join job,
        # each after the site set-up.
        b = self.batch
        pairs = self.tmp("slurm_pairs.txt")
        broken_nh, broken_sh = self.tmp("data", "broken_nh.dat"), self.tmp("data", "broken_sh.dat")
        shutil.copyfile(b.nh("dec30"), broken_nh)
        with open(b.sh("dec30"), "rb") as f, open(broken_sh, "wb") as g:
            g.write(f.read(1000))   # ends inside its header
        absent = self.tmp("data", "absent_sh.dat")

        def write_pairs(last):
            with open(pairs, "w") as f:
                for name, _start in DAYS:
                    f.write(f"{b.nh(name)} {b.sh(name)}\n")
                f.write(last)

        out, marks = self.tmp("slurm.nc"), self.tmp("setup_marks")
        job = ["bash", SLURM, CONVERT_DAYS, "--converter", common.built("veko2quorl"),
               "-c", b.coord, "-o", out, pairs]
        # The set-up runs without set -u, as site scripts need.
        env = dict(os.environ, VEKO_JOB_SETUP=f'echo "${{SLURM_ARRAY_TASK_ID:-join}}$NOT_SET" >> {marks}')

        # A missing input stops every task before any work.
        write_pairs(f"{broken_nh} {absent}\n")
        status, stdout, err = common.run(job, cwd=self.tmp.path,
                                         env=dict(env, SLURM_ARRAY_TASK_ID="1"))
        self.assertEqual((status, stdout), (2, ""), err)
        self.assertIn(f"convert-days: missing: {absent} (day broken_nh (line 4))\n", err)
        self.assertFalse(os.path.exists(self.tmp("slurm.days")))

        write_pairs(f"{broken_nh} {broken_sh}\n")
        for task in (1, 2, 3, 4):
            status, stdout, err = common.run(job, cwd=self.tmp.path,
                                             env=dict(env, SLURM_ARRAY_TASK_ID=str(task)))
            if task < 4:
                self.assertEqual(status, 0, stdout + err)
                self.assertIn(f"(task {task}) converted", stdout)
            else:
                self.assertEqual(status, 127)
                self.assertIn("FAILED day broken_nh (task 4)", err)
        status, stdout, err = common.run(job, cwd=self.tmp.path, env=env)
        self.assertEqual(status, 1)
        self.assertIn("FAILED day broken_nh (task 4): veko2quorl exit status 127", err)
        # The read that met the end is on the line after the last (partial) one.
        with open(broken_sh) as f:
            end_line = f.read().count("\n") + 2
        self.assertIn(f"  broken file: SH {broken_sh} (line {end_line})\n", err)
        self.assertFalse(os.path.exists(out))
        with open(marks) as f:
            self.assertEqual(f.read().split(), ["1", "1", "2", "3", "4", "join"])

        # The list without the broken day: the join alone writes the series.
        write_pairs("")
        status, stdout, err = common.run(job, cwd=self.tmp.path, env=env)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("3 days: 3 good, 0 failed", stdout)
        self.assert_joined(out)

        # A local run after the jobs keeps their days.
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("all 3 days were converted before", stdout)
        self.assert_joined(out)

        # An input touched since its day was converted: the join will not use it.
        st = os.stat(b.sh("dec31"))
        os.utime(b.sh("dec31"), ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
        status, stdout, err = common.run(job, cwd=self.tmp.path, env=env)
        self.assertEqual(status, 1)
        self.assertIn("FAILED day dec31_nh (task 1): its inputs changed after it was converted "
                      "(SH file another modification time)", err)
        self.assertFalse(os.path.exists(out))

        # A set-up that fails ends the job before any work.
        status, _stdout, err = common.run(
            job[:-1] + [self.tmp("no_such_list.txt")], cwd=self.tmp.path,
            env=dict(os.environ, VEKO_JOB_SETUP="no_such_module_command netcdf",
                     SLURM_ARRAY_TASK_ID="1"))
        self.assertEqual(status, 127)
        self.assertIn("convert-days.slurm: the job set-up failed with status 127: "
                      "VEKO_JOB_SETUP='no_such_module_command netcdf'", err)
        self.assertNotIn("cannot read the list", err)

    def test_a_day_stopped_by_sigterm(self):
        # As a Slurm time limit does: SIGTERM to every process of the job (the
        # day waits for the converter to end, then records why it stopped), or
        # to the converter alone. Either way the day was interrupted, not broken.
        slow = self.tmp("slow_converter")
        with open(slow, "w") as f:
            f.write(SLOW_CONVERTER)
        os.chmod(slow, 0o755)
        pairs = self.tmp("stopped_pairs.txt")
        with open(pairs, "w") as f:
            f.write(f"{self.batch.nh('dec30')} {self.batch.sh('dec30')}\n")
        cmd = [CONVERT_DAYS, "--converter", slow, "-c", self.batch.coord, "-o",
               self.tmp("stopped.nc"), pairs]
        log = self.tmp("stopped.days", "days", "dec30_nh", "veko2quorl.log")
        cases = [  # whom SIGTERM reaches, the exit status of --task, why the day failed
            ("job", 143, "veko2quorl exit status 143 (stopped by SIGTERM: a time limit or a "
             "cancelled job)"),
            ("converter", 143, "veko2quorl exit status 143 (interrupted by signal 15)"),
        ]
        for whom, want_status, why in cases:
            with self.subTest(whom=whom):
                if os.path.exists(log):
                    os.remove(log)
                p = subprocess.Popen(cmd + ["--task", "1"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    for _ in range(300):   # the converter of the day runs
                        if os.path.exists(log) and os.path.getsize(log) > 0 and \
                                self.processes_running(slow, program=True):
                            break
                        time.sleep(0.1)
                    if whom == "job":
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        for pid in self.processes_running(slow, program=True):
                            os.kill(pid, signal.SIGTERM)
                    stdout, err = p.communicate(timeout=30)
                finally:
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                        p.wait()
                self.assertEqual(p.returncode, want_status, stdout + err)
                self.assertIn(f"FAILED day dec30_nh (task 1): {why}", err)
                self.assertIn("  interrupted, not a broken file: veko2quorl: interrupted by signal 15 "
                              "after 0 records written to vekovol.nc; run again to convert it", err)
                self.assertNotIn("  broken file:", err)
                status, stdout, err = common.run(cmd + ["--join-only"])
                self.assertEqual(status, 1)
                self.assertIn(f"FAILED day dec30_nh (task 1): {why}", err)

    @pytest.mark.cost(8)
    def test_time_order_overlaps_and_gaps(self):
        # Days of three hourly records: a, b right after it, c starting on a's
        # last record, d two hours after b; a hard link of a is a second name
        # for the same day.
        days = Batch(self.tmp, "timed", days=[("a", "2003-03-01T00:00"), ("b", "2003-03-01T03:00"),
                                              ("c", "2003-03-01T02:00"), ("d", "2003-03-01T07:00")],
                     references=False)
        for hemi in ("nh", "sh"):
            os.link(self.tmp("timed", f"a_{hemi}.dat"), self.tmp("timed", f"a2_{hemi}.dat"))
        # Days of other lengths and steps: f lies inside e; g overlaps e after f;
        # h overlaps both e and f.
        for name, start, times, cadence in (("e", "2003-03-01T00:00", 5, 60), ("f", "2003-03-01T01:00", 3, 30),
                                            ("g", "2003-03-01T03:00", 3, 60), ("h", "2003-03-01T01:30", 3, 60)):
            common.make_day(self.tmp("timed", f"{name}_nh.dat"), self.tmp("timed", f"{name}_sh.dat"), start,
                            times, cadence)
        # A day that repeats a record's time, and one that goes back in time: the
        # hour of one record head changed in both files.
        for name, record, hour in (("r", 2, 0), ("k", 3, 0)):
            for hemi in ("nh", "sh"):
                with open(self.tmp("timed", f"a_{hemi}.dat")) as f:
                    lines = f.read().split("\n")
                head = next(k for k, ln in enumerate(lines) if len(ln) == 41 and ln[:4] == f"{record:4d}")
                lines[head] = lines[head][:15] + f"{hour:3d}" + lines[head][18:]
                with open(self.tmp("timed", f"{name}_{hemi}.dat"), "w") as f:
                    f.write("\n".join(lines))
        hold = "2003-03-01 00:00 → 2003-03-01 02:00"
        span_of = {"e": "2003-03-01 00:00 → 2003-03-01 04:00", "f": "2003-03-01 01:00 → 2003-03-01 02:00",
                   "g": "2003-03-01 03:00 → 2003-03-01 05:00", "h": "2003-03-01 01:30 → 2003-03-01 03:30"}

        def overlap(x, y, held):
            return (f"days {x}_nh and {y}_nh overlap: {x}_nh (NH {{{x}_nh}}, SH {{{x}_sh}}: {span_of[x]}) "
                    f"and {y}_nh (NH {{{y}_nh}}, SH {{{y}_sh}}: {span_of[y]}) both hold {held}")

        no_series = ("no series written: a series must not hold a time twice or go back in time; take the "
                     "duplicate or overlapping days out of the list (the {out} of an earlier run is left as it was)")
        cases = [  # days listed, status, overlap lines, gap lines, other lines on output, on error
            (["a", "a2"], 1, [f"days a2_nh and a_nh overlap: a2_nh (NH {{a2_nh}}, SH {{a2_sh}}: {hold}) "
                              f"and a_nh (NH {{a_nh}}, SH {{a_sh}}: {hold}) both hold {hold}; "
                              "they are the same file"], [], [], [no_series]),
            (["c", "a"], 1, [f"days a_nh and c_nh overlap: a_nh (NH {{a_nh}}, SH {{a_sh}}: {hold}) "
                                  "and c_nh (NH {c_nh}, SH {c_sh}: 2003-03-01 02:00 → 2003-03-01 "
                                  "04:00) both hold 2003-03-01 02:00 → 2003-03-01 02:00"], [], [], [no_series]),
            (["d", "a", "b"], 0, [], ["gap: 2003-03-01 05:00 → 2003-03-01 07:00 (2 h), after day b_nh"],
             ["3 days: 3 good (3 converted now, 0 kept from earlier runs), 0 failed; 9 records "
              "from 2003-03-01 00:00 to 2003-03-01 09:00",
              "wrote {out}: 9 records, 2003-03-01 00:00 → 2003-03-01 09:00"], []),
            # Every overlap, also of a day after one that lies inside another.
            (["g", "f", "e"], 1, [overlap("e", "f", "2003-03-01 01:00 → 2003-03-01 02:00"),
                                  overlap("e", "g", "2003-03-01 03:00 → 2003-03-01 04:00")], [], [], [no_series]),
            (["h", "e", "f"], 1, [overlap("e", "f", "2003-03-01 01:00 → 2003-03-01 02:00"),
                                  overlap("e", "h", "2003-03-01 01:30 → 2003-03-01 03:30"),
                                  overlap("f", "h", "2003-03-01 01:30 → 2003-03-01 02:00")], [], [], [no_series]),
            (["r"], 1, [], [], [], ["day r_nh ({r_nh}): record 2 (2003-03-01 00:00) is not later than record 1 "
                                    "(2003-03-01 00:00)", no_series]),
            (["k"], 1, [], [], [], ["day k_nh ({k_nh}): record 3 (2003-03-01 00:00) is not later than record 2 "
                                    "(2003-03-01 01:00)", no_series]),
        ]
        for n, (names, want_status, overlaps, gaps, lines, err_lines) in enumerate(cases):
            with self.subTest(days=names):
                pairs, out = self.tmp(f"timed{n}.txt"), self.tmp(f"timed{n}.nc")
                with open(pairs, "w") as f:
                    f.writelines(f"timed/{x}_nh.dat timed/{x}_sh.dat\n" for x in names)
                with open(out, "w") as f:
                    f.write("an earlier series")
                # The earlier series is not convert-days' own: -O lets the join replace it.
                status, stdout, err = self.run_tool("-O", "-c", days.coord, "-o", out, pairs)
                self.assertEqual(status, want_status, stdout + err)
                files = {f"{x}_{h}": self.tmp("timed", f"{x}_{h}.dat") for x in names for h in ("nh", "sh")}
                for line in gaps + lines:
                    self.assertIn(f"convert-days: {line.format(out=out, **files)}\n", stdout)
                for line in overlaps + err_lines:
                    self.assertIn(f"convert-days: {line.format(out=out, **files)}\n", err)
                self.assertEqual(len(re.findall(r"^convert-days: days .* overlap:", err, re.M)),
                                 len(overlaps), err)
                self.assertEqual(len(re.findall(r"^convert-days: day .* is not later", err, re.M)),
                                 sum("is not later" in x for x in err_lines), err)
                self.assertEqual(len(re.findall(r"^convert-days: gap:", stdout, re.M)), len(gaps), stdout)
                if want_status:
                    with open(out) as f:
                        self.assertEqual(f.read(), "an earlier series")
                else:
                    got = read_series(out)["ftime"]
                    self.assertTrue(np.all(np.diff(got) > 0), got)
                    self.assertEqual(len(got), 9)

        # Every record's date stays at hand for other tools.
        first, last, every = batch_days.day_dates(self.tmp("timed2.days"), "b_nh")
        self.assertEqual((first.isoformat(), last.isoformat()), ("2003-03-01T03:00:00", "2003-03-01T05:00:00"))
        self.assertEqual(len(every), TIMES)

    @pytest.mark.cost(8)
    def test_the_file_at_the_output(self):
        # convert-days replaces or removes only series it wrote itself (known by
        # device, inode, size and modification time); a file of anyone else at -o
        # is refused before any work unless -O is given, and never removed. -o
        # through a link writes the link's target.
        b = self.batch.copy_to("owner_data")
        b.break_day("jan01", "2002-01-01T00:00", seed=2)
        good, bad = self.tmp("owner_good.txt"), self.tmp("owner_bad.txt")
        with open(good, "w") as f:
            f.write(f"{b.nh('dec30')} {b.sh('dec30')}\n")
        with open(bad, "w") as f:
            f.write(f"{b.nh('dec30')} {b.sh('dec30')}\n{b.nh('jan01')} {b.sh('jan01')}\n")
        user = "a file of the user's\n"

        def user_file(path):
            with open(path, "w") as f:
                f.write(user)

        def own_series(path):
            status, stdout, err = self.run_tool("-c", b.coord, "-o", path, good)
            self.assertEqual(status, 0, stdout + err)

        def own_then_copied_over(path):
            own_series(path)
            shutil.copyfile(path, path + ".copy")
            os.replace(path + ".copy", path)   # the same bytes, another file

        def link_to_user_file(path):
            user_file(path + ".target")
            os.symlink(os.path.basename(path) + ".target", path)

        def dangling_link(path):
            os.symlink(os.path.basename(path) + ".target", path)

        refused = "exists and was not written by convert-days"
        cases = [  # what, set-up, list, options, status, at -o afterwards, words of the error
            ("a file of the user's", user_file, good, [], 2, "user", refused),
            ("a file of the user's, -O", user_file, good, ["-O"], 0, "joined", ""),
            ("a file of the user's, -O, a day fails", user_file, bad, ["-O"], 1, "user",
             "was not written by convert-days and is left as it was"),
            ("its own series, copied over by the user", own_then_copied_over, good, [], 2, "same", refused),
            ("its own series, then a day fails", own_series, bad, [], 1, "none",
             "FAILED day jan01_nh (task 2)"),
            ("a link to a file of the user's", link_to_user_file, good, [], 2, "user", refused),
            ("a link to a file of the user's, -O", link_to_user_file, good, ["-O"], 0, "joined", ""),
            ("a dangling link", dangling_link, good, [], 0, "joined", ""),
            ("a file of the user's at the partial name, --partial", lambda p: user_file(p[:-3] + ".partial.nc"),
             bad, ["--partial"], 2, "none", refused),
        ]
        for n, (what, setup, days, options, want_status, after, words) in enumerate(cases):
            with self.subTest(what=what):
                os.makedirs(self.tmp(f"owner{n}"))
                out = self.tmp(f"owner{n}", "series.nc")
                setup(out)
                link = os.path.islink(out)
                target = os.path.realpath(out)
                before = None
                if os.path.exists(target):
                    with open(target, "rb") as f:
                        before = f.read()
                work_before = sorted(os.listdir(self.tmp(f"owner{n}")))
                status, stdout, err = self.run_tool(*options, "-c", b.coord, "-o", out, days)
                self.assertEqual(status, want_status, stdout + err)
                self.assertIn(words, err)
                if want_status == 2:
                    self.assertEqual(stdout, "")
                    self.assertEqual(sorted(os.listdir(self.tmp(f"owner{n}"))), work_before, "work began")
                if after == "joined":
                    self.assert_joined(target, b, ["dec30"], [364.0])
                elif after == "user":
                    with open(target) as f:
                        self.assertEqual(f.read(), user)
                elif after == "same":
                    with open(target, "rb") as f:
                        self.assertTrue(f.read() == before)
                else:
                    self.assertFalse(os.path.exists(target), "a series next to a failed day")
                self.assertEqual(os.path.islink(out), link, "the link was replaced")

    @pytest.mark.cost(2)
    def test_dir_reads_only_day_files(self):
        # Run from inside the data tree with --dir . --recursive, twice: the working
        # area and the output below it are never read as days, names that do not
        # match --pattern are skipped and counted, and the second run keeps all days.
        b = self.batch
        tree = self.tmp("dirtree")
        for name, _start in DAYS:
            os.makedirs(os.path.join(tree, name))
            shutil.copyfile(b.nh(name), os.path.join(tree, name, "nh.dat"))
            shutil.copyfile(b.sh(name), os.path.join(tree, name, "sh.dat"))
        for extra in ("nh.dat.md5", "README_nh_sh.txt"):
            with open(os.path.join(tree, "dec30", extra), "w") as f:
                f.write("not a day\n")
        args = ["-c", b.coord, "-o", "series_nh.dat", "--dir", ".", "--recursive"]
        for run in (1, 2):
            with self.subTest(run=run):
                status, stdout, err = self.run_tool(*args, cwd=tree)
                self.assertEqual(status, 0, stdout + err)
                self.assertIn("skipped 2 files that are not an NH or SH file (--pattern '*.dat', "
                              "--tokens nh,sh)", stdout)
                self.assertIn("3 days: 3 good", stdout)
                self.assertIn("converting 3 of 3 days" if run == 1 else "all 3 days were converted before",
                              stdout)
                self.assertEqual(err, "")
                self.assert_joined(os.path.join(tree, "series_nh.dat"))
        # Another pattern takes other names.
        status, stdout, err = self.run_tool("--count", *args, "--pattern", "*", cwd=tree)
        self.assertEqual(status, 1, stdout + err)
        self.assertIn("NH file without its SH partner", err)

    @pytest.mark.cost(2)
    def test_checks_before_any_work(self):
        b = self.batch
        other_grid = self.tmp("other_grid.nc")
        common.run([common.built("mkmagdat"), "--zimxp1", "80", "--out", other_grid], check=True)
        folder = self.tmp("a_folder.dat")
        os.makedirs(folder, exist_ok=True)
        xz = self.tmp("data", "jan01_sh.dat.xz")
        with open(xz, "wb") as f:
            f.write(b"\xfd7zXZ\x00" + bytes(100))
        cases = [  # coordinate file, the last pair, lines on standard error
            (other_grid, (b.nh("jan01"), b.sh("jan01")),
             [f"convert-days: the converter refuses the coordinate file {other_grid} (status 1); "
              "nothing was converted:", "    | >>> nc_rdmag: unexpected length for dimension zimxp1",
              "    |   length read =  80 should be =  73"]),
            (b.coord, (b.nh("jan01"), self.tmp("data", "gone_sh.dat")),
             [f"convert-days: missing: {self.tmp('data', 'gone_sh.dat')} (day jan01_nh (line 3))",
              "convert-days: 1 input file is missing or unreadable; nothing was converted"]),
            (b.coord, (folder, b.sh("jan01")),
             [f"convert-days: unreadable (Is a directory): {folder} (day a_folder (line 3))"]),
            # Refused before any work, with the command that makes a file the converter reads.
            (b.coord, (b.nh("jan01"), xz),
             [f"convert-days: compressed with xz, which veko2quorl does not read (convert it with: xz -dc {xz} | "
              f"zstd -19 -o {xz[:-3]}.zst): {xz} (day jan01_nh (line 3))"]),
        ]
        for n, (coord, last, lines) in enumerate(cases):
            with self.subTest(case=n):
                pairs = self.tmp(f"checked{n}.txt")
                with open(pairs, "w") as f:
                    f.write(f"{b.nh('dec30')} {b.sh('dec30')}\n{b.nh('dec31')} {b.sh('dec31')}\n")
                    f.write(f"{last[0]} {last[1]}\n")
                for slurm in ([], ["--slurm"]):
                    status, stdout, err = self.run_tool("-c", coord, "-o", self.tmp(f"checked{n}.nc"),
                                                        *slurm, pairs)
                    self.assertEqual((status, stdout), (2, ""), err)
                    for line in lines:
                        self.assertIn(line + "\n", err)
                    self.assertNotIn("broken", err)
                    self.assertFalse(os.path.exists(self.tmp(f"checked{n}.days")), "work began")

    @pytest.mark.cost(4)
    def test_changed_inputs_are_seen(self):
        # Rewritten in place or replaced, with the same size and modification
        # time: the day is converted again, and the line says what changed.
        b = self.batch.copy_to("changed_data")
        pairs, out = self.tmp("changed.txt"), self.tmp("changed.nc")
        b.write_list(pairs)
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("all 3 days were converted before", stdout)
        self.assert_joined(out, b)

        contents = []   # two other SH files for the same day, of the same size
        for seed in (9, 10):
            other = self.tmp(f"changed_{seed}_sh.dat")
            common.make_day(self.tmp(f"changed_{seed}_nh.dat"), other, "2001-12-31T00:00", TIMES,
                            CADENCE, seed)
            with open(other, "rb") as f:
                contents.append(f.read())
            self.assertEqual(len(contents[-1]), os.path.getsize(b.sh("dec31")))

        def in_place(path, data):
            with open(path, "r+b") as f:
                f.write(data)

        def replaced(path, data):
            with open(path + ".new", "wb") as f:
                f.write(data)
            os.replace(path + ".new", path)

        cases = [(in_place, "SH file changed in place (its inode change time moved)", True),
                 (replaced, "SH file replaced (another inode)", False)]
        for (change, why, same_inode), data in zip(cases, contents):
            with self.subTest(why=why):
                path = b.sh("dec31")
                before = os.stat(path)
                old = read_series(os.path.join(self.tmp("changed.days"), "days", "dec31_nh",
                                               "vekovol.nc"))["poten"]
                change(path, data)
                os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                after = os.stat(path)
                self.assertEqual((after.st_size, after.st_mtime_ns), (before.st_size, before.st_mtime_ns))
                self.assertEqual(after.st_ino == before.st_ino, same_inode)
                status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
                self.assertEqual(status, 0, stdout + err)
                self.assertIn(f"day dec31_nh: {why}; converting it again", stdout)
                self.assertIn("converting 1 of 3 days", stdout)
                new = read_series(out)["poten"][TIMES:2 * TIMES]
                self.assertFalse(np.array_equal(new, old), "the series kept the old day")

    def slow_run(self, name, days=("dec30", "dec31")):
        """convert-days with a converter that runs until it is stopped, started in
        a session of its own (as from a terminal); returns the process and its
        command once every day's converter has started."""
        slow = self.tmp(f"{name}_converter")
        with open(slow, "w") as f:
            f.write(SLOW_CONVERTER)
        os.chmod(slow, 0o755)
        pairs = self.tmp(f"{name}.txt")
        with open(pairs, "w") as f:
            f.writelines(f"{self.batch.nh(d)} {self.batch.sh(d)}\n" for d in days)
        args = ["-c", self.batch.coord, "-o", self.tmp(f"{name}.nc"), "-j", str(len(days)), pairs]
        p = subprocess.Popen([CONVERT_DAYS, "--converter", slow, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and (os.killpg(p.pid, signal.SIGKILL), p.wait()))
        # Converters left behind by a failed check end as a time limit ends them.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGTERM)
                                 for pid in self.processes_running(slow, program=True)])
        logs = [self.tmp(f"{name}.days", "days", f"{d}_nh", "veko2quorl.log") for d in days]
        end = time.monotonic() + 60
        while not all(os.path.exists(x) and os.path.getsize(x) for x in logs):
            self.assertLess(time.monotonic(), end, "the converters did not start")
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
            time.sleep(0.1)
        return p, args, slow

    def processes_running(self, marker, program=False):
        """Pids of processes whose command line holds marker (as the program or
        the script it runs, when program is set)."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                if marker.encode() in (argv[:2] if program else b" ".join(argv)):
                    found.append(int(pid))
            except (OSError, ValueError):
                continue
        return found

    def wait_gone(self, marker, why, seconds=30):
        end = time.monotonic() + seconds
        while self.processes_running(marker):
            self.assertLess(time.monotonic(), end, why)
            time.sleep(0.1)

    def assert_no_leftovers(self, work, out):
        tmp = os.path.join(work, "tmp")
        self.assertEqual(os.listdir(tmp) if os.path.isdir(tmp) else [], [])
        folder, base = os.path.split(out)
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(base + ".")], [])

    @pytest.mark.cost(2)
    def test_ctrl_c(self):
        p, args, slow = self.slow_run("ctrlc")
        os.killpg(p.pid, signal.SIGINT)   # as Ctrl-C does: the whole foreground group
        stdout, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, stdout + err)
        self.assertEqual(err, "convert-days: interrupted (SIGINT); the days converted so far are "
                         "kept: run the same command again to continue\n")
        self.wait_gone(slow, "day jobs outlived the interrupted run")
        self.assert_no_leftovers(self.tmp("ctrlc.days"), self.tmp("ctrlc.nc"))
        status, stdout, err = self.run_tool(*args)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("converting 2 of 2 days", stdout)

    @pytest.mark.cost(2)
    def test_two_runs_on_one_working_area_and_a_killed_run(self):
        p, args, slow = self.slow_run("twice")
        status, stdout, err = self.run_tool(*args)
        self.assertEqual((status, stdout), (1, ""), err)
        self.assertRegex(err, r"^convert-days: the working area \S+/twice.days is in use by a "
                         rf"local run \(pid {p.pid} on \S+, since [-0-9 :]+\); wait for it to end, "
                         r"or stop it\n$")
        # The first run is killed outright: its day jobs do not run on unseen.
        os.kill(p.pid, signal.SIGKILL)
        p.communicate(timeout=30)
        self.wait_gone(slow, "day jobs outlived the killed run")
        status, stdout, err = self.run_tool(*args)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("converting 2 of 2 days", stdout)
        self.assert_no_leftovers(self.tmp("twice.days"), self.tmp("twice.nc"))

    @pytest.mark.cost(1.5)
    def test_output_into_a_closed_pipe(self):
        pairs = self.tmp("pipe.txt")
        self.batch.write_list(pairs)
        cmd = " ".join(shlex.quote(a) for a in [CONVERT_DAYS, "--converter", common.built("veko2quorl"),
                                                 "-c", self.batch.coord, "-o", self.tmp("pipe.nc"), pairs])
        status, stdout, err = common.run(["bash", "-c", f"set -o pipefail; {cmd} | head -1"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(stdout.count("\n"), 1)
        self.assert_joined(self.tmp("pipe.nc"))

    @pytest.mark.cost(3)
    def test_join_killed_while_ncrcat_runs(self):
        pairs, out = self.tmp("killed.txt"), self.tmp("killed.nc")
        self.batch.write_list(pairs)
        shim = self.tmp("slow_nco")
        os.makedirs(shim)
        marker = self.tmp("ncrcat_started")
        with open(os.path.join(shim, "ncrcat"), "w") as f:
            # Waits in short sleeps: one left behind by the killed join ends soon.
            f.write(f"#!/bin/sh\ntouch {marker}\nfor i in $(seq 300); do sleep 0.1; done\n"
                    f"exec {shutil.which('ncrcat')} \"$@\"\n")
        os.chmod(os.path.join(shim, "ncrcat"), 0o755)
        cmd = [CONVERT_DAYS, "--converter", common.built("veko2quorl"), "-c", self.batch.coord,
               "-o", out, pairs]
        status, _stdout, err = common.run(cmd)   # a series of an earlier run, then other inputs
        self.assertEqual(status, 0, err)
        b = self.batch.copy_to("killed_data")
        b.write_list(pairs)
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, PATH=f"{shim}:{os.environ['PATH']}"))
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        end = time.monotonic() + 60
        while not os.path.exists(marker):
            self.assertLess(time.monotonic(), end, "ncrcat did not start")
            self.assertIsNone(p.poll())
            time.sleep(0.1)
        p.kill()
        stdout, _err = p.communicate(timeout=30)
        self.assertIn("removed", stdout)   # the old series matched other inputs
        self.assertFalse(os.path.exists(out), "a stale series under the output's name")
        self.wait_gone(shim, "ncrcat outlived the killed join")
        status, stdout, err = common.run(cmd)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("all 3 days were converted before", stdout)
        self.assert_no_leftovers(self.tmp("killed.days"), out)
        self.assert_joined(out, b)

    def small_disk(self, name, size):
        """A tmpfs of size bytes at tmp/name, mounted in a mount namespace of this
        test process only, so that it goes away with the process, however it ends."""
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        if not getattr(ConvertDaysTest, "own_mounts", False):
            if libc.unshare(0x00020000) != 0:   # CLONE_NEWNS
                self.skipTest(f"no mount namespace: {os.strerror(ctypes.get_errno())}")
            subprocess.run(["mount", "--make-rprivate", "/"], check=True)
            ConvertDaysTest.own_mounts = True
        path = self.tmp(name)
        os.makedirs(path)
        status, _out, err = common.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path])
        if status != 0:
            self.skipTest(f"cannot mount a tmpfs: {err.strip()}")
        self.addCleanup(common.run, ["umount", "-l", path])
        return path

    @pytest.mark.cost(4)
    def test_too_little_space(self):
        pairs = self.tmp("space.txt")
        self.batch.write_list(pairs)
        disk = self.small_disk("small_disk", 2 * 10**6)
        out, work = os.path.join(disk, "series.nc"), self.tmp("space.days")
        # A series of one of the days, written by an earlier run with this working area.
        one_day = self.tmp("space1.txt")
        with open(one_day, "w") as f:
            f.write(f"{self.batch.nh('dec30')} {self.batch.sh('dec30')}\n")
        status, stdout, err = self.run_tool("-c", self.batch.coord, "-o", out, "-w", work, one_day)
        self.assertEqual(status, 0, stdout + err)
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * (15 * 10**5))
        cmd = ["-c", self.batch.coord, "-o", out, "-w", work, pairs]

        # Checked before any work: 9 records need about 945 kB for the series.
        status, stdout, err = self.run_tool(*cmd)
        self.assertEqual((status, stdout), (2, ""), err)
        self.assertRegex(err, rf"^convert-days: not enough free space in {disk}: about 945.0 kB needed "
                         r"for the days' results and the series, \d+\.\d kB free; free some, or give "
                         r"--no-space-check to go on anyway\n$")
        self.assertEqual(os.listdir(os.path.join(work, "days")), ["dec30_nh"], "work began")

        # Not checked, the join runs out of space: one line, no temporary file,
        # no stale series.
        status, stdout, err = self.run_tool("--no-space-check", *cmd)
        self.assertEqual(status, 1, stdout + err)
        self.assertNotIn("Traceback", stdout + err)
        self.assertIn(f"removed {out} of an earlier run: its days changed", stdout)
        self.assertRegex(err, rf"^convert-days: joining with ncrcat failed: No space left on device "
                         rf"\([.\d]+ (bytes|kB) free in {disk}\); no {out} written\n$")
        self.assertEqual(os.listdir(disk), ["filler"])
        self.assert_no_leftovers(work, out)

        # Space freed, the same command joins the days it kept.
        os.remove(filler)
        status, stdout, err = self.run_tool(*cmd)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("all 3 days were converted before", stdout)
        self.assert_joined(out)
        self.assert_no_leftovers(work, out)

        # A working area too small for the days' results: the right diagnosis.
        small_work = self.small_disk("small_work", 500 * 10**3)
        status, stdout, err = self.run_tool("--no-space-check", "-c", self.batch.coord, "-o",
                                            self.tmp("small_work.nc"), "-w", small_work, pairs)
        self.assertEqual(status, 1, stdout + err)
        for words in ("Traceback", "inputs changed", "broken file"):
            self.assertNotIn(words, stdout + err)
        self.assertRegex(err, rf"the converter (could not write|left no report) in {small_work}")
        self.assertEqual(os.listdir(os.path.join(small_work, "tmp")), [])

    def test_installed_and_the_job_script_help(self):
        prefix = self.tmp("prefix")
        status, _out, err = common.run(["cmake", "--install", common.BUILD_DIR, "--prefix", prefix])
        self.assertEqual(status, 0, err)
        installed = os.path.join(prefix, "bin", "convert-days")
        # The installed command finds the converter installed beside it.
        pairs = self.tmp("installed.txt")
        with open(pairs, "w") as f:
            f.write(f"{self.batch.nh('dec30')} {self.batch.sh('dec30')}\n")
        status, stdout, err = common.run([installed, "-c", self.batch.coord, "-o",
                                          self.tmp("installed.nc"), pairs], cwd=self.tmp.path)
        self.assertEqual(status, 0, stdout + err)
        with open(self.tmp("installed.days", "settings")) as f:
            self.assertEqual(json.load(f)["converter"], os.path.join(prefix, "bin", "veko2quorl"))
        for script in (SLURM, os.path.join(prefix, "bin", "convert-days.slurm")):
            with self.subTest(script=script):
                status, out, err = common.run([script, "--help"], cwd=self.tmp.path)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("usage: scripts/convert-days.slurm /abs/path/"
                                               "convert-days ARGUMENTS..."), out)
                status, out, err = common.run([script, "--bogus"], cwd=self.tmp.path)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, "scripts/convert-days.slurm: unknown argument '--bogus' "
                                 "(see --help)\n")

    @pytest.mark.cost(1.5)
    def test_damaged_input(self):
        # A letter on the fourth line of a gridded block of record 2: the
        # converter zeroes that row, goes on and reports the damage in a line.
        b = self.batch.copy_to("damaged_data")
        with open(b.nh("dec31")) as f:
            lines = f.read().split("\n")
        heads = [k for k, ln in enumerate(lines) if len(ln) == 41 and ln[:4] in ("   1", "   2")]
        rec2 = [k for k in heads if lines[k][:4] == "   2"][0]
        row5 = next(k for k in range(rec2 + 1, len(lines)) if len(lines[k]) == 10 and lines[k][:3] == "  5")
        line = row5 + 1 + 12 * 4 + 3
        self.assertEqual(lines[line][:4], "  0.")
        lines[line] = "  X." + lines[line][4:]
        with open(b.nh("dec31"), "w") as f:
            f.write("\n".join(lines))
        pairs, out = self.tmp("damaged.txt"), self.tmp("damaged.nc")
        b.write_list(pairs)
        damage = (f'"damaged input: 1 gridded row set to zero (first: {b.nh("dec31")} line '
                  f'{line + 1}, time 2 of 3, row 5, block 13)"')
        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assertIn("3 days: 2 good (3 converted now, 0 kept from earlier runs), 1 converted "
                      "with damage, 0 failed", stdout)
        self.assertIn(f"  day dec31_nh (task 1) converted with damage: {damage}\n", stdout)
        self.assertEqual(len(read_series(out)["ftime"]), 3 * TIMES)
        status, stdout, err = self.run_tool("--strict", "-c", b.coord, "-o", out, pairs)
        self.assertEqual(status, 1, stdout + err)
        self.assertIn(f"FAILED day dec31_nh (task 1): damaged input (--strict): {damage}\n", err)
        self.assertIn("3 days: 2 good (0 converted now, 2 kept from earlier runs), 1 failed", stdout)
        self.assertIn(f"removed {out} of an earlier run: it holds days that fail with --strict", stdout)
        self.assertFalse(os.path.exists(out))

    @pytest.mark.cost(2)
    def test_leap_day_order(self):
        leap = Batch(self.tmp, "leap", days=[("mar01", "2004-03-01T00:00"),
                                            ("feb29", "2004-02-29T00:00"),
                                            ("feb28", "2004-02-28T00:00")])
        pairs = self.tmp("leap_pairs.txt")
        leap.write_list(pairs)
        status, stdout, err = self.run_tool("-c", leap.coord, "-o", self.tmp("leap.nc"), pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assert_joined(self.tmp("leap.nc"), leap, ["feb28", "feb29", "mar01"],
                           [59.0, 60.0, 61.0])

    def test_missing_programs(self):
        # One line naming the Debian package, status 2, nothing written.
        pairs = self.tmp("tool_pairs.txt")
        self.batch.write_list(pairs)
        cases = [  # programs left on PATH, options, the line
            (["ncrcat", "ncatted"], [], "GNU parallel is not installed: install the Debian "
             "package parallel"),
            (["parallel"], [], "ncrcat is not installed: install the Debian package nco"),
            (["parallel"], ["--join-only"], "ncrcat is not installed: install the Debian "
             "package nco"),
            (["parallel", "ncrcat", "ncatted"], ["--slurm"], "sbatch is not installed: install "
             "the Debian package slurm-client"),
        ]
        for n, (tools, options, line) in enumerate(cases):
            with self.subTest(tools=tools, options=options):
                bin_dir = self.tmp(f"bin{n}")
                os.makedirs(bin_dir)
                for tool in tools:
                    os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
                before = sorted(os.listdir(self.tmp.path))
                status, stdout, err = common.run(
                    [CONVERT_DAYS, "--converter", common.built("veko2quorl"), *options,
                     "-c", self.batch.coord, "-o", self.tmp("tools.nc"), pairs],
                    env=dict(os.environ, PATH=bin_dir))
                self.assertEqual((status, stdout), (2, ""))
                self.assertEqual(err, f"convert-days: {line} (scripts/install-deps.sh does)\n")
                self.assertEqual(sorted(os.listdir(self.tmp.path)), before)

    def test_where_the_converter_stopped(self):
        # The end of the converter's report names the unit and line of a stop or
        # a failed read: 50 the NH file, 51 the SH file; the file list (unit 5),
        # two records whose times differ (no unit) or no report name neither.
        cases = [  # end of the report, file, place
            ({"kind": "stop", "unit": 51, "line": 40213}, "SH", "line 40213"),
            ({"kind": "stop", "unit": 50, "line": 12}, "NH", "line 12"),
            ({"kind": "io", "unit": 50, "line": 16}, "NH", "line 16"),
            ({"kind": "io", "unit": 51, "line": None}, "SH", ""),
            ({"kind": "io", "unit": 5, "line": 3}, None, ""),
            ({"kind": "stop", "unit": None, "line": None}, None, ""),
            (None, None, ""),
        ]
        for end, hemi, where in cases:
            with self.subTest(end=end):
                self.assertEqual(batch_days.broken_file(end), (hemi, where))

    @pytest.mark.cost(1.5)
    def test_long_paths_and_the_joined_report(self):
        # Days at paths of over 150 characters: the converter takes them whole.
        deep = self.tmp("x" * 70, "y" * 70)
        self.assertGreater(len(os.path.join(deep, "dec30_nh.dat")), 150)
        long = self.batch.copy_to(os.path.relpath(deep, self.tmp.path))
        pairs, out = self.tmp("long.txt"), self.tmp("long.nc")
        long.write_list(pairs)
        status, stdout, err = self.run_tool("-c", long.coord, "-o", out, "--report", self.tmp("long.json"),
                                            pairs)
        self.assertEqual(status, 0, stdout + err)
        self.assert_joined(out, long)
        with open(self.tmp("long.json")) as f:
            report = json.load(f)
        self.assertEqual(list(jsonschema.Draft202012Validator(SCHEMA).iter_errors(report)), [])
        # Every record of the series, numbered on across the days in time order.
        self.assertEqual([r["index"] for r in report["records"]], list(range(1, 3 * TIMES + 1)))
        self.assertEqual([r["ftime"] for r in report["records"]], read_series(out)["ftime"].tolist())
        dates = [r["nh"]["date"] for r in report["records"]]
        self.assertEqual(dates[::TIMES], ["2001-12-30T00:00", "2001-12-31T00:00", "2002-01-01T00:00"])
        self.assertEqual([r["nh"]["file"] for r in report["records"]][::TIMES],
                         [long.nh(n) for n in ORDER])
        self.assertEqual([i["path"] for i in report["inputs"]],
                         [long.coord] + [p for n in ORDER for p in (long.nh(n), long.sh(n))])
        self.assertEqual((report["coord_file"], report["coord_sha256"]), (long.coord, sha256(long.coord)))
        self.assertEqual(report["end"]["kind"], "normal")
        # Each day's own report is the converter's; no links in the days' folders.
        for name in ORDER:
            d = self.tmp("long.days", "days", f"{name}_nh")
            self.assertEqual(sorted(os.listdir(d)),
                             [".lock", "report.json", "status", "veko2quorl.err", "veko2quorl.log", "vekovol.nc"])

    def test_a_converter_without_the_options(self):
        # A converter older than its options refuses them as unknown (status 2).
        old = self.tmp("old_converter")
        with open(old, "w") as f:
            f.write("#!/bin/bash\n[ $# -gt 0 ] && { echo \"veko2quorl: unknown argument '$1'\" >&2; exit 2; }\n"
                    "cat > /dev/null\n")
        os.chmod(old, 0o755)
        pairs, out = self.tmp("old_converter.txt"), self.tmp("old_converter.nc")
        self.batch.write_list(pairs)
        status, stdout, err = common.run([CONVERT_DAYS, "--converter", old, "-c", self.batch.coord, "-o", out,
                                          pairs])
        self.assertEqual((status, stdout), (2, ""))
        self.assertEqual(err, f"convert-days: {old} does not take the options -c, -o, -q and --report: it is "
                         "older than this convert-days; build the converter again or give another with "
                         "--converter\n")
        self.assertFalse(os.path.exists(self.tmp("old_converter.days")))

    @pytest.mark.cost(4)
    def test_an_older_working_area_is_refused(self):
        pairs, out = self.tmp("older.txt"), self.tmp("older.nc")
        self.batch.write_list(pairs)
        status, stdout, err = self.run_tool("-c", self.batch.coord, "-o", out, pairs)
        self.assertEqual(status, 0, stdout + err)
        # As an older convert-days left it: no format mark, statuses it does not read.
        work = self.tmp("older.days")
        os.remove(os.path.join(work, "format"))
        status_file = os.path.join(work, "days", "dec30_nh", "status")
        with open(status_file, "w") as f:
            f.write("0\n\n")
        before = {p: os.stat(os.path.join(work, p)).st_mtime_ns for p in ("settings", "days")}
        for extra in ([], ["--join-only"], ["--task", "1"]):
            with self.subTest(extra=extra):
                status, stdout, err = self.run_tool("-c", self.batch.coord, "-o", out, *extra, pairs)
                self.assertEqual((status, stdout), (2, ""))
                self.assertEqual(err, f"convert-days: the working area {work} was made by an older "
                                 f"convert-days; remove it (rm -r {work}) and run again\n")
        status, stdout, err = common.run([CONVERT_DAYS, "--work", work, "--task", "1"])
        self.assertEqual((status, stdout), (2, ""), err)
        self.assertEqual({p: os.stat(os.path.join(work, p)).st_mtime_ns for p in before}, before)
        with open(status_file) as f:
            self.assertEqual(f.read(), "0\n\n")
        shutil.rmtree(work)
        # With the working area gone, nothing says the series is convert-days' own.
        status, stdout, err = self.run_tool("-c", self.batch.coord, "-o", out, pairs)
        self.assertEqual(status, 2, stdout + err)
        self.assertIn("was not written by convert-days", err)
        status, stdout, err = self.run_tool("-c", self.batch.coord, "-o", out, "-O", pairs)
        self.assertEqual(status, 0, stdout + err)

    @pytest.mark.cost(2)
    def test_usage_errors(self):
        b = self.batch
        bad_list = self.tmp("bad_list.txt")
        with open(bad_list, "w") as f:
            f.write("only_one_name.dat\n")
        twin_list = self.tmp("twin_list.txt")
        with open(twin_list, "w") as f:
            f.write("a/day.dat a/sh.dat\na/day.dat b/sh.dat\n")
        ok_list = self.tmp("ok_list.txt")
        with open(ok_list, "w") as f:
            f.write("x_nh.dat x_sh.dat\n")
        cases = [  # arguments, words of the message
            (["-c", b.coord], "either a list file or --dir"),
            ([self.tmp("pairs_none.txt"), "-c", b.coord], "cannot read the list"),
            ([bad_list, "-c", b.coord], "bad_list.txt:1: want an NH and an SH file name"),
            ([twin_list, "-c", b.coord], "a/day.dat is listed twice (line 1 and line 2)"),
            ([ok_list], "give the magnetic coordinate file"),
            ([ok_list, "-c", self.tmp("no_coord.nc")], "missing: " + self.tmp("no_coord.nc")),
            ([ok_list, "-c", b.coord, "--recursive"], "--recursive goes with --dir"),
            (["--dir", self.tmp("data"), "--tokens", "nh", "-c", b.coord], "--tokens wants"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                status, _out, err = self.run_tool(*args)
                self.assertEqual(status, 2, err)
                self.assertIn(words, err)

    def test_help(self):
        status, out, _err = common.run([CONVERT_DAYS, "--help"])
        self.assertEqual(status, 0)
        for words in ("--task", "--join-only", "--partial", "--dir", "--slurm", "--throttle",
                      "--join-mem", "--job-setup", "--recursive", "--no-space-check", "--offset"):
            self.assertIn(words, out)


if __name__ == "__main__":
    common.main()
