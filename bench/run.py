#!/usr/bin/python3
"""Benchmark of the converter: whole-process figures on generated input.

Generates once, with the project's generator, the standard workload (one NH/SH
pair of 288 times at 5-minute cadence, with the generator's default list and
observation counts: nconsrc 2, nevcnt 2, njh 1, neosrc 2, nconobs 2, nesobs 1,
nevobs 1, nmgsta 3, nsaobs 1), a scaling series of 1, 8, 32 and 288 times, and
a run of 8 pairs, each a copy of the standard day (3 GB in one run).
For each it reports the converter's wall and CPU time, peak resident memory,
throughput in MB/s of input, and the time of `wc -l` over the same files
measured in the same loop and in the same way (whole processes, spawned
directly, times from the kernel's accounting: see METHOD), with the ratio of
the two wall times. Every figure is the median
of several runs. The standard day's output is checked against the recorded
checksum of the reference build; the 8-pair output must hold the standard day's
records 8 times over under the same header. The engine's micro-benchmarks are
run too, once for each run-converter kernel the processor has.

With --baseline PATH, the standard day is also converted by another build of
the converter (an earlier version, say) in the same loop as this build and
`wc -l`, and the three are reported side by side. With --with ARGS too, this
build is run a second time in that loop with the converter arguments ARGS added
(--with='--report report.json' shows what the run report costs).

With --compressed, the standard day is also converted, in one loop with `wc -l`
over its plain files: from its plain files with one thread (--threads 1) and
with the default threads, and from gzip (level 6) and zstd (level 19) copies of
its files (made once, with the gzip and zstd tools); each output is checked
against the reference checksum. With --day, only that table is made (the
standard day alone is generated, and the micro-benchmarks are left out): the
figures of threads and compressed input in one command; with --baseline too,
the other build converts the plain, gzip and zstd day in the same loop.

Usage: bench/run.py [--runs N] [--build DIR] [--work DIR] [--no-micro] [--baseline PATH] [--with ARGS] [--compressed] [--day]
"""
import argparse
import hashlib
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERIES = [1, 8, 32, 288]
STANDARD = 288
PAIRS = 8  # copies of the standard day converted in one run


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target", "veko2quorl", "mkvekoin",
        "mkmagdat", "fio_bench"], stdout=subprocess.DEVNULL)


def generate(build_dir, work, series=SERIES, pairs=True):
    os.makedirs(work, exist_ok=True)
    mag = os.path.join(work, "QWAN.data.magdat.nc")
    if not os.path.exists(mag):
        sh([os.path.join(build_dir, "mkmagdat"), "--out", mag])
    for n in series:
        d = os.path.join(work, f"t{n}")
        if os.path.exists(os.path.join(d, "sh.dat")):
            continue
        os.makedirs(d, exist_ok=True)
        sh([os.path.join(build_dir, "mkvekoin"), "--nh", os.path.join(d, "nh.dat"), "--sh",
            os.path.join(d, "sh.dat"), "--times", str(n), "--start", "2001-07-14T00:00", "--cadence", "5"])
        os.symlink(mag, os.path.join(d, "QWAN.data.magdat.nc"))
    if not pairs:
        return
    # Copies, not links: a unit that names the file it already holds keeps its position.
    d = os.path.join(work, f"p{PAIRS}")
    os.makedirs(d, exist_ok=True)
    for k in range(1, PAIRS + 1):
        for hem in ("nh", "sh"):
            dst = os.path.join(d, f"{hem}{k}.dat")
            if not os.path.exists(dst):
                shutil.copyfile(os.path.join(work, f"t{STANDARD}", f"{hem}.dat"), dst + ".part")
                os.rename(dst + ".part", dst)
    if not os.path.lexists(os.path.join(d, "QWAN.data.magdat.nc")):
        os.symlink(mag, os.path.join(d, "QWAN.data.magdat.nc"))


METHOD = ("each figure is a whole process, start-up included, started the same way for the converter and for "
          "`wc -l`: spawned directly (no shell, no timing wrapper), standard input from a file (the converter's "
          "file list; /dev/null for wc), standard output to /dev/null; wall time from the spawn to the reaping of "
          "the process, CPU time (user + system) from the kernel's accounting of that process (wait4); the two "
          "are run in turn in one loop, so that both see the same machine; peak memory from one more run under "
          "/usr/bin/time")


