"""convert-days' command line: its parser, its working area and main.
"""

import argparse
import json
import os
import signal
import sys
from types import FrameType
from typing import Any, Optional, Sequence

from .. import _cli
from .common import (CONTEXT, DEFAULT_THROTTLE, DONE_MARK, Interrupted, PROG, die, emit, need,
    os_error_text, say)
from .days import (DEFAULT_PATTERN, Day, DayState, check_inputs, check_work_format, convert_day,
    days_from_dir, days_from_list, fingerprint, load_settings, name_days, prepare_work, read,
    read_states, write_atomic)
from .report import (clean_leftovers, drop_stale_series, finish, foreign_file, import_cf,
    partial_name, report)
from .locking import WorkLock, refuse_while_queued
from .local import announce_changes, run_parallel
from .slurm import submit
from .checks import check_coord, check_space, find_converter


# ------------------------------------------------------------------ command line

def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Converts many days of NH/SH analysis files with veko2quorl, each day in "
        "its own directory and in parallel (GNU parallel, or Slurm job arrays with --slurm), "
        "and joins the days in time order into one series with ncrcat. Before any work it "
        "checks the inputs, the coordinate file and the free space. Failed days are "
        "reported with their task number, the file the converter stopped in and its last "
        "lines; days that overlap are refused and gaps are reported; the joined file is then "
        "left out and the status is 1. Running the same command again converts only the days "
        "that failed, are missing or whose inputs changed.",
        epilog="Examples: convert-days -c QWAN.data.magdat.nc -o july.nc pairs.txt; "
        "convert-days -c QWAN.data.magdat.nc -o july.nc --dir data --tokens _nh,_sh; "
        "convert-days -c QWAN.data.magdat.nc -o year.nc --dir data --recursive "
        "(one folder per day); "
        "convert-days --slurm -j 50 --sbatch='--partition=short' -c QWAN.data.magdat.nc "
        "-o july.nc pairs.txt. Failed days, overlaps and other failures are reported on "
        "standard error; progress and the summary on standard output. Exit status: 0 all "
        "days good and joined (or submitted), 1 a day, the join, the time order or a "
        "submission failed, or the working area is in use; 2 usage error, a missing program "
        "or input, a coordinate file the converter refuses, too little space, a file at -o "
        "that convert-days did not write (without -O); 130 interrupted.")
    _cli.add_version(p)
    p.add_argument("list", nargs="?", help="file with one day per line: NH and SH file names "
                   "(tab- or blank-separated; relative to the list's directory)")
    p.add_argument("-d", "--dir", help="take the days from this directory instead of a list")
    p.add_argument("-r", "--recursive", action="store_true",
                   help="with --dir: also the folders below it (one folder per day)")
    p.add_argument("--tokens", default="nh,sh", metavar="NH,SH",
                   help="with --dir: the parts of the names that tell NH from SH (default nh,sh): "
                   "a file whose name holds the NH part is an NH file, and its SH file is the "
                   "file beside it whose name has the last NH part replaced by the SH part")
    p.add_argument("--pattern", default=DEFAULT_PATTERN, metavar="GLOB",
                   help=f"with --dir: only names that match this shell pattern are NH or SH files "
                   f"(default '{DEFAULT_PATTERN}'); the others are skipped and counted in one line. "
                   "The working area and the output are never read, wherever they are")
    p.add_argument("-c", "--coord", help="magnetic coordinate file (QWAN.data.magdat.nc)")
    p.add_argument("-o", "--out", default="vekoseries.nc",
                   help="joined series to write (default vekoseries.nc); through a symbolic link, "
                   "the file it points to. A file there that convert-days did not write is "
                   "refused before any work (status 2)")
    p.add_argument("-O", "--overwrite", action="store_true",
                   help="replace a file at -o (or at its .partial.nc with --partial) that "
                   "convert-days did not write; it is still never removed")
    p.add_argument("-w", "--work", help="working area: days, logs, statuses (default: <out "
                   "without .nc>.days beside the output)")
    p.add_argument("-j", "--jobs", "--throttle", type=int, metavar="N",
                   help=f"days converted at a time (default: cores; with --slurm the job "
                   f"array's throttle, default {DEFAULT_THROTTLE})")
    p.add_argument("--converter", help="veko2quorl to run (default: the one beside this "
                   "command, else build/veko2quorl or build/example/veko2quorl of this source "
                   "tree, else veko2quorl on PATH)")
    p.add_argument("--report", metavar="FILE",
                   help="where the joined series' JSON report goes, in the shape of the "
                   "converter's --report with every record of the series (default: "
                   "report.json in the working area)")
    p.add_argument("--partial", action="store_true",
                   help="when days failed, join the good ones into <out without .nc>.partial.nc; "
                   "with --dir, leave out files without a partner")
    p.add_argument("--cf", action="store_true",
                   help="write the series as its CF-1.8 copy, as vekocf writes it, with each "
                   "record's time taken from the date of its record (not from ftime), and the "
                   "coordinate file's name and SHA-256")
    p.add_argument("--strict", action="store_true",
                   help="a day whose converter passed over damaged input (its 'damaged input' "
                   "line) fails instead of being joined")
    p.add_argument("--no-space-check", action="store_true",
                   help="go on even when the free space looks too small")
    p.add_argument("--lines", type=int, default=6,
                   help="last lines shown of a failed day's output and error output (default 6)")
    s = p.add_argument_group("Slurm")
    s.add_argument("--slurm", action="store_true",
                   help="submit the days that need converting as job arrays and the join as "
                   "a job after them, print their ids and end")
    s.add_argument("--sbatch", action="append", metavar="OPTIONS",
                   help="sbatch options for all jobs, e.g. --sbatch='--partition=short "
                   "--account=geo' (may be repeated)")
    s.add_argument("--day-time", help="time limit of each day's job (default: the job "
                   "script's, 00:30:00)")
    s.add_argument("--day-mem", help="memory of each day's job (default: the job script's, 1G)")
    s.add_argument("--join-time", default="02:00:00",
                   help="time limit of the join job (default 02:00:00)")
    s.add_argument("--join-mem", default="2G", help="memory of the join job (default 2G)")
    s.add_argument("--job-setup", default=os.environ.get("VEKO_JOB_SETUP"), metavar="COMMANDS",
                   help="shell commands every job runs first, e.g. 'module load netcdf nco' "
                   "(default: $VEKO_JOB_SETUP)")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--task", type=int, metavar="N",
                      help="convert only the N-th day of the list (1 = first), for job arrays")
    mode.add_argument("--join-only", action="store_true",
                      help="convert nothing: report on the days and join them")
    mode.add_argument("--count", action="store_true",
                      help="print the number of days in the list and end (for job arrays)")
    mode.add_argument("--run-day", metavar="DAY", help=argparse.SUPPRESS)
    p.add_argument("--offset", type=int, default=0, metavar="K",
                   help="with --task: the day is N + K (for arrays split by MaxArraySize)")
    return p


