"""convert-days' days: the list of days, and one day converted in its own directory.
"""

import datetime
import fcntl
import fnmatch
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
from typing import Any, Iterable, Optional, Sequence, overload

from .common import DATE_FORMAT, PROG, WORK_FORMAT, die, say, warn


# ------------------------------------------------------------------ the list of days

class Day:
    def __init__(self, key: str, nh: str, sh: str, origin: str = "") -> None:
        self.key, self.nh, self.sh, self.origin = key, nh, sh, origin


def safe_name(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9._+-]", "_", text) or "day"


def name_days(days: list[Day]) -> list[Day]:
    """Gives every day its name: its NH file's name without extension or, where
    those are not unique (one folder per day, 2004-03-01/nh.dat), that name with
    as many of the folders above it as make every name unique."""
    seen: dict[str, str] = {}
    for d in days:
        if d.nh in seen:
            die(f"{d.nh} is listed twice ({seen[d.nh]} and {d.origin})")
        seen[d.nh] = d.origin
    parts = [os.path.normpath(d.nh).split(os.sep) for d in days]
    for p in parts:
        p[-1] = os.path.splitext(p[-1])[0] or "day"
    depth = 1
    while True:
        keys = [safe_name("_".join(p[-depth:]).lstrip("_")) for p in parts]
        if len(set(keys)) == len(keys) or depth >= max(len(p) for p in parts):
            break
        depth += 1
    for d, k in zip(days, keys):
        d.key = k
    return days


def days_from_list(path: str) -> list[Day]:
    """Pairs from a list file: NH and SH name on each line, separated by a tab or,
    when the line has no tab, by blanks. Relative names are taken from the list's
    directory; blank lines and lines starting with # are skipped."""
    base = os.path.dirname(os.path.abspath(path))
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        die(f"cannot read the list {path}: {e.strerror}")
    days: list[Day] = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        parts = [p.strip() for p in line.split("\t")] if "\t" in line else line.split()
        parts = [p for p in parts if p]
        if len(parts) != 2:
            die(f"{path}:{n}: want an NH and an SH file name, found {len(parts)} names")
        nh, sh = (os.path.normpath(os.path.join(base, p)) for p in parts)
        days.append(Day("", nh, sh, f"line {n}"))
    return days


DEFAULT_PATTERN = "*.dat"


def days_from_dir(directory: str, nh_token: str, sh_token: str, recursive: bool, partial: bool,
                  pattern: str, work: str, outputs: Iterable[str]) -> list[Day]:
    """Pairs from a directory (and its subdirectories when recursive). Only names
    that match pattern are taken; of those, a name holding the NH token is an NH
    file, and its SH file is the name beside it with the last NH token replaced by
    the SH token. The working area and the output files are never read, wherever
    they lie. A file without its partner is named; it ends the command with status
    1 unless partial is set. The files passed over are counted in one line."""
    if not os.path.isdir(directory):
        die(f"cannot list {directory}: no such directory")
    work_real = os.path.realpath(work)
    own = {os.path.realpath(p) for p in outputs}

    def is_work(path: str) -> bool:
        real = os.path.realpath(path)
        return real == work_real or real.startswith(work_real + os.sep)

    folders: list[str] = []
    if recursive:
        for root, dirs, _files in os.walk(directory, onerror=lambda e: die(
                f"cannot list {e.filename}: {e.strerror}")):
            dirs[:] = sorted(d for d in dirs if not is_work(os.path.join(root, d)))
            folders.append(root)
    elif not is_work(directory):
        folders.append(directory)
    days: list[Day] = []
    orphans: list[str] = []
    skipped = 0
    for folder in folders:
        try:
            listed = sorted(n for n in os.listdir(folder)
                            if os.path.isfile(os.path.join(folder, n)))
        except OSError as e:
            die(f"cannot list {folder}: {e.strerror}")
        names: list[str] = []
        for n in listed:
            real = os.path.realpath(os.path.join(folder, n))
            if real in own or any(real.startswith(o + ".tmp") for o in own):
                continue   # the series this command writes
            if fnmatch.fnmatchcase(n, pattern):
                names.append(n)
            else:
                skipped += 1
        partners: set[str] = set()
        for name in names:
            k = name.rfind(nh_token)
            if k < 0:
                continue
            partner = name[:k] + sh_token + name[k + len(nh_token):]
            nh = os.path.abspath(os.path.join(folder, name))
            sh = os.path.abspath(os.path.join(folder, partner))
            if partner in names:
                partners.add(partner)
                days.append(Day("", nh, sh, nh))
            else:
                orphans.append(f"NH file without its SH partner: {nh} (no {partner})")
        for name in names:
            if nh_token in name or name in partners:
                continue
            if sh_token in name:
                orphans.append(f"SH file without its NH partner: {os.path.join(os.path.abspath(folder), name)}")
            else:
                skipped += 1
    if skipped:
        say(f"skipped {skipped} file{'s' if skipped > 1 else ''} that {'are' if skipped > 1 else 'is'} "
            f"not an NH or SH file (--pattern '{pattern}', --tokens {nh_token},{sh_token})")
    for line in orphans:
        warn(line)
    if orphans and not partial:
        die(f"{len(orphans)} file{'s' if len(orphans) > 1 else ''} without a partner: add the "
            "missing files, or give --partial to convert the days that have both", 1)
    if orphans:
        say(f"leaving out {len(orphans)} file{'s' if len(orphans) > 1 else ''} without a partner "
            "(--partial)")
    return days


