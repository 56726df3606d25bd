#!/usr/bin/python3
"""The converter's options and its run report, whole runs: every option alone and
with the others (the output and standard output of the defaults unchanged, the
same vekovol.nc from -c, -o and pairs as arguments, -q without echoes, names
longer than the list allows), the command-line mistakes, and the report of a
normal run, a stop, an input failure, an interruption, a failed write and a
damaged run, each checked against docs/report.schema.json and against the
facts: the dates and lines of the record heads in the files, the damage line."""

import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest

import jsonschema
import netCDF4

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import common  # noqa: E402

SCHEMA_PATH = os.path.join(common.SOURCE_DIR, "docs", "report.schema.json")
with open(SCHEMA_PATH) as f:
    SCHEMA = json.load(f)
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)

TIMES = 3
HEAD = re.compile(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s")
ECHO_MARKS = ("ntime iyear imo ida ihr imin", "sa vsw bx,y,z", "MCOEF ITHMX", "VEKO: ihsoln")


def head_date(path, line):
    """The date of the record head on line `line` (from 1) of a file, as ISO text."""
    with open(path) as f:
        for n, text in enumerate(f, 1):
            if n == line:
                m = HEAD.match(text)
                if not m:
                    raise AssertionError(f"{path} line {line} is not a record head: {text!r}")
                y, mo, d, h, mi = (int(x) for x in m.groups()[1:])
                return f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}"
    raise AssertionError(f"{path} has no line {line}")


