"""Argument helpers shared by the command-line tools.
"""

import argparse
import math
import sys
from typing import Callable, NoReturn, Optional, TypeVar, Union
from .dates import YearError, first_record_head

# ---------------------------------------------------------------- arguments

class Parser(argparse.ArgumentParser):
    """An argument parser whose refusals are one line: "prog: error: ..." and status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def fail(prog: str, msg: str, status: int = 1) -> NoReturn:
    print(f"{prog}: {msg}", file=sys.stderr)
    sys.exit(status)


def parse_pair(text: str, what: str) -> tuple[float, float]:
    try:
        a, b = (float(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} wants FIRST,STEP in degrees, got '{text}'")
    if not (math.isfinite(a) and math.isfinite(b)) or b == 0.0:
        raise argparse.ArgumentTypeError(f"{what} wants finite values and a non-zero step")
    return a, b


Number = TypeVar("Number", int, float)


def ranged(kind: Callable[[str], Number], lo: float, hi: float, what: str,
           lo_open: bool = False) -> Callable[[str], Number]:
    """An argparse type: a number of `kind` in lo..hi (lo excluded when lo_open)."""
    def convert(text: str) -> Number:
        try:
            v = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} wants a number, got '{text}'")
        if not math.isfinite(v) or v > hi or v < lo or (lo_open and v == lo):
            left = "(" if lo_open else "["
            raise argparse.ArgumentTypeError(f"{what} wants a value in {left}{lo:g}, {hi:g}], "
                                             f"got {text}")
        return v
    return convert


def add_year_options(p: argparse.ArgumentParser,
                     required: bool) -> argparse._MutuallyExclusiveGroup:
    """--year / --year-from, mutually exclusive."""
    yr = p.add_mutually_exclusive_group(required=required)
    yr.add_argument("--year", type=ranged(int, 1, 9999, "--year"),
                    help="year of the first record")
    yr.add_argument("--year-from", metavar="INPUT",
                    help="take the year from the first record of an NH or SH input file "
                    "(or of a converter log)")
    yr.add_argument("--report", metavar="FILE",
                    help="take every record's date from the converter's JSON report of the "
                    "run (--report), or from convert-days' joined report")
    return yr


def year_of(args: argparse.Namespace,
            prog: str) -> Union[tuple[int, tuple[int, ...]], tuple[Optional[int], None]]:
    """(year, record head or None) from --year or --year-from; None, None without either
    (and with --report, whose dates report_dating gives)."""
    if args.year_from:
        try:
            head = first_record_head(args.year_from)
        except YearError as e:
            fail(prog, str(e))
        if not 1 <= head[0] <= 9999:
            fail(prog, f"year {head[0]} of {args.year_from} is out of range 1..9999")
        return head[0], head
    return args.year, None


def add_version(p: argparse.ArgumentParser) -> None:

    """--version: the tool's name and the project's version."""
    from . import __version__
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