def timed(cmd, cwd, stdin_path):
    """Wall and CPU seconds and peak RSS (kB) of one whole run of cmd (see METHOD)."""
    with open(stdin_path, "rb") as stdin:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    p.stderr.close()
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed with status {p.returncode}:\n{err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kb(cmd, cwd, stdin_path):
    """Peak RSS (kB) of one more, untimed, run under /usr/bin/time: a process this
    script starts directly inherits the script's own size in the kernel's peak
    figure, one that /usr/bin/time starts does not."""
    with open(stdin_path, "rb") as stdin:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
    return float(p.stderr.strip().splitlines()[-1])


def measure(build_dir, d, pairs, times, runs):
    """Converts the given (NH, SH) file name pairs of directory d, `runs` times."""
    files = [os.path.join(d, f) for pair in pairs for f in pair]
    mb = sum(os.path.getsize(f) for f in files) / 1e6
    list_path = os.path.join(d, "files.list")
    with open(list_path, "w") as f:
        f.write(f"{len(pairs)}\n" + "".join(f"'{nh}'\n'{sh}'\n" for nh, sh in pairs))
    conv, wc = [], []
    for _ in range(runs):  # interleaved, so that both see the same machine load
        conv.append(timed([os.path.join(build_dir, "veko2quorl")], d, list_path))
        wc.append(timed(["wc", "-l"] + files, d, os.devnull))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    wall, cpu = med(conv, 0), med(conv, 1)
    rss = peak_kb([os.path.join(build_dir, "veko2quorl")], d, list_path)
    wc_wall = med(wc, 0)
    walls = sorted(x[0] for x in conv)
    return {"times": times, "MB": mb, "wall": wall, "cpu": cpu, "rss_MB": rss / 1024, "MB/s": mb / wall,
            "wc_wall": wc_wall, "wc_cpu": med(wc, 1), "ratio": wall / wc_wall if wc_wall > 0 else float("inf"),
            "wall_range": (walls[0], walls[-1])}


def side_by_side(build_dir, baseline, d, pairs, runs, extra=None):
    """The standard day through this build, the baseline and wc -l, in turn in one loop;
    with `extra` (a list of arguments), through this build with them too."""
    files = [os.path.join(d, f) for pair in pairs for f in pair]
    list_path = os.path.join(d, "files.list")
    progs = {"this build": [os.path.join(build_dir, "veko2quorl")], "baseline": [baseline]}
    if extra:
        progs["with args"] = [os.path.join(build_dir, "veko2quorl")] + extra
        print(f"'with args' is this build run with: {shlex.join(extra)}")
    got = {name: [] for name in list(progs) + ["wc -l"]}
    for _ in range(runs):
        for name, cmd in progs.items():
            got[name].append(timed(cmd, d, list_path))
        got["wc -l"].append(timed(["wc", "-l"] + files, d, os.devnull))
    wc_wall = statistics.median(x[0] for x in got["wc -l"])
    print(f"standard day side by side, median of {runs} runs in one loop:")
    print(f"{'':>11} {'wall s':>8} {'(min-max)':>13} {'cpu s':>7} {'(min-max)':>13} {'peak MB':>8} "
          f"{'ratio to wc -l':>15}")
    cmds = dict(progs, **{"wc -l": ["wc", "-l"] + files})
    for name, xs in got.items():
        walls, cpus = sorted(x[0] for x in xs), sorted(x[1] for x in xs)
        wall = statistics.median(walls)
        peak = peak_kb(cmds[name], d, os.devnull if name == "wc -l" else list_path) / 1024
        print(f"{name:>11} {wall:>8.3f} {walls[0]:>6.3f}-{walls[-1]:<6.3f} {statistics.median(cpus):>7.3f} "
              f"{cpus[0]:>6.3f}-{cpus[-1]:<6.3f} {peak:>8.1f} {wall / wc_wall:>15.2f}")


def compressed_copies(d):
    """gzip -6 and zstd -19 copies of the standard day's files in d, made once."""
    for hem in ("nh", "sh"):
        for suffix, cmd in ((".gz", ["gzip", "-6", "-c"]), (".zst", ["zstd", "-19", "-T0", "-q", "-c"])):
            dst = os.path.join(d, f"{hem}.dat{suffix}")
            if os.path.exists(dst):
                continue
            print(f"making {dst} ...", flush=True)
            with open(os.path.join(d, f"{hem}.dat"), "rb") as src, open(dst + ".part", "wb") as out:
                sh(cmd, stdin=src, stdout=out)
            os.rename(dst + ".part", dst)


def threads_and_compressed(build_dir, d, runs, baseline=None):
    """The standard day from plain files with 1 and with the default threads, and
    from gzip and zstd files, with wc -l over the plain files, in turn in one loop;
    with `baseline` (another converter binary), that one's default threads too."""
    compressed_copies(d)
    conv = os.path.join(build_dir, "veko2quorl")
    lists = {}
    for name, suffix in (("plain", ""), ("gz", ".gz"), ("zst", ".zst")):
        lists[name] = os.path.join(d, f"files{suffix or '.plain'}.list")
        with open(lists[name], "w") as f:
            f.write(f"1\n'nh.dat{suffix}'\n'sh.dat{suffix}'\n")
    files = [os.path.join(d, "nh.dat"), os.path.join(d, "sh.dat")]
    cases = [("plain, --threads 1", [conv, "--threads", "1"], lists["plain"]),
             ("plain, default", [conv], lists["plain"]),
             ("gzip -6", [conv], lists["gz"]),
             ("zstd -19", [conv], lists["zst"]),
             ("wc -l", ["wc", "-l"] + files, os.devnull)]
    if baseline:
        cases[-1:-1] = [(f"baseline, {name}", [baseline], lists[form])
                        for name, form in (("plain", "plain"), ("gzip", "gz"), ("zstd", "zst"))]
    got = {name: [] for name, _, _ in cases}
    for _ in range(runs):
        for name, cmd, stdin in cases:
            got[name].append(timed(cmd, d, stdin))
    expected = open(os.path.join(HERE, "standard_day.sha256")).read().split()[0]
    wc_wall = statistics.median(x[0] for x in got["wc -l"])
    plain_wall = statistics.median(x[0] for x in got["plain, default"])
    # Each build's compressed days to its own plain day.
    base_wall = statistics.median(x[0] for x in got["baseline, plain"]) if baseline else plain_wall
    os.system("uptime")
    print(f"standard day by threads and input form, median of {runs} runs in one loop:")
    print(f"{'':>19} {'wall s':>8} {'(min-max)':>13} {'cpu s':>7} {'peak MB':>8} {'to wc -l':>9} "
          f"{'to plain':>9} {'output':>8}")
    ok = True
    for name, cmd, stdin in cases:
        walls = sorted(x[0] for x in got[name])
        wall = statistics.median(walls)
        peak = peak_kb(cmd, d, stdin) / 1024  # also leaves this case's vekovol.nc
        same = "-"
        if name != "wc -l":
            same = "same" if checksum(os.path.join(d, "vekovol.nc")) == expected else "DIFFERS"
            ok = ok and same == "same"
        print(f"{name:>19} {wall:>8.3f} {walls[0]:>6.3f}-{walls[-1]:<6.3f} "
              f"{statistics.median(x[1] for x in got[name]):>7.3f} {peak:>8.1f} {wall / wc_wall:>9.2f} "
              f"{wall / (base_wall if name.startswith('baseline') else plain_wall):>9.2f} {same:>8}")
    return ok


def check_pairs_output(standard, repeated, copies):
    """True when `repeated` holds the records of `standard` `copies` times over, under
    the same header but for the record count (classic format: the count is the
    big-endian 32-bit word at byte 4, the records fill the file from the header on).
    Both files are read in pieces: a process this script starts inherits its size
    in the peak memory the kernel reports."""
    size_a, size_b = os.path.getsize(standard), os.path.getsize(repeated)
    with open(standard, "rb") as fa, open(repeated, "rb") as fb:
        a8, b8 = fa.read(8), fb.read(8)
        n = int.from_bytes(a8[4:8], "big")
        if int.from_bytes(b8[4:8], "big") != copies * n or (size_b - size_a) % ((copies - 1) * n):
            return False
        rec = (size_b - size_a) // ((copies - 1) * n)
        head = size_a - n * rec
        if head <= 8 or a8[:4] != b8[:4] or fa.read(head - 8) != fb.read(head - 8):
            return False
        body = size_a - head
        for k in range(copies):
            fa.seek(head)
            fb.seek(head + k * body)
            left = body
            while left > 0:
                step = min(left, 1 << 20)
                if fa.read(step) != fb.read(step):
                    return False
                left -= step
    return True


def checksum(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--no-micro", action="store_true")
    ap.add_argument("--baseline", help="another converter binary to run side by side on the standard day")
    ap.add_argument("--with", dest="extra", help="converter arguments for a third run in the side-by-side loop")
    ap.add_argument("--compressed", action="store_true",
                    help="also the standard day with 1 and the default threads, and from gzip and zstd files")
    ap.add_argument("--day", action="store_true",
                    help="only the table of --compressed: the standard day by threads and input form, and wc -l")
    a = ap.parse_args()
    a.build, a.work = os.path.abspath(a.build), os.path.abspath(a.work)  # the runs change directory

    build(a.build)
    if a.day:
        generate(a.build, a.work, [STANDARD], pairs=False)
        baseline = os.path.abspath(a.baseline) if a.baseline else None
        return 0 if threads_and_compressed(a.build, os.path.join(a.work, f"t{STANDARD}"), a.runs, baseline) else 1
    generate(a.build, a.work)
    rows = [measure(a.build, os.path.join(a.work, f"t{n}"), [("nh.dat", "sh.dat")], n, a.runs) for n in SERIES]
    pairs_dir = os.path.join(a.work, f"p{PAIRS}")
    rows.append(measure(a.build, pairs_dir, [(f"nh{k}.dat", f"sh{k}.dat") for k in range(1, PAIRS + 1)],
                        PAIRS * STANDARD, a.runs))

    os.system("uptime")
    print("method: " + METHOD)
    print(f"median of {a.runs} runs; input = NH + SH files; the last row is {PAIRS} pairs of the standard day")
    print(f"{'times':>5} {'input MB':>9} {'wall s':>8} {'(min-max)':>13} {'cpu s':>7} {'peak MB':>8} {'MB/s':>7} "
          f"{'wc -l s':>8} {'wc cpu':>7} {'ratio':>6}")
    for r in rows:
        lo, hi = r["wall_range"]
        print(f"{r['times']:>5} {r['MB']:>9.1f} {r['wall']:>8.3f} {lo:>6.3f}-{hi:<6.3f} {r['cpu']:>7.3f} "
              f"{r['rss_MB']:>8.1f} {r['MB/s']:>7.0f} {r['wc_wall']:>8.3f} {r['wc_cpu']:>7.3f} {r['ratio']:>6.2f}")
    per_time = [r["wall"] / r["times"] for r in rows if r["times"] >= 8]
    print(f"wall time per time record (8, 32, 288 times, {PAIRS} days): " +
          ", ".join(f"{x * 1e3:.2f} ms" for x in per_time))
    print(f"{PAIRS} pairs: {rows[-1]['wall'] / PAIRS:.3f} s per day (one day alone: {rows[-2]['wall']:.3f} s)")

    out = os.path.join(a.work, f"t{STANDARD}", "vekovol.nc")
    expected = open(os.path.join(HERE, "standard_day.sha256")).read().split()[0]
    got = checksum(out)
    print(f"standard day output sha256 {got}: " + ("matches the reference" if got == expected else
                                                  f"DIFFERS from the reference {expected}"))
    pairs_ok = check_pairs_output(out, os.path.join(pairs_dir, "vekovol.nc"), PAIRS)
    print(f"{PAIRS}-pair output: " + (f"the standard day's records {PAIRS} times over" if pairs_ok else
                                      f"DIFFERS from {PAIRS} copies of the standard day"))
    if a.baseline:  # after the checks: the baseline's runs overwrite the standard day's output
        side_by_side(a.build, os.path.abspath(a.baseline), os.path.join(a.work, f"t{STANDARD}"),
                     [("nh.dat", "sh.dat")], a.runs, shlex.split(a.extra) if a.extra else None)
    compressed_ok = True
    if a.compressed:
        compressed_ok = threads_and_compressed(a.build, os.path.join(a.work, f"t{STANDARD}"), a.runs)
    if not a.no_micro:
        sh([os.path.join(a.build, "bench", "fio_bench"), "--benchmark_min_time=1"])  # each kernel the processor has
    return 0 if got == expected and pairs_ok and compressed_ok else 1


if __name__ == "__main__":
    sys.exit(main())
