"""convert-days' report of the days and the join of the good ones into one series.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from types import ModuleType
from typing import Any, Collection, Optional, Sequence, cast

from ..files import file_sha256
from .common import CONTEXT, DATE_FORMAT, PROG, die, die_with_parent, say, warn, warn_line
from .days import (DAMAGE_KINDS, Day, DayState, broken_file, fingerprint, read, read_report, read_states,
    remove_quietly, tmp_dir, write_atomic)
from .integrity import order_and_check


# ------------------------------------------------------------------ report and join

def free_bytes(path: str) -> int:
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def size_text(n: float) -> str:
    for unit, size in (("GB", 10**9), ("MB", 10**6), ("kB", 10**3)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n} bytes"


def output_trouble(s: DayState) -> str:
    """Why a day failed when its inputs are not to blame: the converter could
    not write (a full or read-only working area), or left no report at all."""
    if s.end is not None:
        if s.end.get("kind") == "write":
            return f"the converter could not write in {s.dir}: {s.end.get('message') or ''}".rstrip(": ")
        return ""
    try:
        free = f"; {size_text(free_bytes(s.dir))} free there"
    except OSError:
        free = ""
    return f"the converter left no report in {s.dir}{free}"


def report(states: Sequence[DayState], lines: int, task_numbers: dict[str, int],
           slurm_logs: Optional[dict[str, str]] = None, strict: bool = False) -> list[DayState]:
    """Reports every failed day (with strict, a day converted with damage fails
    too); returns them."""
    failed = [s for s in states if not s.good or (strict and s.damage)]
    for s in failed:
        task = task_numbers[s.day.key]
        which = f"day {s.day.key} (task {task})"
        log = (slurm_logs or {}).get(str(task))
        if s.good:
            warn(f'FAILED {which}: damaged input (--strict): "{s.damage}"')
            continue
        if not s.ran:
            warn(f"FAILED {which}: not converted" +
                (f" (the job did not run, was killed or could not record how it ended; see {log})"
                 if log else ""))
            continue
        if not s.matches:
            warn(f"FAILED {which}: its inputs changed after it was converted ({s.changed}); "
                "run again")
            continue
        if s.kind == "missing":
            warn(f"FAILED {which}: {s.note}")
            continue
        status = f"veko2quorl exit status {s.rc}" if s.rc is not None else "unknown status"
        if s.note:
            status += f" ({s.note})"
        warn(f"FAILED {which}: {status}")
        if s.kind == "interrupted":
            line = (s.end or {}).get("message") if (s.end or {}).get("kind") == "interrupted" else ""
            warn(f"  interrupted, not a broken file{': ' + line if line else ''}; run again to "
                "convert it")
        elif s.rc not in (0, None) and not s.note:
            trouble = output_trouble(s)
            hemi, where = broken_file(s.end)
            if trouble:
                warn(f"  {trouble}")
            elif hemi:
                path = s.day.nh if hemi == "NH" else s.day.sh
                warn(f"  broken file: {hemi} {path}" + (f" ({where})" if where else ""))
            else:
                warn(f"  broken file: NH {s.day.nh} or SH {s.day.sh} (the converter's report "
                    "does not say which)")
        for name in ("veko2quorl.log", "veko2quorl.err"):
            tail = s.tail(name, lines)
            if tail:
                warn(f"  last lines of {os.path.join(s.dir, name)}:")
                for t in tail:
                    warn_line(f"    | {t}")
    return failed


def leftovers(out: str) -> list[str]:
    """Temporary files of joins into out (ours, out.tmpPID, and any of ncrcat's own)."""
    folder, base = os.path.split(out)
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return []
    return [os.path.join(folder, n) for n in names if re.match(re.escape(base) + r"\.tmp\d+", n)]


def clean_leftovers(work: str, out: str) -> None:
    """Removes what a run that was killed left behind: the working area's
    temporary files and those of a join beside the output or its partial copy.
    Only a run that holds the working area calls this."""
    shutil.rmtree(tmp_dir(work), ignore_errors=True)
    for target in (out, partial_name(out)):
        for path in leftovers(target):
            remove_quietly(path)


def partial_name(out: str) -> str:
    return f"{os.path.splitext(out)[0]}.partial.nc"


def status_digest(s: DayState) -> str:
    return json.dumps(s.status, sort_keys=True)


def series_record_path(work: str) -> str:
    return os.path.join(work, "series.json")


def series_current(work: str, out: str, states: Sequence[DayState]) -> bool:
    """Whether out is the series the join made from these very days."""
    try:
        record = json.loads(read(series_record_path(work), "null") or "null")
    except ValueError:
        return False
    if not isinstance(record, dict) or not os.path.exists(out):
        return False
    if record.get("file") != fingerprint(out) or not all(s.good for s in states):
        return False
    return bool(record.get("days") == {s.day.key: status_digest(s) for s in states})


def written_path(work: str) -> str:
    return os.path.join(work, "written.json")


def identity(path: str) -> Optional[list[int]]:
    """The identity of the file at path (links followed): device, inode, size and
    modification time; None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return [st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns]


def written_files(work: str) -> list[Any]:
    """The identities of the series this working area's runs wrote, newest last."""
    try:
        record = json.loads(read(written_path(work), "null") or "null")
    except ValueError:
        return []
    return [f["identity"] for f in record.get("files", []) if isinstance(f, dict)] \
        if isinstance(record, dict) else []


def note_written(work: str, path: str, ident: Optional[list[int]]) -> None:
    """Records that path, with identity ident, is a series this command wrote;
    done before the file takes its name, so that a run killed in between still
    knows it for its own."""
    try:
        record = json.loads(read(written_path(work), "null") or "null")
    except ValueError:
        record = None
    files = record.get("files", []) if isinstance(record, dict) else []
    files = [f for f in files if isinstance(f, dict) and f.get("path") != path][-20:]
    files.append({"path": path, "identity": ident})
    write_atomic(written_path(work), json.dumps({"files": files}, indent=1) + "\n", work)


def own_file(work: str, path: str) -> bool:
    """Whether the file at path is a series this command wrote (and nobody has
    changed since)."""
    ident = identity(path)
    return ident is not None and ident in written_files(work)


def foreign_file(work: str, path: str) -> bool:
    """Whether something is at path that this command did not write."""
    return os.path.lexists(path) and os.path.exists(path) and not own_file(work, path)


def remove_own(work: str, path: str) -> bool:
    """Removes path when it is a series this command wrote; True when it did."""
    if own_file(work, path):
        remove_quietly(path)
        return True
    return False


def drop_stale_series(work: str, out: str, states: Sequence[DayState], why: str) -> None:
    """Removes an earlier series of this command that does not match the days now,
    and says so. A file it did not write is never removed."""
    if os.path.exists(out) and not series_current(work, out, states) and remove_own(work, out):
        remove_quietly(report_path(work, CONTEXT.get("settings") or {}))
        say(f"removed {out} of an earlier run: {why}")


def attribute_text(text: str) -> str:
    """A text attribute value for ncatted -a, whose fields are comma-separated."""
    return text.replace("\\", "\\\\").replace(",", "\\,")


def join(ordered: Sequence[DayState], target: str, work: str, note: Optional[str] = None,
         keep_fds: Sequence[int] = (), coord: Optional[str] = None, record: bool = True) -> bool:
    """Joins the days in the given order into target through a temporary file
    beside it that replaces it at once, its identity recorded first (unless not
    record: an intermediate file); returns True on success. The series records
    the coordinate file coord (its path and SHA-256) as global attributes."""
    tmp = f"{target}.tmp{os.getpid()}"
    ok = False
    try:
        shutil.copyfile(ordered[0].output, tmp)
        ok = True
        if len(ordered) > 1:
            # Appending to a copy of the first day keeps vekovol.nc's exact header;
            # -h and --no_cll_mth keep ncrcat from adding attributes, --no_tmp_fl
            # from making a temporary file of its own.
            cmd = ["ncrcat", "-h", "--no_tmp_fl", "--no_cll_mth", "--rec_apn"] + \
                  [s.output for s in ordered[1:]] + [tmp]
            ok = run_tool(cmd, keep_fds, target)
        attributes: list[str] = []
        if coord:
            attributes += [f"veko_coordinate_file,global,o,c,{attribute_text(coord)}",
                           f"veko_coordinate_file_sha256,global,o,c,{file_sha256(coord)}"]
        if note:
            attributes.append(f"partial,global,o,c,{note}")
        if ok and attributes:
            ok = run_tool(["ncatted", "-h"] + [x for a in attributes for x in ("-a", a)] + [tmp],
                          keep_fds, target)
        if ok:
            if record:
                note_written(work, target, identity(tmp))
            os.replace(tmp, target)
    finally:
        remove_quietly(tmp)
    return ok


def may_write(work: str, path: str, settings: dict[str, Any]) -> bool:
    """A file at path that this command did not write is replaced only with
    --overwrite; else one line says so."""
    if settings.get("overwrite") or not foreign_file(work, path):
        return True
    warn(f"{path} was not written by convert-days (from the working area {work}); not "
         "replacing it: give -O/--overwrite to replace it, or another -o")
    return False


def write_series(ordered: Sequence[DayState], target: str, work: str, settings: dict[str, Any],
                 note: Optional[str] = None, keep_fds: Sequence[int] = ()) -> bool:
    """The joined series into target: in vekovol.nc's layout, or with --cf as its
    CF-1.8 copy, whose times are the records' own dates. Returns True on success."""
    if not settings.get("cf"):
        return join(ordered, target, work, note, keep_fds, settings.get("coord"))
    raw = f"{target}.tmp{os.getpid()}raw"      # cleaned as a join's leftover if killed
    try:
        if not (join(ordered, raw, work, None, keep_fds, record=False) and
                write_cf(ordered, raw, target, settings, note)):
            return False
        note_written(work, target, identity(target))
        return True
    finally:
        remove_quietly(raw)


def report_path(work: str, settings: dict[str, Any]) -> str:
    return str(settings.get("report") or os.path.join(work, "report.json"))


def write_joined_report(ordered: Sequence[DayState], work: str, settings: dict[str, Any],
                        note: Optional[str] = None) -> None:
    """The series' report, in the converter report's shape: the days' inputs and
    records in series order, the records numbered on across the days, the damage
    summed (the first place of each kind from the first day that has it)."""
    inputs: list[Any] = []
    records: list[dict[str, Any]] = []
    seen: set[Any] = set()
    version = None
    damage: dict[str, dict[str, Any]] = {key: {"count": 0, "first": None} for key, _one, _many in DAMAGE_KINDS}
    for s in ordered:
        day = read_report(os.path.join(s.dir, "report.json")) or {}
        version = version or day.get("converter_version")
        for i in day.get("inputs") or []:
            if i.get("path") not in seen:
                seen.add(i.get("path"))
                inputs.append(i)
        for r in day.get("records") or []:
            records.append(dict(r, index=len(records) + 1))
        for key, kind in (day.get("damage") or {}).items():
            if key in damage and isinstance(kind, dict) and kind.get("count"):
                damage[key]["count"] += kind["count"]
                damage[key]["first"] = damage[key]["first"] or kind.get("first")
    coord = settings["coord"]
    doc: dict[str, Any] = {"version": 1, "converter_version": version or "unknown",
           "command_line": [PROG] + sys.argv[1:], "inputs": inputs, "records": records,
           "damage": damage,
           "end": {"status": 0, "kind": "normal", "file": None, "line": None, "unit": None,
                   "message": None},
           "coord_file": coord, "coord_sha256": file_sha256(coord),
           "days": [s.day.key for s in ordered]}
    if note:
        doc["partial"] = note
    # Whole or not at all, through a file beside it: --report may name another file system.
    path = report_path(work, settings)
    fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", dir=os.path.dirname(path))
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=1)
            f.write("\n")
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)   # as any file the user makes, not mkstemp's private mode
        os.replace(tmp, path)
    except BaseException:
        remove_quietly(tmp)
        raise


