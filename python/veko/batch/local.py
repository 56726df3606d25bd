"""convert-days' local runs: the days converted through GNU parallel.
"""

import os
import signal
import subprocess
import sys
import time
from typing import TYPE_CHECKING, Sequence

from .common import DONE_MARK, Interrupted, SELF, die_with_parent, emit, say
from .days import write_atomic

if TYPE_CHECKING:
    from .days import DayState


# ------------------------------------------------------------------ local runs

def elapsed(seconds: float) -> str:
    s = int(seconds)
    return f"{s // 3600}:{s % 3600 // 60:02d}:{s % 60:02d}"


def run_parallel(work: str, keys: Sequence[str], jobs_n: int, lock_fd: int) -> set[str]:
    """Runs the given days with GNU parallel: its progress bar when standard
    error is a terminal, else a line each time a day ends. Parallel dies with
    this command and then stops the day jobs; they hold the working area's lock
    until they have ended. Returns the days that ran."""
    write_atomic(os.path.join(work, "jobs"), "".join(k + "\n" for k in keys), work)
    bar = sys.stderr.isatty()
    log = os.path.join(work, "joblog")
    # Appended to (+) from the second run on; the first writes its header.
    cmd = ["parallel", "--will-cite", "--jobs", str(jobs_n), "--joblog",
           ("+" if os.path.exists(log) else "") + log, "--quote",
           "-a", os.path.join(work, "jobs")] + (["--bar"] if bar else []) + \
          [SELF, "--run-day", "{}", "--work", work]
    start, done, failed, ran = time.monotonic(), 0, 0, set[str]()
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, pass_fds=(lock_fd,),
                          preexec_fn=die_with_parent(signal.SIGTERM)) as p:
        try:
            assert p.stdout is not None    # stdout=PIPE
            for line in p.stdout:
                parts = line.split()
                if len(parts) != 3 or parts[0] != DONE_MARK:
                    emit(line.rstrip("\n"))
                    continue
                done += 1
                ran.add(parts[1])
                failed += parts[2] != "0"
                if not bar:
                    how = "converted" if parts[2] == "0" else "FAILED"
                    say(f"{done} of {len(keys)} days done, {failed} failed, "
                        f"{elapsed(time.monotonic() - start)} elapsed (day {parts[1]} {how})")
        except Interrupted:
            # Parallel stops the running days (SIGTERM), which record that they
            # were stopped; wait for that.
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
            raise
    return ran


def announce_changes(states: Sequence["DayState"]) -> None:

    """One line for each day converted again because its inputs changed."""
    changed = [s for s in states if s.ran and s.changed]
    for s in changed[:10]:
        say(f"day {s.day.key}: {s.changed}; converting it again")
    if len(changed) > 10:
        say(f"... and {len(changed) - 10} more days whose inputs changed")
