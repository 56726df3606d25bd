#!/usr/bin/python3
"""convert-days end to end: three generated days, one broken, converted in
parallel; the report of the failed day and its file, the progress lines, the
kept good days, the rerun of only the failed, missing or changed ones, the join
in time order over a new year and a leap day; the directory form, the checks
for missing programs and the Slurm job script's task and join steps run by
hand (tests/slurm runs it on a real cluster)."""

import os
import sys
import re
import shutil
import signal
import subprocess
import time
import unittest

import netCDF4
import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import common  # noqa: E402

CONVERT_DAYS = os.path.join(common.SCRIPTS, "convert-days")
SLURM = os.path.join(common.SCRIPTS, "convert-days.slurm")

# Three days around a new year, listed out of time order; the join must follow
# the years too, not only the day of year.
DAYS = [("dec31", "2001-12-31T00:00"), ("jan01", "2002-01-01T00:00"), ("dec30", "2001-12-30T00:00")]
ORDER = ["dec30", "dec31", "jan01"]
TIMES, CADENCE = 3, 60

# A converter that passes the coordinate check (a run of no pairs) at once and
# otherwise runs until it is stopped, as the real one does on SIGTERM.
SLOW_CONVERTER = """#!/bin/bash
read n
[ "$n" = 0 ] && exit 0
echo started
sleep 30 &
trap 'kill $!; echo "veko2quorl: interrupted by signal 15 after 0 records written to vekovol.nc" >&2; exit 143' TERM
wait
"""


def load_script():
    """convert-days (which has no .py extension) as a module."""
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("convert_days", CONVERT_DAYS)
    spec = importlib.util.spec_from_loader("convert_days", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def ncdump_header(path):
    text = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True).stdout
    lines = text.splitlines()[1:]   # the first line names the file
    return [ln for ln in lines if "UNLIMITED" not in ln]


def read_series(path):
    with netCDF4.Dataset(path) as d:
        d.set_auto_mask(False)
        return {v: np.array(d[v][:]) for v in d.variables}