def write_cf(ordered: Sequence[DayState], raw: str, target: str, settings: dict[str, Any],
             note: Optional[str]) -> bool:
    """Writes the CF copy of the joined file raw into target; says why not in one line."""
    cf = import_cf()
    from .. import __version__, dates as veko_dates, vekovol
    full_dates = [(d.year, d.month, d.day, d.hour, d.minute) for s in ordered for d in s.dates()]
    try:
        with vekovol.open_vekovol(raw) as src:
            # Each date must be its record's ftime: dates and records cannot slip apart.
            dating = veko_dates.Dating.from_dates(full_dates, src["ftime"][:])
            provenance = cf.coordinate_provenance(settings["coord"])
            if note:
                provenance["partial"] = note
            source = (f"{converter_name(settings['converter'])} conversion of VEKO analysis "
                      f"files ({len(ordered)} days); CF copy by {PROG} {__version__}")
            cf.write_cf_copy(src, target, dating, history=cf.history_line(PROG, sys.argv[1:]),
                             source=source, provenance=provenance,
                             tmp=f"{target}.tmp{os.getpid()}cf")
    except (vekovol.NotVekovol, cf.CopyError, ValueError) as e:
        warn(f"writing the CF copy failed: {e}; no {target} written")
        return False
    return True


def converter_name(converter: str) -> str:
    """The converter's name and version ("veko2quorl 1.0.0"), as it gives them."""
    try:
        p = subprocess.run([converter, "--version"], capture_output=True, text=True, timeout=60)
        words = p.stdout.split()
        if p.returncode == 0 and len(words) == 2:
            return " ".join(words)
    except (OSError, TypeError, subprocess.TimeoutExpired):
        pass
    return "veko2quorl"