def check_inputs(days: Sequence[Day], coord: Optional[str] = None) -> None:
    """Every input must be there and readable: one line per file that is not,
    then status 2."""
    bad = []
    files: list[tuple[str, Optional[Day]]] = [(d.nh, d) for d in days]
    files += [(d.sh, d) for d in days]
    if coord:
        files.insert(0, (coord, None))
    for path, day in files:
        problem = unreadable(path)
        if problem:
            what = "coordinate file" if day is None else f"day {day.key} ({day.origin})"
            bad.append(f"{problem}: {path} ({what})")
    for line in bad:
        print(f"{PROG}: {line}", file=sys.stderr, flush=True)
    if bad:
        die(f"{len(bad)} input file{'s are' if len(bad) > 1 else ' is'} missing or unreadable; "
            "nothing was converted")


# Compressed forms the converter does not read, by their first bytes, with the
# command that makes a zstd file of one (which it reads, as it reads gzip).
NOT_READ = ((b"BZh", "bzip2", "bzip2 -dc {0} | zstd -19 -o {1}.zst", ".bz2"),
            (b"\xfd7zXZ\x00", "xz", "xz -dc {0} | zstd -19 -o {1}.zst", ".xz"))


def unreadable(path: str) -> Optional[str]:
    """'missing', 'unreadable (reason)', a compressed form the converter does
    not read (with the command that converts it), or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(6)
    except FileNotFoundError:
        return "missing"
    except OSError as e:
        return f"unreadable ({e.strerror})"
    for magic, form, command, suffix in NOT_READ:
        if head.startswith(magic):
            base = path[:-len(suffix)] if path.endswith(suffix) and len(path) > len(suffix) else path
            return (f"compressed with {form}, which veko2quorl does not read (convert it with: "
                    f"{command.format(shlex.quote(path), shlex.quote(base))})")
    return None


# ------------------------------------------------------------------ one day

def day_dir(work: str, key: str) -> str:
    return os.path.join(work, "days", key)


def tmp_dir(work: str) -> str:
    """Where every temporary file of the working area goes: a run that holds the
    area empties it, whatever ended the one before."""
    return os.path.join(work, "tmp")


# What tells a file from its replacement or from an in-place rewrite, in the
# order a change is named.
PRINT_FIELDS = (("path", "another file"), ("size", "another size"),
                ("mtime", "another modification time"), ("inode", "replaced (another inode)"),
                ("ctime", "changed in place (its inode change time moved)"))


def fingerprint(path: str) -> dict[str, Any]:
    try:
        st = os.stat(path)
    except OSError:
        return {"path": path, "size": None}
    return {"path": path, "size": st.st_size, "mtime": st.st_mtime_ns, "inode": st.st_ino,
            "ctime": st.st_ctime_ns}


def inputs_print(day: Day, coord_print: dict[str, Any]) -> dict[str, Any]:
    return {"nh": fingerprint(day.nh), "sh": fingerprint(day.sh), "coord": coord_print}


def what_changed(then: Any, now: dict[str, Any]) -> str:
    """'NH file: replaced (another inode)' and the like, or '' when nothing did."""
    if not isinstance(then, dict):
        return "made by an older convert-days"
    for part, label in (("coord", "coordinate file"), ("nh", "NH file"), ("sh", "SH file")):
        a, b = then.get(part) or {}, now[part]
        for field, change in PRINT_FIELDS:
            if field == "ctime" and field not in a:
                continue   # a status of an older convert-days
            if a.get(field) != b.get(field):
                return f"{label} {change}"
    return ""


@overload
def read(path: str) -> Optional[str]: ...
@overload
def read(path: str, default: str) -> str: ...
@overload
def read(path: str, default: Optional[str]) -> Optional[str]: ...


def read(path: str, default: Optional[str] = None) -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError):
        return default


def write_atomic(path: str, text: str, work: str) -> None:
    """Writes a file whole or not at all: into the working area's tmp/, then renamed."""
    os.makedirs(tmp_dir(work), exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=os.path.basename(path) + ".",
                               dir=tmp_dir(work))
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        remove_quietly(tmp)
        raise


