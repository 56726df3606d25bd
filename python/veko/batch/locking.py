"""convert-days' lock: one run at a time in a working area.
"""

import fcntl
import json
import os
import shutil
import socket
import subprocess
import time
from typing import Any

from ..processes import alive
from .common import die, say
from .days import read


# ------------------------------------------------------------------ one run at a time

class WorkLock:
    """The working area's lock: held by one run (local, a Slurm submission or a
    join) at a time. Its file says who holds it. The lock is handed down to
    GNU parallel, the day jobs and ncrcat, so that a run killed with SIGKILL
    still holds the area until everything it started has ended."""

    def __init__(self, work: str, what: str) -> None:
        self.path = os.path.join(work, "lock")
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self.wait_or_refuse(work)
        except OSError:
            pass   # a file system without locks: Slurm submissions are kept apart by squeue
        holder: dict[str, Any] = {"pid": os.getpid(), "host": socket.gethostname(), "what": what,
                  "since": time.strftime("%Y-%m-%d %H:%M:%S")}
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, (json.dumps(holder) + "\n").encode(), 0)
        os.set_inheritable(self.fd, True)

    def wait_or_refuse(self, work: str) -> None:
        holder: dict[str, Any]
        try:
            holder = json.loads(os.pread(self.fd, 4096, 0).decode() or "{}")
        except ValueError:
            holder = {}
        who = (f"{holder.get('what', 'a run')} (pid {holder.get('pid', '?')} on "
               f"{holder.get('host', '?')}, since {holder.get('since', '?')})")
        pid = holder.get("pid")
        if holder.get("host") == socket.gethostname() and isinstance(pid, int) and not alive(pid):
            say(f"{who} was killed; waiting for the jobs it started to end")
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            say("they have ended; going on")
            return
        die(f"the working area {work} is in use by {who}; wait for it to end, or stop it", 1)


def slurm_jobs_left(work: str) -> list[str]:
    """Job ids of a submission from this working area that Slurm still holds;
    [] where Slurm's commands are not installed."""
    earlier: list[str] = json.loads(read(os.path.join(work, "slurm.json"), "{}")).get("jobs", [])
    if not earlier or not shutil.which("squeue"):
        return []
    p = subprocess.run(["squeue", "--noheader", "--format=%F %i"], capture_output=True,
                       text=True)
    if p.returncode != 0:
        last = (p.stderr.strip().splitlines() or ["no message"])[-1]
        die(f"squeue failed, so cannot tell whether jobs {', '.join(earlier)} of a submission "
            f"from this working area still run ({last}); if they have ended, remove "
            f"{os.path.join(work, 'slurm.json')}", 1)
    queued: set[str] = set()
    for line in p.stdout.splitlines():
        queued.update(line.split())
    return [j for j in earlier if j in queued]


def refuse_while_queued(work: str) -> None:

    running = slurm_jobs_left(work)
    if running:
        die(f"jobs {', '.join(running)} of an earlier submission from the working area {work} "
            f"are still queued or running; wait for them or cancel them "
            f"(scancel {' '.join(running)})", 1)