def import_cf() -> ModuleType:
    """The writer of the CF copy (veko.cf), which needs netCDF4 and numpy."""
    try:
        import netCDF4  # noqa: F401   (the copy is written with it)
        from veko import cf
    except ImportError as e:
        die(f"--cf needs Debian's Python packages python3-netcdf4 and python3-numpy ({e}; "
            "scripts/install-deps.sh tools installs them)")
    return cf


def run_tool(cmd: list[str], keep_fds: Sequence[int], target: str) -> bool:
    """Runs an NCO program; on failure says so in one line with its reason.
    It dies with this process and keeps the working area's lock while it runs."""
    p = subprocess.run(cmd, capture_output=True, text=True, pass_fds=keep_fds,
                       preexec_fn=die_with_parent(signal.SIGKILL))
    if p.returncode != 0:
        text = p.stderr + p.stdout
        # NCO names the library's reason in a line of its own; else its first error line.
        reason = re.search(r'nc_strerror\(-?\d+\) is "([^"]+)"', text)
        errors = [ln.strip() for ln in text.splitlines() if "ERROR" in ln and "will now exit" not in ln]
        lines = [ln.strip() for ln in text.splitlines() if ln.strip()]
        why = reason.group(1) if reason else (errors or lines or [f"status {p.returncode}"])[0]
        where = os.path.dirname(cmd[-1])
        try:
            free = f" ({size_text(free_bytes(where))} free in {where})"
        except OSError:
            free = ""
        warn(f"joining with {cmd[0]} failed: {why}{free}; no {target} written")
    return p.returncode == 0


