"""convert-days' Slurm runs: the days submitted as job arrays, then the join.
"""

import argparse
import json

import os
import re
import shlex
import shutil
import subprocess
import tempfile
from typing import Any, NoReturn, Optional, Sequence

from .common import DEFAULT_MAX_ARRAY, DEFAULT_THROTTLE, JOB_SCRIPT, SELF, die, say
from .days import Day, DayState, read, remove_quietly, tmp_dir, write_atomic


# ------------------------------------------------------------------ Slurm

def array_spec(tasks: Sequence[int]) -> str:
    """1,2,3,5,7,8 -> 1-3,5,7-8"""
    parts: list[str] = []
    start: Optional[int] = None
    prev: Optional[int] = None
    ends: list[Optional[int]] = [*sorted(tasks), None]
    for t in ends:
        if start is not None and prev is not None and t == prev + 1:
            prev = t
            continue
        if start is not None:
            parts.append(str(start) if start == prev else f"{start}-{prev}")
        start = prev = t
    return ",".join(parts)


def max_array_size() -> int:
    """The cluster's MaxArraySize (array indices run from 0 to one less)."""
    p = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True)
    m = re.search(r"^MaxArraySize\s*=\s*(\d+)", p.stdout, re.M)
    return int(m.group(1)) if p.returncode == 0 and m else DEFAULT_MAX_ARRAY


def split_tasks(tasks: Sequence[int], limit: int) -> list[tuple[int, list[int]]]:
    """Task numbers in arrays whose indices stay below limit: [(offset, tasks)],
    each task running as index task - offset; the first array keeps the task
    numbers as indices when it can."""
    arrays: list[tuple[int, list[int]]] = []
    for t in sorted(tasks):
        if arrays and t - arrays[-1][0] <= limit - 1:
            arrays[-1][1].append(t)
        else:
            arrays.append((0 if not arrays and t <= limit - 1 else t, [t]))
    return arrays


def sbatch(cmd: list[str], env: dict[str, str]) -> tuple[Optional[str], str]:
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        return None, p.stderr.strip() or p.stdout.strip()
    return p.stdout.strip().split(";")[0], ""