class Batch:
    """Generated inputs in tmp/data: a good day for every name, converted alone
    for reference. A test that breaks a day works on its own copy (copy_to)."""

    def __init__(self, tmp, data="data", days=DAYS):
        self.tmp, self.data, self.days = tmp, data, days
        os.makedirs(tmp(data), exist_ok=True)
        self.coord = tmp("coord.nc")
        if not os.path.exists(self.coord):
            common.make_coord(self.coord)
        for n, (name, start) in enumerate(days):
            self.write_day(name, start, seed=n + 1)
        # The reference: each day converted alone.
        self.reference = {}
        for name, _start in days:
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
        self.assertEqual(ncdump_header(path), ncdump_header(batch.reference[order[0]]))
        got = read_series(path)
        want = [read_series(batch.reference[name]) for name in order]
        for var in got:
            np.testing.assert_array_equal(got[var], np.concatenate([w[var] for w in want]), var)
        np.testing.assert_allclose(got["ftime"][::TIMES], ftimes)

    def test_batch_with_a_broken_day_then_the_rerun(self):
        b = self.batch.copy_to("batch_data")
        pairs = self.tmp("pairs.txt")
        b.write_list(pairs)
        out, work = self.tmp("series.nc"), self.tmp("series.days")
        with open(out, "w") as f:
            f.write("a joined file of an earlier run")
        b.break_day("jan01", "2002-01-01T00:00", seed=2)

        status, stdout, err = self.run_tool("-c", b.coord, "-o", out, "-j", "2", pairs)
        self.assertEqual(status, 1, stdout + err)
        self.assertIn("converting 3 of 3 days, 2 at a time", stdout)
        self.assertIn("FAILED day jan01_nh (task 2): veko2quorl exit status 1", stdout)
        self.assertIn("    |  NH ftime != SH ftime", stdout)
        # Both files are to blame when their times differ.
        self.assertIn(f"  broken file: NH {b.nh('jan01')} or SH {b.sh('jan01')} (the converter's "
                      "output does not say which)", stdout)
        self.assertNotIn("FAILED day dec3", stdout)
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
                      "(no veko_lonely.S.dat)", stdout)
        self.assertIn(f"SH file without its NH partner: {d}/veko_alone.S.dat", stdout)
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
                self.assertIn("FAILED day broken_nh (task 4)", stdout)
        status, stdout, _err = common.run(job, cwd=self.tmp.path, env=env)
        self.assertEqual(status, 1)
        self.assertIn("FAILED day broken_nh (task 4): veko2quorl exit status 127", stdout)
        self.assertIn(f"  broken file: SH {broken_sh} (attempt to read past end of file", stdout)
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
        status, stdout, _err = common.run(job, cwd=self.tmp.path, env=env)
        self.assertEqual(status, 1)
        self.assertIn("FAILED day dec31_nh (task 1): its inputs changed after it was converted "
                      "(SH file another modification time)", stdout)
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
        # As a Slurm time limit does: SIGTERM to every process of the job. The
        # day waits for the converter to end, then records why it stopped.
        slow = self.tmp("slow_converter")
        with open(slow, "w") as f:
            f.write(SLOW_CONVERTER)
        os.chmod(slow, 0o755)
        pairs = self.tmp("stopped_pairs.txt")
        with open(pairs, "w") as f:
            f.write(f"{self.batch.nh('dec30')} {self.batch.sh('dec30')}\n")
        cmd = [CONVERT_DAYS, "--converter", slow, "-c", self.batch.coord, "-o",
               self.tmp("stopped.nc"), pairs]
        p = subprocess.Popen(cmd + ["--task", "1"], stdout=subprocess.PIPE, text=True,
                             start_new_session=True)
        log = self.tmp("stopped.days", "days", "dec30_nh", "veko2quorl.log")
        try:
            for _ in range(200):
                if os.path.exists(log) and os.path.getsize(log) > 0:
                    break
                time.sleep(0.1)
            os.killpg(p.pid, signal.SIGTERM)
            stdout, _err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 143, stdout)
        why = ("veko2quorl exit status 143 (stopped by SIGTERM: a time limit or a cancelled "
               "job)")
        self.assertIn(f"FAILED day dec30_nh (task 1): {why}", stdout)
        self.assertIn("    | veko2quorl: interrupted by signal 15", stdout)
        status, stdout, _err = common.run(cmd + ["--join-only"])
        self.assertEqual(status, 1)
        self.assertIn(f"FAILED day dec30_nh (task 1): {why}", stdout)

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
        # The stop notice with its place, the three-line failure report and a
        # range message on standard output each name the NH or the SH file.
        tool = load_script()
        report = ("veko2quorl-F-217/formatted read/unit={}/attempt to read past end of file.\n"
                  " File name = {}    formatted, sequential access   record = 16\n"
                  " In source file rdveko.cpp, at line number 236\n")
        cases = [  # standard error, standard output, file, place
            ("veko2quorl: run stopped while reading sh.dat at line 40213 (time 3 of 288)\n", "",
             "SH", "line 40213, time 3 of 288"),
            ("veko2quorl: run stopped while reading 'nh.dat' at line 12\n", "", "NH", "line 12"),
            (report.format(50, "nh.dat"), "", "NH", "attempt to read past end of file, record 16"),
            (report.format(51, "sh.dat"), "", "SH", "attempt to read past end of file, record 16"),
            ("veko2quorl: run stopped\n", " ida = 0 is outside its range 1..31 on unit 51\n",
             "SH", "ida = 0 is outside its range 1..31 on unit 51"),
            ("veko2quorl: run stopped\n", " NH ftime != SH ftime 12.5 12.54\n", None, ""),
            ("veko2quorl: run stopped\n", " ith .ne. jth - stop  1 -1   0.00\n", None, ""),
        ]
        for err, out, hemi, where in cases:
            with self.subTest(err=err, out=out):
                self.assertEqual(tool.broken_file(err, out), (hemi, where))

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
                      "--join-mem", "--job-setup"):
            self.assertIn(words, out)


if __name__ == "__main__":
    common.main()