def finish(settings: dict[str, Any], days: Sequence[Day], work: str, ran_now: Optional[Collection[str]],
           slurm_logs: Optional[dict[str, str]] = None, keep_fds: Sequence[int] = ()) -> int:
    states = read_states(work, days, settings["coord"])
    numbers = {d.key: n for n, d in enumerate(days, 1)}
    failed = report(states, settings["lines"], numbers, slurm_logs, bool(settings.get("strict")))
    good = [s for s in states if s.good and s not in failed]   # to be joined
    damaged = [s for s in good if s.damage]
    now = sum(1 for s in good if s.day.key in (ran_now or ()))
    summary = f"{len(states)} days: {len(good) - len(damaged)} good"
    if ran_now is not None:
        summary += f" ({now} converted now, {len(good) - now} kept from earlier runs)"
    if damaged:
        summary += f", {len(damaged)} converted with damage"
    summary += f", {len(failed)} failed"
    ordered, problems, gaps = order_and_check(good)
    records = sum(len(s.date_texts) for s in ordered)
    if ordered:
        summary += (f"; {records} record{'s' if records != 1 else ''} from "
                    f"{ordered[0].date_texts[0]} to {max(cast(Any, s.last) for s in ordered).strftime(DATE_FORMAT)}")

    say(summary)
    for s in damaged:
        say(f'  day {s.day.key} (task {numbers[s.day.key]}) converted with damage: "{s.damage}"')
    for s in good:
        if not s.date_texts:
            say(f"day {s.day.key} has no records; left out of the join")
    out = settings["out"]
    partial = partial_name(out)
    for line in problems:
        warn(line)
    for line in gaps:
        say(line)
    if problems:
        warn("no series written: a series must not hold a time twice or go back in time; "
             "take the duplicate or overlapping days out of the list"
             + (f" (the {out} of an earlier run is left as it was)" if os.path.exists(out) else ""))
        return 1
    if failed:
        if any(s.good for s in failed) and os.path.exists(out) and remove_own(work, out):
            say(f"removed {out} of an earlier run: it holds days that fail with --strict")
        drop_stale_series(work, out, states, "it does not hold the failed days")
        if settings["partial"]:
            remove_own(work, partial)
            note = "days missing: " + " ".join(s.day.key for s in failed)
            if ordered and may_write(work, partial, settings) and \
                    write_series(ordered, partial, work, settings, note, keep_fds):
                write_joined_report(ordered, work, settings, note)
                say(f"wrote {partial}, which lacks {len(failed)} failed days")
        else:
            warn(f"no joined file written; the good days stay in {os.path.join(work, 'days')}")
        if foreign_file(work, out):
            warn(f"{out} was not written by convert-days and is left as it was")
        return 1
    remove_own(work, partial)
    if not ordered:
        drop_stale_series(work, out, states, "no day has records")
        warn("no day with records to join")
        return 1
    drop_stale_series(work, out, states, "its days changed")
    if not may_write(work, out, settings):
        return 2
    if not write_series(ordered, out, work, settings, None, keep_fds):
        return 1
    write_joined_report(ordered, work, settings)
    write_atomic(series_record_path(work), json.dumps(
        {"file": fingerprint(out), "days": {s.day.key: status_digest(s) for s in states}}) + "\n",
        work)
    say(f"wrote {out}: {records} records, {ordered[0].date_texts[0]} → "
        f"{ordered[-1].date_texts[-1]}" + (" (CF-1.8 copy)" if settings.get("cf") else ""))
    return 0