def copy_programs(work: str, converter: str) -> tuple[str, str]:
    """Copies the converter, this command and the Python package veko it runs
    into WORK/bin, so that queued jobs do not depend on the build or source tree
    staying as it is."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    os.makedirs(tmp_dir(work), exist_ok=True)
    copies = []
    for src in (converter, SELF):
        dst = os.path.join(bin_dir, os.path.basename(src))
        fd, tmp = tempfile.mkstemp(prefix=os.path.basename(src) + ".", dir=tmp_dir(work))
        os.close(fd)
        try:
            shutil.copy2(src, tmp)
            os.replace(tmp, dst)   # a job still running keeps the old copy
        except BaseException:
            remove_quietly(tmp)
            raise
        copies.append(dst)
    copy_package(bin_dir, work)
    return copies[0], copies[1]


def copy_package(bin_dir: str, work: str) -> None:
    """The package's Python files (not its compiled engine, which the command does
    not use) into WORK/bin/veko, where the copied command finds them first."""
    package = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    new = tempfile.mkdtemp(prefix="veko.", dir=tmp_dir(work))
    old: Optional[str] = None
    try:
        shutil.copytree(package, os.path.join(new, "veko"),
                        ignore=lambda _d, names: [n for n in names if n == "__pycache__" or
                                                  n.endswith((".so", ".pyc"))])
        dst = os.path.join(bin_dir, "veko")
        if os.path.exists(dst):
            old = tempfile.mkdtemp(prefix="veko-old.", dir=tmp_dir(work))
            os.replace(dst, os.path.join(old, "veko"))
        os.replace(os.path.join(new, "veko"), dst)
    finally:
        shutil.rmtree(new, ignore_errors=True)
        if old:
            shutil.rmtree(old, ignore_errors=True)


def submit(args: argparse.Namespace, days: Sequence[Day], work: str, settings: dict[str, Any],
           states: Sequence[DayState]) -> int:
    """Submits the days that need converting as job arrays (one after the
    other, each below the cluster's MaxArraySize), then the join after all."""
    tasks = [n for n, s in enumerate(states, 1) if not s.good]
    earlier = json.loads(read(os.path.join(work, "settings"), "{}")).get("days")
    # Logs of earlier arrays, by task number, while the task numbers mean the same days.
    slurm_logs: dict[str, str] = json.loads(read(os.path.join(work, "slurm.json"), "{}")).get("logs", {}) \
        if earlier == settings["days"] else {}
    throttle = args.jobs or DEFAULT_THROTTLE
    logs = os.path.join(work, "logs")
    os.makedirs(logs, exist_ok=True)
    converter, me = copy_programs(work, settings["converter"])
    settings = dict(settings, converter=converter)
    write_atomic(os.path.join(work, "settings"), json.dumps(settings, indent=1) + "\n", work)
    for prefix in ("/tmp/", "/var/tmp/", "/dev/shm/"):
        if (work + "/").startswith(prefix):
            say(f"note: the working area {work} is under {prefix}, usually local to this "
                "machine; on a cluster of several nodes put it where every node sees it (--work)")
    # The job script runs VEKO_JOB_SETUP first; array variables of a job this
    # command may run in must not leak into the jobs it submits.
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_ARRAY_")}
    if args.job_setup is not None:
        env["VEKO_JOB_SETUP"] = args.job_setup
    extra: list[str] = []
    for opts in args.sbatch or []:
        extra += shlex.split(opts)
    job = [JOB_SCRIPT, me, "--work", work]
    def limits(t: Optional[str], m: Optional[str]) -> list[str]:
        return ([f"--time={t}"] if t else []) + ([f"--mem={m}"] if m else [])

    jobs: list[str] = []
    arrays: list[str] = []

    def cancel_and_die(what: str, error: str) -> NoReturn:

        if jobs:
            subprocess.run(["scancel"] + jobs)
            say(f"cancelled jobs {', '.join(jobs)}")
        die(f"sbatch did not take {what}: {error}", 1)

    limit = max_array_size() if tasks else DEFAULT_MAX_ARRAY
    for offset, part in split_tasks(tasks, limit):
        spec = f"{array_spec([t - offset for t in part])}%{throttle}"
        after = [f"--dependency=afterany:{arrays[-1]}"] if arrays else []
        array_id, error = sbatch(
            ["sbatch", "--parsable", "--job-name=convert-days", f"--array={spec}",
             f"--output={logs}/day-%A_%a.out", f"--chdir={work}"] + after +
            limits(args.day_time, args.day_mem) + extra + job +
            (["--offset", str(offset)] if offset else []), env)
        if array_id is None:
            cancel_and_die(f"the days {array_spec(part)}", error)
        jobs.append(array_id)
        arrays.append(array_id)
        slurm_logs.update({str(t): f"{logs}/day-{array_id}_{t - offset}.out" for t in part})
        say(f"submitted {len(part)} of {len(days)} days as job array {array_id} "
            f"(tasks {array_spec(part)}, at most {throttle} at a time"
            + (f"; array index = task - {offset}" if offset else "") + ")")
    if len(arrays) > 1:
        say(f"the cluster's MaxArraySize is {limit}: {len(tasks)} days go in {len(arrays)} "
            "arrays, each starting when the one before has ended")
    if not tasks:
        say(f"all {len(days)} days were converted before; submitting the join only")
    dependency = [f"--dependency=afterany:{':'.join(arrays)}"] if arrays else []
    join_id, error = sbatch(
        ["sbatch", "--parsable", "--job-name=convert-days-join", f"--output={logs}/join-%j.out",
         f"--chdir={work}"] + dependency + limits(args.join_time, args.join_mem) + extra + job,
        env)
    if join_id is None:
        cancel_and_die("the join", error)
    jobs.append(join_id)
    write_atomic(os.path.join(work, "slurm.json"),
                 json.dumps({"jobs": jobs, "logs": slurm_logs}, indent=1) + "\n", work)
    waits = ""
    if arrays:
        waits = (f", after job array {arrays[0]} ends" if len(arrays) == 1 else
                 f", after job arrays {', '.join(arrays)} end")
    say(f"join: job {join_id}{waits} (time {args.join_time}, memory {args.join_mem})")
    if arrays:
        pattern = (f"day-{arrays[0]}_<task>.out" if len(arrays) == 1 and
                   not split_tasks(tasks, limit)[0][0] else "day-<array>_<index>.out")
        say(f"logs: {logs}/{pattern} and {logs}/join-{join_id}.out; "
            f"each day's converter output in {work}/days/<day>/")
    else:
        say(f"log: {logs}/join-{join_id}.out")
    say(f"jobs run {converter}, a copy of the converter made now")
    say("the join's log reports failed days; run the same command again to resubmit them")
    return 0