def nc_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def ftimes(path):
    with netCDF4.Dataset(path) as d:
        return [float(x) for x in d["ftime"][:]]


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = common.Scratch()
        # The reference: the defaults, the list on standard input, in the coordinate file's
        # directory (the session's converted day, see conftest.py).
        cls.data = cls.converted_days("2001-12-31T23:50", TIMES, 7)
        cls.coord = cls.in_data("QWAN.data.magdat.nc")
        with open(cls.in_data("veko2quorl.log")) as f:
            cls.ref_out = f.read()
        # The same hours a day later: a second pair, and an SH file out of step with the first NH file.
        if not os.path.exists(cls.in_data("nh2.dat")):
            common.make_day(cls.in_data("nh2.dat"), cls.in_data("sh2.dat"), "2002-01-01T23:50", TIMES, 7, seed=2)
        cls.ref_nc = nc_bytes(cls.in_data("vekovol.nc"))

    @classmethod
    def in_data(cls, name):
        return os.path.join(cls.data, name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.close()

    def fresh(self, name):
        """An empty working directory of its own."""
        d = self.tmp(name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def convert(self, args, cwd, stdin=None, **kw):
        return common.run([common.built("veko2quorl")] + args, cwd=cwd, stdin=stdin, **kw)

    def load_report(self, path):
        """The report at path, checked against the schema."""
        with open(path) as f:
            report = json.load(f)
        errors = sorted(VALIDATOR.iter_errors(report), key=str)
        self.assertEqual(errors, [], f"{path} breaks the schema")
        return report

    def assert_records_match_files(self, report, nc_path):
        """Each record's dates are those of the heads on its lines, and its ftime that of the output."""
        self.assertEqual([r["index"] for r in report["records"]], list(range(1, len(report["records"]) + 1)))
        self.assertEqual([r["ftime"] for r in report["records"]], ftimes(nc_path))
        for r in report["records"]:
            for side in ("nh", "sh"):
                self.assertEqual(r[side]["date"], head_date(r[side]["file"], r[side]["line"]), (r, side))

    # ---------------------------------------------------------------- options

    def test_options_alone_and_together(self):
        nh, sh, coord = self.in_data("nh.dat"), self.in_data("sh.dat"), self.coord
        stdin = f"1\n'{nh}'\n'{sh}'\n"
        cases = [  # name, arguments, standard input, in the coordinate file's directory, output, quiet, report
            ("list", [], stdin, True, "vekovol.nc", False, None),
            ("-c", ["-c", coord], stdin, False, "vekovol.nc", False, None),
            ("--coord=", [f"--coord={coord}"], stdin, False, "vekovol.nc", False, None),
            ("-o", ["-o", "out/x.nc"], stdin, True, "out/x.nc", False, None),
            ("--output", ["--output", "out/x.nc"], stdin, True, "out/x.nc", False, None),
            ("pairs", [nh, sh], None, True, "vekovol.nc", False, None),
            ("-- pairs", ["--", nh, sh], None, True, "vekovol.nc", False, None),
            ("-q", ["-q"], stdin, True, "vekovol.nc", True, None),
            ("--quiet", ["--quiet"], stdin, True, "vekovol.nc", True, None),
            ("--report", ["--report", "r.json"], stdin, True, "vekovol.nc", False, "r.json"),
            ("--strict", ["--strict"], stdin, True, "vekovol.nc", False, None),
            ("all", ["-c", coord, "-o", "out/x.nc", "-q", "--report", "out/r.json", "--strict", nh, sh], None,
             False, "out/x.nc", True, "out/r.json"),
            ("all, list", ["--strict", "--report=r.json", "--output=out/x.nc", "--quiet", "--coord", coord], stdin,
             False, "out/x.nc", True, "r.json"),
        ]
        for name, args, stdin_text, beside_coord, output, quiet, report in cases:
            with self.subTest(name):
                d = self.fresh("options")
                if beside_coord:
                    shutil.copyfile(self.coord, os.path.join(d, "QWAN.data.magdat.nc"))
                os.makedirs(os.path.join(d, "out"))
                status, out, err = self.convert(args, d, stdin_text)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(nc_bytes(os.path.join(d, output)), self.ref_nc)
                if output != "vekovol.nc":
                    self.assertFalse(os.path.exists(os.path.join(d, "vekovol.nc")))
                # Standard output is the defaults' but for the output's name, less the echoes when quiet.
                want = self.ref_out.replace("Created netcdf file vekovol.nc", f"Created netcdf file {output}")
                if quiet:
                    want = "".join(ln for ln in want.splitlines(True) if not any(m in ln for m in ECHO_MARKS))
                    for mark in ECHO_MARKS:
                        self.assertNotIn(mark, out)
                self.assertEqual(out, want)
                left = sorted(os.listdir(d))
                if report:
                    r = self.load_report(os.path.join(d, report))
                    self.assertEqual(r["command_line"], [common.built("veko2quorl")] + args)
                    self.assertEqual(r["end"], {"status": 0, "kind": "normal", "file": None, "line": None,
                                                "unit": None, "message": None})
                    self.assertEqual(len(r["records"]), TIMES)
                    self.assert_records_match_files(r, os.path.join(d, output))
                    # Written whole: no temporary file beside it.
                    self.assertEqual([n for n in os.listdir(os.path.dirname(os.path.join(d, report)))
                                      if n.startswith(".")], [])
                else:
                    self.assertFalse([n for n in left if n.endswith(".json")], left)

    def test_long_names_as_arguments(self):
        # Beyond the 120 characters the list holds: given as arguments they are taken whole.
        d = self.fresh("long")
        deep = os.path.join(d, "x" * 60, "y" * 60)
        os.makedirs(deep)
        nh, sh = os.path.join(deep, "long_name_nh.dat"), os.path.join(deep, "long_name_sh.dat")
        shutil.copyfile(self.in_data("nh.dat"), nh)
        shutil.copyfile(self.in_data("sh.dat"), sh)
        self.assertGreater(len(nh), 150)
        status, out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json", nh, sh], d)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(nc_bytes(os.path.join(d, "vekovol.nc")), self.ref_nc)
        r = self.load_report(os.path.join(d, "r.json"))
        self.assertEqual([i["path"] for i in r["inputs"]], [self.coord, nh, sh])
        self.assertEqual({(x["nh"]["file"], x["sh"]["file"]) for x in r["records"]}, {(nh, sh)})
        # The list refuses them, as before.
        status, _out, err = self.convert(["-c", self.coord, "-o", "list.nc"], d, f"1\n'{nh}'\n'{sh}'\n")
        self.assertEqual(status, 1)
        self.assertIn("a file name is longer than 120 characters", err)

    def test_mistakes_on_the_command_line(self):
        d = self.fresh("usage")
        nh, sh = self.in_data("nh.dat"), self.in_data("sh.dat")
        cases = [  # arguments, first line on standard error
            (["--report", "r.json", nh], "veko2quorl: NH and SH names come in pairs: 1 name given"),
            (["--report", "r.json", "--bogus", nh, sh], "veko2quorl: unknown argument '--bogus'"),
            (["--report", "r.json", nh, sh, "-c"], "veko2quorl: --coord wants a file name"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                status, out, err = self.convert(args, d)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.splitlines()[0], first)
                self.assertIn("Usage: veko2quorl", err)
                # Nothing but the report: it says what was wrong.
                self.assertEqual(os.listdir(d), ["r.json"])
                r = self.load_report(os.path.join(d, "r.json"))
                self.assertEqual(r["end"], {"status": 2, "kind": "usage", "file": None, "line": None,
                                            "unit": None, "message": first})
                self.assertEqual((r["inputs"], r["records"]), ([], []))
                os.remove(os.path.join(d, "r.json"))
        for args in (["--report", "-", nh, sh], ["--report", "missing/r.json", nh, sh]):
            with self.subTest(args=args):
                status, out, _err = self.convert(args, d)
                self.assertEqual((status, out, os.listdir(d)), (2, "", []))

    # ---------------------------------------------------------------- the report of each way to end

    def test_report_of_two_pairs_and_a_replaced_report(self):
        d = self.fresh("two")
        shutil.copyfile(self.coord, os.path.join(d, "QWAN.data.magdat.nc"))
        with open(os.path.join(d, "r.json"), "w") as f:
            f.write("an earlier report")
        pairs = [self.in_data(n) for n in ("nh.dat", "sh.dat", "nh2.dat", "sh2.dat")]
        status, out, err = self.convert(["--report", "r.json"] + pairs, d)
        self.assertEqual((status, err), (0, ""), out)
        r = self.load_report(os.path.join(d, "r.json"))
        self.assertEqual(r["version"], 1)
        status_v, version, _ = common.run([common.built("veko2quorl"), "--version"])
        self.assertEqual(version.split(), ["veko2quorl", r["converter_version"]])
        self.assertEqual([i["path"] for i in r["inputs"]], ["QWAN.data.magdat.nc"] + pairs)
        for i in r["inputs"]:
            st = os.stat(os.path.join(d, i["path"]))
            self.assertEqual((i["size"], i["mtime"], i["inode"], i["device"]),
                             (st.st_size, st.st_mtime_ns, st.st_ino, st.st_dev))
        self.assertEqual(len(r["records"]), 2 * TIMES)
        self.assert_records_match_files(r, os.path.join(d, "vekovol.nc"))
        self.assertEqual([x["nh"]["date"] for x in r["records"]],
                         ["2001-12-31T23:50", "2001-12-31T23:57", "2002-01-01T00:04",
                          "2002-01-01T23:50", "2002-01-01T23:57", "2002-01-02T00:04"])
        self.assertEqual([x["nh"]["file"] for x in r["records"]], [pairs[0]] * TIMES + [pairs[2]] * TIMES)
        # The record heads as the echoes on standard output give them, in order, NH then SH.
        echoed = [HEAD.match(ln).groups() for ln in out.splitlines() if "ntime iyear imo" in ln]
        self.assertEqual(len(echoed), 4 * TIMES)
        for n, x in enumerate(r["records"]):
            y, mo, da, h, mi = (int(v) for v in echoed[2 * n][1:])
            self.assertEqual(x["nh"]["date"], f"{y:04d}-{mo:02d}-{da:02d}T{h:02d}:{mi:02d}")
        self.assertTrue(all(k["count"] == 0 and k["first"] is None for k in r["damage"].values()))
        self.assertEqual(sorted(os.listdir(d)), ["QWAN.data.magdat.nc", "r.json", "vekovol.nc"])

    def test_report_of_a_stop(self):
        # The SH file of another day: the times of the first records differ.
        d = self.fresh("stop")
        nh, sh = self.in_data("nh.dat"), self.in_data("sh2.dat")
        status, out, err = self.convert(["-c", self.coord, "--report", "r.json", nh, sh], d)
        self.assertEqual(status, 1, err)
        self.assertIn("NH ftime != SH ftime", out)
        r = self.load_report(os.path.join(d, "r.json"))
        self.assertEqual(r["records"], [])
        end = r["end"]
        self.assertEqual((end["status"], end["kind"]), (1, "stop"))
        # Both files are to blame: the place names both, the end no single file.
        self.assertEqual((end["file"], end["line"], end["unit"]), (None, None, None))
        self.assertEqual(end["message"] + "\n", err)
        self.assertIn(f"while comparing the times of {nh} at line", end["message"])
        self.assertEqual([i["path"] for i in r["inputs"]], [self.coord, nh, sh])

        # A stop inside a file: a record count beyond what the tables hold stops at its head.
        bad = os.path.join(d, "bad_nh.dat")
        with open(nh) as f:
            lines = f.read().split("\n")
        head = next(k for k, ln in enumerate(lines) if len(ln) == 41 and HEAD.match(ln))
        lines[head] = "9999" + lines[head][4:]
        with open(bad, "w") as f:
            f.write("\n".join(lines))
        status, out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json", bad,
                                         self.in_data("sh.dat")], d)
        self.assertEqual(status, 1, err)
        end = self.load_report(os.path.join(d, "r.json"))["end"]
        self.assertEqual((end["kind"], end["file"], end["line"], end["unit"]), ("stop", bad, head + 1, 50))

    def test_report_of_an_input_failure(self):
        d = self.fresh("io")
        nh, sh = self.in_data("nh.dat"), self.in_data("sh.dat")
        cut = os.path.join(d, "cut_sh.dat")
        with open(sh, "rb") as f, open(cut, "wb") as g:
            g.write(f.read(1000))  # ends inside its header
        with open(cut) as f:
            cut_lines = f.read().count("\n")
        missing = os.path.join(d, "missing_sh.dat")
        cases = [  # SH file, its line in the report, the file listed among the inputs
            # The read that meets the end of the file is on the line after the last (partial) one.
            (cut, cut_lines + 2, True),
            (missing, None, False),
        ]
        for sh_file, line, listed in cases:
            with self.subTest(sh=os.path.basename(sh_file)):
                status, out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json", nh, sh_file], d)
                self.assertEqual(status, 127, err)
                r = self.load_report(os.path.join(d, "r.json"))
                end = r["end"]
                self.assertEqual((end["status"], end["kind"], end["unit"], end["file"], end["line"]),
                                 (127, "io", 51, sh_file, line))
                self.assertEqual(end["message"] + "\n", err)
                self.assertEqual([i["path"] for i in r["inputs"]], [self.coord, nh] + ([sh_file] if listed else []))
                self.assertEqual(r["records"], [])

        # The file list ends before its count: the failure is on standard input, unit 5.
        status, _out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json"], d, f"2\n'{nh}'\n'{sh}'\n")
        self.assertEqual(status, 127)
        end = self.load_report(os.path.join(d, "r.json"))["end"]
        self.assertEqual((end["kind"], end["unit"], end["line"]), ("io", 5, 4))
        self.assertIn("the file list ended before the count of pairs was reached", err)

    def test_report_of_an_interruption(self):
        # The first pair converted, the run waits for the next name: SIGTERM ends it.
        d = self.fresh("interrupted")
        nh, sh = self.in_data("nh.dat"), self.in_data("sh.dat")
        p = subprocess.Popen([common.built("veko2quorl"), "-c", self.coord, "-q", "--report", "r.json"], cwd=d,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            p.stdin.write(f"2\n'{nh}'\n'{sh}'\n")
            p.stdin.flush()
            for _ in range(600):  # the pair's last record is in vekovol.nc
                try:
                    if len(ftimes(os.path.join(d, "vekovol.nc"))) == TIMES:
                        break
                except OSError:
                    pass   # not there yet, or caught while a record is written
                time.sleep(0.05)
            time.sleep(0.2)
            # Standard input stays open: the signal, not its end, ends the run.
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=60)
            err = p.stderr.read()
            p.stdin.close()
            p.stderr.close()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 143, err)
        r = self.load_report(os.path.join(d, "r.json"))
        self.assertEqual(r["end"], {"status": 143, "kind": "interrupted", "file": None, "line": None, "unit": None,
                                    "message": f"veko2quorl: interrupted by signal 15 after {TIMES} records "
                                               "written to vekovol.nc"})
        self.assertEqual(len(r["records"]), TIMES)
        self.assert_records_match_files(r, os.path.join(d, "vekovol.nc"))

    def test_report_of_a_failed_write(self):
        # A file size limit that the second record crosses: the output keeps the first.
        d = self.fresh("write")
        nh, sh = self.in_data("nh.dat"), self.in_data("sh.dat")
        record = (len(self.ref_nc) - 1000) // TIMES

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(self.ref_nc) - record, resource.RLIM_INFINITY))

        p = subprocess.run([common.built("veko2quorl"), "-c", self.coord, "-q", "--report", "r.json", nh, sh],
                           cwd=d, capture_output=True, text=True, preexec_fn=limit, timeout=120)
        self.assertEqual(p.returncode, 1, p.stderr)
        r = self.load_report(os.path.join(d, "r.json"))
        kept = ftimes(os.path.join(d, "vekovol.nc"))
        self.assertGreater(len(kept), 0)
        self.assertEqual(len(r["records"]), len(kept))
        self.assert_records_match_files(r, os.path.join(d, "vekovol.nc"))
        end = r["end"]
        self.assertEqual((end["status"], end["kind"], end["file"], end["unit"]), (1, "write", "vekovol.nc", None))
        self.assertIn(f"while writing record {len(kept) + 1} to vekovol.nc", end["message"])

    def test_report_of_a_damaged_run(self):
        # A letter in a gridded block of record 2 and a parameter line of record 3.
        d = self.fresh("damaged")
        with open(self.in_data("nh.dat")) as f:
            lines = f.read().split("\n")
        heads = [k for k, ln in enumerate(lines) if len(ln) == 41 and HEAD.match(ln)]
        rec2 = heads[1]
        row5 = next(k for k in range(rec2 + 1, len(lines)) if len(lines[k]) == 10 and lines[k][:3] == "  5")
        grid_line = row5 + 1 + 12 * 4 + 3
        self.assertEqual(lines[grid_line][:4], "  0.")
        lines[grid_line] = "  X." + lines[grid_line][4:]
        nh = os.path.join(d, "damaged_nh.dat")
        with open(nh, "w") as f:
            f.write("\n".join(lines))
        for strict, want_status in ((False, 0), (True, 3)):
            with self.subTest(strict=strict):
                status, out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json"] +
                                                (["--strict"] if strict else []) + [nh, self.in_data("sh.dat")], d)
                self.assertEqual(status, want_status, err)
                damage_line = (f"veko2quorl: damaged input: 1 gridded row set to zero (first: {nh} line "
                               f"{grid_line + 1}, time 2 of 3, row 5, block 13)\n")
                self.assertEqual(err, damage_line)
                r = self.load_report(os.path.join(d, "r.json"))
                self.assertEqual(r["damage"]["gridded_rows"],
                                 {"count": 1, "first": {"file": nh, "line": grid_line + 1, "time": 2, "times": 3,
                                                        "row": 5, "block": 13}})
                self.assertEqual(sum(k["count"] for k in r["damage"].values()), 1)
                self.assertEqual((r["end"]["status"], r["end"]["kind"]), (want_status, "normal"))
                self.assertEqual(len(r["records"]), TIMES)
                self.assert_records_match_files(r, os.path.join(d, "vekovol.nc"))

        # NH records after the last SH time: counted with the NH line after the last one read.
        short_sh = os.path.join(d, "short_sh.dat")
        common.make_day(os.path.join(d, "unused_nh.dat"), short_sh, "2001-12-31T23:50", TIMES - 1, 7)
        status, _out, err = self.convert(["-c", self.coord, "-q", "--report", "r.json",
                                          self.in_data("nh.dat"), short_sh], d)
        self.assertEqual(status, 0, err)
        r = self.load_report(os.path.join(d, "r.json"))
        unread = r["damage"]["unread_nh_records"]
        self.assertEqual(unread["count"], 1)
        self.assertEqual(unread["first"]["file"], self.in_data("nh.dat"))
        self.assertEqual(unread["first"]["line"], heads[2] + 1)
        self.assertIn(f"1 NH record after the last SH time not read (first: {self.in_data('nh.dat')} line "
                      f"{heads[2] + 1})", err)


if __name__ == "__main__":
    common.main()