def run_day_job(args: argparse.Namespace) -> int:
    """A job started by GNU parallel: converts one day named in WORK/settings."""
    work = os.path.abspath(args.work)
    settings, days = load_settings(work)
    rc = 0   # a day that left the list: nothing to do
    try:
        for day in days:
            if day.key == args.run_day:
                rc = convert_day(work, day, settings["coord"], settings["converter"])
    except OSError as e:
        say(f"day {args.run_day}: {os_error_text(e)}")
        rc = 1
    emit(f"{DONE_MARK} {args.run_day} {rc}")
    return rc


def read_days(args: argparse.Namespace, work: str, out: str) -> list[Day]:
    if args.dir:
        tokens = args.tokens.split(",")
        if len(tokens) != 2 or not all(tokens) or tokens[0] == tokens[1]:
            die("--tokens wants two different non-empty parts, as nh,sh")
        days = days_from_dir(args.dir, tokens[0], tokens[1], args.recursive, args.partial, args.pattern,
                             work, (out, partial_name(out)))
    else:
        days = days_from_list(args.list)
    name_days(days)
    seen: dict[str, str] = {}
    for d in days:
        if d.key in seen:
            die(f"two days have the name {d.key} ({seen[d.key]} and {d.nh}); "
                "the NH file names must differ")
        seen[d.key] = d.nh
    return days


def run_task(work: str, settings: dict[str, Any], days: Sequence[Day], task: int) -> int:
    if not 1 <= task <= len(days):
        die(f"task {task} does not exist: the list holds {len(days)} days")
    day = days[task - 1]
    rc = convert_day(work, day, settings["coord"], settings["converter"])
    state = DayState(work, day, fingerprint(settings["coord"]))
    failed = report([state], settings["lines"], {day.key: task}, strict=bool(settings.get("strict")))
    if state.damage and not failed:
        say(f'day {day.key} (task {task}) converted with damage: "{state.damage}"')
    elif state.good and not failed:
        say(f"day {day.key} (task {task}) converted")
    return rc if rc or not failed else 3


def join_job(work: str, settings: dict[str, Any], days: Sequence[Day],
             slurm_logs: Optional[dict[str, str]], what: str) -> int:
    """The join of a submission or of a list given in full: holds the working area."""
    lock = WorkLock(work, what)
    clean_leftovers(work, settings["out"])
    CONTEXT.update(work=work, settings=settings, days=days)
    return finish(settings, days, work, None, slurm_logs, keep_fds=(lock.fd,))


def tidy_after_failure() -> None:
    """An interrupted or failed run leaves no stale series under the output's name."""
    if not CONTEXT:
        return
    try:
        states = read_states(CONTEXT["work"], CONTEXT["days"], CONTEXT["settings"]["coord"])
        drop_stale_series(CONTEXT["work"], CONTEXT["settings"]["out"], states,
                          "the run ended before a new one was joined")
    except OSError:
        pass


