#!/usr/bin/python3
"""Benchmark of the Python package veko on generated input.

On the standard day (one NH/SH pair of 288 times at 5-minute cadence, as
bench/run.py makes it) it reports:
- the converter's wall time for the pair, and open_pair(...).load() on the same
  pair, with their ratio (the aim: at most 1.5);
- open_hemisphere(nh) reading all 47 fields of the NH file, in MB/s of input
  (the aim: at least 1000);
- the peak resident memory of a process that loads the pair, against the bytes
  of the loaded arrays (the aim: no more than 64 MB above them), counted from
  the process's peak before the open (the interpreter with its modules);
- open_mfdataset over 8 standard days with a time mean of poten and eflx on a
  dask.distributed LocalCluster of 1 and of 2 worker processes, run in turn
  (the aim: 2 at least 1.6 times faster than 1), with the CPU time of the client
  and the workers, the bytes the workers read against the files' and the load
  average (the machine's other work slows the run with 2 workers most);
- open_mfdataset over a year of short days (365 days of one time each) with a
  time mean of poten, on dask's threads: the time and the peak resident memory
  above the process's before the open, the first time (indexing every file) and
  again (from the indexes). Indexes go to a cache under the work directory.
Every time is the median of several runs, each in a new process.

Usage: bench/python_bench.py [--runs N] [--build DIR] [--work DIR]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"
DAYS = [f"2001-07-{14 + k}T00:00" for k in range(8)]
YEAR_START, ONE_DAY = __import__("numpy").datetime64("2003-01-01T00:00"), __import__("numpy").timedelta64(1, "D")

# Runs in a new process: one measurement, printed as JSON.
CHILD = r'''
import json, os, resource, sys, time
import numpy as np
what, args = sys.argv[1], sys.argv[2:]
import veko, xarray as xr
# Imported by every case, so that the base memory is alike. xarray imports
# dask.array on the first Dataset it makes when dask is installed: 40-50 ms once
# per process, which is not the reading of a file.
import dask, dask.array, dask.distributed
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
t0 = time.perf_counter()
if what == "pair":
    ds = veko.open_pair(args[0], args[1]).load()
    nbytes = sum(v.nbytes for v in ds.variables.values())
elif what == "hemisphere":
    ds = veko.open_hemisphere(args[0]).load()
    nbytes = sum(v.nbytes for v in ds.variables.values())
elif what == "year":
    ds = xr.open_mfdataset(args, engine="veko", sh=lambda p: p[:-6] + "sh.dat", combine="nested", concat_dim="time")
    ds.poten.mean("time").compute()
    nbytes = 0
else:
    from dask.distributed import Client, LocalCluster
    def usage():
        with open("/proc/self/io") as f:
            read = next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
        return time.process_time(), read
    with LocalCluster(n_workers=int(what), threads_per_worker=1, processes=True, dashboard_address=None,
                      local_directory=args[0]) as cluster, Client(cluster) as client:
        before = client.run(usage)
        t0, c0 = time.perf_counter(), time.process_time()
        ds = xr.open_mfdataset(args[1:], engine="veko", sh=lambda p: p[:-6] + "sh.dat", parallel=True)
        ds[["poten", "eflx"]].mean("time").compute()
        t = time.perf_counter() - t0
        after = client.run(usage)
        cpu = time.process_time() - c0 + sum(after[w][0] - before[w][0] for w in after)
        read = sum(after[w][1] - before[w][1] for w in after)
        files = sum(os.path.getsize(p) + os.path.getsize(p[:-6] + "sh.dat") for p in args[1:])
        print(json.dumps({"seconds": t, "cpu": cpu, "read": read / files, "load": os.getloadavg()[0]}))
        sys.exit(0)
t = time.perf_counter() - t0
print(json.dumps({"seconds": t, "nbytes": nbytes, "base": base,
                  "maxrss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
'''


def child(build, *args, env=None):
    env = dict(env or os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run([PY, "-c", CHILD, *args], check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().split("\n")[-1])


def converter(build, day):
    t0 = time.perf_counter()
    subprocess.run([os.path.join(build, "veko2quorl")], cwd=day, input="1\n'nh.dat'\n'sh.dat'\n", check=True,
                   capture_output=True, text=True)
    return time.perf_counter() - t0


def generate(build, work):
    os.makedirs(work, exist_ok=True)
    mag = os.path.join(work, "QWAN.data.magdat.nc")
    if not os.path.exists(mag):
        subprocess.run([os.path.join(build, "mkmagdat"), "--out", mag], check=True)
    dirs = {}
    year = [(f"year/{k:03d}", str(YEAR_START + k * ONE_DAY)[:16], 1) for k in range(365)]
    for name, start, times in [("standard", "2001-07-14T00:00", 288)] + [
            (f"standard{k}", s, 288) for k, s in enumerate(DAYS)] + year:
        d = os.path.join(work, name)
        if not os.path.exists(os.path.join(d, "sh.dat")):
            os.makedirs(d, exist_ok=True)
            subprocess.run([os.path.join(build, "mkvekoin"), "--nh", os.path.join(d, "nh.dat"), "--sh",
                            os.path.join(d, "sh.dat"), "--times", str(times), "--start", start, "--cadence", "5"],
                           check=True)
            os.symlink(mag, os.path.join(d, "QWAN.data.magdat.nc"))
        dirs[name] = d
    return dirs


def median(xs):
    return statistics.median(xs)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--work", default="/tmp/veko_python_bench")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    dirs = generate(build, a.work)
    std = dirs["standard"]
    nh, sh = os.path.join(std, "nh.dat"), os.path.join(std, "sh.dat")
    size = os.path.getsize(nh)

    conv = median([converter(build, std) for _ in range(a.runs)])
    pair = [child(build, "pair", nh, sh) for _ in range(a.runs)]
    pair_t = median([r["seconds"] for r in pair])
    print(f"standard day: converter {conv:.3f} s, open_pair(...).load() {pair_t:.3f} s, "
          f"ratio {pair_t / conv:.2f} (aim <= 1.5)")

    hemi_t = median([child(build, "hemisphere", nh)["seconds"] for _ in range(a.runs)])
    print(f"open_hemisphere, all 47 fields: {hemi_t:.3f} s for {size / 1e6:.0f} MB, "
          f"{size / 1e6 / hemi_t:.0f} MB/s (aim >= 1000)")

    r = max(pair, key=lambda r: r["maxrss"] - r["base"])
    grew, loaded = r["maxrss"] - r["base"], r["nbytes"]
    print(f"open_pair(...).load(): peak memory {r['maxrss'] / 2**20:.0f} MiB, of which the interpreter with "
          f"numpy, xarray and dask before the open {r['base'] / 2**20:.0f} MiB; the open added "
          f"{grew / 2**20:.0f} MiB for {loaded / 2**20:.0f} MiB of loaded arrays: "
          f"{(grew - loaded) / 2**20:.0f} MiB above them (aim <= 64)")

    files = [os.path.join(dirs[f"standard{k}"], "nh.dat") for k in range(len(DAYS))]
    scratch = os.path.join(a.work, "dask")
    ones, twos = [], []
    for _ in range(a.runs):  # in turn, so that a change of load falls on both
        ones.append(child(build, "1", scratch, *files))
        twos.append(child(build, "2", scratch, *files))
    one, two = (median([r["seconds"] for r in rs]) for rs in (ones, twos))
    cpu1, cpu2 = (median([r["cpu"] for r in rs]) for rs in (ones, twos))
    read1, read2 = (median([r["read"] for r in rs]) for rs in (ones, twos))
    load = max(r["load"] for r in ones + twos)
    print(f"LocalCluster, {len(DAYS)} standard days, time mean of poten and eflx: 1 worker {one:.2f} s "
          f"(CPU {cpu1:.2f} s, read {read1:.2f} x the files), 2 workers {two:.2f} s (CPU {cpu2:.2f} s, "
          f"read {read2:.2f} x), speed-up {one / two:.2f} (aim >= 1.6), load average up to {load:.1f} "
          f"on {os.cpu_count()} CPUs")

    year = [os.path.join(dirs[f"year/{k:03d}"], "nh.dat") for k in range(365)]
    cache = os.path.join(a.work, "index-cache")
    shutil.rmtree(cache, ignore_errors=True)
    env = dict(os.environ, XDG_CACHE_HOME=cache, VEKO_INDEX_DIR=os.path.join(cache, "veko"))
    first = child(build, "year", *year, env=env)
    again = [child(build, "year", *year, env=env) for _ in range(a.runs)]
    t = median([r["seconds"] for r in again])
    grew = max(r["maxrss"] - r["base"] for r in again)
    print(f"open_mfdataset, a year of one-time days, time mean of poten: first {first['seconds']:.2f} s "
          f"(peak +{(first['maxrss'] - first['base']) / 2**20:.0f} MiB), later {t:.2f} s "
          f"(peak +{grew / 2**20:.0f} MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