def remove_quietly(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


# The converter report's damage kinds, as a day's damage line names them.
DAMAGE_KINDS = (("gridded_rows", "gridded row set to zero", "gridded rows set to zero"),
                ("observation_entries", "observation entry not read", "observation entries not read"),
                ("row_value_lists", "row value list not read", "row value lists not read"),
                ("parameter_lines", "parameter line not read", "parameter lines not read"),
                ("unread_nh_records", "NH record after the last SH time not read",
                 "NH records after the last SH time not read"))


def damage_text(damage: Any) -> str:
    """One line on the damage a converter report counts, or '' when none."""
    parts = []
    for key, one, many in DAMAGE_KINDS:
        kind = (damage or {}).get(key) or {}
        n, first = kind.get("count") or 0, kind.get("first")
        if not n:
            continue
        where = ""
        if isinstance(first, dict):
            where = f" (first: {first.get('file')} line {first.get('line')}"
            if first.get("time") is not None:
                where += f", time {first['time']} of {first.get('times')}"
            if first.get("row") is not None:
                where += f", row {first['row']}, block {first.get('block')}"
            where += ")"
        parts.append(f"{n} {one if n == 1 else many}{where}")
    return "damaged input: " + "; ".join(parts) if parts else ""


def read_report(path: str) -> Optional[dict[str, Any]]:
    """A converter report as a dict, or None when there is none or it is not one."""
    try:
        report = json.loads(read(path, "null") or "null")
    except ValueError:
        return None
    return report if isinstance(report, dict) and report.get("version") == 1 else None


def header_records(path: str) -> int:
    """numtot, the record count on an input's first header line (columns 28-31), or 0.
    A gzip or zstd input is decompressed as far as that line."""
    try:
        with open(path, "rb") as f:
            head = f.read(4)
            f.seek(0)
            if head.startswith(b"\x1f\x8b"):
                import gzip
                with gzip.open(f) as g:
                    line = g.readline(200)
            elif head == b"\x28\xb5\x2f\xfd":
                with subprocess.Popen(["zstd", "-dcq"], stdin=f, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL) as z:
                    assert z.stdout is not None    # stdout=PIPE
                    line = z.stdout.readline(200)
                    z.kill()
            else:
                line = f.readline(200)
        return max(0, int(line.decode("ascii", "replace")[27:31]))
    except (OSError, ValueError, EOFError):
        return 0


def convert_day(work: str, day: Day, coord: str, converter: str) -> int:
    """Runs the converter on one day in its own directory and records how it
    ended in the day's status; returns the job's exit status: the converter's,
    3 when it ended with 0 without writing vekovol.nc, 2 when an input is gone."""
    d = day_dir(work, day.key)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, ".lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)   # one run per day at a time
        except OSError:
            pass   # a shared file system without locks: submissions are kept apart anyway
        for name in ("vekovol.nc", "status", "report.json", "veko2quorl.log", "veko2quorl.err"):
            remove_quietly(os.path.join(d, name))
        # The inputs as they are now; a later change to any of them makes the
        # result stale, even one made while this run reads them.
        made_from = inputs_print(day, fingerprint(coord))
        missing = [f"{hemi} file {problem}: {path}" for hemi, path in (("NH", day.nh), ("SH", day.sh))
                   for problem in [unreadable(path)] if problem]
        rc, note, kind = 0, "", ""
        if missing:
            rc, note, kind = 2, "; ".join(missing), "missing"
        else:
            rc, note, kind = run_converter(d, day, coord, converter)
        report = None if missing else read_report(os.path.join(d, "report.json"))
        if rc == 0 and report is None and not note:
            note, kind = "no report was written", "no-output"
        status: dict[str, Any] = {"rc": rc, "note": note, "kind": kind, "inputs": made_from}
        if report is not None:
            # What the day needs later comes from the converter's report.
            status["dates"] = [r["nh"]["date"] for r in report.get("records", [])]
            status["damage"] = damage_text(report.get("damage"))
            status["end"] = report.get("end")
        write_atomic(os.path.join(d, "status"), json.dumps(status) + "\n", work)
    if rc < 0:
        return 128 - rc
    return rc if rc != 0 else (3 if note else 0)


def run_converter(d: str, day: Day, coord: str, converter: str) -> tuple[int, str, str]:
    """(exit status, note, kind) of one converter run into the day's directory."""
    cmd = [converter, "-c", coord, "-o", os.path.join(d, "vekovol.nc"), "-q",
           "--report", os.path.join(d, "report.json"), "--", day.nh, day.sh]
    # A time limit or a cancelled job sends SIGTERM to the converter and to
    # this process: wait for the converter to close its file, then say so.
    terminated: list[bool] = []
    previous = signal.signal(signal.SIGTERM, lambda *_: terminated.append(True))
    note, kind = "", ""
    with open(os.path.join(d, "veko2quorl.log"), "w") as out, \
            open(os.path.join(d, "veko2quorl.err"), "w") as err:
        try:
            rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                cwd=d).returncode
        except OSError as e:
            rc, note, kind = 126, f"cannot run {converter}: {e.strerror}", "cannot-run"
        finally:
            signal.signal(signal.SIGTERM, previous)
    if rc in (-signal.SIGINT, -signal.SIGTERM, 128 + signal.SIGINT, 128 + signal.SIGTERM):
        note, kind = f"interrupted by signal {rc - 128 if rc > 0 else -rc}", "interrupted"
    elif rc < 0:
        note, kind = f"killed by signal {-rc}", "interrupted"
    if terminated:
        note, kind = "stopped by SIGTERM: a time limit or a cancelled job", "interrupted"
    elif rc == 0 and not os.path.isfile(os.path.join(d, "vekovol.nc")):
        note, kind = "no vekovol.nc was written", "no-output"
    return rc, note, kind