def run(argv: Optional[Sequence[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    if args.run_day is not None:
        if not args.work:
            die("--run-day needs --work")
        return run_day_job(args)

    if args.lines < 0:
        die("--lines must be 0 or more")
    if args.jobs is not None and args.jobs < 1:
        die("--jobs must be 1 or more")
    if args.slurm and (args.task is not None or args.join_only or args.count):
        die("--slurm submits the days and the join itself; leave out --task, --join-only, --count")
    if args.recursive and not args.dir:
        die("--recursive goes with --dir")

    # A job of a submission: everything else comes from the working area.
    if not args.list and not args.dir and args.work and (args.task is not None or args.join_only):
        work = os.path.abspath(args.work)
        settings, days = load_settings(work)
        if args.task is not None:
            return run_task(work, settings, days, args.task + args.offset)
        need("ncrcat", "ncatted")
        slurm_logs: dict[str, str] = json.loads(read(os.path.join(work, "slurm.json"), "{}")).get("logs", {})
        job = os.environ.get("SLURM_JOB_ID")
        return join_job(work, settings, days, slurm_logs,
                        f"the Slurm join job {job}" if job else "a join")

    if bool(args.list) == bool(args.dir):
        die("give either a list file or --dir")
    # The series goes to the file a link at -o points to; the working area lies
    # beside the name given.
    given_out = os.path.abspath(args.out)
    out = os.path.realpath(given_out)
    work = os.path.abspath(args.work or f"{os.path.splitext(given_out)[0]}.days")
    days = read_days(args, work, out)
    if args.count:
        print(len(days))
        return 0
    if not args.coord:
        die("give the magnetic coordinate file with -c")
    coord = os.path.abspath(args.coord)
    if not days:
        die("no days to convert")
    check_inputs(days, coord)
    # Every program the chosen path needs, before anything is written.
    if args.slurm:
        need("sbatch", "squeue", "scancel", "scontrol")
    elif args.join_only or args.task is None:
        need("ncrcat", "ncatted")
        if not args.join_only:
            need("parallel")
    if args.cf:
        import_cf()
    converter = None if args.join_only else find_converter(args.converter)
    if converter:
        check_coord(converter, coord)

    # A file at the output (or its partial copy) that this command did not write
    # is never removed, and replaced only when asked.
    if args.task is None and not args.overwrite:
        for path in (out, partial_name(out)) if args.partial else (out,):
            if foreign_file(work, path):
                die(f"{path} exists and was not written by convert-days (from the working area "
                    f"{work}); give -O/--overwrite to replace it, or another -o; nothing was "
                    "converted")
    settings = {"out": out, "coord": coord, "converter": converter, "lines": args.lines,
                "partial": args.partial, "cf": args.cf, "strict": args.strict,
                "overwrite": args.overwrite,
                "report": os.path.abspath(args.report) if args.report else None,
                "days": [[d.key, d.nh, d.sh] for d in days]}
    check_work_format(work)
    if args.join_only:
        prepare_work(work)
        return join_job(work, settings, days, None, "a join")
    if args.task is not None:
        prepare_work(work)
        return run_task(work, settings, days, args.task + args.offset)

    states = read_states(work, days, coord)
    if not args.no_space_check:
        check_space(work, out, states)
    prepare_work(work)
    lock = WorkLock(work, "a Slurm submission" if args.slurm else "a local run")
    refuse_while_queued(work)
    clean_leftovers(work, out)
    CONTEXT.update(work=work, settings=settings, days=days)
    states = read_states(work, days, coord)   # as they are now that this run holds the area
    announce_changes(states)
    if args.slurm:
        return submit(args, days, work, settings, states)

    jobs_n = args.jobs or len(os.sched_getaffinity(0))
    write_atomic(os.path.join(work, "settings"), json.dumps(settings, indent=1) + "\n", work)
    to_run = [s.day.key for s in states if not s.good]
    ran_now: set[str] = set()
    if to_run:
        say(f"converting {len(to_run)} of {len(days)} days, {jobs_n} at a time (log: "
            f"{os.path.join(work, 'joblog')})")
        ran_now = run_parallel(work, to_run, jobs_n, lock.fd)
    else:
        say(f"all {len(days)} days were converted before")
    return finish(settings, days, work, ran_now, keep_fds=(lock.fd,))


def on_signal(signum: int, _frame: Optional[FrameType]) -> None:
    raise Interrupted(signum)


def main(argv: Optional[Sequence[str]] = None) -> int:

    """run, with every way out a line of its own: an OS error names its path,
    Ctrl-C and SIGTERM say how to go on; none leaves a stale series."""
    if "--run-day" not in (sys.argv[1:] if argv is None else argv):
        # A day job under GNU parallel is stopped by it with SIGTERM; its
        # converter run records that (convert_day).
        signal.signal(signal.SIGINT, on_signal)
        signal.signal(signal.SIGTERM, on_signal)
    try:
        return run(argv)
    except Interrupted as e:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        tidy_after_failure()
        name = "SIGINT" if e.signum == signal.SIGINT else "SIGTERM"
        print(f"{PROG}: interrupted ({name}); the days converted so far are kept: run the same "
              "command again to continue", file=sys.stderr, flush=True)
        return 128 + e.signum
    except OSError as e:
        tidy_after_failure()
        print(f"{PROG}: {os_error_text(e)}", file=sys.stderr, flush=True)
        return 1
