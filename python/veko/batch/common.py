"""convert-days' constants, its messages and where it runs from.
"""

import ctypes
import os
import shutil
import sys
from typing import Any, Callable, NoReturn


PROG = "convert-days"


def command_path() -> str:
    """This command's own file, which day jobs and Slurm jobs run: the launcher or
    console script that started it, else the source tree's scripts/convert-days,
    else convert-days on PATH."""
    if os.path.basename(sys.argv[0]) == PROG:
        return os.path.realpath(sys.argv[0])
    here = os.path.dirname(os.path.realpath(__file__))
    source = os.path.join(here, "..", "..", "..", "scripts", PROG)
    if os.path.isfile(source):
        return os.path.realpath(source)
    return os.path.realpath(shutil.which(PROG) or sys.argv[0])


SELF = command_path()
HERE = os.path.dirname(SELF)
JOB_SCRIPT = os.path.join(HERE, "convert-days.slurm")
# The working area's layout: an area of another one is refused, never read.
WORK_FORMAT = "convert-days working area, format 2\n"
DEFAULT_THROTTLE = 20
DEFAULT_MAX_ARRAY = 1001          # Slurm's own default of MaxArraySize
BYTES_PER_RECORD = 105_000        # one record of vekovol.nc, a little more than its size
DONE_MARK = "@day-done"
DATE_FORMAT = "%Y-%m-%d %H:%M"
# Programs the command needs, with the Debian package that installs each.
PACKAGES = {"parallel": "parallel", "ncrcat": "nco", "ncatted": "nco", "sbatch": "slurm-client",
            "squeue": "slurm-client", "scancel": "slurm-client", "scontrol": "slurm-client"}


class Interrupted(Exception):
    """SIGINT or SIGTERM reached the command."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def quiet_stdout() -> None:
    """Standard output went away (a pipe into head that ended): the run goes on
    and says no more there."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def emit(line: str) -> None:
    try:
        print(line, flush=True)
    except BrokenPipeError:
        quiet_stdout()


def say(msg: str) -> None:
    emit(f"{PROG}: {msg}")


def warn(msg: str) -> None:
    """A failure report: on standard error, as NCO and GNU parallel write theirs;
    standard output keeps the progress and the summary."""
    try:
        print(f"{PROG}: {msg}", file=sys.stderr, flush=True)
    except BrokenPipeError:
        pass


def warn_line(line: str) -> None:
    try:
        print(line, file=sys.stderr, flush=True)
    except BrokenPipeError:
        pass


def die(msg: str, status: int = 2) -> NoReturn:
    print(f"{PROG}: {msg}", file=sys.stderr, flush=True)
    sys.exit(status)


def os_error_text(e: OSError) -> str:
    """One line for an OS error: the path, the reason."""
    where = e.filename if e.filename is not None else "?"
    if e.filename2 is not None:
        where = f"{e.filename} -> {e.filename2}"
    return f"{where}: {e.strerror or e}"


def need(*tools: str) -> None:
    """Ends with status 2 and one line naming the package when a program is missing."""
    for tool in tools:
        if not shutil.which(tool):
            what = "GNU parallel" if tool == "parallel" else tool
            die(f"{what} is not installed: install the Debian package {PACKAGES[tool]} "
                "(scripts/install-deps.sh does)")


def die_with_parent(signum: int) -> Callable[[], None]:
    """For preexec_fn: the child gets signum when this process ends, however it ends."""
    def setup() -> None:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signum)   # PR_SET_PDEATHSIG
    return setup


# What an interrupted or failed run must tidy: set once a run holds its working area.
CONTEXT: dict[str, Any] = {}