# The converter's units of a day's files, as its report names them.
UNIT_HEMISPHERE: dict[Any, str] = {50: "NH", 51: "SH"}



def broken_file(end: Any) -> tuple[Optional[str], str]:
    """(NH or SH or None, where) from the end of a converter report."""
    hemi = UNIT_HEMISPHERE.get(end.get("unit")) if isinstance(end, dict) else None
    if not hemi:
        return None, ""
    return hemi, (f"line {end['line']}" if end.get("line") else "")


def parse_date(text: str) -> datetime.datetime:
    return datetime.datetime.strptime(text, DATE_FORMAT)


class DayState:
    """What the working area holds for a day of the current list."""

    def __init__(self, work: str, day: Day, coord_print: dict[str, Any]) -> None:
        self.day = day
        self.dir = day_dir(work, day.key)
        self.output = os.path.join(self.dir, "vekovol.nc")
        text = read(os.path.join(self.dir, "status"))
        try:
            status = json.loads(text) if text is not None else None
        except ValueError:
            status = None
        if text is not None and not isinstance(status, dict):
            status = {"rc": None, "note": "its status file cannot be read", "kind": ""}
        self.ran = status is not None
        self.status: dict[str, Any] = status or {}
        self.rc = self.status.get("rc")
        self.note = self.status.get("note") or ""
        self.kind = self.status.get("kind") or ""
        self.changed = what_changed(self.status.get("inputs"), inputs_print(day, coord_print)) \
            if self.ran else ""
        self.matches = self.ran and not self.changed
        self.good = (self.ran and self.matches and self.rc == 0 and not self.note
                     and os.path.isfile(self.output))
        # The report's ISO dates, shown as the rest of the command shows dates.
        self.date_texts = [t.replace("T", " ") for t in self.status.get("dates") or []] if self.good else []
        self.damage = (self.status.get("damage") or "") if self.good else ""
        self.end = self.status.get("end") if isinstance(self.status.get("end"), dict) else None

    def dates(self) -> list[datetime.datetime]:
        """Every record's date, in file order."""
        return [parse_date(t) for t in self.date_texts]

    @property
    def first(self) -> Optional[datetime.datetime]:
        return parse_date(self.date_texts[0]) if self.date_texts else None

    @property
    def last(self) -> Optional[datetime.datetime]:
        return parse_date(self.date_texts[-1]) if self.date_texts else None

    def tail(self, name: str, n: int) -> list[str]:
        text = read(os.path.join(self.dir, name), "")
        return text.rstrip("\n").split("\n")[-n:] if text.strip() else []


