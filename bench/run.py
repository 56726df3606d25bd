#!/usr/bin/python3
"""Benchmark of the converter: whole-process figures on generated input.

Generates once, with the project's generator, the standard workload (one NH/SH
pair of 288 times at 5-minute cadence, with the generator's default list and
observation counts: nconsrc 2, nevcnt 2, njh 1, neosrc 2, nconobs 2, nesobs 1,
nevobs 1, nmgsta 3, nsaobs 1) and a scaling series of 1, 8, 32 and 288 times.
For each it reports the converter's wall and CPU time, peak resident memory,
throughput in MB/s of input, and the time of `wc -l` over the same two files
measured in the same run, with the ratio of the two. Every figure is the median
of several runs. The standard day's output is checked against the recorded
checksum of the reference build, and the engine's micro-benchmark is run too.

Usage: bench/run.py [--runs N] [--build DIR] [--work DIR] [--no-micro]
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERIES = [1, 8, 32, 288]
STANDARD = 288


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target", "veko2quorl", "mkvekoin",
        "mkmagdat", "fio_bench"], stdout=subprocess.DEVNULL)


def generate(build_dir, work):
    os.makedirs(work, exist_ok=True)
    mag = os.path.join(work, "QWAN.data.magdat.nc")
    if not os.path.exists(mag):
        sh([os.path.join(build_dir, "mkmagdat"), "--out", mag])
    for n in SERIES:
        d = os.path.join(work, f"t{n}")
        if os.path.exists(os.path.join(d, "sh.dat")):
            continue
        os.makedirs(d, exist_ok=True)
        sh([os.path.join(build_dir, "mkvekoin"), "--nh", os.path.join(d, "nh.dat"), "--sh",
            os.path.join(d, "sh.dat"), "--times", str(n), "--start", "2001-07-14T00:00", "--cadence", "5"])
        os.symlink(mag, os.path.join(d, "QWAN.data.magdat.nc"))


def timed(cmd, cwd, stdin_text=None):
    """Wall, CPU seconds and peak RSS (kB) of one run, from /usr/bin/time -v."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, input=stdin_text, text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed with status {p.returncode}:\n{p.stderr}")
    def field(name):
        return float(re.search(re.escape(name) + r":\s*([0-9.]+)", p.stderr).group(1))
    cpu = field("User time (seconds)") + field("System time (seconds)")
    return wall, cpu, field("Maximum resident set size (kbytes)")


def measure(build_dir, work, n, runs):
    d = os.path.join(work, f"t{n}")
    files = [os.path.join(d, "nh.dat"), os.path.join(d, "sh.dat")]
    mb = sum(os.path.getsize(f) for f in files) / 1e6
    conv, wc = [], []
    for _ in range(runs):  # interleaved, so that both see the same machine load
        conv.append(timed([os.path.join(build_dir, "veko2quorl")], d, "1\n'nh.dat'\n'sh.dat'\n"))
        wc.append(timed(["wc", "-l"] + files, d))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    wall, cpu, rss = med(conv, 0), med(conv, 1), med(conv, 2)
    wc_wall = med(wc, 0)
    return {"times": n, "MB": mb, "wall": wall, "cpu": cpu, "rss_MB": rss / 1024, "MB/s": mb / wall,
            "wc_wall": wc_wall, "ratio": wall / wc_wall if wc_wall > 0 else float("inf")}


def checksum(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--no-micro", action="store_true")
    a = ap.parse_args()

    build(a.build)
    generate(a.build, a.work)
    rows = [measure(a.build, a.work, n, a.runs) for n in SERIES]

    print(f"median of {a.runs} runs; input = NH + SH files")
    print(f"{'times':>5} {'input MB':>9} {'wall s':>8} {'cpu s':>7} {'peak MB':>8} {'MB/s':>7} {'wc -l s':>8} {'ratio':>6}")
    for r in rows:
        print(f"{r['times']:>5} {r['MB']:>9.1f} {r['wall']:>8.3f} {r['cpu']:>7.3f} {r['rss_MB']:>8.1f} "
              f"{r['MB/s']:>7.0f} {r['wc_wall']:>8.3f} {r['ratio']:>6.2f}")
    per_time = [r["wall"] / r["times"] for r in rows if r["times"] >= 8]
    print(f"wall time per time record (8, 32, 288 times): " + ", ".join(f"{x * 1e3:.2f} ms" for x in per_time))

    out = os.path.join(a.work, f"t{STANDARD}", "vekovol.nc")
    expected = open(os.path.join(HERE, "standard_day.sha256")).read().split()[0]
    got = checksum(out)
    print(f"standard day output sha256 {got}: " + ("matches the reference" if got == expected else
                                                  f"DIFFERS from the reference {expected}"))
    if not a.no_micro:
        sh([os.path.join(a.build, "bench", "fio_bench"), "--benchmark_min_time=1"])
    return 0 if got == expected else 1


if __name__ == "__main__":
    sys.exit(main())