def day_dates(work: str, key: str) -> Optional[tuple[datetime.datetime, datetime.datetime,
                                                     list[datetime.datetime]]]:
    """(first, last, every record's date) of a converted day of the working
    area, as datetimes, or None when the day has no good result."""
    settings, days = load_settings(work)
    for day in days:
        if day.key == key:
            s = DayState(work, day, fingerprint(settings["coord"]))
            if s.good and s.date_texts:
                dates = s.dates()
                return dates[0], dates[-1], dates
    return None


def read_states(work: str, days: Sequence[Day], coord: str) -> list[DayState]:
    coord_print = fingerprint(coord)
    return [DayState(work, d, coord_print) for d in days]


# ------------------------------------------------------------------ the working area

def check_work_format(work: str) -> None:
    """Refuses, in one line and without reading it, a working area that an older
    convert-days laid out."""
    text = read(os.path.join(work, "format"))
    if text == WORK_FORMAT:
        return
    if text is not None or any(os.path.lexists(os.path.join(work, name))
                               for name in ("settings", "days", "series.json")):
        die(f"the working area {work} was made by an older convert-days; remove it "
            f"(rm -r {shlex.quote(work)}) and run again")


def prepare_work(work: str) -> None:
    """Makes the working area (its days/ and its format mark) when it is new."""
    os.makedirs(os.path.join(work, "days"), exist_ok=True)
    if read(os.path.join(work, "format")) != WORK_FORMAT:
        write_atomic(os.path.join(work, "format"), WORK_FORMAT, work)


def load_settings(work: str) -> tuple[dict[str, Any], list[Day]]:

    """The settings a submission or run wrote into the working area."""
    check_work_format(work)
    text = read(os.path.join(work, "settings"))
    if text is None:
        host = os.environ.get("SLURMD_NODENAME") or os.uname().nodename
        die(f"no {os.path.join(work, 'settings')} on {host}: the working area must be on a "
            "file system this host sees")
    s = json.loads(text)
    return s, [Day(*d) for d in s["days"]]
